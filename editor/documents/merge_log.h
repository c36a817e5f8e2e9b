// The merge log: one comma-separated line per edit of the open definition file. The pending log
// "merge.tmp" in the installation folder collects the records since the file was opened or last saved;
// each save appends it to the merge file beside the definition file (".mrg") and starts it empty.
#pragma once

#include "editor/documents/definition_document.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qm::editor {

inline constexpr std::string_view kPendingMergeLogName = "merge.tmp";

// One record: the operation code 1 to 12 and five fields, each a text (written in double quotes, inner
// quotes unchanged) or a whole number (written bare).
struct MergeRecord {
  using Field = std::variant<std::string, std::int32_t>;
  std::int16_t code = 0;
  Field fields[5];
};

// The line of a record, CR LF included.
std::string formatMergeRecord(const MergeRecord& record);

// The records of the edits, by code; `startTime` is the session's start time as text.
namespace merge {
MergeRecord folderCreated(std::string_view folder, std::string_view parent, std::string_view description,
                          std::string_view icon, std::string_view startTime);  // 1
MergeRecord descriptionChanged(std::string_view type, std::string_view description,
                               std::string_view startTime);  // 2
MergeRecord templateDeleted(std::string_view type);          // 3
MergeRecord templateAdded(std::string_view type, std::string_view parent, std::string_view description,
                          std::string_view userAgent, std::string_view startTime);                        // 4
MergeRecord userAgentSet(std::string_view type, std::string_view userAgent, std::string_view startTime);  // 5
MergeRecord propertyAdded(std::string_view property, std::string_view type, std::string_view dataType,
                          std::string_view defaultValue, std::string_view initialValue);  // 6
MergeRecord propertyRenamed(std::string_view oldName, std::string_view newName);          // 7
MergeRecord valueChanged(std::string_view type, std::string_view property, std::string_view value, bool children,
                         std::string_view startTime);    // 8
MergeRecord propertyRemoved(std::string_view property);  // 9
MergeRecord filterAdded(const FilterRow& row);           // 10
MergeRecord filterChanged(const FilterRow& row);         // 11
MergeRecord filterRemoved(std::int32_t uId);             // 12
// The value field of records 10 and 11: the value to set, and for types other than 0 "|", the type
// code and "|" and the data field.
std::string filterValueField(const FilterRow& row);
}  // namespace merge

// The pending log of one open definition file. It creates "merge.tmp" empty in the installation
// folder (never through a symbolic link), holds it open, and deletes it when it ends.
class PendingMergeLog {
 public:
  PendingMergeLog() = default;
  ~PendingMergeLog();
  PendingMergeLog(const PendingMergeLog&) = delete;
  PendingMergeLog& operator=(const PendingMergeLog&) = delete;

  // Creates the empty log in `baseDir`; false (errno set) when it cannot.
  bool Start(const std::string& baseDir);
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }
  // Appends one record at once; false when it could not be written whole.
  bool Write(const MergeRecord& record);
  // Appends the pending records to the merge file (created when missing) and empties the log. On a
  // failure the box "Error during merge save" is shown, the merge file keeps its old length and the
  // records stay pending for the next save; answers false.
  bool AppendTo(const std::string& mergeFilePath);
  // Closes the log, deleting the file unless `keepFile`.
  void End(bool keepFile = false);

 private:
  int fd_ = -1;
  std::string path_;
};

// The run-time error number and text of a system error from a file operation (70 "Permission
// denied", 53 "File not found", 61 "Disk full", 75 "Path/File access error").
std::int32_t FileErrorNumber(int error);
std::string FileErrorText(std::int32_t number);
// The text of a system error from a file operation, as the user reads it: the number's text, but the
// system's own words where that number stands for a narrower cause ("Read-only file system").
std::string FileErrorDescription(int error);

}  // namespace qm::editor
