// Fuzzes the text conversions that take outside input: UTF-8 <-> UTF-16, text to numbers, booleans
// and dates, and numbers back to text.
#include "platform/com/com.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string utf8(reinterpret_cast<const char*>(data), size);
    std::u16string wide = Utf8ToUtf16(utf8);
    std::string back = Utf16ToUtf8(wide);
    // Whatever came in, the text that comes back is valid and converts back unchanged.
    if (Utf8ToUtf16(back) != wide) std::abort();

    static constexpr VARTYPE kTargets[] = {VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_I8, VT_UI8,
                                           VT_R4, VT_R8,  VT_CY, VT_DATE, VT_BOOL, VT_ERROR, VT_ARRAY | VT_UI1};
    Variant text(std::u16string_view{wide});
    Variant raw = Variant::Adopt(nullptr);
    raw->vt = VT_BSTR;
    raw->bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(data), static_cast<UINT>(size));
    for (VARTYPE vt : kTargets) {
        for (const Variant* source : {&text, &raw}) {
            Variant out;
            if (SUCCEEDED(VariantChangeType(out.Get(), source->Get(), 0, vt))) {
                Variant again;
                VariantChangeType(again.Get(), out.Get(), 0, VT_BSTR);
            }
        }
    }
    if (auto date = ParseOleDate(utf8)) FormatOleDate(*date);
    return 0;
}
