// The user-interface services that the windows of the object browser library and the editor share:
// message boxes, the beep, an input box, file prompts, the wait cursor, opening a URL or a file, and
// help topics. Windows never call the toolkit for these directly; they call the installed services,
// so that a test can install the scripted ones (platform/ui/scripted_ui_services.h) and play the user.
#pragma once

#include "platform/base/wintypes.h"

#include <optional>
#include <string>
#include <vector>

namespace qm::ui {

// Buttons and answers of a message box, with the values the Windows message box uses.
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
enum class Icon { None, Information, Warning, Error, Question };
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdRetry = 4;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

struct MessageBoxRequest {
  std::string title;
  std::string text;
  Icon icon = Icon::None;
  Buttons buttons = Buttons::Ok;
  int defaultButton = 0;  // one of the kId... answers; 0: the first button
  int helpTopic = 0;      // 0: no Help button
};

// Flags of the file prompts, with the values of the Windows common file dialog.
inline constexpr DWORD kOfnOverwritePrompt = 0x2;
inline constexpr DWORD kOfnHideReadOnly = 0x4;
inline constexpr DWORD kOfnPathMustExist = 0x800;
inline constexpr DWORD kOfnFileMustExist = 0x1000;

struct FileFilter {
  std::string text;     // "Text Files (*.txt)"
  std::string pattern;  // "*.txt", several separated by ";"
};

struct FilePrompt {
  std::string title;
  std::string initialName;    // a name or a pattern such as "*.dll"
  std::string initialFolder;  // the folder the dialog opens in; empty: wherever it opens by itself
  std::vector<FileFilter> filters;
  std::string defaultExtension;  // without the dot; added to a name typed without one
  DWORD flags = 0;
};

class UiServices {
 public:
  virtual ~UiServices() = default;

  // The answer (kIdOk ...) of the button the user pressed.
  virtual int MessageBox(const MessageBoxRequest& request) = 0;
  virtual void Beep() = 0;
  // The text the user confirmed, or nothing on Cancel.
  virtual std::optional<std::string> InputBox(const std::string& prompt, const std::string& title,
                                              const std::string& initialText) = 0;
  // An input box with a Help button that opens `helpTopic`; services without one ask as InputBox does.
  virtual std::optional<std::string> InputBoxWithHelp(const std::string& prompt, const std::string& title,
                                                      const std::string& initialText, int helpTopic) {
    (void)helpTopic;
    return InputBox(prompt, title, initialText);
  }
  // The chosen path, or nothing on Cancel.
  virtual std::optional<std::string> PromptOpenFile(const FilePrompt& prompt) = 0;
  virtual std::optional<std::string> PromptSaveFile(const FilePrompt& prompt) = 0;
  // Shows (true) or takes back (false) the wait cursor; calls nest.
  virtual void SetWaitCursor(bool on) = 0;
  // Opens a URL or a file with the desktop's handler or the configured program; false when it could
  // not be started.
  virtual bool OpenUrl(const std::string& target) = 0;
  // Opens a topic of the help file; false when there is no help to open.
  virtual bool ShowHelpTopic(int topic) = 0;
};

// The installed services (the process's Qt ones once a program installed them).
UiServices& GetUiServices();
// Installs `services`; answers the ones installed before (null: none were).
UiServices* SetUiServices(UiServices* services);

// Shows the wait cursor while it lives.
class WaitCursor {
 public:
  WaitCursor() { GetUiServices().SetWaitCursor(true); }
  ~WaitCursor() { GetUiServices().SetWaitCursor(false); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

// The name with `extension` appended when its file name has none (no dot after the last slash).
std::string WithDefaultExtension(const std::string& path, const std::string& extension);

}  // namespace qm::ui
