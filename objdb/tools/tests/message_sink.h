// The engine's messages while a test runs: a sink registered where the engine posts its messages.
#pragma once

#include "objdb/engine/messages.h"
#include "platform/com/runtime/moniker.h"

#include <string>
#include <vector>

namespace qm::objdb::engine::testing {

// Registers itself in the running object table under the engine's sink moniker and keeps each
// message it is handed, in order, for a test to read or clear. The registration lasts exactly as
// long as the object, since the destructor revokes the cookie the constructor got.
class Sink final : public IFMessageSink {
 public:
  Sink() {
    com::ComPtr<IRunningObjectTable> table;
    com::ComPtr<IMoniker> moniker;
    (void)GetRunningObjectTable(0, &table);
    (void)CreateFileMoniker(kMessageSinkMonikerText, &moniker);
    table->Register(0, this, moniker.Get(), &cookie_);
  }
  ~Sink() {
    com::ComPtr<IRunningObjectTable> table;
    (void)GetRunningObjectTable(0, &table);
    table->Revoke(cookie_);
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  HRESULT QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IFMessageSink)) return E_NOINTERFACE;
    *out = static_cast<IFMessageSink*>(this);
    return S_OK;
  }
  // The counts are fixed because scope, not references, ends this object's life; Release never
  // deletes it.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnMessage(const char* text, DWORD length) override {
    messages.emplace_back(text, length);
    return S_OK;
  }
  std::vector<std::string> messages;

 private:
  DWORD cookie_ = 0;
};

}  // namespace qm::objdb::engine::testing
