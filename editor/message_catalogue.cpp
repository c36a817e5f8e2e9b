// The message boxes of the definition editing, export and merge code.
#include "editor/message_catalogue.h"

#include <vector>

namespace qm::editor {

namespace {

using ui::Buttons;
using ui::Icon;

// Holds the rows for the export, merge, rename and refused-edit boxes and builds the request shown
// for each. ShowMessage calls Message, which takes the row from MessageEntryOf, replaces the
// placeholders and hands the result on to the UI services. All rows here offer a single Ok button,
// so the boxes inform and ask nothing.
constexpr MessageEntry kMessages[] = {
    {MessageId::ExportCompleted, "Export completed", Icon::Information, Buttons::Ok, 0, 0,
     "The export has completed successfully."},
    {MessageId::ExportScramblerFailed, "Unable to export", Icon::Warning, Buttons::Ok, 0, 0,
     "Error: %1 trying to export BDF."},
    {MessageId::ExportFailed, "Export failed", Icon::Warning, Buttons::Ok, 0, 0,
     "Error %1: %2\r\nUnable to export file"},
    {MessageId::MergeSaveFailed, "Error during merge save", Icon::Error, Buttons::Ok, 0, 0,
     "Error #%1 occured while saving your merge data.\r\n%2"},
    {MessageId::PropertyNotRenamed, "Can not rename this property", Icon::Warning, Buttons::Ok, 0, 0,
     "The property you are trying to rename is a system\r\nproperty.  System properties can not be renamed."},
    {MessageId::PropertyExists, "Property Already Exists", Icon::None, Buttons::Ok, 0, 0,
     "The new name for this property already exists."},
    {MessageId::DescriptionExists, "Browser Description Already Exists", Icon::None, Buttons::Ok, 0, 0,
     "This description already exists.  Please\r\nrety with a unique description."},
    {MessageId::EditRefused, "Edit refused", Icon::Warning, Buttons::Ok, 0, 0,
     "%1 was refused by the definition file.\r\nError %2: %3"},
};

}  // namespace

const MessageEntry& MessageEntryOf(MessageId id) {
  for (const MessageEntry& entry : kMessages)
    if (entry.id == id) return entry;
  // An id without a row falls back to the first entry, so that row's position in the table
  // matters.
  return kMessages[0];
}

ui::MessageBoxRequest Message(MessageId id, std::initializer_list<std::string> args) {
  const MessageEntry& entry = MessageEntryOf(id);
  const std::vector<std::string> values(args);
  std::string text;
  for (std::size_t i = 0; i < entry.text.size(); ++i) {
    const char c = entry.text[i];
    // Only a percent sign with a digit from 1 to 9 after it counts as a placeholder; any other
    // percent sign is copied literally, even at the end of the text.
    if (c == '%' && i + 1 < entry.text.size() && entry.text[i + 1] >= '1' && entry.text[i + 1] <= '9') {
      const std::size_t index = static_cast<std::size_t>(entry.text[i + 1] - '1');
      // A missing argument simply leaves a gap: MergeSaveFailed given only "7" keeps its first
      // line and ends after the line break.
      if (index < values.size()) text += values[index];
      ++i;
      continue;
    }
    text += c;
  }
  ui::MessageBoxRequest request;
  request.title = std::string(entry.title);
  request.text = std::move(text);
  request.icon = entry.icon;
  request.buttons = entry.buttons;
  request.defaultButton = entry.defaultButton;
  request.helpTopic = entry.helpTopic;
  return request;
}

int ShowMessage(MessageId id, std::initializer_list<std::string> args) {
  return ui::GetUiServices().MessageBox(Message(id, args));
}

}  // namespace qm::editor
