// The resource library editors' model.
#include "objdb/views/models/resource_dialogs_model.h"

#include "objdb/helpers/ovobj.h"
#include "objdb/ids.h"
#include "platform/base/ascii.h"
#include "platform/base/utf8.h"
#include "platform/com/core/task_mem.h"

#include <algorithm>

namespace qm::objdb::views {

namespace {

constexpr DWORD kEnumCommonDlls = 2;

std::u16string Wide(const std::string& text) {
  return text::utf8ToUtf16(text);
}

}  // namespace

std::string TakeLibraryName(LPOLESTR text) {
  if (!text) return {};
  std::string narrow = text::utf16ToUtf8(text);
  CoTaskMemFree(text);
  return narrow;
}

std::optional<DWORD> CommonIdOf(IFResourceDlls* dlls, const std::string& name) {
  DWORD id = 0;
  if (!dlls || FAILED(dlls->FindCommonDll(Wide(name).c_str(), &id)) || !id) return std::nullopt;
  return id;
}

bool LessNoCaseName(const std::string& a, const std::string& b) {
  return text::compareNoCase(a, b) < 0;
}

std::vector<std::string> CommonDllNames(IFResourceDlls* dlls) {
  std::vector<std::string> names;
  com::ComPtr<IFResourceDllEnum> names16;
  if (!dlls || FAILED(dlls->EnumDlls(kEnumCommonDlls, &names16)) || !names16) return names;
  LPOLESTR name = nullptr;
  while (names16->Next(1, &name, nullptr) == S_OK) {
    names.push_back(TakeLibraryName(name));
    name = nullptr;
  }
  return names;
}

std::vector<LocaleEntry> LocaleEntries(IFResourceDlls* dlls) {
  std::vector<LocaleEntry> entries;
  const ovobj::OvLangEntry* table = nullptr;
  const int count = ovobj::ovGetLangList(&table);
  for (int i = 0; table && i < count; ++i) {
    LPOLESTR found = nullptr;
    std::string text = table[i].name;
    if (dlls && SUCCEEDED(dlls->GetLocaleDll(table[i].id, &found)) && found) text += " - " + TakeLibraryName(found);
    entries.push_back({std::move(text), table[i].id});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const LocaleEntry& a, const LocaleEntry& b) { return LessNoCaseName(a.text, b.text); });
  return entries;
}

std::optional<std::string> LibraryName(const std::string& text) {
  if (text.find_first_not_of(' ') == std::string::npos) return std::nullopt;
  return text;
}

std::optional<WORD> ResourceIdOf(const std::string& text) {
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<WORD>(value);
}

com::ComPtr<IFResourceDlls> ResourceDllsOf(IFPropertyDesc* property) {
  IFType* at = property ? property->GetOwner() : nullptr;
  if (!at) return {};
  DWORD docId = 0;
  at->GetDocId(&docId);
  for (IFType* up = at->GetRoot(); up && up != at;) {
    DWORD upId = 0;
    if (FAILED(up->GetDocId(&upId)) || upId != docId) break;
    at = up;
    up = at->GetRoot();
  }
  com::ComPtr<IFResourceDlls> dlls;
  at->QueryInterface(IID_IFResourceDlls, reinterpret_cast<void**>(dlls.GetAddressOf()));
  return dlls;
}

std::vector<OfferedId> OfferedIds(IFResourceDlls* dlls, DWORD libraryId, DWORD resourceType) {
  com::ComPtr<IFResourceIds> lister;
  if (!dlls || FAILED(dlls->QueryInterface(IID_IFResourceIds, reinterpret_cast<void**>(lister.GetAddressOf()))))
    return {};
  DWORD count = 0;
  std::vector<WORD> ids(256);
  if (FAILED(lister->GetResourceIds(libraryId, resourceType, ids.data(), static_cast<DWORD>(ids.size()), &count)))
    return {};
  if (count > ids.size()) {
    ids.resize(count);
    if (FAILED(lister->GetResourceIds(libraryId, resourceType, ids.data(), count, &count))) return {};
  }
  ids.resize(std::min<std::size_t>(count, ids.size()));
  std::vector<OfferedId> offered;
  for (const WORD id : ids) {
    OfferedId entry{id, {}};
    if (resourceType == kStringResources) {
      char text[1024] = {};
      (void)dlls->LoadString(libraryId, id, text, sizeof text);  // listed, so present
      entry.text = text;
    }
    offered.push_back(std::move(entry));
  }
  return offered;
}

}  // namespace qm::objdb::views
