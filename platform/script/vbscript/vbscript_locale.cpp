// VBScript's locale: GetLocale and SetLocale, and the thread's script locale that the engine
// puts in force while it runs. Conversions between numbers and text (CStr, CDbl, ..., `&` of a
// Double) follow it through the Automation conversions, which know each locale's decimal and
// group separators. Dates and the Format functions keep their one form.
#include <string>
#include <string_view>

#include "platform/script/vbscript/vbscript_internal.h"

namespace qm::script::vb {
namespace {

thread_local LCID currentLocale = kDefaultLocale;

// The locales SetLocale accepts, by their ids and their names (the standard tags, and the
// language alone for its main country).
struct NamedLocale {
  const char* name;
  LCID id;
};
constexpr NamedLocale kLocales[] = {
    {"en-us", 0x0409}, {"en", 0x0409},    {"en-gb", 0x0809}, {"en-au", 0x0C09}, {"en-ca", 0x1009}, {"en-nz", 0x1409},
    {"en-ie", 0x1809}, {"de-de", 0x0407}, {"de", 0x0407},    {"de-ch", 0x0807}, {"de-at", 0x0C07}, {"fr-fr", 0x040C},
    {"fr", 0x040C},    {"fr-be", 0x080C}, {"fr-ca", 0x0C0C}, {"fr-ch", 0x100C}, {"es-es", 0x0C0A}, {"es", 0x0C0A},
    {"es-mx", 0x080A}, {"it-it", 0x0410}, {"it", 0x0410},    {"it-ch", 0x0810}, {"nl-nl", 0x0413}, {"nl", 0x0413},
    {"nl-be", 0x0813}, {"pt-br", 0x0416}, {"pt-pt", 0x0816}, {"pt", 0x0816},    {"sv-se", 0x041D}, {"sv", 0x041D},
    {"da", 0x0406},    {"nb-no", 0x0414}, {"no", 0x0414},    {"fi", 0x040B},    {"pl", 0x0415},    {"cs", 0x0405},
    {"hu", 0x040E},    {"ru", 0x0419},    {"tr", 0x041F},    {"el", 0x0408},    {"ja", 0x0411},    {"ko", 0x0412},
    {"zh-cn", 0x0804}, {"zh-tw", 0x0404},
};

// SetLocale's argument as a locale id: a number or a name; zero or "" is the system's default.
// Anything else is error 5.
LCID localeOf(const VARIANT& value) {
  const VARIANT& v = deref(value);
  if (v.vt == VT_BSTR) {
    std::string name;
    for (char16_t c : textOf(v)) {
      if (c > 0x7F) raise(kInvalidProcedureCall);
      name += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    if (name.empty()) return kDefaultLocale;
    if (name.find('_') != std::string::npos) name[name.find('_')] = '-';
    for (const NamedLocale& l : kLocales)
      if (name == l.name) return l.id;
    raise(kInvalidProcedureCall);
  }
  const LONG id = longOf(v);
  if (id == 0) return kDefaultLocale;
  for (const NamedLocale& l : kLocales)
    if (static_cast<LONG>(l.id) == id) return l.id;
  raise(kInvalidProcedureCall);
}

const Builtin kLocaleBuiltins[] = {
    {"getlocale", 0, 0,
     [](BuiltinHost& h, std::span<com::Variant>) -> com::Variant { return com::Variant(static_cast<int>(h.locale)); }},
    {"setlocale", 0, 1,
     [](BuiltinHost& h, std::span<com::Variant> a) -> com::Variant {
       const LCID previous = h.locale;
       h.locale = a.empty() || a[0].IsMissing() ? kDefaultLocale : localeOf(*a[0].Get());
       setScriptLocale(h.locale);
       return com::Variant(static_cast<int>(previous));
     }},
};

}  // namespace

LCID scriptLocale() {
  return currentLocale;
}

LCID setScriptLocale(LCID lcid) {
  const LCID previous = currentLocale;
  currentLocale = lcid;
  return previous;
}

std::span<const Builtin> localeBuiltins() {
  return kLocaleBuiltins;
}

}  // namespace qm::script::vb
