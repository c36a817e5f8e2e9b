// The Formats page's model.
#include "objdb/views/models/formats_page_model.h"

#include "platform/com/core/task_mem.h"

#include <cstring>

namespace qm::objdb::views {

// The block's text up to its NUL; the block is freed.
std::string TakeBlockText(HGLOBAL block) {
  // Takes ownership of the block: it is freed even when it cannot be locked, so the caller must
  // not touch it afterwards. A null block gives an empty text.
  std::string text;
  if (!block) return text;
  if (const auto* data = static_cast<const char*>(GlobalLock(block))) {
    const SIZE_T size = GlobalSize(block);
    text.assign(data, strnlen(data, size));
    GlobalUnlock(block);
  }
  GlobalFree(block);
  return text;
}

std::vector<FormatEntry> ObjectFormats(IUnknown* object) {
  std::vector<FormatEntry> formats;
  com::ComPtr<IDataObject> data;
  if (!object || FAILED(object->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(data.GetAddressOf()))) ||
      !data)
    return formats;
  com::ComPtr<IEnumFORMATETC> enumerator;
  if (SUCCEEDED(data->EnumFormatEtc(DATADIR_GET, &enumerator)) && enumerator) {
    FORMATETC entry{};
    while (enumerator->Next(1, &entry, nullptr) == S_OK) {
      const auto format = static_cast<CLIPFORMAT>(entry.cfFormat);
      char name[1024] = {};
      std::string shown;
      // Windows gives no name for its predefined formats, CF_TEXT among them, so a result of 0 is
      // normal here and leads to the fallback names.
      if (GetClipboardFormatNameA(format, name, static_cast<int>(sizeof name)) > 0)
        shown = name;
      else
        shown = format == CF_TEXT ? "Text" : "Unknown";
      formats.push_back({shown, format});
      // The target device block of an enumerated entry belongs to the caller and comes from the
      // task allocator.
      if (entry.ptd) CoTaskMemFree(entry.ptd);
      entry = FORMATETC{};
    }
  }
  // These are added even if the enumeration failed, so an object with a data object yields at
  // least three entries.
  for (const char* added : {"ODL", "Java", "UML"}) formats.push_back({added, 0});
  return formats;
}

std::string EditLineEnds(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      shown += '\n';
      // The LF of a CR LF pair is skipped, so "a\r\nb\rc" becomes "a\nb\nc", while "\r\r\n" still
      // counts as two line ends.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      shown += text[i];
    }
  }
  return shown;
}

}  // namespace qm::objdb::views
