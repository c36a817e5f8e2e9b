// The method tests' short form of calling a member by name: arguments first, a method call unless told.
#pragma once

#include "platform/com/variant/variant.h"
#include "platform/testing/call_by_name.h"

#include <vector>

namespace qm::objdb::engine {

inline HRESULT Call(IDispatch* on, const char* name, const std::vector<com::Variant>& args,
                    com::Variant* result = nullptr, WORD flags = DISPATCH_METHOD) {
  return qm::testing::CallByName(on, name, flags, args, result ? result->Get() : nullptr);
}

}  // namespace qm::objdb::engine
