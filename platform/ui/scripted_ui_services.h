// UI services for tests: every call is recorded, and the answers come from a script that the test
// fills in advance (one queue per kind of call). A call with no scripted answer gets the answer of a
// user who cancels: kIdCancel (kIdOk for a box with only OK), no text, no file.
#pragma once

#include "platform/ui/ui_services.h"

#include <deque>
#include <string>
#include <vector>

namespace qm::ui {

enum class UiCallKind { MessageBox, Beep, InputBox, PromptOpenFile, PromptSaveFile, WaitCursor, OpenUrl, HelpTopic };

struct UiCall {
  UiCallKind kind{};
  MessageBoxRequest message;  // MessageBox
  FilePrompt prompt;          // PromptOpenFile, PromptSaveFile
  std::string text;           // InputBox: prompt; OpenUrl: target
  std::string title;          // InputBox
  std::string initialText;    // InputBox
  int topic = 0;              // HelpTopic; InputBox: the Help button's topic (0: none)
  bool on = false;            // WaitCursor
};

class ScriptedUiServices : public UiServices {
 public:
  // The answers, taken in order by the calls of their kind.
  std::deque<int> messageAnswers;
  std::deque<std::optional<std::string>> inputAnswers;
  std::deque<std::optional<std::string>> fileAnswers;  // open and save prompts alike
  bool openUrlResult = true;
  bool helpResult = true;

  const std::vector<UiCall>& Calls() const { return calls_; }
  std::vector<UiCall> CallsOf(UiCallKind kind) const;
  void ClearCalls() { calls_.clear(); }
  // The depth of the wait cursor now (shown while above 0).
  int WaitDepth() const { return waitDepth_; }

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
  std::optional<std::string> PromptFile(UiCallKind kind, const FilePrompt& prompt);

  std::vector<UiCall> calls_;
  int waitDepth_ = 0;
};

// Installs scripted services for the lifetime of a test and puts the earlier ones back.
class ScopedScriptedUi {
 public:
  ScopedScriptedUi() : previous_(SetUiServices(&services_)) {}
  ~ScopedScriptedUi() { SetUiServices(previous_); }
  ScopedScriptedUi(const ScopedScriptedUi&) = delete;
  ScopedScriptedUi& operator=(const ScopedScriptedUi&) = delete;
  ScriptedUiServices* operator->() { return &services_; }
  ScriptedUiServices& operator*() { return services_; }

 private:
  ScriptedUiServices services_;
  UiServices* previous_;
};

}  // namespace qm::ui
