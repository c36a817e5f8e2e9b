// The browser classes (see browser_classes.h).
#include "component/core/browser_classes.h"

#include "platform/base/ascii.h"

namespace qm::component::core {

using qm::text::startsWithNoCase;

BrowserClasses ComputeBrowserClasses(const CPropvalues& values) {
  BrowserClasses c;
  const std::string_view browser = values.Browser;
  const std::int32_t major = values.Majorver;
  auto is = [&](std::string_view name) { return proptext::equalsIgnoreAsciiCase(browser, name); };
  c.IE = is("ie");
  c.Netscape = is("netscape");
  c.Opera = is("opera");
  c.Mozilla = is("mozilla");
  c.Firefox = is("firefox");
  c.Chrome = is("chrome");
  c.Safari = is("safari");
  c.Windows = startsWithNoCase(values.Platform, "win");
  c.WindowsCE = c.Windows && startsWithNoCase(values.Platform, "wince");
  c.Mac = startsWithNoCase(values.Platform, "mac");
  c.IE4Plus = c.IE && major >= 4;
  c.IE5Plus = c.IE && major >= 5;
  c.IE5Exactly = c.IE && major == 5;
  c.IE4PlusWin = c.IE4Plus && c.Windows;
  c.IE5PlusWin = c.IE5Plus && c.Windows;
  c.IE6PlusWin = c.IE && c.Windows && major >= 6;
  c.IE7PlusWin = c.IE && c.Windows && major >= 7;
  c.IE8PlusWin = c.IE && c.Windows && major >= 8;
  c.MacIE = c.Mac && c.IE;
  c.OldMacIE = c.MacIE && major < 5;
  c.OldOpera = c.Opera && major <= 6;
  c.Chrome5Plus = c.Chrome && major >= 5;
  c.Safari4Plus = c.Safari && major >= 4;
  c.Modern = c.Chrome || c.IE5Plus || ((c.Firefox || c.Safari || c.Mozilla) && major >= 1) ||
             ((c.Netscape || c.Opera) && major >= 7);
  c.MovieCapable = c.Modern && !c.IE5Exactly;
  return c;
}

}  // namespace qm::component::core
