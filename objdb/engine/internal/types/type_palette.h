// FTypePalette: the types one object type owns (a document's library types, an object type's
// private types). It names each type, numbers it with its slot (1 to 4095; ids of base-library
// palettes lie 4096 apart), finds types by name across the chain of base libraries and the root
// palette, adds and deletes them under the engine's rules and keeps them in folders for display.
// Its persistence and text form are the palette persistence's.
#pragma once

#include "objdb/engine/internal/types/folders.h"
#include "objdb/engine/internal/types/names.h"
#include "objdb/engine/internal/types/faces.h"
#include "objdb/engine/internal/types/type_slot_table.h"
#include "objdb/interfaces.h"
#include "platform/com/runtime/persist.h"

#include <functional>
#include <memory>
#include <vector>

namespace qm::objdb::engine {

class FAdviseHolder;
class FTypeBase;
class FTypeDescRecord;
class FTypeFolder;

inline constexpr DWORD kPaletteIdLimit = 0xFFF;
inline constexpr DWORD kPaletteIdStride = 4096;

// The enumerator of palette entries; its eighth operation gives every name as an array of strings.
struct IFEnumTypeDescs : IFEnumItems {
  virtual HRESULT GetNames(VARIANT* out) = 0;

 protected:
  ~IFEnumTypeDescs() = default;
};

// How deep types may be made inside types. The compound file keeps a type's data in a storage inside
// its owner's (the document's own types in the storage Root), and holds storages at most
// storage::kMaxStorageNesting deep: one level deeper would save a file that does not open again.
inline constexpr std::size_t kMaxTypeNesting = 511;

class FTypePalette final : public IFTypePalette {
 public:
  explicit FTypePalette(FTypeBase* owner);
  FTypePalette(const FTypePalette&) = delete;
  FTypePalette& operator=(const FTypePalette&) = delete;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return ++refCount_; }
  ULONG Release() override;
  const char* GetName() override { return "Types"; }
  HRESULT Close() override;
  IFType* GetOwner() override;
  DWORD Reserved6() override { return 1; }
  HRESULT AddType(IFType* type, const char* name, IFTypeDescRecord** out) override;
  HRESULT AddPrivateType(IFType* type, const char* name, DWORD extraFlags, IFTypeDescRecord** out) override;
  HRESULT CanDeleteType(IFTypeDescRecord* record) override;
  HRESULT DeleteType(IFTypeDescRecord* record) override;
  // Takes back a type that an edit made and then refused (nothing can depend on it yet): as
  // DeleteType, without its checks and without the warnings about files that depend on the type.
  [[nodiscard]] HRESULT DiscardNewType(IFTypeDescRecord* record);
  HRESULT FindType(const char* name, IFTypeDescRecord** out) override;
  HRESULT EnumTypeDescs(DWORD flags, IUnknown** out) override;
  HRESULT Reserved13() override { return S_OK; }
  HRESULT IdToDesc(IFTypeDescRecord** out, DWORD id) override;
  HRESULT DescToId(IFTypeDescRecord* record, DWORD* id) override;
  HRESULT GetCurrentType(IFTypeDescRecord** out) override;
  HRESULT SetCurrentType(IFTypeDescRecord* record) override;
  LONG GetRootPalette(LONG position, IFTypePalette** out) override;
  HRESULT FindTypeDesc(const char* name, IFTypeDescRecord** out) override;
  HRESULT Reserved20() override { return E_FAIL; }
  HRESULT Reserved21() override;
  HRESULT Load(IStorage* storage, IStream* stream) override;
  HRESULT Save(IStorage* storage, IStream* stream, BOOL sameAsLoad) override;
  HRESULT SaveCompleted(IStorage* storage) override;
  HRESULT HandsOffStorage() override;
  HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT GetTextHere(FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT QueryGetData(FORMATETC* format) override;
  HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
  HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
  HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override;
  HRESULT Init() override;
  HRESULT Reserved34() override { return E_FAIL; }
  HRESULT Reserved35() override { return E_FAIL; }
  HRESULT Reserved36() override { return E_FAIL; }
  HRESULT ResolveTypePath(const char* typeName, OvStack* stack, const char* text, const char** end) override;
  HRESULT AddTypeEx(IFType* type, const char* name, DWORD flags, IFTypeDescRecord** out, BOOL noProperty) override;

  // Engine-internal.
  // The first private entry of that name (referenced) and 1, else null and 0.
  int FindPrivateType(const char* name, IFTypeDescRecord** out);
  // The next palette of the base-library chain (the root document attaches it); referenced.
  void SetBasePalette(IFTypePalette* palette);
  FTypePalette* BasePalette() const;
  FAdviseHolder* AdviseHolder() const { return adviseHolder_.get(); }
  FTypeFolder* RootFolder() const { return rootFolder_; }
  FTypeBase* OwnerType() const { return owner_; }
  std::size_t SlotCount() const { return slots_.size(); }
  FTypeDescRecord* Slot(std::size_t index) const { return slots_[index]; }
  // The slot (1-based) of this palette that holds the record, 0 when none does; without a walk.
  DWORD SlotNumberOf(IFTypeDescRecord* record);
  // Whether the owner, or a root it belongs to, is System, Locked or read-only.
  bool OwnerLocked() const;
  // How deep a type added here lies: 1 in a document's own palette, one more for each type that
  // holds the palette's owner (counted no further than one past kMaxTypeNesting).
  std::size_t NestingLevel() const;
  // 2 while saving, 6 while saving into the storage it was loaded from, 0 after SaveCompleted, 8
  // after HandsOffStorage.
  WORD State() const { return state_; }
  // The name rules of adding and renaming: valid, not reserved, and used by no other entry (with
  // `storedNames`, nor as a remembered stored name). Reports "Name %s already in use\n".
  [[nodiscard]] HRESULT CheckNewName(const char* name, FTypeDescRecord* except, bool storedNames, bool* used);
  void DropNameIndex() { nameIndex_.reset(); }
  bool HasNameIndex() const { return nameIndex_ != nullptr; }
  [[nodiscard]] HRESULT FindTypeDescLinear(const char* name, IFTypeDescRecord** out);
  // Places a record read from a document into a given slot (1-based).
  [[nodiscard]] HRESULT PlaceRecord(FTypeDescRecord* record, DWORD slot);
  // Takes an entry out again without the deletion's checks and messages (a derivation that failed
  // half way).
  [[nodiscard]] HRESULT RemoveRecord(IFTypeDescRecord* record);
  // Where FindType looks after the palette's own chain: a document's attached libraries.
  using LibraryFinder = std::function<HRESULT(const char*, IFTypeDescRecord**)>;
  void SetLibraryFinder(LibraryFinder finder) { libraryFinder_ = std::move(finder); }
  // A document's own palette: the palette of its attached library in the first filled slot at or
  // after `position` (-1 for the first slot), not referenced, with the position after that slot in
  // `next`; null at the end. Set, `GetRootPalette` walks these, and ids and descriptors the own
  // palette lacks go to the document's root (extern ids) instead of a root palette.
  using LibraryPalettes = std::function<IFTypePalette*(LONG position, LONG* next)>;
  void SetLibraryPalettes(LibraryPalettes walk) { libraryPalettes_ = std::move(walk); }

 private:
  ~FTypePalette();
  DWORD TakeFreeSlot(FTypeDescRecord* record);
  void FreeSlot(DWORD slot);
  void BuildNameIndex();
  void NotifyPalette(DWORD code, IFTypeDescRecord* record);

  // The slots' names, and the stored names of the storage kinds (3 and 5), which a new type's name
  // must not take either; both made on first use and dropped whenever the slots change otherwise.
  struct NameIndexes {
    NameIndex names;
    NameIndex storedNames;
  };
  std::unique_ptr<NameIndexes> nameIndex_;
  std::vector<FTypeDescRecord*> slots_;  // slot n+1; one reference each
  TypeSlotTable slotTable_;              // where each record stands in slots_
  DWORD freeHint_ = 0;                   // index where the free-slot search starts
  FTypeBase* owner_;
  IFTypePalette* rootPalette_ = nullptr;  // cache; one reference
  IFTypePalette* basePalette_ = nullptr;  // one reference
  DWORD currentId_ = 1;
  FTypeFolder* rootFolder_ = nullptr;  // one reference
  DWORD idLimit_ = kPaletteIdLimit;
  std::unique_ptr<FAdviseHolder> adviseHolder_;
  WORD state_ = 0;
  ULONG refCount_ = 0;
  std::unique_ptr<DataFaceOf<FTypePalette>> dataFace_;
  std::unique_ptr<AdviseFaceOf<FTypePalette>> adviseFace_;
  LibraryFinder libraryFinder_;
  LibraryPalettes libraryPalettes_;

  friend struct PalettePersistence;
};

// A folder of types: members are type ids of the palette.
class FTypeFolder : public FFolderBase {
 public:
  FTypeFolder(const char* name, DWORD flags, FFolderBase* parent, FTypePalette* palette)
      : FFolderBase(name, flags, parent), palette_(palette) {}
  HRESULT QueryInterface(REFIID iid, void** out) override;
  HRESULT FindItem(const char* name, DWORD ignored, IUnknown** out) override;
  HRESULT EnumItems(DWORD mode, IFEnumItems** out) override;
  HRESULT ItemToId(IUnknown* member, DWORD* id) override;
  HRESULT IdToItem(IUnknown** out, DWORD id) override;
  FFolderBase* CreateFolder(const char* name, DWORD flags, FFolderBase* parent) override;
  void Detach() { palette_ = nullptr; }

 protected:
  FTypePalette* palette_;  // not referenced
};

// Constructs a palette for the owner and initialises it; E_FAIL for a non-zero reserved word.
[[nodiscard]] HRESULT CreateTypePalette(FTypeBase* owner, IFTypePalette** out, DWORD reserved);
FTypePalette* AsTypePalette(IUnknown* palette);

}  // namespace qm::objdb::engine
