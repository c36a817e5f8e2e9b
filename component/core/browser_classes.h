// The browser classes: flags from a visitor's Browser, Platform and Majorver (the family, the
// platform, the version bounds) that the client test and Translate both decide by. A pure function of
// the value record; what each user makes of the flags stays with it.
#pragma once

#include "component/core/property_records.h"

namespace qm::component::core {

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

}  // namespace qm::component::core
