// The merge log's records and the pending log file.
#include "editor/documents/merge_log.h"

#include "editor/messages.h"
#include "platform/base/file_write.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace qm::editor {

namespace {

std::string Text(std::string_view text) {
  return std::string(text);
}

// Fields not given become empty texts, not absent ones, so every record has the same number of
// columns: templateDeleted("X") is written as 3,"X","","","","".
MergeRecord Record(std::int16_t code, MergeRecord::Field a = std::string(), MergeRecord::Field b = std::string(),
                   MergeRecord::Field c = std::string(), MergeRecord::Field d = std::string(),
                   MergeRecord::Field e = std::string()) {
  MergeRecord record;
  record.code = code;
  record.fields[0] = std::move(a);
  record.fields[1] = std::move(b);
  record.fields[2] = std::move(c);
  record.fields[3] = std::move(d);
  record.fields[4] = std::move(e);
  return record;
}

}  // namespace

// Quotes are decided by the field's stored type, not by its content: filterRemoved(7) gives
// 12,7,"","","","", while a number stored as text is quoted.
std::string formatMergeRecord(const MergeRecord& record) {
  std::string line = std::to_string(record.code);
  for (const MergeRecord::Field& field : record.fields) {
    line += ',';
    if (const auto* number = std::get_if<std::int32_t>(&field))
      line += std::to_string(*number);
    else
      line += '"' + std::get<std::string>(field) + '"';
  }
  line += "\r\n";
  return line;
}

namespace merge {

MergeRecord folderCreated(std::string_view folder, std::string_view parent, std::string_view description,
                          std::string_view icon, std::string_view startTime) {
  return Record(1, Text(folder), Text(parent), Text(description), Text(icon), Text(startTime));
}

MergeRecord descriptionChanged(std::string_view type, std::string_view description, std::string_view startTime) {
  // The second and fourth fields stay empty on purpose, which keeps the description third and the
  // start time fifth, as in records 1 and 4.
  return Record(2, Text(type), std::string(), Text(description), std::string(), Text(startTime));
}

MergeRecord templateDeleted(std::string_view type) {
  return Record(3, Text(type));
}

MergeRecord templateAdded(std::string_view type, std::string_view parent, std::string_view description,
                          std::string_view userAgent, std::string_view startTime) {
  return Record(4, Text(type), Text(parent), Text(description), Text(userAgent), Text(startTime));
}

MergeRecord userAgentSet(std::string_view type, std::string_view userAgent, std::string_view startTime) {
  return Record(5, Text(type), std::string(), Text(userAgent), std::string(), Text(startTime));
}

MergeRecord propertyAdded(std::string_view property, std::string_view type, std::string_view dataType,
                          std::string_view defaultValue, std::string_view initialValue) {
  return Record(6, Text(property), Text(type), Text(dataType), Text(defaultValue), Text(initialValue));
}

MergeRecord propertyRenamed(std::string_view oldName, std::string_view newName) {
  return Record(7, Text(oldName), Text(newName));
}

MergeRecord valueChanged(std::string_view type, std::string_view property, std::string_view value, bool children,
                         std::string_view startTime) {
  // The fourth field is a flag in words: "children" when the change covers the descendants too,
  // otherwise empty.
  return Record(8, Text(type), Text(property), Text(value), std::string(children ? "children" : ""), Text(startTime));
}

MergeRecord propertyRemoved(std::string_view property) {
  return Record(9, Text(property));
}

// A row of type 0 is written as its value alone. Another type carries its code and data field
// along: value "x", type 2 and data field "LANG" give x|2|LANG. The parts are joined as they are,
// without escaping a "|" inside them.
std::string filterValueField(const FilterRow& row) {
  if (row.filterType == 0) return row.valToSet;
  return row.valToSet + "|" + std::to_string(row.filterType) + "|" + row.dataField;
}

MergeRecord filterAdded(const FilterRow& row) {
  // The priority is turned into text first, so it appears in quotes in the line. filterChanged
  // uses the same layout and differs only in its code.
  return Record(10, row.uId, row.propToSet, row.matchStr, filterValueField(row), std::to_string(row.priority));
}

MergeRecord filterChanged(const FilterRow& row) {
  return Record(11, row.uId, row.propToSet, row.matchStr, filterValueField(row), std::to_string(row.priority));
}

MergeRecord filterRemoved(std::int32_t uId) {
  return Record(12, uId);
}

}  // namespace merge

// Many system errors share one number, so the mapping cannot be reversed. ELOOP belongs with the
// denials because O_NOFOLLOW makes open fail with it on Linux when the path is a symbolic link.
// Zero and unlisted errors give 75.
std::int32_t FileErrorNumber(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP:
      return 70;
    case ENOENT:
      return 53;
    case ENOTDIR:
      return 76;
    case ENOSPC:
    case EDQUOT:
      return 61;
    default:
      return 75;
  }
}

std::string FileErrorText(std::int32_t number) {
  switch (number) {
    case 70:
      return "Permission denied";
    case 53:
      return "File not found";
    case 76:
      return "Path not found";
    case 61:
      return "Disk full";
    default:
      return "Path/File access error";
  }
}

std::string FileErrorDescription(int error) {
  // Tested before the mapping, since FileErrorNumber folds EROFS into 70 and the text would then
  // read "Permission denied".
  if (error == EROFS) return kReadOnlyFileSystemText;
  return FileErrorText(FileErrorNumber(error));
}

PendingMergeLog::~PendingMergeLog() {
  End();
}

bool PendingMergeLog::Start(const std::string& baseDir) {
  // A log still open is closed and its file deleted first, so starting again drops its pending
  // records and does not leak the descriptor.
  End();
  path_ = baseDir + "/" + std::string(kPendingMergeLogName);
  // Opened for reading as well, because AppendTo reads the records back through this same
  // descriptor. O_TRUNC discards whatever an earlier run left, and O_NOFOLLOW refuses a symbolic
  // link in place of the file.
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  return fd_ >= 0;
}

bool PendingMergeLog::Write(const MergeRecord& record) {
  if (fd_ < 0) return false;
  const std::string line = formatMergeRecord(record);
  // The log is not opened in append mode, so the position is moved to the end before each record.
  if (::lseek(fd_, 0, SEEK_END) < 0) return false;
  return files::WriteAll(fd_, line) == 0;
}

// Copies in three stages: the pending log is read into memory, its bytes are appended to the merge
// file and flushed, and only then is the log emptied. An error in the first two stages leaves the
// log's records in place.
bool PendingMergeLog::AppendTo(const std::string& mergeFilePath) {
  int error = 0;
  std::vector<char> pending;
  if (fd_ < 0) {
    error = EBADF;
  } else {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
      error = errno;
    } else {
      pending.resize(static_cast<std::size_t>(info.st_size));
      std::size_t done = 0;
      while (done < pending.size()) {
        const ssize_t got = ::pread(fd_, pending.data() + done, pending.size() - done, static_cast<off_t>(done));
        // A read interrupted by a signal is simply repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          // A read of zero bytes means the file is shorter than fstat reported. It sets no errno,
          // so EIO stands in for it, and a partial set of records is not appended.
          error = got < 0 ? errno : EIO;
          break;
        }
        done += static_cast<std::size_t>(got);
      }
    }
  }
  // With nothing pending the merge file is not even opened, so a save without edits does not
  // create one.
  if (error == 0 && !pending.empty()) {
    const int merge = ::open(mergeFilePath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (merge < 0) {
      error = errno;
    } else {
      struct stat before {};
      // The length before the append is noted for the rollback. With 500 bytes there and a failure
      // after 30 of 80 new ones, the file is cut from 530 back to 500; if the length is unknown,
      // no cut is made.
      const bool known = ::fstat(merge, &before) == 0;
      error = files::WriteAll(merge, pending.data(), pending.size());
      // The bytes are forced to disk before the pending log is emptied; otherwise a crash in
      // between could lose the records from both files.
      if (error == 0 && ::fsync(merge) != 0) error = errno != 0 ? errno : EIO;
      if (error != 0) {
        // The merge file keeps its old bytes, so that the next save appends the records once.
        if (known) (void)!::ftruncate(merge, before.st_size);
      }
      if (::close(merge) != 0 && error == 0) error = errno;
    }
  }
  if (error != 0) {
    const std::int32_t number = FileErrorNumber(error);
    ShowMessage(MessageId::MergeSaveFailed, {std::to_string(number), FileErrorText(number)});
    return false;
  }
  // The appended records leave the pending log, which starts again empty.
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) < 0) {
    const std::int32_t number = FileErrorNumber(errno);
    ShowMessage(MessageId::MergeSaveFailed, {std::to_string(number), FileErrorText(number)});
    return false;
  }
  return true;
}

// Does nothing when no log is open, so the destructor may follow an explicit call. The path is
// kept after closing, and Path() still answers it.
void PendingMergeLog::End(bool keepFile) {
  if (fd_ >= 0) {
    ::close(fd_);
    // Resetting the descriptor makes IsOpen false and stops a later call from closing a number the
    // system may have given to another file.
    fd_ = -1;
    if (!keepFile && !path_.empty()) ::unlink(path_.c_str());
  }
}

}  // namespace qm::editor
