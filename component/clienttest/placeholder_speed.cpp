// Stand-ins for the connection speed tests: each chain test reports "timed out" (-1) and runs the next
// test at once, so a page that selects them still completes its chain.
#include "component/clienttest/page_input.h"
#include "component/clienttest/script_text.h"

namespace qm::component::clienttest {

using namespace state;
namespace {

class PlaceholderSpeedTests final : public SpeedTestScripts {
 public:
  BeaconStatus downloadScript(const PageInput&, std::string_view next, std::string& script) const override {
    script = jsBlock("vantoCSTest() {\n  vnkbps = -1;\n  vnlat = -1;\n  " + std::string(next));
    return {};
  }
  BeaconStatus uploadScript(const PageInput&, std::string_view next, std::string& script) const override {
    script = jsBlock("vantoUSTest() {\n  vnus = -1;\n  vnul = -1;\n  " + std::string(next));
    return {};
  }
  BeaconStatus inPageScript(const PageInput&, std::string& block) const override {
    block.clear();
    return {};
  }
  std::int64_t chainTimeLimitMs(const PageInput&, bool, bool) const override { return 0; }
};

}  // namespace

const SpeedTestScripts& placeholderSpeedTests() {
  static const PlaceholderSpeedTests tests;
  return tests;
}

}  // namespace qm::component::clienttest
