// The message boxes of the definition editing, export and merge code.
#include "editor/documents/message_catalogue.h"

#include <vector>

namespace qm::editor {

namespace {

using ui::Buttons;
using ui::Icon;

// Keeps the wording and look of the message boxes in one constant table and turns an id plus
// arguments into a finished request. ShowMessage passes its arguments to Message, which finds the
// row through MessageEntryOf, fills in the numbered placeholders and copies the row's other
// display fields unchanged; the request then goes to the installed UI services. Rows are found by
// id, so their order is free except for the first, which also answers for an id without a row. The
// rows that ask a question name the declining button, Cancel or No, as their default.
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
    {MessageId::PropertyExists, "Property Already Exists", Icon::Warning, Buttons::Ok, 0, 0,
     "The new name for this property already exists."},
    {MessageId::DescriptionExists, "Browser Description Already Exists", Icon::Warning, Buttons::Ok, 0, 0,
     "This description already exists.  Please\r\nrety with a unique description."},
    {MessageId::EditRefused, "Edit refused", Icon::Warning, Buttons::Ok, 0, 0,
     "%1 was refused by the definition file.\r\nError %2: %3"},
    {MessageId::InvalidPropertyName, "Invalid Property Name", Icon::Warning, Buttons::Ok, 0, 0,
     "The property name entered is invalid. A property name must\r\nbe unique, begin with a letter and contain only "
     "letters and numbers.\r\nAdditionally, it can not be a system property name."},
    {MessageId::InvalidPropertyValue, "Invalid Property Value Specified", Icon::Warning, Buttons::Ok, 0, 0,
     "The specified value \"%1\" is not valid for the selected data type."},
    {MessageId::InvalidPropertyDefault, "Invalid Property Default Value Specified", Icon::Warning, Buttons::Ok, 0, 0,
     "The specified value \"%1\" is not valid for the selected data type."},
    {MessageId::PropertyReadOnly, "Property may not be changed", Icon::Information, Buttons::Ok, 0, 0,
     "The property you are trying to change\r\nis a read-only system property."},
    {MessageId::RemoveProperties, "Remove multiple browser properties", Icon::Question, Buttons::OkCancel,
     ui::kIdCancel, 0,
     "You have chosen to remove %1 properties from all defined browsers.\nThis operation can not be undone.  Do you "
     "wish to procede?"},
    {MessageId::PropertyNotAdded, "Property not added", Icon::Warning, Buttons::Ok, 0, 0,
     "The definition file refused the property name \"%1\".  The property was not added."},
    {MessageId::PropertyStillPresent, "Property not removed", Icon::Warning, Buttons::Ok, 0, 0,
     "The definition file still holds the property \"%1\" after removing it."},
    {MessageId::UnsafePropertyName, "Invalid Property Name", Icon::Warning, Buttons::Ok, 0, 0,
     "The name \"%1\" can not be used for a property:\r\n%2."},
    {MessageId::UnsafePropertyValue, "Invalid Property Value Specified", Icon::Warning, Buttons::Ok, 0, 0,
     "The value \"%1\" of %2 for %3 can not be used: it %4,\r\nwhich the data file cannot carry."},
    {MessageId::DescriptionRequired, "Description Required", Icon::Warning, Buttons::Ok, 0, 0,
     "Please enter a description for this new browser."},
    {MessageId::BrowserDescriptionExists, "Description Already Exists", Icon::Warning, Buttons::Ok, 0, 0,
     "The description you entered already exists.\r\nPlease retry using a unique description."},
    {MessageId::InvalidBrowserDescription, "Invalid Description Entered", Icon::Warning, Buttons::Ok, 0, 0,
     "You did not enter a valid description for this browser.  A description must begin with a letter."},
    {MessageId::BrowserNotFound, "Browser Not Found", Icon::Error, Buttons::Ok, 0, 0,
     "Error: Could not find browser name for matching description. Browser not added."},
    {MessageId::FolderDescriptionExists, "Description Already Exists", Icon::Warning, Buttons::Ok, 0, 0,
     "This description already exists.  Please\r\nretry and enter a unique description."},
    {MessageId::InvalidFolderDescription, "Vantora", Icon::None, Buttons::Ok, 0, 0,
     "You did not enter a valid description for this folder.  A description must begin with a letter.  Folder not "
     "added."},
    {MessageId::FolderNotAdded, "Unexpected error", Icon::Warning, Buttons::Ok, 0, 0,
     "An unexpected error occurred trying to add this folder. Err #%1, Description: %2"},
    {MessageId::InvalidMatchString, "Invalid user agent string", Icon::Warning, Buttons::Ok, 0, 0,
     "The user agent string cannot be used: %1."},
    {MessageId::UnsafeDescription, "Invalid Description Entered", Icon::Warning, Buttons::Ok, 0, 0,
     "The description \"%1\" can not be used: it %2,\r\nwhich the data file cannot carry."},
    {MessageId::InvalidFilterInput, "Invalid input", Icon::Warning, Buttons::Ok, 0, 0,
     "Invalid input for filter definition.  Please retry or choose cancel."},
    {MessageId::InvalidFilterValue, "Invalid Data For Specified Property", Icon::Warning, Buttons::Ok, 0, 0,
     "The specified value \"%1\" is not valid \r\nfor the selected property's data type."},
    {MessageId::UnsafeFilterField, "Invalid input", Icon::Warning, Buttons::Ok, 0, 0,
     "The %1 \"%2\" of the filter for %3 can not be used: it %4,\r\nwhich the data file cannot carry."},
    {MessageId::ExactFilterCondition, "Exact Filter Condition Specified", Icon::Question, Buttons::YesNo, ui::kIdNo, 0,
     "You did not include any wildcard characters (*) in your filter condition.\r\nThis means that your match must be "
     "exact, which is not a typical setting.\r\nWould you like to continue anyway?"},
    {MessageId::FilterNotFoundForChange, "Error Changing Filter", Icon::Error, Buttons::Ok, 0, 0,
     "Error: Could not find matching key in filter object for update."},
    {MessageId::FilterNotFoundForRemove, "Error Removing Filter", Icon::Error, Buttons::Ok, 0, 0,
     "Error: Could not find matching key in filter object."},
    {MessageId::RemoveFilters, "Remove multiple filters confirmation", Icon::Question, Buttons::OkCancel, ui::kIdCancel,
     0, "You have chosen to remove %1 filters. This operation can\nnot be undone.  Do you wish to procede?"},
    {MessageId::NothingToTest, "Nothing to test", Icon::Warning, Buttons::Ok, 0, 0,
     "Please enter a user agent to test before pressing the test button."},
    {MessageId::BddNotAvailable, "BDD not available", Icon::Warning, Buttons::Ok, 0, 0,
     "Unable to read temporary BDD needed for Hit Tester.  File not found."},
    {MessageId::ObjectCreationFailed, "Object creation failed", Icon::Error, Buttons::Ok, 0, 0,
     "Unable to create Vantora object: %1"},
    {MessageId::InitializeFailed, "Error creating Vantora object", Icon::Error, Buttons::Ok, 0, 0,
     "The following error occurred when trying to create the Vantora object: %1\r\n\r\nIf you are unable to resolve "
     "this issue on your own please contact Quelmar support at %2."},
    {MessageId::BddCopyFailed, "Unable to copy BDD file", Icon::Warning, Buttons::Ok, 0, 0,
     "Unable to copy %1 to temp.bdd.  Error is: %2"},
    {MessageId::AgentListUnreadable, "Unable to read user agent list", Icon::Warning, Buttons::Ok, 0, 0,
     "The user agent list %1 could not be read: %2"},
};

}  // namespace

// Scans the table from the top and returns the first row with this id, so a second row for the
// same id would never be reached. The reference points into the constant table and stays valid for
// the whole run, so callers may keep it.
const MessageEntry& MessageEntryOf(MessageId id) {
  for (const MessageEntry& entry : kMessages)
    if (entry.id == id) return entry;
  // Reached only when no row carries the id. A new id therefore needs its own row, or its box
  // appears with the title and text of the first one.
  return kMessages[0];
}

// Builds the request without showing anything, in one pass over the row's text. For EditRefused
// with the arguments "Rename", "5" and "Bad name", the text becomes "Rename was refused by the
// definition file.", a line break and "Error 5: Bad name". Arguments are strings, so the caller
// formats counts and error numbers first.
ui::MessageBoxRequest Message(MessageId id, std::initializer_list<std::string> args) {
  const MessageEntry& entry = MessageEntryOf(id);
  // An initializer_list has no subscript operator, so the arguments are copied into a vector that
  // can be indexed by placeholder number.
  const std::vector<std::string> values(args);
  std::string text;
  for (std::size_t i = 0; i < entry.text.size(); ++i) {
    const char c = entry.text[i];
    // A placeholder is a percent sign followed by one digit from 1 to 9. The length test comes
    // first so that a percent sign at the very end is not read past. A percent sign before
    // anything else, "%0" and "%%" included, is copied as it stands. Only one digit is read, so
    // "%10" means the first argument followed by a literal "0".
    if (c == '%' && i + 1 < entry.text.size() && entry.text[i + 1] >= '1' && entry.text[i + 1] <= '9') {
      // Placeholders count from 1 and the vector from 0, so "%1" gives index 0 and "%9" gives
      // index 8.
      const std::size_t index = static_cast<std::size_t>(entry.text[i + 1] - '1');
      // A placeholder without a matching argument leaves nothing in the text, and surplus
      // arguments are ignored. The inserted value is not scanned again, so a path or name that
      // itself contains "%2" appears literally.
      if (index < values.size()) text += values[index];
      // Steps over the digit; the loop's own increment then moves past it. Without this the digit
      // would be printed after the argument.
      ++i;
      continue;
    }
    text += c;
  }
  ui::MessageBoxRequest request;
  request.title = std::string(entry.title);
  // The local text is not used after this point, so its buffer can be moved into the request
  // instead of copied.
  request.text = std::move(text);
  request.icon = entry.icon;
  request.buttons = entry.buttons;
  // For the two bulk removals this is Cancel and for the exact filter condition it is No, so
  // accepting the default does not go ahead with the operation.
  request.defaultButton = entry.defaultButton;
  request.helpTopic = entry.helpTopic;
  return request;
}

// The result is the one MessageBox gives, passed on unchanged. It matters for the rows with
// OkCancel or YesNo, where the caller has to test it before going on; the other rows offer only
// Ok.
int ShowMessage(MessageId id, std::initializer_list<std::string> args) {
  return ui::GetUiServices().MessageBox(Message(id, args));
}

}  // namespace qm::editor
