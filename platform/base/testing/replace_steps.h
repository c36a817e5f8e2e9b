// For tests of code that replaces a file whole: stops its replacement after each step, as a kill
// there would, and checks that the file then holds exactly the old content or exactly the new one,
// and that what the stopped save left behind does not keep the next save from working. Not for code
// that ships.
#pragma once

#include "platform/base/file_write.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace qm::testing {

struct ReplaceStepRow {
  files::ReplaceStep step;
  const char* name;
  bool renamed;  // the new file has the name once this step is done
};

inline constexpr ReplaceStepRow kReplaceSteps[] = {
    {files::ReplaceStep::TempCreated, "killed after the temporary file was made", false},
    {files::ReplaceStep::PartlyWritten, "killed with the temporary file half written", false},
    {files::ReplaceStep::Written, "killed after the temporary file was written", false},
    {files::ReplaceStep::Synced, "killed after the temporary file was synced", false},
    {files::ReplaceStep::Renamed, "killed after the rename", true},
    {files::ReplaceStep::FolderSynced, "killed after the folder was synced", true},
};

// Lifts the stop however the test ends. With `onlyPath`, only the replacement of that file stops.
class ReplaceStop {
 public:
  explicit ReplaceStop(files::ReplaceStep step, const std::string& onlyPath = {}) {
    files::testing::StopReplaceAfter(step, onlyPath);
  }
  ~ReplaceStop() { files::testing::StopReplaceAfter(std::nullopt); }
  ReplaceStop(const ReplaceStop&) = delete;
  ReplaceStop& operator=(const ReplaceStop&) = delete;
};

// What a failure shows of a content: its size and its first bytes.
inline std::string Abbreviated(const std::string& content) {
  return std::to_string(content.size()) + " bytes \"" + content.substr(0, 40) + (content.size() > 40 ? "...\"" : "\"");
}

// `save` replaces the file with the content given (its answer is not looked at: a stopped save fails);
// `read` answers what a reader finds in the file afterwards, in the same terms. With `onlyPath` (the
// file read), only its replacement is stopped, and the other files the save replaces on its way are
// written as usual.
inline void ExpectOldOrNewAfterEveryStep(const std::function<void(const std::string&)>& save,
                                         const std::function<std::string()>& read, const std::string& oldContent,
                                         const std::string& newContent, const std::string& onlyPath = {}) {
  for (const ReplaceStepRow& row : kReplaceSteps) {
    SCOPED_TRACE(row.name);
    save(oldContent);
    const std::string before = read();
    ASSERT_TRUE(before == oldContent) << "the save without a stop gave " << Abbreviated(before);
    {
      ReplaceStop stop(row.step, onlyPath);
      save(newContent);
    }
    const std::string stopped = read();
    EXPECT_TRUE(stopped == (row.renamed ? newContent : oldContent))
        << (row.renamed ? "expected the new file, " : "expected the old file whole, ") << "found "
        << Abbreviated(stopped);
    save(newContent + newContent);
    const std::string next = read();
    EXPECT_TRUE(next == newContent + newContent) << "the next save after the stop gave " << Abbreviated(next);
  }
}

}  // namespace qm::testing
