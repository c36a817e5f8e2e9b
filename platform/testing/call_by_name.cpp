// Calling automation members by name in tests.
#include "platform/testing/call_by_name.h"

namespace qm::testing {

HRESULT CallByName(IDispatch* on, std::string_view name, WORD flags, const std::vector<com::Variant>& args,
                   VARIANT* result, EXCEPINFO* excepInfo) {
  // Shallow copies: the callee only reads its arguments.
  std::vector<VARIANT> raw;
  raw.reserve(args.size());
  for (const com::Variant& arg : args) raw.push_back(*arg.Get());
  return com::InvokeByName(on, name, flags, raw, result, excepInfo);
}

}  // namespace qm::testing
