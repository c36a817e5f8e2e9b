// Calling a member of a document's object by name from the tests, its arguments in the order a script
// writes them.
#pragma once

#include "platform/com/dispatch/dispatch_call.h"
#include "platform/com/variant/variant.h"

#include <vector>

namespace qm::objdb::engine {

inline HRESULT Call(IDispatch* on, const char* name, std::vector<com::Variant> args, com::Variant* result = nullptr,
                    WORD flags = DISPATCH_METHOD) {
  std::vector<VARIANT> raw;
  for (com::Variant& arg : args) raw.push_back(*arg.Get());
  com::Variant ignored;
  return com::InvokeByName(on, name, flags, raw, result ? result->Get() : ignored.Get());
}

}  // namespace qm::objdb::engine
