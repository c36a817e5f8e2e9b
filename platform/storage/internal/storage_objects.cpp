// IStorage, IStream and IEnumSTATSTG over the element tree of one docfile. Every element may be
// open once at a time (clones of a stream share that one open); a destroyed, replaced or reverted
// element answers STG_E_REVERTED to the objects still holding it.
#include "platform/storage/internal/docfile.h"
#include "platform/storage/internal/seek.h"

#include "platform/base/utf8.h"
#include "platform/com/core/task_mem.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>
#include <unistd.h>
#include <vector>

namespace qm::storage {

namespace {

// Presents a docfile's element tree as COM objects that hold shared pointers to its nodes. A
// storage finds or creates a child node and wraps it in a stream or storage object; writes then go
// straight into the node and set the docfile's dirty flag. Snapshots of the tree serve
// transactions, copying and reverting, and share stream bytes until a write separates them. An
// inner storage commits into the tree in memory, while the root passes Commit and Revert to the
// Docfile, which writes the tree to its path. MakeRootStorage sees to the first snapshot before
// handing out a transacted root, because revert needs one.
constexpr std::uint64_t kMaxStreamSize = 0xFFFFFFFFull;  // version-3 files keep 32-bit sizes
// The two low bits hold one value, not separate flags: STGM_READ is 0, STGM_WRITE 1 and
// STGM_READWRITE 2. Hence the helpers mask and compare; READWRITE passes both, since 2 is neither
// 0 nor 1.
constexpr DWORD kAccessMask = 3;

bool WantsWrite(DWORD mode) {
  return (mode & kAccessMask) != STGM_READ;
}
bool WantsRead(DWORD mode) {
  return (mode & kAccessMask) != STGM_WRITE;
}

// Both parts are scaled to 100 ns ticks: 1 s and 250 ns past the Unix epoch add 10000002 ticks,
// and the last 50 ns are dropped.
FILETIME Now() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  // 100 ns ticks from 1601-01-01 to the Unix epoch.
  std::uint64_t ticks = 116444736000000000ull + static_cast<std::uint64_t>(ts.tv_sec) * 10000000ull +
                        static_cast<std::uint64_t>(ts.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Guards names that are about to enter the tree, by creation, rename or move. Lookups do their
// own, looser check in findElement. Length is counted in UTF-16 units.
HRESULT CheckName(const OLECHAR* name) {
  if (!name) return STG_E_INVALIDPOINTER;
  std::u16string_view view(name);
  if (view.empty() || view.size() > kMaxNameLength) return STG_E_INVALIDNAME;
  for (char16_t c : view)
    if (c == u'/' || c == u'\\' || c == u':' || c == u'!') return STG_E_INVALIDNAME;
  return S_OK;
}

// Allocated with the COM task allocator because the caller of Stat or Next frees the name with
// CoTaskMemFree. Null means out of memory, which the callers turn into an error.
LPOLESTR CopyName(std::u16string_view name) {
  auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(OLECHAR)));
  if (!out) return nullptr;
  std::memcpy(out, name.data(), name.size() * sizeof(OLECHAR));
  out[name.size()] = 0;
  return out;
}

// Descends the whole subtree, since an object may hold a node far below the one removed. Such a
// node stays alive through its shared pointer, and the object's check() then sees the flag.
void MarkGone(Node& node) {
  node.gone = true;
  for (auto& [key, child] : node.children) MarkGone(*child);
}

// A storage's own flag says nothing about what lies in it: a stream can stay open after the
// storage object it came from was released, so the children are searched too.
bool AnyOpen(const Node& node) {
  if (node.open) return true;
  for (const auto& [key, child] : node.children)
    if (AnyOpen(*child)) return true;
  return false;
}

// Puts a storage back to a snapshot; objects on the elements it had answer STG_E_REVERTED.
void RestoreTree(Node& node, const Node& snapshot) {
  // Works on a second copy, so the snapshot stays intact and can be restored again later.
  auto fresh = SnapshotTree(snapshot);
  // Must come before the map is replaced; afterwards the old children can no longer be reached
  // from here. The node itself is not marked, so the storage object on it goes on working. Its
  // name and open flag are left as they are.
  for (auto& [key, child] : node.children) MarkGone(*child);
  node.children = std::move(fresh->children);
  node.clsid = fresh->clsid;
  node.stateBits = fresh->stateBits;
  node.ctime = fresh->ctime;
  node.mtime = fresh->mtime;
}

// A stream's content ready for change: copied first when a snapshot still shares it.
StreamContent& WritableContent(Node& node) {
  if (!node.content) node.content = std::make_shared<StreamContent>();
  // The node gets the private copy and the snapshot keeps the old bytes. Clones of a stream see
  // the change as well, because they reach the content through the node.
  if (node.content.use_count() > 1) node.content = std::make_shared<StreamContent>(*node.content);
  return *node.content;
}

void FillStat(const Node& node, std::u16string_view name, DWORD mode, STATSTG* st, DWORD flags) {
  // Fields not set below, such as the access time, are reported as zero.
  std::memset(st, 0, sizeof *st);
  // A failed copy leaves null here, so a caller that asked for the name has to test it.
  st->pwcsName = (flags & STATFLAG_NONAME) ? nullptr : CopyName(name);
  st->type = node.isStorage ? STGTY_STORAGE : STGTY_STREAM;
  st->cbSize.QuadPart = node.isStorage || !node.content ? 0 : node.content->size();
  st->mtime = node.mtime;
  st->ctime = node.ctime;
  st->grfMode = mode;
  st->clsid = node.clsid;
  st->grfStateBits = node.stateBits;
}

// Held by a stream object and its clones; the element counts as open while one lives.
struct OpenElement {
  // Keeps the docfile alive while a stream outlives the storage objects it came from.
  std::shared_ptr<Docfile> doc;
  std::shared_ptr<Node> node;
  OpenElement(std::shared_ptr<Docfile> d, std::shared_ptr<Node> n) : doc(std::move(d)), node(std::move(n)) {
    node->open = true;
  }
  // Clears the flag on this very node. If the element was replaced meanwhile, the new node of that
  // name has its own flag and is not affected.
  ~OpenElement() { node->open = false; }
  OpenElement(const OpenElement&) = delete;
  OpenElement& operator=(const OpenElement&) = delete;
};

// Holds only a seek pointer and a mode of its own; the bytes belong to the node. Each operation on
// the content calls check() first, so a removed element is neither read nor changed.
class CStream final : public com::ComObject<CStream, IStream> {
 public:
  CStream(std::shared_ptr<OpenElement> element, DWORD mode, std::uint64_t position = 0)
      : element_(std::move(element)), mode_(mode), position_(position) {}

  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    if (HRESULT hr = check(); FAILED(hr)) return hr;
    if (!WantsRead(mode_)) return STG_E_ACCESSDENIED;
    // Reading at or past the end is no error: the call returns S_OK and the count tells how much
    // arrived. A node without content counts as empty.
    std::size_t n = node().content ? node().content->read(position_, pv, cb) : 0;
    position_ += n;
    if (pcbRead) *pcbRead = static_cast<ULONG>(n);
    return S_OK;
  }

  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    if (HRESULT hr = check(); FAILED(hr)) return hr;
    if (!WantsWrite(mode_)) return STG_E_ACCESSDENIED;
    // An empty write changes nothing, not even the size when the seek pointer lies past the end.
    if (cb == 0) return S_OK;
    // The sum is 64 bits wide, so it does not wrap. At position 0xFFFFFFF0, 15 bytes end exactly
    // at the limit and pass, while 16 bytes give 0x100000000 and are refused before anything
    // changes.
    if (position_ + cb > kMaxStreamSize) return STG_E_MEDIUMFULL;
    try {
      WritableContent(node()).write(position_, pv, cb);
    } catch (const std::bad_alloc&) {
      return STG_E_INSUFFICIENTMEMORY;
    }
    // Moved only after the write has succeeded, so running out of memory leaves the seek pointer
    // in place.
    position_ += cb;
    element_->doc->dirty = true;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    if (HRESULT hr = check(); FAILED(hr)) return hr;
    // position_ goes in by value and comes back through the last argument, which SeekPosition sets
    // only on success. A refused seek therefore leaves it unchanged.
    if (HRESULT hr = SeekPosition(position_, size(), move, origin, position_); FAILED(hr)) return hr;
    if (newPosition) newPosition->QuadPart = position_;
    return S_OK;
  }

  // The seek pointer does not follow the size; after shrinking it may lie past the end.
  HRESULT SetSize(ULARGE_INTEGER newSize) override {
    if (HRESULT hr = check(); FAILED(hr)) return hr;
    if (!WantsWrite(mode_)) return STG_E_ACCESSDENIED;
    if (newSize.QuadPart > kMaxStreamSize) return STG_E_MEDIUMFULL;
    try {
      WritableContent(node()).resize(newSize.QuadPart);
    } catch (const std::bad_alloc&) {
      return STG_E_INSUFFICIENTMEMORY;
    }
    element_->doc->dirty = true;
    return S_OK;
  }

  HRESULT CopyTo(IStream* dest, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override {
    if (pcbRead) pcbRead->QuadPart = 0;
    if (pcbWritten) pcbWritten->QuadPart = 0;
    if (!dest) return STG_E_INVALIDPOINTER;
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::uint64_t left = cb.QuadPart, readTotal = 0, writtenTotal = 0;
    HRESULT hr = S_OK;
    // Moves at most 64 KiB per round: 150000 bytes from a longer stream go as 65536, 65536 and
    // 18928. Going through Read applies its access check and advances this stream's seek pointer.
    while (left > 0) {
      ULONG got = 0;
      hr = Read(buffer.data(), static_cast<ULONG>(std::min<std::uint64_t>(left, buffer.size())), &got);
      // Nothing read means the source has ended, which is a success with smaller totals than asked
      // for.
      if (FAILED(hr) || got == 0) break;
      readTotal += got;
      ULONG put = 0;
      hr = dest->Write(buffer.data(), got, &put);
      writtenTotal += put;
      if (FAILED(hr)) break;
      left -= got;
    }
    // Reported after a failure too. The read total can then exceed the written one, because a
    // piece is counted as read before it is written.
    if (pcbRead) pcbRead->QuadPart = readTotal;
    if (pcbWritten) pcbWritten->QuadPart = writtenTotal;
    return hr;
  }

  // Writes are already in the node, so there is nothing to commit or take back here; both calls
  // only report whether the element is gone. Saving is up to the storage.
  HRESULT Commit(DWORD) override { return check(); }
  HRESULT Revert() override { return check(); }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  HRESULT Stat(STATSTG* st, DWORD flags) override {
    if (!st) return STG_E_INVALIDPOINTER;
    if (HRESULT hr = check(); FAILED(hr)) return hr;
    FillStat(node(), node().name, mode_, st, flags);
    if (!(flags & STATFLAG_NONAME) && !st->pwcsName) return STG_E_INSUFFICIENTMEMORY;
    return S_OK;
  }

  HRESULT Clone(IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (HRESULT hr = check(); FAILED(hr)) return hr;
    // Passes on the same OpenElement, so the element stays open until the last clone goes. The
    // position is copied and moves independently from then on.
    auto clone = com::MakeComObject<CStream>(element_, mode_, position_);
    if (!clone) return STG_E_INSUFFICIENTMEMORY;
    *out = clone.Detach();
    return S_OK;
  }

 private:
  Node& node() { return *element_->node; }
  std::uint64_t size() { return node().content ? node().content->size() : 0; }
  HRESULT check() { return node().gone ? STG_E_REVERTED : S_OK; }

  std::shared_ptr<OpenElement> element_;
  DWORD mode_;
  std::uint64_t position_;
};

// Walks a fixed list made by EnumElements. Clones share the list, which is const, and differ only
// in their position.
class CEnumStatstg final : public com::ComObject<CEnumStatstg, IEnumSTATSTG> {
 public:
  struct Item {
    // Kept apart from stat, whose pwcsName stays null in the list, so that Next can give the
    // caller a fresh copy to free.
    std::u16string name;
    STATSTG stat;
  };
  CEnumStatstg(std::shared_ptr<const std::vector<Item>> items, std::size_t next = 0)
      : items_(std::move(items)), next_(next) {}

  HRESULT Next(ULONG celt, STATSTG* rgelt, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (!rgelt) return STG_E_INVALIDPOINTER;
    // Without a count the caller could not tell how many of several entries were filled; for a
    // single one the return code is enough.
    if (celt > 1 && !fetched) return STG_E_INVALIDPARAMETER;
    ULONG n = 0;
    for (; n < celt && next_ < items_->size(); ++n, ++next_) {
      const Item& item = (*items_)[next_];
      rgelt[n] = item.stat;
      rgelt[n].pwcsName = CopyName(item.name);
      if (!rgelt[n].pwcsName) {
        for (ULONG i = 0; i < n; ++i) CoTaskMemFree(rgelt[i].pwcsName);
        return STG_E_INSUFFICIENTMEMORY;
      }
    }
    if (fetched) *fetched = n;
    // Asking for 5 with 3 left fills 3 and returns S_FALSE.
    return n == celt ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG celt) override {
    // next_ never passes the size, so the subtraction cannot wrap.
    std::size_t left = items_->size() - next_;
    next_ += std::min<std::size_t>(celt, left);
    return celt <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumSTATSTG** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    auto clone = com::MakeComObject<CEnumStatstg>(items_, next_);
    if (!clone) return STG_E_INSUFFICIENTMEMORY;
    *out = clone.Detach();
    return S_OK;
  }

 private:
  std::shared_ptr<const std::vector<Item>> items_;
  std::size_t next_;
};

HRESULT WriteAllTo(IStream* dest, const StreamContent& content) {
  HRESULT hr = S_OK;
  content.forEachRun([&](const std::uint8_t* p, std::size_t n) {
    // hr is shared by the runs: after a failure the remaining runs are still visited but write
    // nothing.
    while (SUCCEEDED(hr) && n > 0) {
      // A run's length is a size_t while Write takes a ULONG, so long runs are cut into pieces of
      // at most 1 GiB.
      ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(n, 1u << 30));
      ULONG written = 0;
      hr = dest->Write(p, chunk, &written);
      // A short write that reports success would otherwise leave the copy cut off unnoticed.
      if (SUCCEEDED(hr) && written != chunk) hr = STG_E_MEDIUMFULL;
      p += chunk;
      n -= chunk;
    }
  });
  return hr;
}

constexpr DWORD kChildWrite = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

HRESULT CopyTree(const Node& from, IStorage* dest, bool withStorages, SNB exclude);

HRESULT CopyElement(const Node& child, IStorage* dest, const OLECHAR* name) {
  if (child.isStorage) {
    com::ComPtr<IStorage> sub;
    // Opening comes first so that an existing storage is merged into: elements it has and the
    // source lacks survive. If that fails, STGM_CREATE makes a new one, also in place of a stream
    // of that name. Streams below are replaced, not merged.
    HRESULT hr = dest->OpenStorage(name, nullptr, kChildWrite, nullptr, 0, &sub);
    if (FAILED(hr)) hr = dest->CreateStorage(name, kChildWrite | STGM_CREATE, 0, 0, &sub);
    if (FAILED(hr)) return hr;
    // The exclusions of CopyTo apply to the top level only; everything inside a copied storage
    // goes along.
    return CopyTree(child, sub.Get(), true, nullptr);
  }
  com::ComPtr<IStream> stream;
  HRESULT hr = dest->CreateStream(name, kChildWrite | STGM_CREATE, 0, 0, &stream);
  if (FAILED(hr)) return hr;
  return child.content ? WriteAllTo(stream.Get(), *child.content) : S_OK;
}

bool Excluded(SNB exclude, const std::u16string& name) {
  if (!exclude) return false;
  // Compares by the key the tree uses for lookup, so a name is excluded exactly when it would find
  // that element. The list ends with a null pointer.
  NameKey key = MakeNameKey(name);
  for (LPOLESTR* p = exclude; *p; ++p)
    if (MakeNameKey(*p) == key) return true;
  return false;
}

HRESULT CopyTree(const Node& from, IStorage* dest, bool withStorages, SNB exclude) {
  // A null class or zero state bits are not written, so the destination keeps what it had.
  if (!(from.clsid == GUID_NULL)) {
    if (HRESULT hr = dest->SetClass(from.clsid); FAILED(hr)) return hr;
  }
  if (from.stateBits) {
    if (HRESULT hr = dest->SetStateBits(from.stateBits, 0xFFFFFFFF); FAILED(hr)) return hr;
  }
  for (const auto& [key, child] : from.children) {
    if ((child->isStorage && !withStorages) || Excluded(exclude, child->name)) continue;
    if (HRESULT hr = CopyElement(*child, dest, child->name.c_str()); FAILED(hr)) return hr;
  }
  return S_OK;
}

// Serves both the root and inner storages. An inner one marks its node open and, when transacted,
// keeps its own snapshot; for the root, the Docfile holds the snapshot and does the saving.
class CStorage final : public com::ComObject<CStorage, IStorage> {
 public:
  CStorage(std::shared_ptr<Docfile> doc, std::shared_ptr<Node> node, DWORD mode, bool isRoot)
      : doc_(std::move(doc)), node_(std::move(node)), mode_(mode), isRoot_(isRoot) {
    if (isRoot_) return;
    node_->open = true;
    // A transacted storage inside the file keeps what it started from; changes it does not
    // commit are dropped again when it goes.
    if (mode_ & STGM_TRANSACTED) committed_ = SnapshotTree(*node_);
  }
  ~CStorage() override {
    if (isRoot_) return;
    // The snapshot is that of opening or of the last Commit. A node that is gone has left the
    // tree, so there is nothing to restore.
    if (committed_ && !node_->gone) RestoreTree(*node_, *committed_);
    node_->open = false;
  }

  HRESULT CreateStream(const OLECHAR* name, DWORD mode, DWORD, DWORD, IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    std::shared_ptr<Node> node;
    HRESULT hr = createElement(name, mode, false, node);
    if (FAILED(hr)) return hr;
    return openStream(node, mode, out);
  }

  HRESULT OpenStream(const OLECHAR* name, void*, DWORD mode, DWORD, IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    std::shared_ptr<Node> node;
    HRESULT hr = findElement(name, mode, false, node);
    if (FAILED(hr)) return hr;
    return openStream(node, mode, out);
  }

  HRESULT CreateStorage(const OLECHAR* name, DWORD mode, DWORD, DWORD, IStorage** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    std::shared_ptr<Node> node;
    HRESULT hr = createElement(name, mode, true, node);
    if (FAILED(hr)) return hr;
    return openStorage(node, mode, out);
  }

  HRESULT OpenStorage(const OLECHAR* name, IStorage*, DWORD mode, SNB, DWORD, IStorage** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    std::shared_ptr<Node> node;
    HRESULT hr = findElement(name, mode, true, node);
    if (FAILED(hr)) return hr;
    return openStorage(node, mode, out);
  }

  HRESULT CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB exclude, IStorage* dest) override {
    if (!dest) return STG_E_INVALIDPOINTER;
    if (HRESULT hr = check(); FAILED(hr)) return hr;
    bool withStorages = true;
    // Naming IID_IStorage leaves out the substorages; streams, class and state bits are still
    // copied.
    for (DWORD i = 0; rgiidExclude && i < ciidExclude; ++i)
      if (rgiidExclude[i] == IID_IStorage) withStorages = false;
    // From a snapshot, so copying a storage into one of its own descendants ends.
    auto snapshot = SnapshotTree(*node_);
    return CopyTree(*snapshot, dest, withStorages, exclude);
  }

  HRESULT MoveElementTo(const OLECHAR* name, IStorage* dest, const OLECHAR* newName, DWORD flags) override {
    if (!dest) return STG_E_INVALIDPOINTER;
    if (flags != STGMOVE_MOVE && flags != STGMOVE_COPY) return STG_E_INVALIDFLAG;
    if (HRESULT hr = CheckName(newName); FAILED(hr)) return hr;
    std::shared_ptr<Node> node;
    HRESULT hr = findElement(name, STGM_READ, false, node, true);
    if (FAILED(hr)) return hr;
    if (node->open) return STG_E_ACCESSDENIED;
    if (flags == STGMOVE_MOVE && !doc_->writable()) return STG_E_ACCESSDENIED;
    auto snapshot = SnapshotTree(*node);
    // The source is removed only after the copy has succeeded, so a failed copy does not lose the
    // element.
    if (FAILED(hr = CopyElement(*snapshot, dest, newName))) return hr;
    return flags == STGMOVE_MOVE ? DestroyElement(name) : S_OK;
  }

  HRESULT Commit(DWORD flags) override {
    if (HRESULT hr = check(); FAILED(hr)) return hr;
    if (isRoot_) return doc_->commit();
    // Makes the present state the one to fall back to. If A is written, committed, and then B is
    // written, release drops B and keeps A. A reaches the file only when the root is saved.
    if (committed_) committed_ = SnapshotTree(*node_);
    return S_OK;
  }

  HRESULT Revert() override {
    if (HRESULT hr = check(); FAILED(hr)) return hr;
    if (isRoot_)
      doc_->revert();
    else if (committed_)
      RestoreTree(*node_, *committed_);
    return S_OK;
  }

  HRESULT EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (HRESULT hr = check(); FAILED(hr)) return hr;
    try {
      auto items = std::make_shared<std::vector<CEnumStatstg::Item>>();
      items->reserve(node_->children.size());
      for (const auto& [key, child] : node_->children) {
        CEnumStatstg::Item item{child->name, {}};
        // The name is left out here because Item carries it. The list is a picture of this moment;
        // later changes to the storage do not show in it.
        FillStat(*child, {}, 0, &item.stat, STATFLAG_NONAME);
        items->push_back(std::move(item));
      }
      auto e = com::MakeComObject<CEnumStatstg>(std::move(items));
      if (!e) return STG_E_INSUFFICIENTMEMORY;
      *out = e.Detach();
      return S_OK;
    } catch (const std::bad_alloc&) {
      return STG_E_INSUFFICIENTMEMORY;
    }
  }

  HRESULT DestroyElement(const OLECHAR* name) override {
    std::shared_ptr<Node> node;
    // Looks for either kind, and with read access, so that an open element is found as well. It
    // may be destroyed while open: its objects keep the node alive but see it marked gone.
    HRESULT hr = findElement(name, STGM_READ, false, node, true);
    if (FAILED(hr)) return hr;
    if (!writable()) return STG_E_ACCESSDENIED;
    MarkGone(*node);
    node_->children.erase(MakeNameKey(node->name));
    touch();
    return S_OK;
  }

  HRESULT RenameElement(const OLECHAR* oldName, const OLECHAR* newName) override {
    std::shared_ptr<Node> node;
    HRESULT hr = findElement(oldName, STGM_READ, false, node, true);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = CheckName(newName))) return hr;
    if (!writable()) return STG_E_ACCESSDENIED;
    // Stricter than destroying: nothing at or below the element may be open.
    if (AnyOpen(*node)) return STG_E_ACCESSDENIED;
    NameKey newKey = MakeNameKey(newName);
    NameKey oldKey = MakeNameKey(node->name);
    // A new name with the same key as the old one finds the element itself, which is no clash.
    if (!(newKey == oldKey) && node_->children.count(newKey)) return STG_E_FILEALREADYEXISTS;
    // The map is keyed by name, so the node has to leave and enter again under the new key. The
    // local shared pointer keeps it alive in between.
    node_->children.erase(oldKey);
    node->name = newName;
    node_->children.emplace(std::move(newKey), node);
    touch();
    return S_OK;
  }

  HRESULT SetElementTimes(const OLECHAR* name, const FILETIME* ctime, const FILETIME* atime,
                          const FILETIME* mtime) override {
    if (HRESULT hr = check(); FAILED(hr)) return hr;
    if (!writable()) return STG_E_ACCESSDENIED;
    // A null name means this storage itself. That path skips findElement, which is why the checks
    // stand above. The access time is not stored.
    std::shared_ptr<Node> node = node_;
    if (name) {
      HRESULT hr = findElement(name, STGM_READ, false, node, true);
      if (FAILED(hr)) return hr;
    }
    if (ctime) node->ctime = *ctime;
    if (mtime) node->mtime = *mtime;
    doc_->dirty = true;
    return S_OK;
  }

  HRESULT SetClass(REFCLSID clsid) override {
    if (HRESULT hr = check(); FAILED(hr)) return hr;
    if (!writable()) return STG_E_ACCESSDENIED;
    node_->clsid = clsid;
    doc_->dirty = true;
    return S_OK;
  }

  HRESULT SetStateBits(DWORD bits, DWORD mask) override {
    if (HRESULT hr = check(); FAILED(hr)) return hr;
    if (!writable()) return STG_E_ACCESSDENIED;
    // Only bits in the mask change: state 0x0F with bits 0x30 and mask 0x3C gives 0x03 | 0x30 =
    // 0x33.
    node_->stateBits = (node_->stateBits & ~mask) | (bits & mask);
    doc_->dirty = true;
    return S_OK;
  }

  HRESULT Stat(STATSTG* st, DWORD flags) override {
    if (!st) return STG_E_INVALIDPOINTER;
    if (HRESULT hr = check(); FAILED(hr)) return hr;
    // The root takes its name from the docfile, not from its node.
    FillStat(*node_, isRoot_ ? std::u16string_view(doc_->displayName) : std::u16string_view(node_->name), mode_, st,
             flags);
    if (!(flags & STATFLAG_NONAME) && !st->pwcsName) return STG_E_INSUFFICIENTMEMORY;
    return S_OK;
  }

 private:
  HRESULT check() const { return node_->gone ? STG_E_REVERTED : S_OK; }
  // Both must allow it: the mode this object was opened with and the docfile.
  bool writable() const { return WantsWrite(mode_) && doc_->writable(); }
  void touch() {
    node_->mtime = Now();
    doc_->dirty = true;
  }

  // An element that exists, of the kind asked for, that may be opened in `mode`.
  HRESULT findElement(const OLECHAR* name, DWORD mode, bool storage, std::shared_ptr<Node>& out, bool anyKind = false) {
    if (HRESULT hr = check(); FAILED(hr)) return hr;
    if (!name) return STG_E_INVALIDPOINTER;
    std::u16string_view view(name);
    // A name too long to be stored cannot exist, so it is reported as not found; an empty one is
    // invalid.
    if (view.empty() || view.size() > kMaxNameLength) return view.empty() ? STG_E_INVALIDNAME : STG_E_FILENOTFOUND;
    auto it = node_->children.find(MakeNameKey(view));
    if (it == node_->children.end() || (!anyKind && it->second->isStorage != storage)) return STG_E_FILENOTFOUND;
    if (WantsWrite(mode) && !writable()) return STG_E_ACCESSDENIED;
    // With anyKind the open state is left to the caller, since destroying, renaming and moving
    // treat it differently.
    if (!anyKind && it->second->open) return STG_E_SHAREVIOLATION;
    out = it->second;
    return S_OK;
  }

  HRESULT createElement(const OLECHAR* name, DWORD mode, bool storage, std::shared_ptr<Node>& out) {
    if (HRESULT hr = check(); FAILED(hr)) return hr;
    if (HRESULT hr = CheckName(name); FAILED(hr)) return hr;
    if (!writable()) return STG_E_ACCESSDENIED;
    NameKey key = MakeNameKey(name);
    auto it = node_->children.find(key);
    if (it != node_->children.end()) {
      if (!(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
      // Replacing needs the whole old subtree closed, not just its top node.
      if (AnyOpen(*it->second)) return STG_E_SHAREVIOLATION;
      MarkGone(*it->second);
      node_->children.erase(it);
    }
    try {
      auto node = std::make_shared<Node>();
      node->name = name;
      node->isStorage = storage;
      if (storage) {
        node->ctime = node->mtime = Now();
      } else {
        node->content = std::make_shared<StreamContent>();
      }
      node_->children.emplace(std::move(key), node);
      out = std::move(node);
    } catch (const std::bad_alloc&) {
      return STG_E_INSUFFICIENTMEMORY;
    }
    touch();
    return S_OK;
  }

  HRESULT openStream(const std::shared_ptr<Node>& node, DWORD mode, IStream** out) {
    // Marks the node open before the stream exists. If creating the stream fails, the last
    // reference goes on return and clears the mark.
    auto element = std::make_shared<OpenElement>(doc_, node);
    // Drops creation flags such as STGM_CREATE, so Stat does not report them as part of the mode.
    auto stream = com::MakeComObject<CStream>(std::move(element), mode & (kAccessMask | 0x70));
    if (!stream) return STG_E_INSUFFICIENTMEMORY;
    *out = stream.Detach();
    return S_OK;
  }

  HRESULT openStorage(const std::shared_ptr<Node>& node, DWORD mode, IStorage** out) {
    // STGM_TRANSACTED has to survive the mask: the constructor takes its snapshot only when it
    // sees it.
    auto storage = com::MakeComObject<CStorage>(doc_, node, mode & (kAccessMask | 0x70 | STGM_TRANSACTED), false);
    if (!storage) return STG_E_INSUFFICIENTMEMORY;
    *out = storage.Detach();
    return S_OK;
  }

  std::shared_ptr<Docfile> doc_;
  std::shared_ptr<Node> node_;
  DWORD mode_;
  bool isRoot_;
  std::shared_ptr<Node> committed_;  // transacted storages inside the file
};

}  // namespace

// Runs when the last storage or stream object lets go of the docfile. Uncommitted changes of a
// transacted one are dropped here.
Docfile::~Docfile() {
  // Direct mode keeps changes up to the last release; a failure here has nobody left to tell.
  if (!transacted && dirty && writable() && !deleteOnRelease) (void)flush();
  if (deleteOnRelease && !path.empty()) ::unlink(path.c_str());
}

HRESULT Docfile::flush() {
  // A docfile without a path lives in memory, so saving it succeeds with nothing to do.
  if (path.empty()) return S_OK;
  return ReplaceFile(path, *root, file);
}

HRESULT Docfile::commit() {
  if (!writable()) return S_OK;
  if (HRESULT hr = flush(); FAILED(hr)) return hr;
  // Cleared only after the file was written, so after a failed commit in direct mode the
  // destructor tries once more.
  dirty = false;
  if (transacted) {
    try {
      // Later reverts return to this state instead of the one at opening.
      committed = SnapshotTree(*root);
    } catch (const std::bad_alloc&) {
      return STG_E_INSUFFICIENTMEMORY;
    }
  }
  return S_OK;
}

void Docfile::revert() {
  // Direct mode keeps no snapshot, so Revert changes nothing there.
  if (!transacted || !committed) return;
  RestoreTree(*root, *committed);
  dirty = false;
}

HRESULT MakeRootStorage(std::shared_ptr<Docfile> doc, IStorage** ppstg) {
  // Taken before the caller can change anything; a snapshot the docfile already has is kept.
  if (doc->transacted && !doc->committed) doc->committed = SnapshotTree(*doc->root);
  DWORD mode = doc->mode;
  auto root = com::MakeComObject<CStorage>(doc, doc->root, mode, true);
  if (!root) return STG_E_INSUFFICIENTMEMORY;
  *ppstg = root.Detach();
  return S_OK;
}

}  // namespace qm::storage
