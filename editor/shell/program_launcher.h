// The wait dialog (frmStandBy) as a model, and the program launcher that starts another program and
// waits for its end while the editor's events run.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::editor {

inline constexpr std::string_view kStandByCaption = "Please wait...";
inline constexpr std::string_view kStandByDesignText = "Updating the internal structure of this BDF.  Please wait...";

class StandByDialog {
 public:
  // Every load starts from the design text.
  void Load();
  void Show() {
    shown_ = true;
    Changed();
  }
  void Unload();
  bool loaded() const { return loaded_; }
  bool shown() const { return shown_; }
  bool hasFocus() const { return shown_ && focus_; }
  const std::string& Label1() const { return label_; }
  void SetLabel1(std::string text) {
    label_ = std::move(text);
    Changed();
  }
  std::string_view Caption() const { return kStandByCaption; }

  // The close box: refused (answers false); the dialog stays.
  bool QueryUnloadFromUser() const { return !loaded_; }
  // The focus went to another window of the editor: the dialog takes it back.
  void LostFocus() { focus_ = shown_; }
  void FocusTaken() { focus_ = false; }

  // Runs after the dialog was loaded, shown, unloaded or given another text (a window shows it).
  std::function<void()> onChange;

 private:
  void Changed() {
    if (onChange) onChange();
  }
  bool loaded_ = false;
  bool shown_ = false;
  bool focus_ = false;
  std::string label_;
};

// What the launcher needs of the editor: the wait dialog, the main window's pointer and its events.
struct LaunchHost {
  StandByDialog* standBy = nullptr;
  bool* launchInProgress = nullptr;
  std::function<void(bool)> setWaitPointer;
  std::function<void()> processEvents;
};

// Splits a command line into the program and its arguments: blanks separate, double quotes group.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// Starts the program and waits for its end, letting events run at least once a second; a program that
// cannot be started shows nothing. launchInProgress is true for the whole call.
void launchAndWait(const LaunchHost& host, const std::string& commandLine, const std::string& waitText,
                   int windowStyle);
// The same with the program and its arguments given one by one (a path may hold any character).
void launchAndWait(const LaunchHost& host, const std::vector<std::string>& arguments, const std::string& waitText,
                   int windowStyle);

}  // namespace qm::editor
