// The message boxes of the definition editing, export and merge code: each has an id, and its title,
// icon, buttons, default button, help topic and text are fixed here. A text holds "%1", "%2" ... where
// the caller's arguments go. Boxes are shown through the UI services, so a test that installs the
// scripted services sees exactly the request that Message() builds for an id and its arguments.
#pragma once

#include "platform/ui/ui_services.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace qm::editor {

enum class MessageId {
  ExportCompleted,        // the export asked for its path and wrote the file
  ExportScramblerFailed,  // %1: the scrambler's failure number
  ExportFailed,           // %1: error number, %2: description
  MergeSaveFailed,        // %1: error number, %2: description
  PropertyNotRenamed,     // a system property cannot be renamed
  PropertyExists,         // the label edit's new name is taken
  DescriptionExists,      // the tree's label edit gives a description that exists
  EditRefused,            // %1: the operation, %2: error number, %3: description
  // Properties.
  InvalidPropertyName,
  InvalidPropertyValue,    // %1: the value
  InvalidPropertyDefault,  // %1: the default value
  PropertyReadOnly,        // a system property's value cannot be changed
  RemoveProperties,        // %1: the count
  PropertyNotAdded,        // %1: the name the definition file refused
  PropertyStillPresent,    // %1: the name deleteProperty answered true for
  UnsafePropertyName,      // %1: the name, %2: why the data file cannot carry it
  UnsafePropertyValue,     // %1: the value, %2: the property, %3: where it goes, %4: why
  // Templates and folders.
  DescriptionRequired,
  BrowserDescriptionExists,
  InvalidBrowserDescription,
  BrowserNotFound,
  FolderDescriptionExists,
  InvalidFolderDescription,
  FolderNotAdded,      // %1: error number, %2: description
  InvalidMatchString,  // %1: the reason
  UnsafeDescription,   // %1: the description, %2: why the data file cannot carry it
  // Filters.
  InvalidFilterInput,
  InvalidFilterValue,  // %1: the value
  UnsafeFilterField,   // %1: the field as labelled, %2: the text, %3: the property, %4: why
  ExactFilterCondition,
  FilterNotFoundForChange,
  FilterNotFoundForRemove,
  RemoveFilters,  // %1: the count
  // The hit tester.
  NothingToTest,
  BddNotAvailable,
  ObjectCreationFailed,  // %1: description
  InitializeFailed,      // %1: description, %2: the support contact
  BddCopyFailed,         // %1: the source path, %2: description
  AgentListUnreadable,   // %1: the path, %2: the reason
};

struct MessageEntry {
  MessageId id;
  std::string_view title;
  ui::Icon icon;
  ui::Buttons buttons;
  int defaultButton;
  int helpTopic;
  std::string_view text;
};

const MessageEntry& MessageEntryOf(MessageId id);
// The request for the box, the arguments put in for "%1" ... "%9".
ui::MessageBoxRequest Message(MessageId id, std::initializer_list<std::string> args = {});
// Shows the box through the installed UI services and answers the button pressed.
int ShowMessage(MessageId id, std::initializer_list<std::string> args = {});

}  // namespace qm::editor
