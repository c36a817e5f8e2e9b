// The type chooser's model.
#include "objdb/views/models/type_chooser_model.h"

#include "objdb/engine_faces.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "platform/base/ascii.h"

#include <algorithm>
#include <set>

namespace qm::objdb::views {

namespace {

// The identity of a COM object (its IUnknown), to tell libraries apart.
IUnknown* IdentityOf(IUnknown* object) {
  IUnknown* identity = nullptr;
  if (!object || FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)))) return object;
  identity->Release();
  return identity;
}

template <typename Entry>
void SortByText(std::vector<Entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return text::compareNoCase(a.text, b.text) < 0; });
}

void AddAttachedLibraries(IFType* object, std::vector<LibraryEntry>* entries, std::set<IUnknown*>* visited) {
  com::ComPtr<IFRoot> root;
  if (!object || FAILED(object->QueryInterface(IID_IFRoot, reinterpret_cast<void**>(root.GetAddressOf()))) || !root)
    return;
  com::ComPtr<IUnknown> enumerator;
  if (FAILED(root->EnumLibraries(&enumerator)) || !enumerator) return;
  auto* items = static_cast<IFEnumItems*>(enumerator.Get());
  IUnknown* item = nullptr;
  while (items->Next(1, &item, nullptr) == S_OK) {
    com::ComPtr<IUnknown> taken = com::ComPtr<IUnknown>::Adopt(item);
    com::ComPtr<IFType> library;
    com::ComPtr<IFRoot> libraryRoot;
    if (!item || FAILED(item->QueryInterface(IID_IFType, reinterpret_cast<void**>(library.GetAddressOf()))) ||
        FAILED(item->QueryInterface(IID_IFRoot, reinterpret_cast<void**>(libraryRoot.GetAddressOf()))))
      continue;
    // Each library is walked once: a cycle of attachments in a hand-edited file ends here.
    if (!visited->insert(IdentityOf(item)).second) continue;
    std::string name;
    libraryRoot->GetDocumentName(&name);
    const bool listed = std::any_of(entries->begin(), entries->end(),
                                    [&](const LibraryEntry& e) { return text::equalsNoCase(e.text, name); });
    if (!listed) entries->push_back({name, library.Get()});
    AddAttachedLibraries(library.Get(), entries, visited);
  }
}

}  // namespace

com::ComPtr<IFType> FindLibraryRoot(IFType* type) {
  if (!type) return {};
  DWORD id = 0;
  type->GetDocId(&id);
  IFType* current = type;
  for (IFType* next = current->GetRoot(); next; next = next->GetRoot()) {
    DWORD nextId = 0;
    if (FAILED(next->GetDocId(&nextId)) || nextId != id) break;
    current = next;
  }
  return com::ComPtr<IFType>(current);
}

std::vector<LibraryEntry> CollectLibraries(IFType* start, std::size_t* selected) {
  std::vector<LibraryEntry> entries;
  com::ComPtr<IFType> root = FindLibraryRoot(start);
  std::string own;
  if (root) ovobj::ovTypeToPath(&own, root.Get());
  std::set<IUnknown*> visited;
  if (root) {
    visited.insert(IdentityOf(root.Get()));
    AddAttachedLibraries(root.Get(), &entries, &visited);
  }
  entries.push_back({own, start});
  SortByText(entries);
  if (selected) {
    *selected = 0;
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].type == start && entries[i].text == own) *selected = i;
  }
  return entries;
}

std::vector<TypeEntry> CollectLibraryTypes(IFType* entryType, DWORD filter, bool skipVirtual,
                                           IFTypeDescRecord** selection, int* selected) {
  std::vector<TypeEntry> entries;
  if (selected) *selected = -1;
  if (!entryType) return entries;
  IFTypeDescRecord* own = entryType->GetTypeDesc();
  for (IFType* current = entryType; current;) {
    const bool top = current->GetTypeDesc() == nullptr;
    com::ComPtr<IUnknown> collection;
    com::ComPtr<IFTypePalette> palette;
    if (SUCCEEDED(current->GetCollection(1, &collection, 0, 0)) && collection)
      collection->QueryInterface(IID_IFTypePalette, reinterpret_cast<void**>(palette.GetAddressOf()));
    com::ComPtr<IUnknown> enumerator;
    if (palette && SUCCEEDED(palette->EnumTypeDescs(3, &enumerator)) && enumerator) {
      auto* items = static_cast<IFEnumItems*>(enumerator.Get());
      IUnknown* item = nullptr;
      while (items->Next(1, &item, nullptr) == S_OK) {
        com::ComPtr<IUnknown> taken = com::ComPtr<IUnknown>::Adopt(item);
        com::ComPtr<IFTypeDescRecord> record;
        if (!item ||
            FAILED(item->QueryInterface(IID_IFTypeDescRecord, reinterpret_cast<void**>(record.GetAddressOf()))))
          continue;
        const DWORD flags = record->GetFlags();
        if (skipVirtual && (flags & OvTypeFlags::Virtual)) continue;
        if (flags & OvTypeFlags::Function) continue;
        if (record.Get() == own) continue;
        const bool offered =
            (filter & kChooseEveryType) || ((filter & kChooseObjectTypes) && (flags & OvTypeFlags::Object));
        if (!offered) continue;
        const char* name = record->GetName() ? record->GetName() : "";
        if (selection && !*selection && text::equalsNoCase(name, "Integer")) *selection = record.Get();
        std::string entry = name;
        if (!top) {
          std::string owner = "\\";
          IFType* holder = record->GetOwner();
          // It fails only on a null buffer; a type no other type holds shows its owner as the root, "\\".
          static_cast<void>(ovobj::ovTypeDescToPathWithoutRoot(&owner, holder ? holder->GetTypeDesc() : nullptr, TRUE));
          entry += " ( " + owner + " )";
        }
        entries.push_back({std::move(entry), record.Get()});
      }
    }
    if (top) break;
    current = current->GetRoot();
  }
  SortByText(entries);
  if (selected && selection && *selection)
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].record == *selection) *selected = static_cast<int>(i);
  return entries;
}

}  // namespace qm::objdb::views
