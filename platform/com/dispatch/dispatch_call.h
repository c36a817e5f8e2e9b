// Calling an IDispatch late-bound from C++: look a member up by name and invoke it with arguments
// given in natural order. Used by hosts, tests and the object helpers; implementations of
// IDispatch live in dispatch_table.h.
#pragma once

#include "platform/com/variant/dispatch.h"

#include <initializer_list>
#include <span>
#include <string_view>

namespace qm::com {

// DISPID of one member name (UTF-8 or UTF-16), with the null interface id and LOCALE_SYSTEM_DEFAULT.
[[nodiscard]] HRESULT GetDispId(IDispatch* disp, std::u16string_view name, DISPID* id);
[[nodiscard]] HRESULT GetDispId(IDispatch* disp, std::string_view name, DISPID* id);

// Invokes id with `args` in natural (first-to-last) order; reversed into DISPPARAMS here.
// For DISPATCH_PROPERTYPUT(REF) the last argument is passed as the named DISPID_PROPERTYPUT.
// result and excepInfo may be null.
[[nodiscard]] HRESULT InvokeDispatch(IDispatch* disp, DISPID id, WORD flags, std::span<const VARIANT> args,
                                     VARIANT* result, EXCEPINFO* excepInfo = nullptr, UINT* argErr = nullptr);

// Name lookup, then InvokeDispatch. A failing lookup is returned without calling anything.
[[nodiscard]] HRESULT InvokeByName(IDispatch* disp, std::string_view name, WORD flags, std::span<const VARIANT> args,
                                   VARIANT* result, EXCEPINFO* excepInfo = nullptr);
// Convenience forms: DISPATCH_METHOD|DISPATCH_PROPERTYGET, and a property put (PUTREF for objects).
[[nodiscard]] HRESULT CallMethod(IDispatch* disp, std::string_view name, std::initializer_list<Variant> args,
                                 Variant* result = nullptr);
[[nodiscard]] HRESULT GetProperty(IDispatch* disp, std::string_view name, Variant* result);
[[nodiscard]] HRESULT PutProperty(IDispatch* disp, std::string_view name, const Variant& value);

}  // namespace qm::com
