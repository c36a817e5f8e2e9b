// What the options dialog needs of the rest of the editor: the open definition document's version and
// change flag, the main window's "Version" panel, and the reports steps of OK that later parts of the
// editor supply (the reports database verification is the dialog's own). The editor shell implements
// it; tests use a stand-in.
#pragma once

#include <cstdint>
#include <string>

namespace qm::editor {

class OptionsHost {
 public:
  // True while a definition file is open (the editor's bdfPath is not empty).
  virtual bool DocumentOpen() const = 0;
  // The document's Internals values BDFMajorVer and BDFMinorver.
  virtual std::int16_t DocumentMajorVersion() const = 0;
  virtual std::int16_t DocumentMinorVersion() const = 0;
  virtual void SetDocumentVersion(std::int16_t major, std::int16_t minor) = 0;
  // mainMod.markDocumentChanged.
  virtual void MarkDocumentChanged() = 0;
  // The main window's status panel keyed "Version".
  virtual void SetVersionPanel(const std::string& text) = 0;

  // OK's reports steps. The properties-to-log check: false ends OK with nothing written (the user
  // chose to select the properties now).
  virtual bool VerifyRptPropertiesSelected() { return true; }
  // The deployment of the reports service, after the values are written.
  virtual void CopyVrws() {}

 protected:
  ~OptionsHost() = default;
};

}  // namespace qm::editor
