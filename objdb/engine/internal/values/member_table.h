// One row of an instance kind's automation member table: the member's name (compared without
// regard to case), its DISPID, what a call without the flags the member wants answers, and the
// handler that serves the call.
#pragma once

#include "platform/com/core/hresult.h"
#include "platform/com/core/oletypes.h"

namespace qm::objdb::engine {

// `otherCalls`: kTakesAnyCall when the handler takes every kind of call itself.
template <class Object, class Call>
struct MemberRow {
  const char* name;
  DISPID id;
  HRESULT otherCalls;
  HRESULT (*handler)(Object& self, Call& call);
};

inline constexpr HRESULT kTakesAnyCall = S_OK;

}  // namespace qm::objdb::engine
