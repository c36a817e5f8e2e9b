// The page code that the code generator (frmCodeCutPaste) writes: a ready-to-paste server page in one
// of six languages that asks the detection component (or the outside .NET and Java libraries with the
// same functions) for the client tests of the extended properties to log, and writes the statistics
// beacon once per visitor. Also the list of extended properties among the properties to log.
#pragma once

#include "platform/com/core/oletypes.h"

#include <functional>
#include <string>
#include <string_view>

namespace qm::editor {

// The six languages, in the order generateCode tests their options.
enum class PageLanguage { ClassicASP, ASPVBNET, ASPCSharp, CFMX, JSP, Servlets };

// The language's name in the generated header comment ("Classic ASP", "ASP.NET (C#)", ...).
const char* PageLanguageName(PageLanguage language);

// The clock the header comment reads; tests give a fixed one so that the text is stable.
class PageClock {
 public:
  virtual DATE Now() const = 0;

 protected:
  ~PageClock() = default;
};

// The local time of the machine.
const PageClock& SystemPageClock();

// What a generator reads besides the extended-property list.
struct PageCodeInputs {
  std::string title = "Please wait...";
  std::string message = "Please wait while your browser is checked...";
  std::string color = "#FFFFFF";
  std::string propertiesToLog;  // the dialog's Tag: names joined by "," (ASP.NET's alternate block)
  std::string serviceUrl;       // the reports service URL as the options dialog holds it
  bool countrySelected = false;
};

// The whole program for `extPropList` (names joined by ", "); every line ends in CR LF.
std::string GeneratePageCode(PageLanguage language, const std::string& extPropList, const PageCodeInputs& inputs,
                             const PageClock& clock);

std::string generateClassicASP(const std::string& extPropList, const PageCodeInputs& inputs, const PageClock& clock);
std::string generateASPCSharp(const std::string& extPropList, const PageCodeInputs& inputs, const PageClock& clock);
std::string generateASPVBNET(const std::string& extPropList, const PageCodeInputs& inputs, const PageClock& clock);
std::string generateCFMX(const std::string& extPropList, const PageCodeInputs& inputs, const PageClock& clock);
std::string generateJSP(const std::string& extPropList, const PageCodeInputs& inputs, const PageClock& clock);
std::string generateServlets(const std::string& extPropList, const PageCodeInputs& inputs, const PageClock& clock);

// The built-in test: `name`, trimmed and compared without regard to case, is one of the 69 extended
// properties that the editor knows without asking the component.
bool isExtProperty(std::string_view name);

// Asks whether a property needs a client test; answers nothing when it cannot be asked (the caller
// then uses the built-in test for the whole list).
using ExtPropertyQuery = std::function<bool(const std::string& name)>;

// The detection component, created by its ProgID and initialised with "dummy" so that it loads its
// definitions; an empty function when the creation or the Initialize failed.
ExtPropertyQuery ComponentExtPropertyQuery();

struct ExtPropList {
  std::string list;  // the extended entries joined by ", "
  bool countrySelected = false;
};

// generateExtPropList: the extended properties among `selectedProps` (names joined by ","), in order.
// With `component`, its answer decides, except that "OSName", "OSVersion" and "OSDetails" never count;
// without one the built-in test decides. An entry that is exactly "Country" sets countrySelected.
ExtPropList generateExtPropList(const std::string& selectedProps, const ExtPropertyQuery& component);

}  // namespace qm::editor
