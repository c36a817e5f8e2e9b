// The browser classes of the client test: flags from a visitor's Browser, Platform and Majorver that
// decide whether the browser gets the client test and which scripts and mark-up its test page holds;
// and the page URL the test page returns to. Pure functions of the value record.
#pragma once

#include <string>
#include <string_view>

#include "component/core/property_records.h"
#include "component/stats/postback.h"

struct BrowserClasses {
  bool IE = false, Netscape = false, Opera = false, Mozilla = false, Firefox = false, Chrome = false, Safari = false;
  bool Windows = false, WindowsCE = false, Mac = false;
  bool IE4Plus = false, IE5Plus = false, IE5Exactly = false;
  bool IE4PlusWin = false, IE5PlusWin = false, IE6PlusWin = false, IE7PlusWin = false, IE8PlusWin = false;
  bool MacIE = false, OldMacIE = false, OldOpera = false, Chrome5Plus = false, Safari4Plus = false;
  bool Modern = false, MovieCapable = false;

  // One of the seven families (IE, Netscape, Opera, Mozilla, Firefox, Chrome, Safari).
  bool inFamily() const { return IE || Netscape || Opera || Mozilla || Firefox || Chrome || Safari; }
};

BrowserClasses ComputeBrowserClasses(const CPropvalues& values);

// The browser gate: a browser outside the seven families, a WAP or PDA browser, or Windows CE gets no
// client test.
bool GetsClientTest(const BrowserClasses& classes, const CPropvalues& values);

// The address the test page sends its results to: GetExtPropertiesUrl when set, else SCRIPT_NAME.
std::string ClientTestPageUrl(std::string_view getExtPropertiesUrl, IRequest* request);
