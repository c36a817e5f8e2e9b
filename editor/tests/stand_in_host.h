// A stand-in for the editor shell in the options tests: an open or closed definition document with a
// version pair, a change flag and the main window's "Version" panel.
#pragma once

#include "editor/options/options_host.h"

#include <string>

namespace qm::editor::testing {

class StandInHost final : public OptionsHost {
 public:
  bool open = false;
  std::int16_t major = 0;
  std::int16_t minor = 0;
  int versionWrites = 0;
  int changedMarks = 0;
  std::string panel = "(untouched)";

  bool DocumentOpen() const override { return open; }
  std::int16_t DocumentMajorVersion() const override { return major; }
  std::int16_t DocumentMinorVersion() const override { return minor; }
  void SetDocumentVersion(std::int16_t newMajor, std::int16_t newMinor) override {
    major = newMajor;
    minor = newMinor;
    ++versionWrites;
  }
  void MarkDocumentChanged() override { ++changedMarks; }
  void SetVersionPanel(const std::string& text) override { panel = text; }
};

}  // namespace qm::editor::testing
