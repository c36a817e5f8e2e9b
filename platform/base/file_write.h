// Writing files: the write loop that goes on after a signal or a short write, and the replacement of
// a whole file that a crash at any moment leaves either old or new (a temporary file in the same
// folder, written and synced, renamed over the target, then the folder synced). A temporary file is
// locked (flock) by its writer for its whole life, so one that a killed writer left behind is told
// from one being written, and removed. Appending to logs and journals uses the loop only; what a
// caller reports for a failure stays the caller's.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qm::files {

// Writes all of `data` to `fd`, again after EINTR and after a short write. 0, or the errno of the
// write that failed (EIO for a write that took nothing).
[[nodiscard]] int WriteAll(int fd, std::string_view data);
[[nodiscard]] int WriteAll(int fd, const void* data, std::size_t size);
// The same at `offset` (pwrite), for files written in place at a known end.
[[nodiscard]] int WriteAllAt(int fd, std::string_view data, off_t offset);
// Copies what is left to read of `in` to `out`. 0, or the errno of the read or write that failed.
[[nodiscard]] int CopyAll(int in, int out);

// Where the content of a replacement goes: the temporary file, through WriteAll.
class ReplaceSink {
 public:
  // 0, or the errno of the failure.
  [[nodiscard]] int Write(std::string_view data);
  [[nodiscard]] int Write(const void* data, std::size_t size) {
    return Write(std::string_view(static_cast<const char*>(data), size));
  }
  // Copies what is left to read of `in` into the file. 0, or the errno of the read or write that failed.
  [[nodiscard]] int CopyFrom(int in);

 private:
  friend struct ReplaceRun;
  explicit ReplaceSink(int fd) : fd_(fd) {}
  int fd_;
  bool stopHalfway_ = false;
  bool stopped_ = false;
};

struct ReplaceOptions {
  // The mkstemp pattern of the temporary file (ending in "XXXXXX"), in the target's folder; a name
  // without "XXXXXX" is one fixed name, truncated when a crash left it. Empty: "<folder>/.<name>.XXXXXX".
  std::string tempPattern;
  // The new file's mode. With keepMode, the mode of the file it replaces wins when there is one; no
  // mode at all leaves the temporary file's 0600.
  std::optional<mode_t> mode;
  bool keepMode = false;
  // Whether a mode that cannot be set fails the replacement (otherwise it is passed over).
  bool modeRequired = false;
  // Whether the file is synced before the rename, and the folder after it.
  bool syncFile = true;
  bool syncFolder = true;
  // Whether temporary files of the same target that no live writer holds (left by a writer that was
  // killed) are removed first. Only for the default pattern, whose names no other file takes.
  bool removeStale = false;
  // Runs on the new, still empty file (owner, lock); a non-zero errno stops the replacement.
  std::function<int(int fd)> prepare;
  // Runs once the content is written (and synced), before the rename; a non-zero errno stops it.
  std::function<int(int fd, const std::string& temporaryPath)> beforeRename;
  // When set, the new file stays open and its descriptor is handed over here after a success, still
  // holding the exclusive flock the temporary was written under (a caller that wants no lock drops it).
  int* keepOpen = nullptr;
};

struct ReplaceResult {
  // 0, or the errno of the step that failed (the old file then stays as it was, the temporary
  // file is removed). The content writer's own value when it failed with one.
  int error = 0;
  // False when the temporary file could not even be made.
  bool tempCreated = false;
  explicit operator bool() const { return error == 0; }
};

// Replaces the file at `path` (or creates it) with what `write` puts into the sink; `write` answers
// 0 or an errno.
[[nodiscard]] ReplaceResult ReplaceFileAtomically(const std::string& path,
                                                  const std::function<int(ReplaceSink&)>& write,
                                                  const ReplaceOptions& options = {});
[[nodiscard]] ReplaceResult ReplaceFileAtomically(const std::string& path, std::string_view data,
                                                  const ReplaceOptions& options = {});

// Removes the temporary files of `path` that a replacement with the default pattern left behind
// when it was killed: ".<name>.XXXXXX" in its folder, a regular file of this user, not locked by
// a writer (a live replacement holds its temporary file's lock from creation to rename). Answers
// how many were removed; what cannot be read or removed is passed over.
std::size_t RemoveStaleTemporaries(const std::string& path);
// Whether `name` (a bare file name) is one that the default pattern makes for `path`.
[[nodiscard]] bool IsTemporaryNameOf(const std::string& path, std::string_view name);

// The folder that holds `path` ("." for a bare name, "/" for a name at the root).
std::string FolderOf(const std::string& path);
// Forces the folder that holds `path` to the disk, so that a file created or renamed in it stays.
void SyncFolderOf(const std::string& path);

// The steps of a replacement, in order.
enum class ReplaceStep { TempCreated, PartlyWritten, Written, Synced, Renamed, FolderSynced };

namespace testing {
// For tests: every replacement in this process stops right after `step`, as a kill there would stop
// it (nothing is cleaned up, the temporary file stays) and answers ECANCELED; nullopt lifts it. With
// `onlyPath`, only the replacement of that file stops (a save that replaces other files on its way,
// as its own working copies, stops at the one that matters).
void StopReplaceAfter(std::optional<ReplaceStep> step, const std::string& onlyPath = {});
}  // namespace testing

}  // namespace qm::files
