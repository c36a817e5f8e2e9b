// Message boxes of the options dialog and its tabs, through the installed UI services.
#pragma once

#include "platform/ui/ui_services.h"

#include <string>
#include <string_view>

namespace qm::editor {

inline int Ask(std::string_view title, std::string text, qm::ui::Icon icon, qm::ui::Buttons buttons,
               int defaultButton = 0, int helpTopic = 0) {
  qm::ui::MessageBoxRequest request;
  request.title = std::string(title);
  request.text = std::move(text);
  request.icon = icon;
  request.buttons = buttons;
  request.defaultButton = defaultButton;
  request.helpTopic = helpTopic;
  return qm::ui::GetUiServices().MessageBox(request);
}

inline void Tell(std::string_view title, std::string text, qm::ui::Icon icon = qm::ui::Icon::None, int helpTopic = 0) {
  Ask(title, std::move(text), icon, qm::ui::Buttons::Ok, 0, helpTopic);
}

}  // namespace qm::editor
