// The record of this thread's method calls: how many were begun and what the last failed one
// answered. The method instances write it as they run; the path and member reads, which lie below
// them, read it to tell whether a method on their way ran and failed.
#pragma once

#include "platform/base/wintypes.h"

#include <cstdint>

namespace qm::objdb::engine {

// The method calls this thread has begun (refused ones included), and what the last of them that
// failed answered. A read that reached a method tells by them that the method ran and failed (and
// wrote its messages): such a read is not tried again another way, which would run the method again,
// and it passes the method's failure on without messages of its own.
std::uint64_t MethodCallsBegun();
[[nodiscard]] HRESULT LastMethodFailure();

// Written by a method call: once as it begins, and with its answer when it fails.
void CountMethodCallBegun();
void RecordMethodFailure(HRESULT hr);

}  // namespace qm::objdb::engine
