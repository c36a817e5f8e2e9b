// The folder base of the engine: named folders that arrange the members of a collection (the
// properties of a type, the types of a palette) in a tree for display. A folder has a name, flags,
// subfolders and a list of member ids; the kinds of folder say how an id maps to a member. Also the
// engine's private enumerators over objects, which answer no QueryInterface.
#pragma once

#include "objdb/engine_faces.h"
#include "objdb/interfaces.h"
#include "platform/com/core/unknown.h"

#include <functional>
#include <vector>

namespace qm::objdb::engine {

// Moves an enumerator's position on by `count`; at the end and S_FALSE when fewer were left.
[[nodiscard]] inline HRESULT SkipWithin(std::size_t& position, ULONG count, std::size_t size) {
  if (position + count > size) {
    position = size;
    return S_FALSE;
  }
  position += count;
  return S_OK;
}

// An enumerator over objects: either a snapshot taken when it is made, or a live view whose
// count and items are read at each step.
class ObjectEnum final : public IFEnumItems {
 public:
  using Count = std::function<std::size_t()>;
  using Item = std::function<IUnknown*(std::size_t)>;  // borrowed, or null for a missing member

  static ObjectEnum* Snapshot(std::vector<com::ComPtr<IUnknown>> items);
  // `keepAlive` is held while the enumerator lives.
  static ObjectEnum* Live(IUnknown* keepAlive, Count count, Item item);

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;
  HRESULT Next(ULONG count, IUnknown** out, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IFEnumItems** out) override;

 private:
  ObjectEnum() = default;
  ~ObjectEnum() = default;
  std::size_t Size() const;
  IUnknown* At(std::size_t i) const;

  ULONG refs_ = 0;
  std::size_t position_ = 0;
  std::vector<com::ComPtr<IUnknown>> snapshot_;
  bool live_ = false;
  com::ComPtr<IUnknown> keepAlive_;
  Count count_;
  Item item_;
};

class FFolderBase : public IFFolder {
 public:
  FFolderBase(const char* name, DWORD flags, FFolderBase* parent);
  FFolderBase(const FFolderBase&) = delete;
  FFolderBase& operator=(const FFolderBase&) = delete;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return ++refCount_; }
  ULONG Release() override;
  IFFolder* GetParent() override { return parent_; }
  const char* GetName() override { return name_; }
  HRESULT SetName(const char* name) override;
  HRESULT AddFolder(const char* name, DWORD flags, IFFolder** out) override;
  HRESULT FindFolder(const char* name, DWORD ignored, IFFolder** out) override;
  HRESULT RemoveFolder(IFFolder* folder) override;
  HRESULT SetFlags(DWORD flags) override;
  DWORD GetFlags() override { return flags_; }
  HRESULT EnumFolders(DWORD ignored, IFEnumItems** out) override;
  HRESULT AddItem(IUnknown* member) override;
  HRESULT RemoveItem(IUnknown* member) override;
  // 14 onwards
  virtual HRESULT FindItem(const char* name, DWORD ignored, IUnknown** out) = 0;
  // Mode bit 1: the ids of this folder and of all below, each once; otherwise this folder's.
  virtual HRESULT EnumItems(DWORD mode, IFEnumItems** out);
  virtual HRESULT GetCurrentItem(IUnknown** out);
  virtual HRESULT SetCurrentItem(IUnknown* member);
  // Removes the id from this folder and every folder below.
  virtual void ForgetId(DWORD id);
  virtual HRESULT ItemToId(IUnknown* member, DWORD* id) = 0;
  virtual HRESULT IdToItem(IUnknown** out, DWORD id) = 0;  // referenced
  virtual FFolderBase* CreateFolder(const char* name, DWORD flags, FFolderBase* parent) = 0;

  const std::vector<DWORD>& MemberIds() const { return memberIds_; }
  const std::vector<FFolderBase*>& Subfolders() const { return subfolders_; }
  // The subfolder of that name (compared without regard to case), or null; no reference.
  FFolderBase* Subfolder(const char* name) const;

 protected:
  virtual ~FFolderBase();
  // Root folders refuse renames, flags and members.
  virtual bool IsRootFolder() const { return false; }

  FFolderBase* parent_;
  std::vector<FFolderBase*> subfolders_;  // one reference each
  std::vector<DWORD> memberIds_;
  ULONG refCount_ = 0;
  char name_[32] = {};
  DWORD flags_ = 0;
  LONG cursor_ = 0;

  friend struct FolderPersistence;
};

}  // namespace qm::objdb::engine
