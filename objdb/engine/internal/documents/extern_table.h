// ExternTable: the libraries a document has attached, by slot, and for each owner document the
// list that turns a library's type into a local type id above 0xFFF (0x1000 + the 1-based position
// of the packed reference (slot << 16 | id inside the library) in the owner's list). It carries
// these lists in and out of the document's externs storage, recursively down the libraries.
#pragma once

#include "objdb/interfaces.h"
#include "platform/com/runtime/storage.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qm::objdb::engine {

class FRootObjectType;

inline constexpr DWORD kExternIdBase = 0x1000;
inline constexpr DWORD kMaxExternPositions = 0xFFFF;

struct ExternEntry {
  std::string name;  // the file name the library was attached with
  GUID guid{};
  IFType* rootType = nullptr;  // one reference
  DWORD slot = 0;              // 1-based
};

struct ExternIdList {
  std::vector<DWORD> refs;  // position n is refs[n - 1]; 0 marks a freed position
  DWORD hint = 0;           // the search for a free position starts here (0-based)
};

class ExternTable {
 public:
  explicit ExternTable(FRootObjectType* owner) : owner_(owner) {}
  ExternTable(const ExternTable&) = delete;
  ExternTable& operator=(const ExternTable&) = delete;
  ~ExternTable();

  // Makes an entry (the root type is referenced): `slot` -1 takes the first free slot, else that
  // 1-based slot. Returns the 0-based slot.
  DWORD AddEntry(const std::string& name, IFType* rootType, const GUID& guid, LONG slot);
  [[nodiscard]] HRESULT RemoveEntry(const char* name);
  HRESULT ReleaseAll();
  HRESULT AddDependentToAll(FRootObjectType* document);
  HRESULT RemoveDependentFromAll(FRootObjectType* document);
  HRESULT RevokeAll();
  // The library of that exact name; no name: the first slot's.
  IFType* FindByName(const char* name);
  [[nodiscard]] HRESULT IdToDesc(DWORD owner, IUnknown** out, DWORD position);
  [[nodiscard]] HRESULT DescToId(DWORD owner, IUnknown* desc, DWORD* position, DWORD flags);
  static DWORD AddExternId(ExternIdList* list, DWORD packed);
  [[nodiscard]] HRESULT SaveFor(DWORD owner, IStorage* storage);
  [[nodiscard]] HRESULT LoadFor(DWORD owner, IStorage* storage);
  // Saves every library that was not opened read-only and changed since it was attached or last
  // saved, to the name it was attached with; the first failure is returned.
  [[nodiscard]] HRESULT SaveLibraries();
  [[nodiscard]] HRESULT SetSearchOrder(DWORD word) {
    searchOrder_ = word;
    return S_OK;
  }
  DWORD SearchOrder() const { return searchOrder_; }

  std::size_t SlotCount() const { return slots_.size(); }
  ExternEntry* Slot(std::size_t index) const { return slots_[index].get(); }  // 0-based; null when empty
  FRootObjectType* LibraryAt(std::size_t index) const;
  const ExternIdList* ListOf(DWORD owner) const;

 private:
  FRootObjectType* owner_;
  std::vector<std::unique_ptr<ExternEntry>> slots_;
  DWORD freeHint_ = 0;
  std::map<DWORD, ExternIdList> lists_;
  DWORD searchOrder_ = 1;
};

}  // namespace qm::objdb::engine
