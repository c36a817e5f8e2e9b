// The recent-file list: the paths of the definition files opened last, kept in the editor's internal
// data document (intdata.dtl, its array lru.bdfName, oldest first), and the File menu's items that show
// it, newest first ("&1 path" ... "&9 path", named miFile1 ... miFile9, just before Exit).
#pragma once

#include "editor/documents/definition_document.h"
#include "editor/shell/main_window_model.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm::editor {

inline constexpr std::size_t kRecentFileLimit = 9;

// Makes an empty internal data document at `path` (the file the installation ships).
void CreateInternalData(const std::string& path);

class RecentFileList {
 public:
  RecentFileList() = default;
  // `internalData` is the bound internal data document; `window` (may be null) shows the items.
  RecentFileList(DefinitionDocument internalData, MainWindowModel* window);

  void Attach(DefinitionDocument internalData) { internalData_ = std::move(internalData); }
  const DefinitionDocument& internalData() const { return internalData_; }

  // The entries, oldest first (empty when the list cannot be read).
  std::vector<std::string> Entries() const;
  // The number (1-based) of the first entry equal to `path` ignoring case; 0 when none.
  std::int16_t posInLRU(const std::string& path) const;
  // "ADD" puts the path at the newest place (nine at most); "REMOVE" drops every entry equal to it,
  // ignoring case. The template intmpl.bdf is never touched.
  void manageLRU(const std::string& path, std::string_view operation);
  // Rebuilds the File menu's items from the list.
  void ResetMenuLRU();
  void removeAllLRUs();

 private:
  DocumentObject Names() const;
  void Change(const std::string& path, bool add);

  DefinitionDocument internalData_;
  MainWindowModel* window_ = nullptr;
};

}  // namespace qm::editor
