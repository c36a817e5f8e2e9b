// What the options dialog needs of the rest of the editor: the open definition document's version and
// change flag and the main window's "Version" panel (OK's reports steps are the dialog's own). The
// editor shell implements it; tests use a stand-in.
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

 protected:
  ~OptionsHost() = default;
};

}  // namespace qm::editor
