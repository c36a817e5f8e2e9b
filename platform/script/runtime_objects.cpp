// Which ProgIDs the script runtime answers itself, before a host's factory or the registry, and
// the order in which scripts' CreateObject and ActiveXObject ask them.
#include "platform/script/runtime_objects.h"

#include <time.h>

#include <string_view>

#include "platform/base/ascii.h"
#include "platform/com/runtime/activation.h"
#include "platform/script/script_engine.h"

namespace qm::script {

// Turns ProgIDs into objects and tells a running script when to stop. createScriptObject asks the
// runtime's own objects first, and only CO_E_CLASSSTRING from them passes the request on. The run
// limits are per-thread state that RunLimitsScope installs and restores, and runLimitReached()
// reads.
HRESULT createRuntimeObject(std::string_view progId, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto is = [&](std::string_view name) {
    if (progId.size() != name.size()) return false;
    for (std::size_t k = 0; k < name.size(); ++k)
      if (qm::text::asciiLower(progId[k]) != qm::text::asciiLower(name[k])) return false;
    return true;
  };
  if (is("Scripting.Dictionary")) return createDictionary(out);
  if (is("VBScript.RegExp")) return createRegExp(out);
  return CO_E_CLASSSTRING;
}

HRESULT createScriptObject(std::string_view progId,
                           const std::function<HRESULT(std::string_view progId, IDispatch** out)>& factory,
                           IDispatch** out) {
  if (HRESULT hr = createRuntimeObject(progId, out); hr != CO_E_CLASSSTRING) return hr;
  // A factory's answer is final: its failure does not fall through to the registry.
  if (factory) return factory(progId, out);
  CLSID clsid;
  HRESULT hr = com::CLSIDFromProgIDUtf8(progId, &clsid);
  if (FAILED(hr)) return hr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(out));
}

const char* runtimeTypeName(IUnknown* object) {
  // dictionaryTypeName calls QueryInterface on the object unchecked, so null must stop here.
  if (!object) return nullptr;
  if (const char* name = dictionaryTypeName(object)) return name;
  return regExpTypeName(object);
}

namespace {
thread_local RunLimits* threadLimits = nullptr;
thread_local LimitClock threadClock;
thread_local bool threadReached = false;  // the limits said so once: it stays so for the run
}  // namespace

RunLimitsScope::RunLimitsScope(RunLimits* limits) : outer_(threadLimits) {
  threadLimits = limits;
  threadReached = false;
  // A reset clock is due at once, so the run's first check asks its own limits.
  threadClock.reset();
}

RunLimitsScope::~RunLimitsScope() {
  threadLimits = outer_;
  // The inner run's verdict must not stop the outer one, whose next check asks its own limits
  // again.
  threadReached = false;
  threadClock.reset();
}

bool runLimitReached() {
  if (!threadLimits) return false;
  // Once true, the answer stays without asking again; between due times a false one is repeated.
  if (!threadReached && threadClock.due()) threadReached = threadLimits->reached();
  return threadReached;
}

void rearmRunLimits() {
  threadReached = false;
}

std::int64_t coarseNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  // Widening first keeps the product from overflowing a 32-bit time_t: 3 s is already
  // 3,000,000,000.
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace qm::script
