// PropertyFolder: the ordered list of a type's property descriptors, with numbers that never change
// while a property lives (deletion only empties its slot), keys drawn from a counter, a sorted name
// index kept as a cache, an advise holder for changes of the list, the tree of named folders that
// arranges the properties for display, and the rules by which properties are added, inherited and
// deleted. The layout of values inside blocks is the value storage's (ValueSlots below).
#pragma once

#include "objdb/engine/internal/types/faces.h"
#include "objdb/engine/internal/types/folders.h"
#include "objdb/engine/internal/types/names.h"
#include "objdb/engine_faces.h"
#include "objdb/interfaces.h"

#include <memory>
#include <unordered_set>
#include <vector>

namespace qm::objdb::engine {

class FAdviseHolder;
class FPropertyDesc;
class FTypeBase;
class PropertyRootFolder;

// Automation ids of a type's members: property numbers as they are, folder members 1000 above their
// folder id. Numbers and folder ids that would leave those ranges move above 0xFFFF, where no other
// member id lies.
// Numbers above this cannot be reached by number.
inline constexpr DWORD kPropertyNumberLimit = 4095;
inline constexpr DISPID kFolderIdBase = 1000;
inline constexpr DISPID kFolderIdEnd = 2000;
inline constexpr DISPID kWidePropertyIdBase = 0x10000;
inline constexpr DISPID kWideFolderIdBase = 0x20000000;
// The key of a folder's first property; each property added takes the next one.
inline constexpr DWORD kFirstPropertyKey = 8190;

// The value storage's side of adding and removing a property: room for its value in the blocks of
// its kind (the static block, every parameter block, every instance block) and the initial value;
// defined in value_storage.cpp.
struct ValueSlots {
  [[nodiscard]] static HRESULT Open(FTypeBase* owner, FPropertyDesc* property, OvStack* stack, OvValue value,
                                    BOOL copy);
  static void Close(FTypeBase* owner, FPropertyDesc* property);
  // A new value in every block whose slot of the property holds none: for a type that could make no
  // values when the slot was opened (an array before its element type is set).
  [[nodiscard]] static HRESULT FillEmpty(FTypeBase* owner, FPropertyDesc* property);
};

// What a property would be added with: its type's flags (for a property named as the type, that
// property's flags), the type of its values, and the descriptor itself when it exists already.
struct PropertyTypeView {
  DWORD flags;
  IFType* valueType;
  IFPropertyDesc* live;
};

// Why adding a property would be refused: S_OK and no message when it would be taken.
struct AddRefusal {
  HRESULT code;
  const char* message;
  bool badName = false;
};

class PropertyFolder final : public IFPropertyFolder {
 public:
  explicit PropertyFolder(FTypeBase* owner);
  PropertyFolder(const PropertyFolder&) = delete;
  PropertyFolder& operator=(const PropertyFolder&) = delete;
  // Makes the "Root" folder and the advise holder.
  [[nodiscard]] HRESULT CreateFolderTree();

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return ++refCount_; }
  ULONG Release() override;
  const char* GetName() override { return name_; }
  HRESULT Close() override;
  // Frees the values the static block's slots own (a link's own copy too), while the properties' types
  // are still there; their words become 0. A palette does it for every type before it closes any.
  void FreeStaticValues();
  IFType* GetOwner() override;
  DWORD GetKind() override { return 2; }
  IFPropertyDesc* FindParentProperty() override;
  HRESULT AddProperty(IFPropertyDesc** out, const char* name, IFPropertyDesc* type, DWORD flags,
                      OvValue value) override;
  HRESULT DeleteProperty(INT index) override;
  IFPropertyDesc* GetAt(INT index) override;
  INT IndexOf(IFPropertyDesc* property) override;
  INT FindByName(const char* name) override;
  INT GetCount() override { return static_cast<INT>(slots_.size()); }
  HRESULT EnumProperties(IFEnumItems** out) override;
  HRESULT NumberOf(IFPropertyDesc* property, DWORD* number) override;
  HRESULT SetName(const char* name) override;
  HRESULT GetByNumber(IFPropertyDesc** out, DWORD number) override;
  HRESULT ResolveName(const char* name, OvStack* stack, const char* rest, const char** end) override;
  HRESULT GetIdOfName(const char* name, DISPID* id) override;
  HRESULT InvokeId(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override;

  // Engine-internal.
  FTypeBase* OwnerType() const { return owner_; }
  FAdviseHolder* AdviseHolder() const { return adviseHolder_.get(); }
  FFolderBase* RootFolder() const;
  // True (and "Name %s already in use\n" reported) when a property carries the name.
  bool IsNameUsed(const char* name);
  // The refusals of AddProperty that depend on its arguments and the owner, in their order,
  // without reporting them (the name's use excepted); `flags` becomes what the descriptor is made
  // with. A text reader plans its additions with this before it changes anything.
  AddRefusal CheckAdd(const char* name, const PropertyTypeView& type, DWORD* flags);
  [[nodiscard]] HRESULT AddInheritedProperty(OvStack* stack, IFPropertyDesc* base, OvValue value);
  [[nodiscard]] HRESULT InsertProperty(OvStack* stack, FPropertyDesc* property, OvValue value, BOOL copy);
  // `dropOwnType`: a TypeProperty also deletes the palette's type it names.
  [[nodiscard]] HRESULT RemoveProperty(FPropertyDesc* property, INT index, bool dropOwnType = true);
  // A hidden descriptor keeps its slot but is not found by name (a text merge that replaces it
  // until the merge is taken whole).
  void Hide(FPropertyDesc* property, bool on);
  bool IsHidden(FPropertyDesc* property) const;
  DWORD NextKey() const { return nextKey_; }
  // Cuts the slots back to `count` when only empty ones lie beyond it, and sets the next key (a
  // merge taken back).
  void TrimSlots(std::size_t count, DWORD nextKey);
  [[nodiscard]] HRESULT CopyInheritedProperties(PropertyFolder* baseFolder);
  HRESULT DetachInheritedProperties();
  [[nodiscard]] HRESULT RemoveInheritedProperty(IFPropertyDesc* base);
  void DropSortedIndex() { sortedIndex_.reset(); }
  bool HasSortedIndex() const { return sortedIndex_ != nullptr; }
  // The same lookup without the index, slot by slot.
  INT FindByNameLinear(const char* name);
  // The slots in number order (null for an emptied one) and the static value block.
  std::size_t SlotCount() const { return slots_.size(); }
  FPropertyDesc* Slot(std::size_t index) const { return index < slots_.size() ? slots_[index] : nullptr; }
  BYTE* StaticBlock() const { return staticBlock_; }
  void SetStaticBlock(BYTE* block) { staticBlock_ = block; }
  // The folder's member id of a name: a property number, or a folder member (see the id bases).
  static DISPID PropertyMemberId(DWORD number);
  static DISPID FolderMemberId(DISPID folderId);

 private:
  ~PropertyFolder();
  void NotifyList(DWORD code, DWORD param, FPropertyDesc* property);
  void BuildSortedIndex();

  std::unique_ptr<AdviseFaceOf<PropertyFolder>> adviseFace_;
  std::unique_ptr<NameIndex> sortedIndex_;
  FTypeBase* owner_;
  ULONG refCount_ = 0;
  std::vector<FPropertyDesc*> slots_;  // one reference each; null for an empty slot
  std::unordered_set<FPropertyDesc*> hidden_;
  DWORD nextKey_ = kFirstPropertyKey;
  char name_[32] = "Properties";
  PropertyRootFolder* root_ = nullptr;  // one reference
  BYTE* staticBlock_ = nullptr;         // from the task allocator
  std::unique_ptr<FAdviseHolder> adviseHolder_;

  friend class FPropertyDesc;
  friend struct PropertyPersistence;
};

// The folders that arrange a type's properties: members are property numbers.
class PropertySubfolder : public FFolderBase {
 public:
  PropertySubfolder(const char* name, DWORD flags, FFolderBase* parent, PropertyFolder* properties)
      : FFolderBase(name, flags, parent), properties_(properties) {}
  HRESULT FindItem(const char* name, DWORD ignored, IUnknown** out) override;
  HRESULT ItemToId(IUnknown* member, DWORD* id) override;
  HRESULT IdToItem(IUnknown** out, DWORD id) override;
  FFolderBase* CreateFolder(const char* name, DWORD flags, FFolderBase* parent) override;
  // "count" is 1, subfolders 10 and up, then the members in list order.
  [[nodiscard]] HRESULT GetIdOfName(const char* name, DISPID* id);
  // A call through the folder: "count" (1), a subfolder (10 on), a member (after the subfolders),
  // a member by position or name (DISPID_VALUE), or the members' values (DISPID_NEWENUM).
  [[nodiscard]] HRESULT Invoke(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);
  // A path through folders: a subfolder's name goes on to that subfolder, any other name is a
  // member of this folder, pushed with its value; `end` is left after what was read.
  [[nodiscard]] HRESULT ResolvePath(OvStack* stack, const char* path, const char** end);
  // The member of that name, pushed with its value; a non-empty rest goes on through the member's
  // type. A path that ends at a method runs it; one that ends at a plain property fetches nothing
  // more than the pushed value.
  [[nodiscard]] HRESULT ResolveMember(const char* name, OvStack* stack, const char* rest, const char** end);
  void Detach() { properties_ = nullptr; }

 protected:
  PropertyFolder* properties_;  // not referenced
};

// "Root": refuses renames, flags and members, and lists every property that is not Hidden.
class PropertyRootFolder final : public PropertySubfolder {
 public:
  explicit PropertyRootFolder(PropertyFolder* properties) : PropertySubfolder("Root", 0, nullptr, properties) {}
  HRESULT QueryInterface(REFIID iid, void** out) override;
  HRESULT EnumItems(DWORD mode, IFEnumItems** out) override;

 protected:
  bool IsRootFolder() const override { return true; }
};

PropertyFolder* AsPropertyFolder(IUnknown* folder);

}  // namespace qm::objdb::engine
