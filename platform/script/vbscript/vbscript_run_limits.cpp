// What bounds a VBScript run: the thread's stack (script recursion), the memory its values take, the
// time budget and the host's abort check. Not the running itself.
#include "platform/script/vbscript/vbscript_interpreter.h"

namespace qm::script::vb {

const StackBounds& threadStack() {
  thread_local const StackBounds bounds = [] {
    StackBounds b;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return b;
    void* low = nullptr;
    std::size_t size = 0;
    int rc = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0 || !low || size < (64u << 10)) return b;
    std::size_t reserve = std::clamp<std::size_t>(size / 8, 128u << 10, 1u << 20);
    if (reserve > size / 2) reserve = size / 2;
    b.low = static_cast<const char*>(low);
    b.high = b.low + size;
    b.floor = b.low + reserve;
    return b;
  }();
  return bounds;
}

bool stackExhausted(int depth) {
  const StackBounds& b = threadStack();
  const char* here = static_cast<const char*>(__builtin_frame_address(0));
  // Unknown bounds, or running on a stack other than the thread's own: count calls instead.
  if (!b.floor || here < b.low || here >= b.high) return depth >= kFallbackCallDepth;
  return here < b.floor;
}

double VBScriptEngine::bytesOf(const VARIANT& v) {
  if (v.vt == VT_BSTR) return 2.0 * SysStringLen(v.bstrVal);
  if (v.vt != (VT_ARRAY | VT_VARIANT) || !v.parray) return sizeof(VARIANT);
  double total = 0;
  ULONG n = com::SafeArrayElementCount(v.parray);
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(v.parray, &data))) return 0;
  for (ULONG k = 0; k < n; ++k) total += sizeof(VARIANT) + bytesOf(static_cast<const VARIANT*>(data)[k]);
  SafeArrayUnaccessData(v.parray);
  return total;
}

bool VBScriptEngine::aborted() {
  if (!abortCheck_) return false;
  if (!abortSeen_) abortSeen_ = abortCheck_();
  return abortSeen_;
}

void VBScriptEngine::checkLimits(int line) {
  if (aborted()) throw AbortSignal{};
  if (pastBudget()) throw TimeoutSignal{line};
}

bool VBScriptEngine::pastBudget() {
  if (!timeBudget_) return false;
  auto limit = timeBudget_();
  return limit.count() > 0 && std::chrono::steady_clock::now() - runStart_ > limit;
}

bool VBScriptEngine::reached() {
  peak_ = std::max(peak_, meter_.bytes);
  if (meter_.bytes > static_cast<long long>(options_.memoryLimit)) memoryReached_ = true;
  return memoryReached_ || aborted() || pastBudget();
}

}  // namespace qm::script::vb
