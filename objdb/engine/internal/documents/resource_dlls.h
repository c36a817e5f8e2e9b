// The document's resource library list: one library file per language (locale libraries) and
// numbered common libraries, kept in both file forms. Strings, bitmaps and icons are read from the
// libraries as data (the PE resource reader of platform/pe), found by FindResourceLibrary's rules;
// functions come only from shared objects found under the rules of method libraries.
#pragma once

#include "objdb/engine/internal/methods/method_inst.h"
#include "objdb/engine/internal/persist/archive.h"
#include "objdb/engine_faces.h"
#include "objdb/ids.h"
#include "objdb/interfaces.h"
#include "platform/pe/resource_file.h"

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qm::objdb::engine {

// The locale libraries by language, in the order the document lists them: a save writes them back in
// that order, a new language goes last, and a changed one keeps its place.
class LocaleDllList {
 public:
  using Entry = std::pair<WORD, std::string>;
  const std::string* Find(WORD language) const {
    for (const Entry& entry : entries_)
      if (entry.first == language) return &entry.second;
    return nullptr;
  }
  void Set(WORD language, std::string name) {
    for (Entry& entry : entries_)
      if (entry.first == language) {
        entry.second = std::move(name);
        return;
      }
    entries_.emplace_back(language, std::move(name));
  }
  void Erase(WORD language) {
    std::erase_if(entries_, [language](const Entry& entry) { return entry.first == language; });
  }
  // The name for a language that the list holds (std::out_of_range otherwise).
  const std::string& at(WORD language) const {
    if (const std::string* name = Find(language)) return *name;
    throw std::out_of_range("no locale library for this language");
  }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

// Embedded in the root. `owner` receives the messages (the root itself); it is not referenced.
class ResourceDllList {
 public:
  explicit ResourceDllList(IFType* owner = nullptr) : owner_(owner) {}

  // The IFResourceDlls operations. Names hold at most 127 characters and no comma or line break
  // (either would not come back from the text form): E_INVALIDARG otherwise.
  [[nodiscard]] HRESULT SetLocaleDll(DWORD langId, LPCOLESTR name);
  [[nodiscard]] HRESULT GetLocaleDll(DWORD langId, LPOLESTR* out);
  [[nodiscard]] HRESULT AddCommonDll(LPCOLESTR name, DWORD* id);
  [[nodiscard]] HRESULT SetCommonDll(DWORD id, LPCOLESTR name);
  [[nodiscard]] HRESULT FindCommonDll(LPCOLESTR name, DWORD* id);
  // Flag 1: "language - library" per locale entry; flag 2: every common library name.
  [[nodiscard]] HRESULT EnumDlls(DWORD flags, IFResourceDllEnum** out);
  [[nodiscard]] HRESULT LoadString(DWORD libraryId, DWORD stringId, char* buffer, DWORD size);
  [[nodiscard]] HRESULT LoadImage(DWORD libraryId, const char* name, DWORD imageType, void** out);
  [[nodiscard]] HRESULT GetProcAddress(DWORD libraryId, const char* name, void** out);
  [[nodiscard]] HRESULT LoadBitmap(DWORD libraryId, const char* name, void** out);
  [[nodiscard]] HRESULT LoadIcon(DWORD libraryId, const char* name, void** out);
  // IFResourceIds: the string ids (type 6) or numbered bitmap ids (type 2) the library gives.
  [[nodiscard]] HRESULT GetResourceIds(DWORD libraryId, DWORD resourceType, std::vector<WORD>* ids);

  // The binary form inside the root descriptor. A load reads everything first and changes the list
  // only when the whole form was read.
  [[nodiscard]] HRESULT Save(FArchive& archive) const;
  [[nodiscard]] HRESULT Load(FArchive& archive);
  // The text form inside the root's text: both blocks, through ovWriteLine. The reader leaves the
  // stream where it was when the blocks are absent (S_FALSE); a damaged block fails with E_FAIL
  // and changes nothing.
  [[nodiscard]] HRESULT WriteText(IStream* stream) const;
  [[nodiscard]] HRESULT ReadText(IStream* stream);
  // The root's Close: frees the loaded libraries and empties the common list; the locale map and the
  // next common id stay.
  void Clear();

  // Read access for the root's dump and for tests.
  const LocaleDllList& LocaleDlls() const { return locale_; }
  struct CommonDll {
    std::u16string name;
    WORD id = 0;
    std::shared_ptr<const pe::ResourceFile> library;  // read on first use
  };
  const std::vector<CommonDll>& CommonDlls() const { return common_; }
  DWORD NextCommonId() const { return nextCommonId_; }

 private:
  // A library loaded for one language: the user's or the system's default.
  struct LocaleSlot {
    WORD language = 0;
    std::shared_ptr<const pe::ResourceFile> library;
  };
  // Runs `take` on the library `libraryId` chooses, with the language to read it in: a common library
  // for the document's language, the locale libraries for their entries' languages. S_OK when `take`
  // found the resource.
  using Take = std::function<bool(const pe::ResourceFile&, WORD language)>;
  [[nodiscard]] HRESULT Look(DWORD libraryId, const Take& take);
  // The library file named `name`, read; null (with a message to the document) when it is not found or
  // is damaged.
  std::shared_ptr<const pe::ResourceFile> LoadLibraryOnPath(const std::string& name);
  // The name of the library `libraryId` chooses (the user-language entry for 0); empty when none.
  std::string LibraryName(DWORD libraryId);
  std::string DocumentFile() const;

  IFType* owner_;
  LocaleDllList locale_;
  std::vector<CommonDll> common_;
  DWORD nextCommonId_ = 1;
  LocaleSlot user_, system_;
  // Shared objects loaded for GetProcAddress, by library id (held apart, so that a list can move).
  std::unique_ptr<MethodLibraryCache> functions_ = std::make_unique<MethodLibraryCache>();
};

// Where a resource library named in a document is read from: an absolute name as it is; a relative
// name beside the document (`documentFile`, when it has one), then in the installation folder, then in
// the PluginPath folders. Empty when no file is found. Reading a resource library runs nothing, so the
// document's folder may be searched, which it never is for code.
std::string FindResourceLibrary(const std::string& name, const std::string& documentFile);

// A tear-off answering IFResourceDlls over the list of `owner`, holding a reference to the owner.
[[nodiscard]] HRESULT CreateResourceDllsFace(IUnknown* owner, ResourceDllList* list, IFResourceDlls** out);

// The default language ids, from the locale of messages (LC_ALL, else LC_MESSAGES, else LANG, e.g.
// "de_AT.UTF-8") through the language table: the region's entry when the table has one, else the
// language's; English (United States) when none is set, "C" or "POSIX", or names a language the
// table lacks.
WORD UserDefaultLangId();
WORD SystemDefaultLangId();
WORD LangIdFromLocaleName(const char* locale);

}  // namespace qm::objdb::engine
