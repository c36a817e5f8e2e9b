// The record of this thread's method calls (see method_calls.h).
#include "objdb/engine/internal/types/method_calls.h"

#include "platform/com/core/hresult.h"

namespace qm::objdb::engine {

namespace {

thread_local std::uint64_t methodCallsBegun = 0;
thread_local HRESULT lastMethodFailure = S_OK;

}  // namespace

std::uint64_t MethodCallsBegun() {
  return methodCallsBegun;
}

HRESULT LastMethodFailure() {
  return lastMethodFailure;
}

void CountMethodCallBegun() {
  ++methodCallsBegun;
}

void RecordMethodFailure(HRESULT hr) {
  lastMethodFailure = hr;
}

}  // namespace qm::objdb::engine
