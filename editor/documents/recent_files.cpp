// The recent-file list and its menu items.
#include "editor/documents/recent_files.h"

#include "editor/documents/new_document.h"
#include "platform/com/dispatch/dispatch_call.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace qm::editor {

namespace {

// Keeps the list of recently opened files in the internal data document and mirrors it in the File
// menu. manageLRU is the entry point: it filters the request, lets Change edit the stored array,
// then has ResetMenuLRU rebuild the menu items from what Entries reads back. The array runs from
// oldest to newest with numbers from 1, while the menu shows it in reverse. Paths are compared in
// lower case but stored as given.
constexpr std::string_view kNamesType = "LruNames";

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool IsTemplate(const std::string& path) {
  const std::string lower = Lower(path);
  constexpr std::string_view kTemplate = "intmpl.bdf";
  // The size test comes first because the subtraction is unsigned and would wrap for a path
  // shorter than the template's name.
  return lower.size() >= kTemplate.size() &&
         lower.compare(lower.size() - kTemplate.size(), kTemplate.size(), kTemplate) == 0;
}

// Accepts one digit only, which fits the limit of nine entries; a higher kRecentFileLimit would
// need a wider test, or old items would stay in the menu.
bool IsRecentItemName(std::string_view name) {
  return name.size() == 7 && name.substr(0, 6) == "miFile" && name[6] >= '1' && name[6] <= '9';
}

}  // namespace

void CreateInternalData(const std::string& path) {
  DefinitionDocument document = NewRootDocument();
  const DocumentObject root = document.Root();
  // Types are made before they are used: the array of names first, then the lru type holding it,
  // then the root property of that type.
  root.Call("AddArrayType", {com::Variant(std::string(kNamesType)), com::Variant("String")});
  const DocumentObject lru = root.GetObject("addtype", {com::Variant("lru"), com::Variant("CLSID_ObjType")});
  lru.Call("addproperty", {com::Variant("bdfName"), com::Variant(std::string(kNamesType))});
  root.Call("addproperty", {com::Variant("lru"), com::Variant("lru")});
  document.Save(path);
  document.Close();
}

RecentFileList::RecentFileList(DefinitionDocument internalData, MainWindowModel* window)
    : internalData_(std::move(internalData)), window_(window) {}

DocumentObject RecentFileList::Names() const {
  return internalData_.Root().GetObject("lru").GetObject("bdfName");
}

std::vector<std::string> RecentFileList::Entries() const {
  std::vector<std::string> entries;
  if (!internalData_) return entries;
  try {
    const DocumentObject names = Names();
    LONG count = 0;
    if (FAILED(names.Get("Count").ToInt32(&count))) return entries;
    for (LONG k = 1; k <= count; ++k) entries.push_back(ValueText(*names.Get("Item", {com::Variant(k)}).Get()));
  } catch (const EngineError&) {
    // Drops entries read before the failure, so callers get the whole list or an empty one.
    entries.clear();
  }
  return entries;
}

std::int16_t RecentFileList::posInLRU(const std::string& path) const {
  const std::string wanted = Lower(path);
  const std::vector<std::string> entries = Entries();
  for (std::size_t k = 0; k < entries.size(); ++k)
    if (Lower(entries[k]) == wanted) return static_cast<std::int16_t>(k + 1);
  return 0;
}

void RecentFileList::manageLRU(const std::string& path, std::string_view operation) {
  if (IsTemplate(path)) return;
  if (operation != "ADD" && operation != "REMOVE") return;
  // A list that cannot be read or written stays as it is; the file still opens.
  if (internalData_) {
    try {
      Change(path, operation == "ADD");
    } catch (const EngineError&) {
    }
  }
  // Runs even when the change failed or no document is attached, so the menu matches whatever can
  // be read.
  ResetMenuLRU();
}

void RecentFileList::Change(const std::string& path, bool add) {
  if (add) {
    const std::int16_t position = posInLRU(path);
    // Position nine is the newest place of a full list, so the path is already where it belongs.
    if (position == static_cast<std::int16_t>(kRecentFileLimit)) return;
    const DocumentObject names = Names();
    // Removing the old entry before appending moves the path to the newest place without leaving a
    // duplicate.
    if (position > 0) names.Call("Remove", {com::Variant(static_cast<int>(position))});
    LONG added = 0;
    if (FAILED(names.Call("Add").ToInt32(&added))) throw EngineError(13, ErrorTextOf(13), "Add");
    const std::array<com::Variant, 2> args = {com::Variant(static_cast<int>(added)), com::Variant(path)};
    // These are plain copies of the VARIANT structures, so args must outlive the call below.
    std::array<VARIANT, 2> raw = {*args[0].Get(), *args[1].Get()};
    const HRESULT hr = com::InvokeByName(names.dispatch(), "Item", DISPATCH_PROPERTYPUT, raw, nullptr);
    if (FAILED(hr)) {
      // Takes the slot just added out again, so a failed write leaves no entry without its path.
      names.Call("Remove", {com::Variant(static_cast<int>(added))});
      const std::int32_t number = ErrorNumberOf(hr);
      throw EngineError(number, ErrorTextOf(number), "bdfName");
    }
    LONG count = 0;
    // A count that is not a number counts as 0 (nothing trimmed).
    (void)names.Get("Count").ToInt32(&count);
    // An add grows the list by at most one, so dropping the oldest entry is enough: a tenth path
    // pushes out number 1.
    if (count > static_cast<LONG>(kRecentFileLimit)) names.Call("Remove", {com::Variant(1)});
  } else {
    const DocumentObject names = Names();
    const std::string wanted = Lower(path);
    const std::vector<std::string> entries = Entries();
    // Goes from the end so that a removal does not shift the numbers still to be visited; matches
    // at 2 and 4 are removed as 4, then 2.
    for (std::size_t k = entries.size(); k > 0; --k)
      if (Lower(entries[k - 1]) == wanted) names.Call("Remove", {com::Variant(static_cast<int>(k))});
  }
}

void RecentFileList::removeAllLRUs() {
  if (!window_) return;
  std::vector<Tool>& band = window_->menu.Band("File");
  band.erase(std::remove_if(band.begin(), band.end(), [](const Tool& tool) { return IsRecentItemName(tool.name); }),
             band.end());
}

void RecentFileList::ResetMenuLRU() {
  if (!window_) return;
  removeAllLRUs();
  std::vector<Tool>& band = window_->menu.Band("File");
  const std::vector<std::string> entries = Entries();
  // Measured after the old items are gone and left fixed while new ones go in, as the position
  // below relies on it.
  const std::size_t c = band.size();
  std::size_t i = 1;
  for (std::size_t k = entries.size(); k > 0; --k, ++i) {
    Tool item;
    item.name = "miFile" + std::to_string(i);
    item.id = kFirstRecentToolId + static_cast<int>(i);
    item.caption = "&" + std::to_string(i) + " " + entries[k - 1];
    item.beginGroup = i == 1;
    // Places the items before the band's last one: with five items left, the first goes to index 4
    // and the second to 5. The test for 2 keeps the unsigned subtraction from wrapping on an empty
    // band.
    const std::size_t position = std::min(c + i >= 2 ? c + i - 2 : 0, band.size());
    band.insert(band.begin() + static_cast<std::ptrdiff_t>(position), std::move(item));
  }
}

}  // namespace qm::editor
