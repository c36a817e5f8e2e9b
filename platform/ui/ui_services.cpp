// The installed UI services and the scripted ones.
#include "platform/ui/scripted_ui_services.h"

#include <utility>

namespace qm::ui {

namespace {

UiServices* gInstalled = nullptr;

// Answers as a user who closes every window: the services in force when a program installed none.
class ClosingUiServices final : public UiServices {
 public:
  int MessageBox(const MessageBoxRequest& request) override {
    return request.buttons == Buttons::Ok ? kIdOk : kIdCancel;
  }
  void Beep() override {}
  std::optional<std::string> InputBox(const std::string&, const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> PromptOpenFile(const FilePrompt&) override { return std::nullopt; }
  std::optional<std::string> PromptSaveFile(const FilePrompt&) override { return std::nullopt; }
  void SetWaitCursor(bool) override {}
  bool OpenUrl(const std::string&) override { return false; }
  bool ShowHelpTopic(int) override { return false; }
};

}  // namespace

UiServices& GetUiServices() {
  static ClosingUiServices closing;
  return gInstalled ? *gInstalled : closing;
}

UiServices* SetUiServices(UiServices* services) {
  return std::exchange(gInstalled, services);
}

std::string WithDefaultExtension(const std::string& path, const std::string& extension) {
  if (extension.empty() || path.empty()) return path;
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return path;
  return path + "." + extension;
}

std::vector<UiCall> ScriptedUiServices::CallsOf(UiCallKind kind) const {
  std::vector<UiCall> found;
  for (const UiCall& call : calls_)
    if (call.kind == kind) found.push_back(call);
  return found;
}

int ScriptedUiServices::MessageBox(const MessageBoxRequest& request) {
  UiCall call;
  call.kind = UiCallKind::MessageBox;
  call.message = request;
  calls_.push_back(std::move(call));
  if (messageAnswers.empty()) return request.buttons == Buttons::Ok ? kIdOk : kIdCancel;
  const int answer = messageAnswers.front();
  messageAnswers.pop_front();
  return answer;
}

void ScriptedUiServices::Beep() {
  UiCall call;
  call.kind = UiCallKind::Beep;
  calls_.push_back(std::move(call));
}

std::optional<std::string> ScriptedUiServices::InputBox(const std::string& prompt, const std::string& title,
                                                        const std::string& initialText) {
  UiCall call;
  call.kind = UiCallKind::InputBox;
  call.text = prompt;
  call.title = title;
  call.initialText = initialText;
  calls_.push_back(std::move(call));
  if (inputAnswers.empty()) return std::nullopt;
  auto answer = std::move(inputAnswers.front());
  inputAnswers.pop_front();
  return answer;
}

std::optional<std::string> ScriptedUiServices::InputBoxWithHelp(const std::string& prompt, const std::string& title,
                                                                const std::string& initialText, int helpTopic) {
  std::optional<std::string> answer = InputBox(prompt, title, initialText);
  calls_.back().topic = helpTopic;
  return answer;
}

std::optional<std::string> ScriptedUiServices::PromptFile(UiCallKind kind, const FilePrompt& prompt) {
  UiCall call;
  call.kind = kind;
  call.prompt = prompt;
  calls_.push_back(std::move(call));
  if (fileAnswers.empty()) return std::nullopt;
  auto answer = std::move(fileAnswers.front());
  fileAnswers.pop_front();
  // The dialog adds the default extension to a name typed without one.
  if (answer) answer = WithDefaultExtension(*answer, prompt.defaultExtension);
  return answer;
}

std::optional<std::string> ScriptedUiServices::PromptOpenFile(const FilePrompt& prompt) {
  return PromptFile(UiCallKind::PromptOpenFile, prompt);
}

std::optional<std::string> ScriptedUiServices::PromptSaveFile(const FilePrompt& prompt) {
  return PromptFile(UiCallKind::PromptSaveFile, prompt);
}

void ScriptedUiServices::SetWaitCursor(bool on) {
  waitDepth_ += on ? 1 : -1;
  UiCall call;
  call.kind = UiCallKind::WaitCursor;
  call.on = on;
  calls_.push_back(std::move(call));
}

bool ScriptedUiServices::OpenUrl(const std::string& target) {
  UiCall call;
  call.kind = UiCallKind::OpenUrl;
  call.text = target;
  calls_.push_back(std::move(call));
  return openUrlResult;
}

bool ScriptedUiServices::ShowHelpTopic(int topic) {
  UiCall call;
  call.kind = UiCallKind::HelpTopic;
  call.topic = topic;
  calls_.push_back(std::move(call));
  return helpResult;
}

}  // namespace qm::ui
