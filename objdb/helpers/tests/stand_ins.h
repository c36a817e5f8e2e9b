// Counting stand-ins of the engine's types, type records and property descriptors for the helper
// library's tests, a task allocator that can be made to fail, and an IStream over memory.
#pragma once

#include "objdb/flags.h"
#include "objdb/helpers/tests/interface_stubs.h"
#include "platform/com/runtime/storage.h"
#include "platform/com/core/task_mem.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <strings.h>
#include <string>
#include <vector>

namespace qm::objdb::testing {

// Reference counting without ownership: the test owns each object and checks that the count is back
// at 1 (its own reference) when it is done.
template <class Base>
struct Counted : Base {
  virtual ~Counted() = default;
  ULONG refs = 1;
  HRESULT QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown)) return E_NOINTERFACE;
    *out = this;
    ++refs;
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  // Never deletes, so the object can still be inspected after too many releases. A release from 0
  // wraps to a huge unsigned number, which a check against 1 notices as well.
  ULONG Release() override { return --refs; }
};

struct FakeRecord;

// The test sets fields such as docId, flags and defaultValue to script the answers, and reads the
// vectors and liveParams afterwards to see what the helpers asked for.
struct FakeType : Counted<TypeStub<>> {
  DWORD docId = 0;
  DWORD flags = 0;
  OvValue defaultValue = 0;
  IFType* root = nullptr;
  IFTypeDescRecord* record = nullptr;
  IUnknown* palette = nullptr;        // what GetCollection kind 1 gives
  IFRoot* rootFace = nullptr;         // what QueryInterface gives for IFRoot
  std::vector<std::string> resolved;  // texts handed to ResolvePath
  // Parameter values handed out and not yet taken back.
  std::set<DWORD> liveParams;
  // Incremented before use, so the first number handed out is 1.
  DWORD nextParam = 0;
  std::vector<WORD> copyParamStackCounts;  // the source stack's count at each CopyParamValue
  std::vector<WORD> instanceStackCounts;   // the stack's count at each GetInstanceObject
  // Filled together with instanceStackCounts, so equal indexes belong to the same call. An entry
  // is null when the item had no object.
  std::vector<IFPropertyDesc*> instanceItems;

  explicit FakeType(DWORD doc = 0, DWORD typeFlags = 0) : docId(doc), flags(typeFlags) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (rootFace && IsEqualIID(iid, IID_IFRoot)) {
      // The reference is counted on the root face, the object handed out; this type's own count
      // does not change.
      rootFace->AddRef();
      *out = rootFace;
      return S_OK;
    }
    return Counted<TypeStub<>>::QueryInterface(iid, out);
  }
  // This pointer and the one from GetTypeDesc are borrowed, without a reference. GetCollection, by
  // contrast, adds one that the caller has to release.
  IFType* GetRoot() override { return root; }
  IFTypeDescRecord* GetTypeDesc() override { return record; }
  HRESULT GetCollection(DWORD kind, IUnknown** out, DWORD, DWORD) override {
    *out = nullptr;
    if (kind != 1 || !palette) return E_NOTIMPL;
    palette->AddRef();
    *out = palette;
    return S_OK;
  }
  // Resolves nothing: it logs the text and reports it as fully consumed, with end at the
  // terminator.
  HRESULT ResolvePath(OvStack*, const char* text, const char** end, DWORD) override {
    resolved.emplace_back(text);
    if (end) *end = text + std::strlen(text);
    return S_OK;
  }
  DWORD GetFlags() override { return flags; }
  HRESULT GetDocId(DWORD* out) override {
    *out = docId;
    return S_OK;
  }
  HRESULT GetDefaultValue(OvValue* out) override {
    *out = defaultValue;
    return S_OK;
  }
  // Appends the bare name of the top item, so the stack needs at least one item; separators are
  // left to the caller.
  HRESULT AppendPathText(OvStack* stack, std::string* text) override {
    *text += stack->top->object->GetName();
    return S_OK;
  }
  // Gives the target a fresh number whatever the source item carried: a push with 42 as the first
  // call yields 1. The target's old number is overwritten without being freed.
  HRESULT CopyParamValue(OvStack* stack, OvStackItem*, OvStack*, OvStackItem* targetItem, DWORD) override {
    copyParamStackCounts.push_back(stack->count);
    targetItem->valueNo = ++nextParam;
    liveParams.insert(targetItem->valueNo);
    return S_OK;
  }
  HRESULT FreeParamValue(OvStack*, OvStackItem* item) override {
    // S_FALSE marks a number that is not live, either never handed out or already back.
    return liveParams.erase(item->valueNo) ? S_OK : S_FALSE;
  }
  // The type serves as its own instance and ignores the interface asked for. The caller owes a
  // Release, and item must not be null, though its object may be.
  HRESULT GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID, void** out) override {
    instanceStackCounts.push_back(stack->count);
    instanceItems.push_back(item->object);
    AddRef();
    *out = static_cast<IFType*>(this);
    return S_OK;
  }
};

struct FakeRecord : Counted<TypeDescRecordOwnStub<PropertyDescStub<IFTypeDescRecord>>> {
  std::string name;
  FakeType* type = nullptr;
  IFType* holder = nullptr;

  FakeRecord(std::string recordName, FakeType* recordType) : name(std::move(recordName)), type(recordType) {
    // An uncounted back link. If several records are made for one type, the type reports the last.
    if (type) type->record = this;
  }
  const char* GetName() override { return name.c_str(); }
  IFType* GetType() override { return type; }
  IFType* GetOwner() override { return holder; }
  DWORD GetFlags() override { return type ? type->flags : 0; }
  // Counted for the caller, while GetType above lends its pointer.
  HRESULT GetTypeRef(OvStack*, IFTypeDescRecord** out) override {
    AddRef();
    *out = this;
    return S_OK;
  }
};

struct FakeProp : Counted<PropertyDescStub<>> {
  std::string name;
  DWORD flags = 0;
  FakeRecord* record = nullptr;
  IFType* owner = nullptr;

  // Takes no references on the record or the declaring type, so both must outlive the property. A
  // null record gives a property without a type: GetType returns null and GetTypeRef fails.
  FakeProp(std::string propName, FakeRecord* typeRecord, DWORD propFlags = 0, IFType* declaringType = nullptr)
      : name(std::move(propName)), flags(propFlags), record(typeRecord), owner(declaringType) {}
  const char* GetName() override { return name.c_str(); }
  DWORD GetFlags() override { return flags; }
  IFType* GetOwner() override { return owner; }
  IFType* GetType() override { return record ? record->type : nullptr; }
  HRESULT GetTypeRef(OvStack*, IFTypeDescRecord** out) override {
    *out = nullptr;
    if (!record) return E_FAIL;
    record->AddRef();
    *out = record;
    return S_OK;
  }
};

// A palette of named records (names compared without regard to case).
struct FakePalette : Counted<TypePaletteStub<>> {
  virtual ~FakePalette() = default;
  // Borrowed pointers in search order; if two names differ only in case, FindType returns the
  // first.
  std::vector<FakeRecord*> records;
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IFTypePalette)) {
      ++refs;
      *out = static_cast<IFTypePalette*>(this);
      return S_OK;
    }
    return Counted<TypePaletteStub<>>::QueryInterface(iid, out);
  }
  HRESULT FindType(const char* name, IFTypeDescRecord** out) override {
    *out = nullptr;
    for (FakeRecord* r : records)
      if (strcasecmp(r->name.c_str(), name) == 0) {
        r->AddRef();
        *out = r;
        return S_OK;
      }
    return E_FAIL;
  }
};

// The document face of a root type: its name and the messages posted to its sink.
struct FakeRootFace : Counted<IFRoot> {
  std::string name;
  std::vector<std::string> messages;
  explicit FakeRootFace(std::string documentName) : name(std::move(documentName)) {}
  HRESULT SetBaseRoot(const char*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetDocumentName(std::string* out) override {
    *out = name;
    return S_OK;
  }
  HRESULT EnumLibraries(IUnknown**) override { return E_NOTIMPL; }
  HRESULT PostMessageText(const char* text, DWORD length) override {
    // Takes exactly length bytes, so the text needs no terminator.
    messages.emplace_back(text, length);
    return S_OK;
  }
};

// The task allocator with a switch that makes every allocation fail, and a count of live blocks.
struct CountingMalloc : Counted<IMalloc> {
  bool failing = false;
  std::set<void*> live;
  // Counted before the failing switch is looked at, so refused calls are included.
  std::size_t allocations = 0;  // Alloc and Realloc calls

  void* Alloc(SIZE_T cb) override {
    ++allocations;
    if (failing) return nullptr;
    // A request for 0 bytes is passed on as 1.
    void* p = CoTaskMemAlloc(cb ? cb : 1);
    if (p) live.insert(p);
    return p;
  }
  void* Realloc(void* pv, SIZE_T cb) override {
    ++allocations;
    // Returns before the old block is touched, so on failure the caller still owns pv and it stays
    // in live.
    if (failing) return nullptr;
    void* p = CoTaskMemRealloc(pv, cb);
    if (p) {
      // Erase first, then insert: when the block grows in place both addresses are equal, and the
      // other order would drop a live block from the set.
      live.erase(pv);
      live.insert(p);
    }
    return p;
  }
  void Free(void* pv) override {
    if (!pv) return;
    live.erase(pv);
    CoTaskMemFree(pv);
  }
  SIZE_T GetSize(void* pv) override {
    // The blocks come from the task allocator, so only that can tell their size. CoGetMalloc hands
    // out a reference, which is released below.
    IMalloc* task = nullptr;
    (void)CoGetMalloc(MEMCTX_TASK, &task);
    SIZE_T size = task->GetSize(pv);
    task->Release();
    return size;
  }
  INT DidAlloc(void* pv) override { return live.count(pv) ? 1 : 0; }
  void HeapMinimize() override {}
};

// An IStream over a byte string, with a switch that makes writes fail.
struct MemoryStream : Counted<IStream> {
  std::string bytes;
  std::size_t position = 0;
  bool failWrites = false;

  MemoryStream() = default;
  explicit MemoryStream(std::string content) : bytes(std::move(content)) {}

  HRESULT Read(void* pv, ULONG cb, ULONG* read) override {
    // The inner min keeps the subtraction from wrapping when a seek went past the end: with 5
    // bytes and position 8 it gives 5 - 5 = 0. At position 3, a request for 4 yields 2 bytes and
    // S_FALSE.
    const std::size_t n = std::min<std::size_t>(cb, bytes.size() - std::min(position, bytes.size()));
    if (n) std::memcpy(pv, bytes.data() + position, n);
    position += n;
    if (read) *read = static_cast<ULONG>(n);
    return n < cb ? S_FALSE : S_OK;
  }
  HRESULT Write(const void* pv, ULONG cb, ULONG* written) override {
    // Fails before anything changes, so bytes and position keep their state.
    if (failWrites) return STG_E_WRITEFAULT;
    // Overwrites in place and grows only as needed. After a seek past the end the gap is filled
    // with zeros: 3 bytes, position 5 and a write of 2 give 7 bytes, of which numbers 3 and 4 are
    // zero.
    if (bytes.size() < position + cb) bytes.resize(position + cb);
    std::memcpy(bytes.data() + position, pv, cb);
    position += cb;
    if (written) *written = cb;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    // An origin other than SET or CUR counts from the end: with 10 bytes and a move of -4 the
    // target is 6.
    LONGLONG base = origin == STREAM_SEEK_SET   ? 0
                    : origin == STREAM_SEEK_CUR ? LONGLONG(position)
                                                : LONGLONG(bytes.size());
    LONGLONG target = base + move.QuadPart;
    // A target before the start is refused and the position stays. One past the end is accepted;
    // Read and Write deal with it.
    if (target < 0) return STG_E_INVALIDFUNCTION;
    position = static_cast<std::size_t>(target);
    if (newPosition) newPosition->QuadPart = position;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  // Writes go straight into bytes, so there is nothing pending to commit, and Revert undoes
  // nothing although it reports success.
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

}  // namespace qm::objdb::testing
