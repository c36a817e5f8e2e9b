// Where automation calls enter the engine (the objects' IDispatch::Invoke): an allocation that fails
// anywhere inside a call answers E_OUTOFMEMORY with a message, to the document's message sink and in
// the caller's EXCEPINFO, instead of ending the program that called. Not for other failures.
#pragma once

#include "objdb/engine/messages.h"
#include "objdb/interfaces.h"
#include "platform/com/core/bstr.h"

#include <new>
#include <utility>

namespace qm::objdb::engine {

inline constexpr char kOutOfMemoryText[] = "Out of memory: the call was not done\n";

// Says that a call ran out of memory; `reporter` finds the document (none: only `info` is filled).
inline void ReportOutOfMemory(IFType* reporter, EXCEPINFO* info) noexcept {
  try {
    ReportText(reporter, kOutOfMemoryText);
  } catch (const std::bad_alloc&) {  // the sink itself found no memory: the result still says it
  }
  if (info) {
    *info = EXCEPINFO{};
    info->scode = E_OUTOFMEMORY;
    info->bstrDescription = com::SysAllocStringUtf8("Out of memory");
  }
}

// Runs one automation call (a callable answering an HRESULT) under the rule above.
template <class Call>
[[nodiscard]] HRESULT AnswerOutOfMemory(IFType* reporter, EXCEPINFO* info, Call&& call) {
  try {
    return std::forward<Call>(call)();
  } catch (const std::bad_alloc&) {
    ReportOutOfMemory(reporter, info);
    return E_OUTOFMEMORY;
  }
}

}  // namespace qm::objdb::engine
