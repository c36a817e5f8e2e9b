// The registered type and method templates.
#include "objdb/views/models/template_list.h"

#include "objdb/engine/server.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/ids.h"
#include "platform/com/core/guid.h"
#include "platform/registry/registry.h"

#include <cstring>

namespace qm::objdb::views {

namespace {

// Closes a key when it goes out of scope.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  PHKEY Out() { return &key_; }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The class id of one template subkey, or nothing when the subkey or its "CLASSID" cannot be read or
// the text is not a class id in braces.
std::optional<CLSID> ReadClassId(HKEY parent, const char* subkey) {
  Key key;
  if (RegOpenKeyExA(parent, subkey, 0, KEY_READ, key.Out()) != ERROR_SUCCESS) return std::nullopt;
  char text[64] = {};
  DWORD type = 0;
  DWORD size = sizeof(text) - 1;
  if (RegQueryValueExA(key.Get(), "CLASSID", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size) != ERROR_SUCCESS)
    return std::nullopt;
  if (type != REG_SZ) return std::nullopt;
  const std::string value(text, strnlen(text, size));
  if (value.size() != 38) return std::nullopt;
  return com::ParseGuid(value);
}

}  // namespace

void InitTemplateList(OvTemplateList* list, LONG kind) {
  if (!list) return;
  list->entries.clear();
  list->kind = kind;
}

BOOL LoadTemplateList(OvTemplateList* list) {
  if (!list) return FALSE;
  Key key;
  const char* path = list->kind == 0 ? kTypeTemplatesKey : kMethodTemplatesKey;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, key.Out()) != ERROR_SUCCESS) return FALSE;
  std::vector<OvTemplateEntry> entries;
  for (DWORD index = 0;; ++index) {
    char name[kTemplateNameMax + 1] = {};
    DWORD length = sizeof(name);
    const LSTATUS status = RegEnumKeyExA(key.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    // A name longer than 255 characters cannot be a template's: the load fails as for a bad entry.
    if (status != ERROR_SUCCESS) return FALSE;
    auto classId = ReadClassId(key.Get(), name);
    if (!classId) return FALSE;
    entries.push_back({std::string(name, length), *classId});
  }
  list->entries = std::move(entries);
  return TRUE;
}

void FreeTemplateList(OvTemplateList* list) {
  if (list) list->entries.clear();
}

HRESULT CreateTemplateType(const OvTemplateEntry& entry, const char* name, IFType* owner, IFTypeDescRecord** out) {
  if (out) *out = nullptr;
  if (!name || !owner || !out) return E_INVALIDARG;
  if (OvKindOf(entry.classId) == 0) return REGDB_E_CLASSNOTREG;
  // Made by the engine's own class objects, never through a library the store names.
  com::ComPtr<IClassFactory> factory;
  HRESULT hr =
      engine::GetEngineClassObject(entry.classId, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf()));
  if (FAILED(hr) || !factory) return FAILED(hr) ? hr : E_FAIL;
  com::ComPtr<IFType> type;
  hr = factory->CreateInstance(nullptr, IID_IFType, reinterpret_cast<void**>(type.GetAddressOf()));
  if (FAILED(hr) || !type) return FAILED(hr) ? hr : E_FAIL;
  com::ComPtr<IUnknown> collection;
  hr = owner->GetCollection(1, &collection, 0, 1);
  if (FAILED(hr) || !collection) return FAILED(hr) ? hr : E_FAIL;
  com::ComPtr<IFTypePalette> palette;
  hr = collection->QueryInterface(IID_IFTypePalette, reinterpret_cast<void**>(palette.GetAddressOf()));
  if (FAILED(hr) || !palette) return FAILED(hr) ? hr : E_FAIL;
  // A type the palette refuses goes with `type`.
  return palette->AddType(type.Get(), name, out);
}

}  // namespace qm::objdb::views
