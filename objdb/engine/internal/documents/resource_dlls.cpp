// The resource library list: its operations, both file forms, the enumerator and the tear-off, and
// the default languages taken from LANG.
#include "objdb/engine/internal/documents/resource_dlls.h"

#include "objdb/engine/messages.h"
#include "objdb/helpers/ovobj.h"
#include "platform/base/utf8.h"
#include "platform/com/runtime/persist.h"
#include "platform/com/core/task_mem.h"
#include "platform/pe/picture.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

namespace qm::objdb::engine {

namespace {

constexpr std::size_t kMaxNameLength = 127;  // the binary form's 256-byte field with its terminator
constexpr std::size_t kNameField = 256;

char16_t Lower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::u16string_view View(LPCOLESTR name) {
  return name ? std::u16string_view(reinterpret_cast<const char16_t*>(name)) : std::u16string_view();
}

// Whether the text form gives a name back as it is: no comma or line end (which end the entry) and
// no leading blank (which the text form's reader passes over).
bool TextKeeps(std::u16string_view name) {
  if (!name.empty() && (name.front() == u' ' || name.front() == u'\t')) return false;
  for (char16_t c : name)
    if (c == u',' || c == u'\n' || c == u'\r' || c == 0) return false;
  return true;
}

// A name both file forms keep: one the text form gives back, short enough for the binary form's field.
bool NameFits(std::u16string_view name) {
  return name.size() <= kMaxNameLength && TextKeeps(name);
}

LPOLESTR TaskCopy(std::u16string_view text) {
  auto* copy = static_cast<char16_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
  if (!copy) return nullptr;
  std::memcpy(copy, text.data(), text.size() * sizeof(char16_t));
  copy[text.size()] = 0;
  return reinterpret_cast<LPOLESTR>(copy);
}

class ResourceDllEnum final : public IFResourceDllEnum {
 public:
  explicit ResourceDllEnum(std::vector<std::u16string> items) : items_(std::move(items)) {}
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT Next(ULONG count, LPOLESTR* out, ULONG* fetched) override {
    if (count == 0) return E_INVALIDARG;
    if (!out) return E_POINTER;
    ULONG given = 0;
    while (given < count && cursor_ < items_.size()) {
      out[given] = TaskCopy(items_[cursor_]);
      if (!out[given]) break;
      ++given;
      ++cursor_;
    }
    if (fetched) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    if (items_.size() - cursor_ < count) {
      cursor_ = items_.size();
      return S_FALSE;
    }
    cursor_ += count;
    return S_OK;
  }
  HRESULT Reset() override {
    cursor_ = 0;
    return S_OK;
  }
  HRESULT Clone(IFResourceDllEnum** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

 private:
  ~ResourceDllEnum() = default;
  std::vector<std::u16string> items_;
  std::size_t cursor_ = 0;
  std::atomic<ULONG> refs_{0};
};

}  // namespace

HRESULT ResourceDllList::SetLocaleDll(DWORD langId, LPCOLESTR name) {
  const WORD lang = static_cast<WORD>(langId);
  if (lang == 0) return E_FAIL;
  if (name && !NameFits(View(name))) return E_INVALIDARG;
  // A library read for this language is read again from the new entry.
  for (LocaleSlot* slot : {&user_, &system_})
    if (slot->language == lang) *slot = {};
  if (!name) {
    locale_.Erase(lang);
    return S_OK;
  }
  locale_.Set(lang, text::utf16ToUtf8(View(name)));
  return S_OK;
}

HRESULT ResourceDllList::GetLocaleDll(DWORD langId, LPOLESTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  const WORD lang = static_cast<WORD>(langId);
  if (lang == 0) return E_FAIL;
  const std::string* found = locale_.Find(lang);
  if (!found) return S_FALSE;
  *out = TaskCopy(text::utf8ToUtf16(*found));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT ResourceDllList::AddCommonDll(LPCOLESTR name, DWORD* id) {
  if (!name || !id) return E_INVALIDARG;
  if (!NameFits(View(name))) return E_INVALIDARG;
  for (const CommonDll& item : common_) {
    if (SameName(item.name, View(name))) {
      *id = item.id;
      return S_FALSE;
    }
  }
  const WORD newId = static_cast<WORD>(nextCommonId_);
  common_.push_back({std::u16string(View(name)), newId, nullptr});
  nextCommonId_ = static_cast<WORD>(nextCommonId_ + 1);
  *id = newId;
  return S_OK;
}

HRESULT ResourceDllList::SetCommonDll(DWORD id, LPCOLESTR name) {
  const WORD wanted = static_cast<WORD>(id);
  if (wanted == 0) return E_INVALIDARG;
  if (name && !NameFits(View(name))) return E_INVALIDARG;
  CommonDll* target = nullptr;
  for (auto item = common_.begin(); item != common_.end(); ++item) {
    if (item->id == wanted && !name) {
      functions_->Free(wanted);
      common_.erase(item);
      return S_OK;
    }
    if (item->id == wanted) target = &*item;
    if (name && SameName(item->name, View(name))) return item->id == wanted ? S_FALSE : E_FAIL;
  }
  if (!target) return E_FAIL;
  target->name = std::u16string(View(name));
  target->library.reset();
  functions_->Free(wanted);
  return S_OK;
}

HRESULT ResourceDllList::FindCommonDll(LPCOLESTR name, DWORD* id) {
  if (!name) return E_INVALIDARG;
  for (const CommonDll& item : common_) {
    if (SameName(item.name, View(name))) {
      if (id) *id = item.id;
      return S_OK;
    }
  }
  if (id) *id = 0;
  return E_FAIL;
}

HRESULT ResourceDllList::EnumDlls(DWORD flags, IFResourceDllEnum** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::vector<std::u16string> items;
  if (flags & 1) {
    for (const auto& [lang, file] : locale_) {
      char language[64] = {};
      if (FAILED(ovobj::ovLangIDToLangName(lang, language))) language[0] = '\0';
      items.push_back(text::utf8ToUtf16(std::string(language) + " - " + file));
    }
  }
  if (flags & 2)
    for (const CommonDll& item : common_) items.push_back(item.name);
  auto* enumerator = new (std::nothrow) ResourceDllEnum(std::move(items));
  if (!enumerator) return E_OUTOFMEMORY;
  enumerator->AddRef();
  *out = enumerator;
  return S_OK;
}

// ---- look-ups -----------------------------------------------------------------------------------

std::string FindResourceLibrary(const std::string& name, const std::string& documentFile) {
  namespace fs = std::filesystem;
  if (name.empty()) return {};
  auto isFile = [](const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
  };
  if (name.front() == '/') return isFile(name) ? name : std::string();
  std::vector<std::string> folders;
  if (!documentFile.empty()) folders.push_back(fs::path(documentFile).parent_path().string());
  if (std::string installation = InstallationFolder(); !installation.empty()) folders.push_back(installation);
  if (auto plugin = PluginPathFolders()) folders.insert(folders.end(), plugin->begin(), plugin->end());
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    const fs::path candidate = fs::path(folder) / name;
    if (isFile(candidate)) return candidate.string();
  }
  return {};
}

std::string ResourceDllList::DocumentFile() const {
  if (!owner_) return {};
  com::ComPtr<IPersistFile> file;
  if (FAILED(owner_->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.GetAddressOf()))) || !file)
    return {};
  LPOLESTR name = nullptr;
  if (file->GetCurFile(&name) != S_OK || !name) {
    CoTaskMemFree(name);
    return {};
  }
  std::string path = text::utf16ToUtf8(View(name));
  CoTaskMemFree(name);
  return path;
}

std::shared_ptr<const pe::ResourceFile> ResourceDllList::LoadLibraryOnPath(const std::string& name) {
  const std::string path = FindResourceLibrary(name, DocumentFile());
  if (path.empty()) {
    ReportMessage(owner_, "Resource library %s not found\n", name.c_str());
    return nullptr;
  }
  std::string error;
  std::shared_ptr<const pe::ResourceFile> file = pe::ResourceFile::Open(path, &error);
  if (!file) ReportMessage(owner_, "%s\n", error.c_str());
  return file;
}

HRESULT ResourceDllList::Look(DWORD libraryId, const Take& take) {
  const WORD id = static_cast<WORD>(libraryId);
  if (id != 0) {
    for (CommonDll& item : common_) {
      if (item.id != id) continue;
      if (!item.library) item.library = LoadLibraryOnPath(text::utf16ToUtf8(item.name));
      return item.library && take(*item.library, UserDefaultLangId()) ? S_OK : E_FAIL;
    }
    ReportText(owner_, "Dll Id not recognised\n");
    return E_FAIL;
  }
  const std::pair<LocaleSlot*, WORD> slots[] = {{&user_, UserDefaultLangId()}, {&system_, SystemDefaultLangId()}};
  for (const auto& [slot, language] : slots) {
    // The system's language, when it is the user's, names the entry already tried.
    if (slot == &system_ && language == slots[0].second) break;
    if (slot->library && slot->language != language) slot->library.reset();
    if (!slot->library) {
      const std::string* entry = locale_.Find(language);
      if (!entry) continue;
      slot->library = LoadLibraryOnPath(*entry);
      slot->language = language;
    }
    if (slot->library && take(*slot->library, language)) return S_OK;
  }
  return E_FAIL;
}

HRESULT ResourceDllList::LoadString(DWORD libraryId, DWORD stringId, char* buffer, DWORD size) {
  if (buffer && size) buffer[0] = '\0';
  return Look(libraryId, [&](const pe::ResourceFile& file, WORD language) {
    const auto text = file.String(static_cast<WORD>(stringId), language);
    if (!text) return false;
    if (buffer && size) {
      // As the Windows loader: at most size - 1 characters and the terminator, cut on a character.
      const std::string narrow = text::utf16ToUtf8(*text);
      const std::string_view fits = text::utf8Prefix(narrow, size - 1);
      std::memcpy(buffer, fits.data(), fits.size());
      buffer[fits.size()] = '\0';
    }
    return true;
  });
}

HRESULT ResourceDllList::LoadImage(DWORD libraryId, const char* name, DWORD imageType, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  switch (static_cast<WORD>(imageType)) {
    case 2:
      (void)LoadBitmap(libraryId, name, out);  // not found: a null image, as a missing resource gives
      return S_OK;
    case 3:
      (void)LoadIcon(libraryId, name, out);  // likewise
      return S_OK;
    default:
      return E_NOTIMPL;
  }
}

HRESULT ResourceDllList::LoadBitmap(DWORD libraryId, const char* name, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!name) return E_FAIL;
  const pe::ResourceName wanted = pe::ResourceName::FromLoaderName(name);
  return Look(libraryId, [&](const pe::ResourceFile& file, WORD language) {
    const auto bitmap = file.LoadBitmap(wanted, language);
    if (!bitmap) return false;
    *out = new pe::Image{pe::Image::Kind::Bitmap, bitmap->width, bitmap->height, bitmap->FileBytes()};
    return true;
  });
}

HRESULT ResourceDllList::LoadIcon(DWORD libraryId, const char* name, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!name) return E_FAIL;
  const pe::ResourceName wanted = pe::ResourceName::FromLoaderName(name);
  return Look(libraryId, [&](const pe::ResourceFile& file, WORD language) {
    const auto group = file.LoadIconGroup(wanted, language);
    if (!group) return false;
    // The size shown is the image nearest the standard icon size of 32 pixels, as LoadIcon picks it.
    const pe::IconImage* best = &group->images.front();
    auto distance = [](const pe::IconImage& image) { return image.width > 32 ? image.width - 32 : 32 - image.width; };
    for (const pe::IconImage& image : group->images)
      if (distance(image) < distance(*best)) best = &image;
    *out = new pe::Image{pe::Image::Kind::Icon, static_cast<std::int32_t>(best->width),
                         static_cast<std::int32_t>(best->height), group->FileBytes()};
    return true;
  });
}

HRESULT ResourceDllList::GetResourceIds(DWORD libraryId, DWORD resourceType, std::vector<WORD>* ids) {
  if (!ids) return E_POINTER;
  ids->clear();
  if (resourceType != pe::kTypeString && resourceType != pe::kTypeBitmap) return E_INVALIDARG;
  return Look(libraryId, [&](const pe::ResourceFile& file, WORD language) {
    if (resourceType == pe::kTypeString) {
      *ids = file.StringIds(language);
    } else {
      for (const pe::ResourceEntry& entry : file.Entries())
        if (entry.type.isId && entry.type.id == pe::kTypeBitmap && entry.name.isId &&
            std::find(ids->begin(), ids->end(), entry.name.id) == ids->end())
          ids->push_back(entry.name.id);
      std::sort(ids->begin(), ids->end());
    }
    return true;  // a library that was read answers, also with no ids
  });
}

std::string ResourceDllList::LibraryName(DWORD libraryId) {
  const WORD id = static_cast<WORD>(libraryId);
  if (id == 0) {
    const std::string* entry = locale_.Find(UserDefaultLangId());
    return entry ? *entry : std::string();
  }
  for (const CommonDll& item : common_)
    if (item.id == id) return text::utf16ToUtf8(item.name);
  return {};
}

HRESULT ResourceDllList::GetProcAddress(DWORD libraryId, const char* name, void** out) {
  if (out) *out = nullptr;
  if (!out || !name) return E_INVALIDARG;
  const std::string library = LibraryName(libraryId);
  if (library.empty()) {
    if (static_cast<WORD>(libraryId) != 0) ReportText(owner_, "Dll Id not recognised\n");
    return E_FAIL;
  }
  // Functions come only from shared objects in the method-library folders (never the document's).
  std::string refused;
  const std::string path = FindMethodLibrary(library, &refused);
  if (path.empty()) {
    if (!refused.empty())
      ReportText(owner_, refused.c_str());
    else
      ReportMessage(owner_, "Function library %s not found in the method library folders\n", library.c_str());
    return E_FAIL;
  }
  if (pe::IsPeFile(path)) {
    ReportMessage(owner_, "Function library %s is a Windows library, whose code is not run here\n", path.c_str());
    return E_FAIL;
  }
  void* handle = functions_->Load(static_cast<WORD>(libraryId), library, &refused);
  if (!handle) {
    ReportMessage(owner_, "Function library %s could not be loaded\n", path.c_str());
    return E_FAIL;
  }
  // Only what the library declares with OV_METHOD_FORM or OV_METHOD_FUNCTION is handed out.
  if (!dlsym(handle, ("ovform_" + std::string(name)).c_str())) {
    ReportMessage(owner_, "Function %s is not declared by %s\n", name, path.c_str());
    return E_FAIL;
  }
  *out = dlsym(handle, name);
  return *out ? S_OK : E_FAIL;
}

void ResourceDllList::Clear() {
  user_ = {};
  system_ = {};
  functions_->FreeAll();
  common_.clear();
}

// ---- binary form ---------------------------------------------------------------------------------

HRESULT ResourceDllList::Save(FArchive& archive) const {
  HRESULT hr = archive.WriteDword(nextCommonId_);
  if (SUCCEEDED(hr)) hr = archive.WriteCount(static_cast<DWORD>(locale_.size()));
  for (auto entry = locale_.begin(); SUCCEEDED(hr) && entry != locale_.end(); ++entry) {
    hr = archive.WriteDword(entry->first);
    if (SUCCEEDED(hr)) hr = archive.WriteString(entry->second);
  }
  if (SUCCEEDED(hr)) hr = archive.WriteDword(static_cast<DWORD>(common_.size()));
  for (auto item = common_.begin(); SUCCEEDED(hr) && item != common_.end(); ++item) {
    // Every way in refuses a longer name; one that came past them is not cut to fit the field, as the
    // document would then name a library that does not exist.
    if (item->name.size() > kMaxNameLength) {
      ReportMessage(owner_, "Common resource library name longer than %u characters cannot be saved: %s\n",
                    static_cast<unsigned>(kMaxNameLength), text::utf16ToUtf8(item->name).c_str());
      return STG_E_INVALIDPARAMETER;
    }
    BYTE field[kNameField] = {};
    for (std::size_t i = 0; i < item->name.size(); ++i) {
      field[2 * i] = static_cast<BYTE>(item->name[i]);
      field[2 * i + 1] = static_cast<BYTE>(item->name[i] >> 8);
    }
    hr = archive.Write(field, sizeof field);
    if (SUCCEEDED(hr)) hr = archive.WriteWord(item->id);
  }
  return hr;
}

HRESULT ResourceDllList::Load(FArchive& archive) {
  DWORD nextId = 0, localeCount = 0, commonCount = 0;
  LocaleDllList locale;
  std::vector<CommonDll> common;
  HRESULT hr = archive.ReadDword(&nextId);
  if (SUCCEEDED(hr)) hr = archive.ReadCount(&localeCount);
  for (DWORD i = 0; SUCCEEDED(hr) && i < localeCount; ++i) {
    DWORD lang = 0;
    std::string name;
    hr = archive.ReadDword(&lang);
    if (SUCCEEDED(hr)) hr = archive.ReadString(&name);
    if (SUCCEEDED(hr)) locale.Set(static_cast<WORD>(lang), std::move(name));
  }
  if (SUCCEEDED(hr)) hr = archive.ReadDword(&commonCount);
  for (DWORD i = 0; SUCCEEDED(hr) && i < commonCount; ++i) {
    BYTE field[kNameField] = {};
    WORD id = 0;
    hr = archive.Read(field, sizeof field);
    if (SUCCEEDED(hr)) hr = archive.ReadWord(&id);
    if (FAILED(hr)) break;
    CommonDll item{{}, id, nullptr};
    std::size_t i16 = 0;
    for (; i16 < kNameField / 2; ++i16) {
      const char16_t c = static_cast<char16_t>(field[2 * i16] | (field[2 * i16 + 1] << 8));
      if (c == 0) break;
      item.name.push_back(c);
    }
    if (i16 == kNameField / 2) hr = STG_E_INVALIDHEADER;  // a name without its terminator
    common.push_back(std::move(item));
  }
  if (FAILED(hr)) return hr;
  nextCommonId_ = nextId;
  locale_ = std::move(locale);
  common_ = std::move(common);
  return S_OK;
}

// ---- text form -----------------------------------------------------------------------------------

namespace {

constexpr char kBeginLocale[] = "Begin Locale Resource Dlls";
constexpr char kEndLocale[] = "End Locale Resource Dlls";
constexpr char kBeginCommon[] = "Begin Common Resource Dlls";
constexpr char kEndCommon[] = "End Common Resource Dlls";
constexpr char kNextId[] = "Next Common Resource Dll Id: ";

bool StartsNoCase(const std::string& line, std::string_view head) {
  if (line.size() < head.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    char a = line[i], b = head[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

ULARGE_INTEGER Position(IStream* stream) {
  ULARGE_INTEGER at{};
  LARGE_INTEGER zero{};
  if (FAILED(stream->Seek(zero, STREAM_SEEK_CUR, &at))) at.QuadPart = 0;
  return at;
}

void SeekTo(IStream* stream, ULARGE_INTEGER at) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(at.QuadPart);
  (void)stream->Seek(to, STREAM_SEEK_SET, nullptr);  // a stream that was read can go back
}

// "name, number": the name before the first comma, the number two characters after it.
bool SplitEntry(const std::string& line, std::string* name, long* number) {
  const std::size_t comma = line.find(',');
  if (comma == std::string::npos) return false;
  *name = line.substr(0, comma);
  // A name is written as one text: a NUL in it would cut the line it is written on.
  if (name->find('\0') != std::string::npos) return false;
  *number = comma + 2 <= line.size() ? std::atol(line.c_str() + comma + 2) : 0;
  return true;
}

}  // namespace

HRESULT ResourceDllList::WriteText(IStream* stream) const {
  HRESULT hr = ovobj::ovWriteLine(stream, "\n");
  if (SUCCEEDED(hr)) hr = ovobj::ovWriteLine(stream, "Begin Locale Resource Dlls\n");
  for (auto entry = locale_.begin(); SUCCEEDED(hr) && entry != locale_.end(); ++entry) {
    if (!TextKeeps(text::utf8ToUtf16(entry->second))) {
      ReportMessage(owner_, "Locale resource library name \"%s\" cannot be written in the text form\n",
                    entry->second.c_str());
      return E_FAIL;
    }
    hr = ovobj::ovWriteLine(stream, (entry->second + ", " + std::to_string(entry->first) + "\n").c_str());
  }
  if (SUCCEEDED(hr)) hr = ovobj::ovWriteLine(stream, "End Locale Resource Dlls\n");
  if (SUCCEEDED(hr)) hr = ovobj::ovWriteLine(stream, "\n");
  if (SUCCEEDED(hr)) hr = ovobj::ovWriteLine(stream, "Begin Common Resource Dlls\n");
  if (SUCCEEDED(hr))
    hr = ovobj::ovWriteLine(stream, (std::string(kNextId) + std::to_string(nextCommonId_) + "\n").c_str());
  for (auto item = common_.begin(); SUCCEEDED(hr) && item != common_.end(); ++item) {
    // A name from a binary file that the text form would not give back as it is: refused, not changed.
    if (!TextKeeps(item->name)) {
      ReportMessage(owner_, "Common resource library name \"%s\" cannot be written in the text form\n",
                    text::utf16ToUtf8(item->name).c_str());
      return E_FAIL;
    }
    hr = ovobj::ovWriteLine(stream, (text::utf16ToUtf8(item->name) + ", " + std::to_string(item->id) + "\n").c_str());
  }
  if (SUCCEEDED(hr)) hr = ovobj::ovWriteLine(stream, "End Common Resource Dlls\n");
  return hr;
}

HRESULT ResourceDllList::ReadText(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  ULARGE_INTEGER start = Position(stream);
  std::string line;
  ovobj::ovReadLineNoBlanks(stream, &line);
  if (!StartsNoCase(line, kBeginLocale)) {
    SeekTo(stream, start);
    return S_FALSE;
  }
  LocaleDllList locale;
  ovobj::ovReadLineNoBlanks(stream, &line);
  if (StartsNoCase(line, "Current Locale: ")) {
    ovobj::ovReadLineNoBlanks(stream, &line);  // the "Default Locale: " line: not used
    ovobj::ovReadLineNoBlanks(stream, &line);
  }
  for (; !StartsNoCase(line, kEndLocale); ovobj::ovReadLineNoBlanks(stream, &line)) {
    std::string name;
    long lang = 0;
    if (line.empty() || !SplitEntry(line, &name, &lang)) {
      ReportMessage(owner_, "Bad locale resource library line: %s\n", line.c_str());
      return E_FAIL;
    }
    locale.Set(static_cast<WORD>(lang), name);
  }
  const ULARGE_INTEGER afterLocale = Position(stream);
  ovobj::ovReadLineNoBlanks(stream, &line);
  if (!StartsNoCase(line, kBeginCommon)) {
    SeekTo(stream, afterLocale);
    locale_ = std::move(locale);
    return S_OK;
  }
  ovobj::ovReadLineNoBlanks(stream, &line);
  if (!StartsNoCase(line, kNextId)) {
    ReportMessage(owner_, "Bad common resource library line: %s\n", line.c_str());
    return E_FAIL;
  }
  const DWORD nextId = static_cast<DWORD>(std::atol(line.c_str() + sizeof kNextId - 1));
  std::vector<CommonDll> common;
  for (ovobj::ovReadLineNoBlanks(stream, &line); !StartsNoCase(line, kEndCommon);
       ovobj::ovReadLineNoBlanks(stream, &line)) {
    std::string name;
    long id = 0;
    if (line.empty() || !SplitEntry(line, &name, &id)) {
      ReportMessage(owner_, "Bad common resource library line: %s\n", line.c_str());
      return E_FAIL;
    }
    if (const std::u16string wide = text::utf8ToUtf16(name); !NameFits(wide)) {
      ReportMessage(owner_, "Common resource library name longer than %u characters: %s\n",
                    static_cast<unsigned>(kMaxNameLength), name.c_str());
      return E_FAIL;
    }
    common.push_back({text::utf8ToUtf16(name), static_cast<WORD>(id), nullptr});
  }
  locale_ = std::move(locale);
  common_ = std::move(common);
  nextCommonId_ = nextId;
  return S_OK;
}

// ---- the tear-off --------------------------------------------------------------------------------

namespace {

class ResourceDllsFace final : public IFResourceDlls, public IFResourceIds {
 public:
  ResourceDllsFace(IUnknown* owner, ResourceDllList* list) : owner_(owner), list_(list) { owner_->AddRef(); }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IFResourceDlls)) {
      AddRef();
      *out = static_cast<IFResourceDlls*>(this);
      return S_OK;
    }
    if (IsEqualIID(iid, IID_IFResourceIds)) {
      AddRef();
      *out = static_cast<IFResourceIds*>(this);
      return S_OK;
    }
    return owner_->QueryInterface(iid, out);
  }
  HRESULT GetResourceIds(DWORD library, DWORD type, WORD* ids, DWORD capacity, DWORD* count) override {
    if (!count || (capacity && !ids)) return E_POINTER;
    std::vector<WORD> found;
    const HRESULT hr = list_->GetResourceIds(library, type, &found);
    *count = static_cast<DWORD>(found.size());
    std::copy_n(found.begin(), std::min<std::size_t>(found.size(), capacity), ids);
    return hr;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT SetLocaleDll(DWORD lang, LPCOLESTR name) override { return list_->SetLocaleDll(lang, name); }
  HRESULT GetLocaleDll(DWORD lang, LPOLESTR* out) override { return list_->GetLocaleDll(lang, out); }
  HRESULT AddCommonDll(LPCOLESTR name, DWORD* id) override { return list_->AddCommonDll(name, id); }
  HRESULT SetCommonDll(DWORD id, LPCOLESTR name) override { return list_->SetCommonDll(id, name); }
  HRESULT FindCommonDll(LPCOLESTR name, DWORD* id) override { return list_->FindCommonDll(name, id); }
  HRESULT EnumDlls(DWORD flags, IFResourceDllEnum** out) override { return list_->EnumDlls(flags, out); }
  HRESULT LoadString(DWORD library, DWORD id, char* buffer, DWORD size) override {
    return list_->LoadString(library, id, buffer, size);
  }
  HRESULT LoadImage(DWORD library, const char* name, DWORD type, void** out) override {
    return list_->LoadImage(library, name, type, out);
  }
  HRESULT GetProcAddress(DWORD library, const char* name, void** out) override {
    return list_->GetProcAddress(library, name, out);
  }
  HRESULT LoadBitmap(DWORD library, const char* name, void** out) override {
    return list_->LoadBitmap(library, name, out);
  }
  HRESULT LoadIcon(DWORD library, const char* name, void** out) override { return list_->LoadIcon(library, name, out); }

 private:
  ~ResourceDllsFace() { owner_->Release(); }
  IUnknown* owner_;
  ResourceDllList* list_;
  std::atomic<ULONG> refs_{0};
};

}  // namespace

HRESULT CreateResourceDllsFace(IUnknown* owner, ResourceDllList* list, IFResourceDlls** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!owner || !list) return E_INVALIDARG;
  auto* face = new (std::nothrow) ResourceDllsFace(owner, list);
  if (!face) return E_OUTOFMEMORY;
  face->AddRef();
  *out = face;
  return S_OK;
}

// ---- default languages ---------------------------------------------------------------------------

namespace {

struct LocaleName {
  const char* code;   // "de" or "de_AT"
  const char* table;  // the language table's name
};

// Language and region codes to the language table's names; regions first so they win.
constexpr LocaleName kLocaleNames[] = {
    {"zh_HK", "CHINESE_HONGKONG"},
    {"zh_CN", "CHINESE_SIMPLIFIED"},
    {"zh_SG", "CHINESE_SINGAPORE"},
    {"zh_TW", "CHINESE_TRADITIONAL"},
    {"nl_BE", "DUTCH_BELGIAN"},
    {"en_AU", "ENGLISH_AUS"},
    {"en_CA", "ENGLISH_CAN"},
    {"en_IE", "ENGLISH_EIRE"},
    {"en_NZ", "ENGLISH_NZ"},
    {"en_GB", "ENGLISH_UK"},
    {"en_US", "ENGLISH_US"},
    {"fr_BE", "FRENCH_BELGIAN"},
    {"fr_CA", "FRENCH_CANADIAN"},
    {"fr_CH", "FRENCH_SWISS"},
    {"de_AT", "GERMAN_AUSTRIAN"},
    {"de_CH", "GERMAN_SWISS"},
    {"it_CH", "ITALIAN_SWISS"},
    {"pt_BR", "PORTUGUESE_BRAZILIAN"},
    {"es_MX", "SPANISH_MEXICAN"},
    {"nb", "NORWEGIAN_BOKMAL"},
    {"nn", "NORWEGIAN_NYNORSK"},
    {"bg", "BULGARIAN"},
    {"zh", "CHINESE"},
    {"hr", "CROATIAN"},
    {"cs", "CZECH"},
    {"da", "DANISH"},
    {"nl", "DUTCH"},
    {"en", "ENGLISH"},
    {"fi", "FINNISH"},
    {"fr", "FRENCH"},
    {"de", "GERMAN"},
    {"el", "GREEK"},
    {"hu", "HUNGARIAN"},
    {"is", "ICELANDIC"},
    {"it", "ITALIAN"},
    {"ja", "JAPANESE"},
    {"ko", "KOREAN"},
    {"no", "NORWEGIAN"},
    {"pl", "POLISH"},
    {"pt", "PORTUGUESE"},
    {"ro", "ROMANIAN"},
    {"ru", "RUSSIAN"},
    {"sk", "SLOVAK"},
    {"sl", "SLOVENIAN"},
    {"es", "SPANISH"},
    {"sv", "SWEDISH"},
    {"tr", "TURKISH"},
    {"af", "AFRIKAANS"},
    {"sq", "ALBANIAN"},
    {"eu", "BASQUE"},
    {"be", "BELARUSIAN"},
    {"ca", "CATALAN"},
    {"et", "ESTONIAN"},
    {"id", "INDONESIAN"},
    {"lv", "LATVIAN"},
    {"lt", "LITHUANIAN"},
    {"sr", "SERBIAN"},
    {"th", "THAI"},
};

constexpr WORD kEnglishUnitedStates = 0x409;

}  // namespace

WORD LangIdFromLocaleName(const char* locale) {
  if (!locale || !*locale) return kEnglishUnitedStates;
  std::string code(locale);
  code = code.substr(0, code.find_first_of(".@"));
  for (const LocaleName& entry : kLocaleNames) {
    const std::string_view want = entry.code;
    const bool matches = want.size() == 2 ? code.substr(0, code.find('_')) == want : code == want;
    if (matches) {
      const WORD id = ovobj::ovLangNameToLangId(entry.table);
      if (id) return id;
    }
  }
  return kEnglishUnitedStates;
}

// The language of messages as the C library chooses it: LC_ALL, then LC_MESSAGES, then LANG, the
// first that is set and not empty.
WORD UserDefaultLangId() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* value = std::getenv(name); value && *value) return LangIdFromLocaleName(value);
  return LangIdFromLocaleName(nullptr);
}

// One machine, one setting: the system's language is the user's.
WORD SystemDefaultLangId() {
  return UserDefaultLangId();
}

}  // namespace qm::objdb::engine
