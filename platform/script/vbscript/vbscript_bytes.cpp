// VBScript's byte functions: AscB, ChrB, InStrB, LeftB, LenB, MidB and RightB read and make
// strings as the bytes of their UTF-16 text (two per character, low byte first), so a string may
// hold an odd number of bytes (ChrB(65) is one byte; two of them joined are one character).
// Positions and lengths count bytes. Not the character functions (vbscript_builtins.cpp).
#include <algorithm>
#include <string>
#include <string_view>

#include "platform/script/vbscript/vbscript_internal.h"

namespace qm::script::vb {
namespace {

using Args = std::span<com::Variant>;

bool given(Args a, std::size_t k) {
  return a.size() > k && !a[k].IsMissing();
}
bool isNullArg(Args a, std::size_t k) {
  return deref(*a[k].Get()).vt == VT_NULL;
}

// A string argument's bytes: a text's own (odd counts kept), any other value's as CStr writes it.
class Bytes {
 public:
  explicit Bytes(const com::Variant& arg) {
    const VARIANT& v = deref(*arg.Get());
    if (v.vt == VT_BSTR) {
      view_ = std::string_view(reinterpret_cast<const char*>(v.bstrVal), SysStringByteLen(v.bstrVal));
      return;
    }
    const std::u16string text = textOf(v);
    owned_.assign(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
    view_ = owned_;
  }
  std::string_view view() const { return view_; }

 private:
  std::string owned_;
  std::string_view view_;
};

com::Variant byteString(std::string_view bytes) {
  com::Variant out;
  BSTR b = SysAllocStringByteLen(bytes.data(), static_cast<UINT>(bytes.size()));
  if (!b) raise(kOutOfMemory);
  out->vt = VT_BSTR;
  out->bstrVal = b;
  return out;
}

// A length or position argument: a whole number, below `least` is error 5.
std::size_t count(const com::Variant& arg, LONG least) {
  const LONG n = longOf(*arg.Get());
  if (n < least) raise(kInvalidProcedureCall);
  return static_cast<std::size_t>(n);
}

char foldByte(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// InStrB([start, ]string1, string2[, compare]): the byte position of string2 in string1.
com::Variant instrB(Args a) {
  std::size_t first = 0;
  std::size_t start = 1;
  if (a.size() >= 3) {
    if (isNullArg(a, 0)) raise(94);
    start = count(a[0], 1);
    first = 1;
  }
  if (isNullArg(a, first) || isNullArg(a, first + 1)) return com::Variant::Null();
  const bool textCompare = a.size() > first + 2 && given(a, first + 2) && longOf(*a[first + 2].Get()) == 1;
  const Bytes hayArg(a[first]), needleArg(a[first + 1]);
  const std::string_view hay = hayArg.view(), needle = needleArg.view();
  if (start > hay.size()) return com::Variant(0);
  if (needle.empty()) return com::Variant(static_cast<int>(start));
  for (std::size_t at = start - 1; at + needle.size() <= hay.size(); ++at) {
    bool same = true;
    for (std::size_t k = 0; k < needle.size() && same; ++k)
      same = textCompare ? foldByte(hay[at + k]) == foldByte(needle[k]) : hay[at + k] == needle[k];
    if (same) return com::Variant(static_cast<int>(at + 1));
  }
  return com::Variant(0);
}

#define QM_FN(...) [](BuiltinHost&, Args a) -> qm::com::Variant { __VA_ARGS__ }

const Builtin kByteBuiltins[] = {
    {"lenb", 1, 1, QM_FN({
       if (isNullArg(a, 0)) return com::Variant::Null();
       return com::Variant(static_cast<int>(Bytes(a[0]).view().size()));
     })},
    {"ascb", 1, 1, QM_FN({
       if (isNullArg(a, 0)) raise(94);
       const Bytes bytes(a[0]);
       if (bytes.view().empty()) raise(kInvalidProcedureCall);
       return com::Variant(static_cast<int>(static_cast<unsigned char>(bytes.view()[0])));
     })},
    {"chrb", 1, 1, QM_FN({
       const LONG code = longOf(*a[0].Get());
       if (code < 0 || code > 255) raise(kInvalidProcedureCall);
       const char byte = static_cast<char>(code);
       return byteString(std::string_view(&byte, 1));
     })},
    {"leftb", 2, 2, QM_FN({
       const std::size_t n = count(a[1], 0);
       if (isNullArg(a, 0)) return com::Variant::Null();
       const Bytes bytes(a[0]);
       return byteString(bytes.view().substr(0, n));
     })},
    {"rightb", 2, 2, QM_FN({
       const std::size_t n = count(a[1], 0);
       if (isNullArg(a, 0)) return com::Variant::Null();
       const Bytes bytes(a[0]);
       const std::string_view s = bytes.view();
       return byteString(s.substr(s.size() - std::min(n, s.size())));
     })},
    {"midb", 2, 3, QM_FN({
       const std::size_t start = count(a[1], 1);
       const std::size_t n = given(a, 2) ? count(a[2], 0) : std::string_view::npos;
       if (isNullArg(a, 0)) return com::Variant::Null();
       const Bytes bytes(a[0]);
       const std::string_view s = bytes.view();
       if (start > s.size()) return byteString({});
       return byteString(s.substr(start - 1, n));
     })},
    {"instrb", 2, 4, QM_FN(return instrB(a);)},
};

#undef QM_FN

}  // namespace

std::span<const Builtin> byteBuiltins() {
  return kByteBuiltins;
}

}  // namespace qm::script::vb
