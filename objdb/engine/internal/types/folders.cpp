// The folder base and the engine's object enumerators (see folders.h).
#include "objdb/engine/internal/types/folders.h"

#include "objdb/engine/internal/types/names.h"
#include "objdb/engine/view_services.h"

#include <algorithm>
#include <unordered_set>

namespace qm::objdb::engine {

// ---- ObjectEnum ---------------------------------------------------------------------------------

ObjectEnum* ObjectEnum::Snapshot(std::vector<com::ComPtr<IUnknown>> items) {
  // The count of references starts at 0, so the `AddRef` below is the reference the caller
  // receives.
  auto* e = new ObjectEnum();
  e->snapshot_ = std::move(items);
  e->AddRef();
  return e;
}

// The callbacks may refer to an object they do not hold, as the folder's lambdas do with `this`;
// `keepAlive` is what keeps them valid.
ObjectEnum* ObjectEnum::Live(IUnknown* keepAlive, Count count, Item item) {
  auto* e = new ObjectEnum();
  e->live_ = true;
  e->keepAlive_ = keepAlive;
  e->count_ = std::move(count);
  e->item_ = std::move(item);
  e->AddRef();
  return e;
}

// Refuses every interface, IUnknown included, so callers must keep the pointer they were given.
HRESULT ObjectEnum::QueryInterface(REFIID, void** out) {
  if (out) *out = nullptr;
  return E_NOINTERFACE;
}

ULONG ObjectEnum::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

std::size_t ObjectEnum::Size() const {
  return live_ ? count_() : snapshot_.size();
}

// The pointer is borrowed in both modes; `Next` adds the reference that the caller will own.
IUnknown* ObjectEnum::At(std::size_t i) const {
  return live_ ? item_(i) : snapshot_[i].Get();
}

HRESULT ObjectEnum::Next(ULONG count, IUnknown** out, ULONG* fetched) {
  if (fetched) *fetched = 0;
  if (count == 0) return E_INVALIDARG;
  if (!out) return E_POINTER;
  ULONG n = 0;
  while (n < count && position_ < Size()) {
    // The position moves before the item is checked, so after a missing member the next call goes
    // on behind it. Items already stored stay the caller's to release, and `fetched` tells how
    // many there are.
    IUnknown* item = At(position_++);
    if (!item) {
      // A member the folder lists but cannot give ends the walk.
      if (fetched) *fetched = n;
      return E_FAIL;
    }
    item->AddRef();
    out[n++] = item;
  }
  if (fetched) *fetched = n;
  return n == count ? S_OK : S_FALSE;
}

HRESULT ObjectEnum::Skip(ULONG count) {
  return SkipWithin(position_, count, Size());
}

HRESULT ObjectEnum::Reset() {
  position_ = 0;
  return S_OK;
}

HRESULT ObjectEnum::Clone(IFEnumItems** out) {
  if (!out) return E_POINTER;
  // A live copy shares the object and reads the same list; a snapshot copy gets its own vector
  // with a reference to each item.
  ObjectEnum* copy = live_ ? Live(keepAlive_.Get(), count_, item_) : Snapshot(snapshot_);
  copy->position_ = position_;
  *out = copy;
  return S_OK;
}

// ---- FFolderBase --------------------------------------------------------------------------------

FFolderBase::FFolderBase(const char* name, DWORD flags, FFolderBase* parent) : parent_(parent), flags_(flags) {
  CopyName(name_, name);
}

// A subfolder may outlive this folder through someone else's reference. Its `parent_` is a plain
// pointer, so it is cleared before the release.
FFolderBase::~FFolderBase() {
  for (FFolderBase* sub : subfolders_) {
    sub->parent_ = nullptr;
    sub->Release();
  }
}

HRESULT FFolderBase::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IFFolder)) {
    *out = static_cast<IFFolder*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG FFolderBase::Release() {
  const ULONG left = --refCount_;
  if (left == 0) delete this;
  return left;
}

FFolderBase* FFolderBase::Subfolder(const char* name) const {
  if (!name) return nullptr;
  for (FFolderBase* sub : subfolders_)
    if (NamesEqual(sub->name_, name)) return sub;
  return nullptr;
}

HRESULT FFolderBase::SetName(const char* name) {
  // A folder without a parent cannot be renamed, as its name is kept unique among the parent's
  // subfolders.
  if (IsRootFolder() || !parent_ || !name || !IsValidName(name)) return E_FAIL;
  FFolderBase* same = parent_->Subfolder(name);
  // Finding itself is allowed: names compare without regard to case, so "Misc" may become "MISC".
  if (same && same != this) return E_FAIL;
  CopyName(name_, name);
  return S_OK;
}

HRESULT FFolderBase::AddFolder(const char* name, DWORD flags, IFFolder** out) {
  if (out) *out = nullptr;
  if (!name || Subfolder(name) || !IsValidName(name)) return E_FAIL;
  // The derived class makes the folder, so that a subfolder is of the fitting kind. It arrives
  // with no references; the first one added belongs to `subfolders_`, the second, if asked for, to
  // the caller.
  FFolderBase* folder = CreateFolder(name, flags, this);
  if (!folder) return E_OUTOFMEMORY;
  folder->AddRef();
  subfolders_.push_back(folder);
  if (out) {
    folder->AddRef();
    *out = folder;
  }
  return S_OK;
}

HRESULT FFolderBase::FindFolder(const char* name, DWORD, IFFolder** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  FFolderBase* folder = Subfolder(name);
  if (!folder) return E_FAIL;
  folder->AddRef();
  *out = folder;
  return S_OK;
}

HRESULT FFolderBase::RemoveFolder(IFFolder* folder) {
  // Looks among the direct subfolders and compares identity, not names; a folder deeper in the
  // tree is not found.
  auto it = std::find_if(subfolders_.begin(), subfolders_.end(),
                         [folder](FFolderBase* sub) { return static_cast<IFFolder*>(sub) == folder; });
  if (it == subfolders_.end()) return E_FAIL;
  FFolderBase* sub = *it;
  subfolders_.erase(it);
  // Must come before the release, which may delete the subfolder; if others still hold it, it
  // lives on as a folder without a parent.
  sub->parent_ = nullptr;
  sub->Release();
  return S_OK;
}

HRESULT FFolderBase::SetFlags(DWORD flags) {
  if (IsRootFolder()) return E_FAIL;
  flags_ = flags;
  return S_OK;
}

// The enumerator is live: it holds this folder and reads `subfolders_` at each step, so it shows
// folders added after it was made.
HRESULT FFolderBase::EnumFolders(DWORD, IFEnumItems** out) {
  if (!out) return E_POINTER;
  *out = ObjectEnum::Live(
      static_cast<IFFolder*>(this), [this] { return subfolders_.size(); },
      [this](std::size_t i) -> IUnknown* { return static_cast<IFFolder*>(subfolders_[i]); });
  return S_OK;
}

HRESULT FFolderBase::AddItem(IUnknown* member) {
  if (IsRootFolder()) return E_FAIL;
  DWORD id = 0;
  // Id 0 is refused because automation uses it for "no member".
  if (FAILED(ItemToId(member, &id)) || id == 0) return E_FAIL;
  // An id appears at most once in a folder, though other folders of the tree may list it too.
  if (std::find(memberIds_.begin(), memberIds_.end(), id) != memberIds_.end()) return E_FAIL;
  memberIds_.push_back(id);
  return S_OK;
}

HRESULT FFolderBase::RemoveItem(IUnknown* member) {
  if (IsRootFolder()) return E_FAIL;
  DWORD id = 0;
  if (FAILED(ItemToId(member, &id))) return E_FAIL;
  auto it = std::find(memberIds_.begin(), memberIds_.end(), id);
  if (it == memberIds_.end()) return E_FAIL;
  memberIds_.erase(it);
  return S_OK;
}

HRESULT FFolderBase::EnumItems(DWORD mode, IFEnumItems** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Without the bit the answer is a live view of this folder's own ids; with it, a snapshot of the
  // whole subtree.
  if (!(mode & 1)) {
    *out = ObjectEnum::Live(
        static_cast<IFFolder*>(this), [this] { return memberIds_.size(); },
        [this](std::size_t i) -> IUnknown* {
          IUnknown* member = nullptr;
          if (FAILED(IdToItem(&member, memberIds_[i])) || !member) return nullptr;
          member->Release();  // the folder's collection keeps it alive
          return member;
        });
    return S_OK;
  }
  std::vector<DWORD> ids;
  std::unordered_set<DWORD> seen;
  // A `std::function` so that the lambda can call itself. A folder's own ids come before those
  // below it: with 5 and 7 here and 7 and 9 in a subfolder, the result is 5, 7, 9.
  std::function<void(FFolderBase*)> walk = [&](FFolderBase* folder) {
    for (DWORD id : folder->memberIds_)
      if (seen.insert(id).second) ids.push_back(id);
    for (FFolderBase* sub : folder->subfolders_) walk(sub);
  };
  walk(this);
  std::vector<com::ComPtr<IUnknown>> members;
  for (DWORD id : ids) {
    com::ComPtr<IUnknown> member;
    // An id that no longer resolves is left out here, whereas in the live view it ends the walk
    // with E_FAIL.
    if (SUCCEEDED(IdToItem(&member, id)) && member) members.push_back(member);
  }
  *out = ObjectEnum::Snapshot(std::move(members));
  return S_OK;
}

HRESULT FFolderBase::GetCurrentItem(IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The cursor is a position, not an id, and removals do not adjust it, so it can lie past the
  // end. It starts at 0, the first member.
  if (cursor_ < 0 || static_cast<std::size_t>(cursor_) >= memberIds_.size()) return E_FAIL;
  return IdToItem(out, memberIds_[static_cast<std::size_t>(cursor_)]);
}

HRESULT FFolderBase::SetCurrentItem(IUnknown* member) {
  if (memberIds_.empty()) return E_FAIL;
  DWORD id = 0;
  if (FAILED(ItemToId(member, &id))) return E_FAIL;
  auto it = std::find(memberIds_.begin(), memberIds_.end(), id);
  if (it == memberIds_.end()) return E_FAIL;
  cursor_ = static_cast<LONG>(it - memberIds_.begin());
  return S_OK;
}

void FFolderBase::ForgetId(DWORD id) {
  // `remove` moves the kept ids forward in their order and `erase` cuts off the rest; an absent id
  // changes nothing.
  memberIds_.erase(std::remove(memberIds_.begin(), memberIds_.end(), id), memberIds_.end());
  for (FFolderBase* sub : subfolders_) sub->ForgetId(id);
}

HRESULT EnumFolderItems(IFFolder* folder, IFEnumItems** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Null, or a folder not built on `FFolderBase`, gives null here and so E_NOINTERFACE.
  auto* base = dynamic_cast<FFolderBase*>(folder);
  return base ? base->EnumItems(0, out) : E_NOINTERFACE;
}

}  // namespace qm::objdb::engine
