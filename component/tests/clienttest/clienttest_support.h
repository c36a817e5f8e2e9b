// Shared pieces of the client test's tests: visitor records for the browser classes, page inputs with
// default options, and extraction of the script blocks of a page for a syntax check.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "component/state/browser_obj_options.h"
#include "component/clienttest/page_input.h"

namespace qm::component::clienttest::testing {

struct Visitor {
  std::string name;  // for messages
  std::string browser;
  std::string platform;
  int majorver;
  double version;
  std::string userAgent;
};

// A visitor of every family and the classes the page distinguishes.
const std::vector<Visitor>& Visitors();
const Visitor& VisitorNamed(std::string_view name);

// A page input with its own record and options (held by the fixture object).
struct PageFixture {
  explicit PageFixture(const Visitor& visitor, int route = 2);
  core::CPropvalues values;
  state::BrowserObjOptions options;
  PageInput page;
  void select(std::uint64_t a, std::uint64_t b = 0);
};

// The script elements of a page whose language is JavaScript (or not given), without their tags; each
// with its index in the page for messages. Elements with a src attribute are skipped.
std::vector<std::string> JavaScriptBlocks(const std::string& html);

// Runs `node --check` over each block; returns the failures ("" when all pass). Empty when node is
// not available (the caller skips).
std::string CheckJavaScript(const std::vector<std::string>& blocks, const std::string& label);
bool NodeAvailable();
// Runs the script blocks (in order, as one program) followed by `probe` in node and answers what it
// printed; `browserGlobals` is run first to stand in for the browser's objects.
std::string RunJavaScript(const std::vector<std::string>& blocks, const std::string& browserGlobals,
                          const std::string& probe);

}  // namespace qm::component::clienttest::testing
