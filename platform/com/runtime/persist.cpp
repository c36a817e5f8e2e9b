// The process-local clipboard format table and ReleaseStgMedium.
// The platform's own names only: global, as the platform's headers have them.
#include "platform/com/runtime/persist.h"

#include "platform/base/thread_annotations.h"
#include "platform/base/utf8.h"
#include "platform/com/core/task_mem.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace {
// Only a to z change, so "Rich Text" and "RICH TEXT" share a key, while names differing in the
// case of an accented letter stay distinct.
std::u16string FoldAscii(std::u16string_view name) {
  std::u16string folded(name);
  for (auto& c : folded)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return folded;
}

// Both vectors grow together and entries are never removed or reordered, since an entry's index is
// its format number.
struct FormatTable {
  qm::Mutex lock;
  std::vector<std::u16string> names GUARDED_BY(lock);  // index i is format 0xC000 + i, folded
  std::vector<std::string> shown GUARDED_BY(lock);     // the same names as first registered (UTF-8)
};

FormatTable& Formats() {
  static FormatTable table;
  return table;
}

constexpr UINT kFirstRegisteredFormat = 0xC000;
// The last number is 0xC000 + 0x3FFF = 0xFFFF, the largest that a 16-bit CLIPFORMAT can carry.
constexpr std::size_t kMaxRegisteredFormats = 0x4000;
}  // namespace

UINT RegisterClipboardFormatW(LPCWSTR lpszFormat) {
  if (!lpszFormat || !*lpszFormat) return 0;
  std::u16string key = FoldAscii(lpszFormat);
  FormatTable& table = Formats();
  // Held over both search and append, so two threads registering one new name cannot each add it.
  qm::MutexLock guard(table.lock);
  for (std::size_t i = 0; i < table.names.size(); ++i)
    if (table.names[i] == key) return kFirstRegisteredFormat + static_cast<UINT>(i);
  // A full table refuses new names only; known ones were already answered by the search above.
  if (table.names.size() >= kMaxRegisteredFormats) return 0;
  table.names.push_back(std::move(key));
  table.shown.push_back(qm::text::utf16ToUtf8(lpszFormat));
  return kFirstRegisteredFormat + static_cast<UINT>(table.names.size() - 1);
}

UINT RegisterClipboardFormatA(LPCSTR lpszFormat) {
  if (!lpszFormat || !*lpszFormat) return 0;
  std::u16string wide = qm::text::utf8ToUtf16(lpszFormat);
  return RegisterClipboardFormatW(wide.c_str());
}

int GetClipboardFormatNameA(UINT format, LPSTR lpszFormatName, int cchMaxCount) {
  // The two range checks also keep the unsigned subtraction and the cast of cchMaxCount - 1 below
  // from wrapping.
  if (!lpszFormatName || cchMaxCount <= 0 || format < kFirstRegisteredFormat) return 0;
  FormatTable& table = Formats();
  qm::MutexLock guard(table.lock);
  const std::size_t index = format - kFirstRegisteredFormat;
  if (index >= table.shown.size()) return 0;
  const std::string& name = table.shown[index];
  // Cut to the buffer, never inside a character.
  std::size_t length = std::min(name.size(), static_cast<std::size_t>(cchMaxCount - 1));
  while (length > 0 && length < name.size() && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  // For "aé" (61 C3 A9) and a 3-byte buffer, length starts at 2, steps back from A9 to 1, and "a"
  // is returned. copy() writes no terminator.
  name.copy(lpszFormatName, length);
  lpszFormatName[length] = '\0';
  return static_cast<int>(length);
}

void ReleaseStgMedium(STGMEDIUM* pmedium) {
  if (!pmedium) return;
  IUnknown* owner = pmedium->pUnkForRelease;
  switch (pmedium->tymed) {
    case TYMED_HGLOBAL:
      if (!owner && pmedium->hGlobal) GlobalFree(pmedium->hGlobal);
      break;
    case TYMED_FILE:
      // CoTaskMemFree accepts null, so this case needs no pointer check.
      if (!owner) CoTaskMemFree(pmedium->lpszFileName);
      break;
    case TYMED_ISTREAM:
      if (!owner && pmedium->pstm) pmedium->pstm->Release();
      break;
    case TYMED_ISTORAGE:
      if (!owner && pmedium->pstg) pmedium->pstg->Release();
      break;
    default:
      break;
  }
  if (owner) owner->Release();
  // With the type and owner reset, a second call on the same medium does nothing.
  pmedium->tymed = TYMED_NULL;
  pmedium->hGlobal = nullptr;
  pmedium->pUnkForRelease = nullptr;
}
