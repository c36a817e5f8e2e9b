// The client test page: head with the no-script refresh, the script section (globals, chain tests,
// the collecting function with its submit step, helpers), the body with its load handler and the
// elements the tests need, and the results form of the posted route. Built in memory as one text.
#pragma once

#include <string>

#include "component/clienttest/page_input.h"

namespace qm::component::clienttest {

// The query that the no-script refresh and link carry: "?vnjs=0" with the referrer, the page's own
// form fields (posted route) and its query string, made safe for markup.
std::string NoScriptQuery(const PageInput& page);

// Builds the whole page. ExtPropTimeout -1 is resolved and stored back into the options. A test's
// configuration error is returned with its message and no page.
state::BeaconStatus BuildTestPage(PageInput& page, std::string& html);

}  // namespace qm::component::clienttest
