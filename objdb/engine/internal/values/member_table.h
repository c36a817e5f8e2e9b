// One row of an instance kind's automation member table: the member's name (compared without
// regard to case), its DISPID, what a call without the flags the member wants answers, the handler
// that serves the call and the forms its number arguments take.
#pragma once

#include "objdb/engine/internal/values/automation_args.h"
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
  ArgumentForms forms;
};

inline constexpr HRESULT kTakesAnyCall = S_OK;

}  // namespace qm::objdb::engine
