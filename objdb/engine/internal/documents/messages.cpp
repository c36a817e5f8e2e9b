// Engine messages (see messages.h).
#include "objdb/engine/messages.h"

#include "platform/com/runtime/moniker.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qm::objdb::engine {

namespace {

// The document root of an object: up the roots while the object sits in a palette.
IFType* DocumentOf(IFType* object) {
  IFType* current = object;
  for (int guard = 0; guard < 4096 && current; ++guard) {
    if (!current->GetTypeDesc()) break;
    IFType* root = current->GetRoot();
    if (!root || root == current) break;
    current = root;
  }
  return current;
}

void Deliver(IFType* object, const char* text) {
  IFType* document = DocumentOf(object);
  if (!document) return;
  com::ComPtr<IFRoot> root;
  if (FAILED(document->QueryInterface(IID_IFRoot, reinterpret_cast<void**>(root.GetAddressOf()))) || !root) return;
  root->PostMessageText(text, static_cast<DWORD>(std::strlen(text)));
}

}  // namespace

void ReportMessage(IFType* object, const char* format, ...) {
  if (!object || !format) return;
  char buffer[kMaxMessageLength + 1];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  Deliver(object, buffer);
}

void ReportText(IFType* object, const char* text) {
  if (text) ReportMessage(object, "%s", text);
}

void FormatMessageList(IFType* object, WORD count, const char* const* texts) {
  if (!texts) return;
  for (WORD i = 0; i < count; ++i) ReportText(object, texts[i]);
}

HRESULT OutsideMessageSink::Post(const char* text, DWORD length) {
  if (!sink_) {
    com::ComPtr<IRunningObjectTable> table;
    com::ComPtr<IMoniker> moniker;
    com::ComPtr<IUnknown> object;
    if (SUCCEEDED(GetRunningObjectTable(0, &table)) &&
        SUCCEEDED(CreateFileMoniker(kMessageSinkMonikerText, &moniker)) &&
        SUCCEEDED(table->GetObject(moniker.Get(), &object)) && object)
      object->QueryInterface(IID_IFMessageSink, reinterpret_cast<void**>(sink_.GetAddressOf()));
  }
  if (sink_) sink_->OnMessage(text, length);
  return S_OK;
}

}  // namespace qm::objdb::engine
