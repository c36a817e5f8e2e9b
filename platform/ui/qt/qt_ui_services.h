// The UI services on Qt Widgets. Every window they show is modal and can be driven by object name:
// a message box's buttons are named by their answers ("id1" OK, "id2" Cancel, "id4" Retry, "id6" Yes,
// "id7" No, "idHelp"), the file prompts are the toolkit's own (non-native) file dialog.
#pragma once

#include "platform/ui/ui_services.h"

#include <functional>
#include <string>

class QWidget;

namespace qm::ui {

class QtUiServices : public UiServices {
 public:
  // The program that opens URLs and files; empty: the desktop's handler (xdg-open).
  void SetOpenProgram(std::string program) { openProgram_ = std::move(program); }
  // Where help topics are: a URL or path in which "%d" stands for the topic number; empty: no help.
  void SetHelpLocation(std::string location) { helpLocation_ = std::move(location); }
  // Shows a local file (a path or file: URL) in the program's own window. When set, a local file whose
  // opener cannot be started or ends with a failure (no desktop, a browser that refuses to run) is
  // shown there instead.
  void SetLocalViewer(std::function<void(const std::string& path)> viewer) { localViewer_ = std::move(viewer); }
  // Told when the opener could not open a target that is not a local file (a web address): it could not
  // be started (`exitStatus` -1) or it ended with a failure, as it does where the browser refuses to
  // start. Without it such a target is handed to the opener and not watched.
  void SetOpenFailed(std::function<void(const std::string& target, int exitStatus)> report) {
    openFailed_ = std::move(report);
  }

  int MessageBox(const MessageBoxRequest& request) override;
  void Beep() override;
  std::optional<std::string> InputBox(const std::string& prompt, const std::string& title,
                                      const std::string& initialText) override;
  std::optional<std::string> InputBoxWithHelp(const std::string& prompt, const std::string& title,
                                              const std::string& initialText, int helpTopic) override;
  std::optional<std::string> PromptOpenFile(const FilePrompt& prompt) override;
  std::optional<std::string> PromptSaveFile(const FilePrompt& prompt) override;
  void SetWaitCursor(bool on) override;
  bool OpenUrl(const std::string& target) override;
  bool ShowHelpTopic(int topic) override;

 private:
  std::optional<std::string> PromptFile(const FilePrompt& prompt, bool open);

  std::string openProgram_;
  std::string helpLocation_;
  std::function<void(const std::string&)> localViewer_;
  std::function<void(const std::string&, int)> openFailed_;
};

// Keeps a window (not yet shown, or shown) inside its screen's available area with room for its title bar
// and frame: a size or least size larger than that area is lowered to it, and a window reaching past an
// edge is moved in. At 144 DPI a 1280x800 screen is 853x533 of the window's own pixels.
void FitToScreen(QWidget* window);

// The filter line the toolkit's file dialog takes for one filter: "Text Files (*.txt *.text)".
std::string QtFilterText(const FileFilter& filter);

}  // namespace qm::ui
