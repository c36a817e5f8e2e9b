// The browser classes as the client test uses them: whether the browser gets the client test (the
// classes decide which scripts and mark-up its test page holds), and the page URL the test page returns
// to. The classes themselves are component/core/browser_classes.h.
#pragma once

#include <string>
#include <string_view>

#include "component/core/browser_classes.h"
#include "component/core/property_records.h"
#include "component/beacon/postback.h"

namespace qm::component::beacon {

// The browser gate: a browser outside the seven families, a WAP or PDA browser, or Windows CE gets no
// client test.
bool GetsClientTest(const core::BrowserClasses& classes, const core::CPropvalues& values);

// The address the test page sends its results to: GetExtPropertiesUrl when set, else SCRIPT_NAME.
std::string ClientTestPageUrl(std::string_view getExtPropertiesUrl, IRequest* request);

}  // namespace qm::component::beacon
