// The small notification sink that calls a plain function, and the two process-wide words (advise
// state, trace level). Not here: the advise holders that send the notifications (the engine's).
#include "objdb/helpers/ovobj.h"

#include <atomic>
#include <new>
#include <utility>

namespace qm::ovobj {

namespace {

constexpr DWORD kSourceClosing = 0x100000;

std::atomic<DWORD> gAdviseState{1};
std::atomic<DWORD> gTraceLevel{0};

}  // namespace

// Freed only by ovDeleteAdviseSink: its reference count is a constant and QueryInterface answers
// nothing, so that no holder can keep it alive or pass it on.
struct OvAdviseSink final : objdb::IFAdviseSink {
  OvAdviseCallback callback = nullptr;
  DWORD cookie = 0;
  IFAdvise* source = nullptr;
  DWORD mask = 0;

  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_FAIL;
  }
  ULONG AddRef() override { return static_cast<ULONG>(-1); }
  ULONG Release() override { return static_cast<ULONG>(-1); }

  HRESULT OnNotify(DWORD code, DWORD param, DWORD notifyCookie, void* info, DWORD) override {
    if (!(code & (mask | kSourceClosing))) return S_FALSE;
    if (callback) callback(code, param, notifyCookie, info);
    if (code & kSourceClosing) Disconnect();
    return S_OK;
  }

  void Disconnect() {
    if (!source) return;
    // The source is closing or the sink going; a refused unadvise leaves nothing more to do.
    if (cookie) (void)source->Unadvise(cookie);
    cookie = 0;
    std::exchange(source, nullptr)->Release();
  }
};

HRESULT ovCreateAdviseSink(OvAdviseCallback callback, DWORD mask, IUnknown* source, OvAdviseSink** out) {
  if (!out) return E_FAIL;
  *out = nullptr;
  if (!source) return E_FAIL;
  auto* sink = new (std::nothrow) OvAdviseSink;
  if (!sink) return E_FAIL;
  sink->callback = callback;
  sink->mask = mask;
  if (FAILED(source->QueryInterface(objdb::IID_IFAdvise, reinterpret_cast<void**>(&sink->source))) || !sink->source ||
      FAILED(sink->source->Advise(mask, sink, &sink->cookie))) {
    if (sink->source) sink->source->Release();
    delete sink;
    return E_FAIL;
  }
  *out = sink;
  return S_OK;
}

HRESULT ovDeleteAdviseSink(OvAdviseSink* sink) {
  if (!sink) return S_OK;
  sink->Disconnect();
  delete sink;
  return S_OK;
}

DWORD ovSetAdviseState(DWORD state) {
  return gAdviseState.exchange(state);
}
DWORD ovGetAdviseState() {
  return gAdviseState.load();
}
DWORD ovSetTraceLevel(DWORD level) {
  gTraceLevel.store(level);
  return level;
}
DWORD ovGetTraceLevel() {
  return gTraceLevel.load();
}

}  // namespace qm::ovobj
