// The section readers of the definitions data file: the custom property declarations, the browser
// templates, the filters and the version block, read from a loaded CDataFile into one DefinitionsSnapshot.
// The reader never fails on content: a line or block that breaks the file's rules is skipped and reported
// through the caller's reporter, and everything else is kept. Publishing the snapshot, locking and the
// messages for the load codes belong to the caller.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "component/core/data_file.h"
#include "component/core/definitions.h"

namespace qm::component::core {

enum class DataFileIssue {
  LineTooLong,           // a line over kMaxDataFileLineLength outside a template: its block is skipped
  BadDeclaration,        // a property declaration that was skipped
  StrayDeclarationLine,  // a line that has no place among the declarations
  BadTemplate,           // a browser template that was skipped
  BadFilter,             // a filter that was skipped
  StrayFilterLine,       // a line that has no place among the filters
  ValueCut,              // a value, version or date cut to kMaxValueLength
  TooManyIssues,         // the reporter is told nothing more for this load
  LongTemplateLine,      // a template line over kMaxDataFileLineLength: read as one line, its value cut
};

struct DataFileReport {
  DataFileIssue issue;
  std::size_t line;         // 1-based line of the unscrambled file
  std::string_view detail;  // the name of the block, or the reason
};

using DataFileReporter = std::function<void(const DataFileReport&)>;

// The fixed text of an issue, and a whole report as one log line.
std::string_view dataFileIssueText(DataFileIssue issue);
std::string formatDataFileReport(const DataFileReport& report);
// The same without the leading "Definitions data file, ": "line 12: ... (detail)".
std::string formatDataFileProblem(const DataFileReport& report);

// How many reports one load passes on before it says TooManyIssues and stops reporting.
inline constexpr std::size_t kMaxDataFileReports = 100;

class DefinitionsReader {
 public:
  // `file` must have been loaded (CDataFile::Load answered 0).
  DefinitionsReader(CDataFile& file, const DataFileReporter& reporter);

  // Reads in the order a load uses: the skip to the line "<BrowserInfo>", the declarations, the
  // templates (with the filters) and the version block.
  void readAll();

  void skipToBrowserInfo();
  void ReadPropertyDeclarations();
  void ReadTemplates();  // ends with SortBrowserList, ReadFilters and SortFilterLists
  void ReadFilters();
  void ReadBddInfo();

  DefinitionsSnapshot take() { return std::move(definitions_); }
  std::size_t problems() const { return problems_; }
  std::size_t skippedBlocks() const { return skippedBlocks_; }

 private:
  void ReadTemplate(std::string name, std::size_t openingLine);
  void report(DataFileIssue issue, std::size_t line, std::string_view detail);

  CDataFile& file_;
  const DataFileReporter& reporter_;
  DefinitionsSnapshot definitions_;
  std::size_t problems_ = 0;
  std::size_t skippedBlocks_ = 0;
  std::size_t reported_ = 0;
};

// The result of one load: the code of CDataFile::Load, and the definitions when it is 0.
struct DefinitionsLoad {
  int code = kDataFileCannotOpen;
  std::shared_ptr<const DefinitionsSnapshot> definitions;
  std::size_t problems = 0;       // lines and blocks skipped, values cut
  std::size_t skippedBlocks = 0;  // declarations, templates and filters skipped whole
};

DefinitionsLoad loadDefinitions(CDataFile& file, const DataFileReporter& reporter = {});
DefinitionsLoad loadDefinitionsFile(const std::string& path, const DataFileReporter& reporter = {});
DefinitionsLoad loadDefinitionsBytes(std::span<const unsigned char> scrambled, const DataFileReporter& reporter = {});
DefinitionsLoad loadDefinitionsText(std::string_view plain, const DataFileReporter& reporter = {});

}  // namespace qm::component::core
