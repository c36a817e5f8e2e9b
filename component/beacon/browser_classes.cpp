// The client test's browser gate and its page URL.
#include "component/beacon/browser_classes.h"

namespace qm::component::beacon {

using namespace core;

bool GetsClientTest(const BrowserClasses& classes, const CPropvalues& values) {
  return classes.inFamily() && values.WAP == kFalseFlag && values.PDA == kFalseFlag && !classes.WindowsCE;
}

std::string ClientTestPageUrl(std::string_view getExtPropertiesUrl, IRequest* request) {
  if (!getExtPropertiesUrl.empty()) return std::string(getExtPropertiesUrl);
  static const ResultsCookieValues kNoResults;
  std::string scriptName;
  (void)GetRequestValue(request, kNoResults, "SCRIPT_NAME", scriptName, RequestSource::ServerVariable);
  return scriptName;
}

}  // namespace qm::component::beacon
