// The document's resource library list: one library file per language (locale libraries) and
// numbered common libraries, kept in both file forms. Libraries are never loaded: a Windows resource
// library cannot be read here, and loading code a document names is unsafe. Every look-up answers
// not found, with a message to the document where a library is named.
#pragma once

#include "objdb/engine/internal/persist/archive.h"
#include "objdb/engine_faces.h"
#include "objdb/ids.h"
#include "objdb/interfaces.h"

#include <map>
#include <string>
#include <vector>

namespace qm::objdb::engine {

// Embedded in the root. `owner` receives the messages (the root itself); it is not referenced.
class ResourceDllList {
 public:
  explicit ResourceDllList(IFType* owner = nullptr) : owner_(owner) {}

  // The IFResourceDlls operations. Names hold at most 127 characters and no comma or line break
  // (either would not come back from the text form): E_INVALIDARG otherwise.
  HRESULT SetLocaleDll(DWORD langId, LPCOLESTR name);
  HRESULT GetLocaleDll(DWORD langId, LPOLESTR* out);
  HRESULT AddCommonDll(LPCOLESTR name, DWORD* id);
  HRESULT SetCommonDll(DWORD id, LPCOLESTR name);
  HRESULT FindCommonDll(LPCOLESTR name, DWORD* id);
  // Flag 1: "language - library" per locale entry; flag 2: every common library name.
  HRESULT EnumDlls(DWORD flags, IFResourceDllEnum** out);
  HRESULT LoadString(DWORD libraryId, DWORD stringId, char* buffer, DWORD size);
  HRESULT LoadImage(DWORD libraryId, const char* name, DWORD imageType, void** out);
  HRESULT GetProcAddress(DWORD libraryId, const char* name, void** out);
  HRESULT LoadBitmap(DWORD libraryId, const char* name, void** out);
  HRESULT LoadIcon(DWORD libraryId, const char* name, void** out);

  // The binary form inside the root descriptor. A load reads everything first and changes the list
  // only when the whole form was read.
  HRESULT Save(FArchive& archive) const;
  HRESULT Load(FArchive& archive);
  // The text form inside the root's text: both blocks, through ovWriteLine. The reader leaves the
  // stream where it was when the blocks are absent (S_FALSE); a damaged block fails with E_FAIL
  // and changes nothing.
  HRESULT WriteText(IStream* stream) const;
  HRESULT ReadText(IStream* stream);
  // The root's Close: forgets loaded libraries (none are loaded here) and empties the common list;
  // the locale map and the next common id stay.
  void Clear();

  // Read access for the root's dump and for tests.
  const std::map<WORD, std::string>& LocaleDlls() const { return locale_; }
  struct CommonDll {
    std::u16string name;
    WORD id = 0;
  };
  const std::vector<CommonDll>& CommonDlls() const { return common_; }
  DWORD NextCommonId() const { return nextCommonId_; }

 private:
  // The library a look-up would use; none is ever loaded, so every look-up ends not found.
  HRESULT FindLibrary(DWORD libraryId, const char* what);

  IFType* owner_;
  std::map<WORD, std::string> locale_;
  std::vector<CommonDll> common_;
  DWORD nextCommonId_ = 1;
};

// A tear-off answering IFResourceDlls over the list of `owner`, holding a reference to the owner.
HRESULT CreateResourceDllsFace(IUnknown* owner, ResourceDllList* list, IFResourceDlls** out);

// The default language ids, from LANG (e.g. "de_AT.UTF-8") through the language table: the region's
// entry when the table has one, else the language's; English (United States) when LANG is unset,
// "C" or "POSIX", or names a language the table lacks.
WORD UserDefaultLangId();
WORD SystemDefaultLangId();
WORD LangIdFromLocaleName(const char* locale);

}  // namespace qm::objdb::engine
