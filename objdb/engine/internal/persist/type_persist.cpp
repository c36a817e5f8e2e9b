// The binary type descriptor (see type_persist.h).
#include "objdb/engine/internal/persist/type_persist.h"
#include "objdb/engine/internal/types/document_walk.h"
#include "objdb/engine/internal/types/type_levels.h"

#include "objdb/engine/internal/persist/archive.h"
#include "objdb/engine/internal/persist/stream_reader.h"
#include "objdb/engine/internal/types/derived_types.h"
#include "objdb/engine/internal/types/type_base.h"
#include "objdb/engine/messages.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "platform/com/core/task_mem.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qm::objdb::engine {

namespace {

constexpr DWORD kDescriptorFormat = 0x10000;

// The records whose descriptors are being read on this thread: a base that leads back to one of
// them would start its load again.
thread_local std::vector<IFTypeDescRecord*> tLoading;

struct LoadingGuard {
  IFTypeDescRecord* record;
  explicit LoadingGuard(IFTypeDescRecord* r) : record(r) {
    if (record) tLoading.push_back(record);
  }
  ~LoadingGuard() {
    if (!record) return;
    auto it = std::find(tLoading.rbegin(), tLoading.rend(), record);
    if (it != tLoading.rend()) tLoading.erase(std::next(it).base());
  }
  LoadingGuard(const LoadingGuard&) = delete;
  LoadingGuard& operator=(const LoadingGuard&) = delete;
};

bool IsLoading(IFTypeDescRecord* record) {
  return std::find(tLoading.begin(), tLoading.end(), record) != tLoading.end();
}

HRESULT WriteLayout(FArchive& ar, const ValueLayout& layout) {
  HRESULT hr = ar.WriteWord(layout.count);
  if (SUCCEEDED(hr)) hr = ar.WriteWord(layout.statusSize);
  if (SUCCEEDED(hr)) hr = ar.WriteDword(layout.blockSize);
  return hr;
}

HRESULT ReadLayout(StreamReader& r, ValueLayout* layout, const char* what) {
  HRESULT hr = r.Word(&layout->count, what);
  if (SUCCEEDED(hr)) hr = r.Word(&layout->statusSize, what);
  if (SUCCEEDED(hr)) hr = r.Dword(&layout->blockSize, what);
  return hr;
}

// The type that answers ids of kind 1 for the type: its root, or itself when it is a root.
IFType* IdOwner(FTypeBase* type) {
  IFType* root = RootWithinDocument(type);
  return root ? root : type;
}

bool IsRootType(FTypeBase* type) {
  com::ComPtr<IUnknown> face;
  return SUCCEEDED(type->QueryInterface(IID_IFRoot, reinterpret_cast<void**>(face.GetAddressOf())));
}

IMalloc* TaskAllocator() {
  static IMalloc* allocator = [] {
    IMalloc* m = nullptr;
    // Cannot fail for the task allocator.
    (void)CoGetMalloc(MEMCTX_TASK, &m);
    return m;
  }();
  return allocator;
}

bool OpenedReadOnly(IStream* stream) {
  STATSTG stat{};
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return false;
  return (stat.grfMode & (STGM_WRITE | STGM_READWRITE)) == 0;
}

}  // namespace

HRESULT TypePersistence::SaveDescriptor(FTypeBase* type, IStream* stream) {
  if (!type || !stream) return E_INVALIDARG;
  FArchive ar(stream, true);
  HRESULT hr = ar.WriteDword(type->version_);
  if (SUCCEEDED(hr)) hr = ar.WriteDword(kDescriptorFormat);
  if (SUCCEEDED(hr)) hr = WriteLayout(ar, type->staticLayout_);
  if (SUCCEEDED(hr)) hr = WriteLayout(ar, type->paramLayout_);
  if (SUCCEEDED(hr)) hr = WriteLayout(ar, type->instanceLayout_);
  if (SUCCEEDED(hr)) hr = ar.WriteDword(type->flags_);
  DWORD baseId = 0;
  if (type->baseTypeDesc_ && FAILED(IdOwner(type)->DescToId(1, &baseId, type->baseTypeDesc_, 0))) baseId = 0;
  if (SUCCEEDED(hr)) hr = ar.WriteDword(baseId);
  if (FAILED(hr)) return hr;
  if (type->flags_ & OvTypeFlags::Inline) {
    void* block = reinterpret_cast<void*>(type->defaultValue_);
    IMalloc* allocator =
        type->ownStackReady_ && type->ownStack_.allocator ? type->ownStack_.allocator : TaskAllocator();
    SIZE_T size = block && allocator ? allocator->GetSize(block) : 0;
    if (size == static_cast<SIZE_T>(-1)) size = 0;
    hr = ar.WriteDword(static_cast<DWORD>(size));
    if (SUCCEEDED(hr)) hr = ar.Write(block, static_cast<ULONG>(size));
    return hr;
  }
  return ar.WriteDword(static_cast<DWORD>(type->defaultValue_));
}

HRESULT TypePersistence::LoadDescriptor(FTypeBase* type, IStream* stream) {
  if (!type || !stream) return E_INVALIDARG;
  StreamReader r(stream);
  DWORD version = 0, format = 0, flags = 0, baseId = 0, number = 0, size = 0;
  ValueLayout layouts[3];
  std::vector<unsigned char> block;
  HRESULT hr = r.Dword(&version, "the type's version");
  if (SUCCEEDED(hr)) hr = r.Dword(&format, "the type's format word");
  if (SUCCEEDED(hr)) hr = ReadLayout(r, &layouts[0], "the static layout");
  if (SUCCEEDED(hr)) hr = ReadLayout(r, &layouts[1], "the parameter layout");
  if (SUCCEEDED(hr)) hr = ReadLayout(r, &layouts[2], "the instance layout");
  // A block starts with one status byte per value, in steps of 4 that a new value may add, and holds
  // them: a layout that counts more values than status bytes, or more status bytes than the block
  // has, would make adding a property write past every block of its kind.
  static const char* const kLayoutNames[] = {"static", "parameter", "instance"};
  for (int i = 0; SUCCEEDED(hr) && i < 3; ++i) {
    const ValueLayout& layout = layouts[i];
    if (layout.count > layout.statusSize || layout.statusSize > layout.blockSize || layout.statusSize > 0xFFFF - 4)
      hr = r.Fail(STG_E_DOCFILECORRUPT, "The %s layout counts %u values with %u status bytes in %u-byte blocks\n",
                  kLayoutNames[i], layout.count, layout.statusSize, layout.blockSize);
  }
  if (SUCCEEDED(hr)) hr = r.Dword(&flags, "the type's flags");
  if (SUCCEEDED(hr)) hr = r.Dword(&baseId, "the base type id");
  if (SUCCEEDED(hr)) {
    if (flags & OvTypeFlags::Inline) {
      hr = r.Dword(&size, "the default value's size");
      if (SUCCEEDED(hr) && !r.Holds(size, 1))
        hr = r.Fail(STG_E_READFAULT, "The default value of %u bytes runs past the end of the stream\n", size);
      if (SUCCEEDED(hr) && size) {
        block.resize(size);
        hr = r.Bytes(block.data(), size, "the default value");
      }
    } else {
      hr = r.Dword(&number, "the default value number");
      // Only kinds that keep values by number can name one; any other keeps its default in a block.
      if (SUCCEEDED(hr) && number && !dynamic_cast<FStoredType*>(type))
        hr = r.Fail(STG_E_DOCFILECORRUPT, "The type names default value %u but keeps no values by number\n", number);
    }
  }
  const char* name = type->GetTypeName();
  if (FAILED(hr)) {
    ReportMessage(type, "Unable to load the descriptor of type %s\n", name);
    ReportText(type, r.Failure().c_str());
    return hr;
  }
  if (OpenedReadOnly(stream)) flags |= OvTypeFlags::ReadOnly;

  // The base: known to the root, not the type itself, and not derived from it.
  com::ComPtr<IFTypeDescRecord> baseRecord;
  FTypeBase* base = nullptr;
  if (baseId) {
    IFTypeDescRecord* own = type->typeDesc_;
    LoadingGuard guard(own);
    com::ComPtr<IUnknown> found;
    if (SUCCEEDED(IdOwner(type)->IdToDesc(1, &found, baseId)) && found)
      found->QueryInterface(IID_IFTypeDescRecord, reinterpret_cast<void**>(baseRecord.GetAddressOf()));
    if (!baseRecord) {
      ReportMessage(type, "Unable to find base type %u of type %s\n", baseId, name);
      return E_FAIL;
    }
    if ((own && baseRecord.Get() == own) || IsLoading(baseRecord.Get()) ||
        baseRecord->GetType() == static_cast<IFType*>(type)) {
      ReportMessage(type, "Type %s cannot derive from %s: the base leads back to the type\n", name,
                    baseRecord->GetName());
      return E_FAIL;
    }
    IFType* baseType = baseRecord->GetType();
    base = AsTypeBase(baseType);
    if (!base) {
      ReportMessage(type, "Unable to load base type %s of type %s\n", baseRecord->GetName(), name);
      return E_FAIL;
    }
    if (base->IsDerivedFrom(type)) {
      ReportMessage(type, "Type %s cannot derive from %s: the base leads back to the type\n", name,
                    baseRecord->GetName());
      return E_FAIL;
    }
  }

  // Everything read and checked: the type takes it.
  if (!type->ownStackReady_) {
    if (FAILED(ovobj::ovInitStack(&type->ownStack_, type, 1, 1))) return E_OUTOFMEMORY;
    type->ownStackReady_ = true;
  }
  void* fresh = nullptr;
  if ((flags & OvTypeFlags::Inline) && size) {
    IMalloc* allocator = type->ownStack_.allocator ? type->ownStack_.allocator : TaskAllocator();
    fresh = allocator ? allocator->Alloc(size) : nullptr;
    if (!fresh) return E_OUTOFMEMORY;
    std::memcpy(fresh, block.data(), size);
  }
  if ((type->flags_ & OvTypeFlags::Inline) && type->defaultValue_) {
    IMalloc* allocator = type->ownStack_.allocator ? type->ownStack_.allocator : TaskAllocator();
    if (allocator) allocator->Free(reinterpret_cast<void*>(type->defaultValue_));
  }
  type->version_ = version;
  type->propertyFormat_ = format;
  type->staticLayout_ = layouts[0];
  type->paramLayout_ = layouts[1];
  type->instanceLayout_ = layouts[2];
  type->flags_ = flags;
  if (type->baseType_ && type->typeDesc_)
    if (DerivedTypeList* list = type->baseType_->Dependents()) list->RemoveDependentType(type->typeDesc_);
  type->DropBase();
  if (baseRecord) type->TakeBase(baseRecord.Get(), base);
  if (!IsRootType(type))
    if (IFType* root = type->GetRoot(); root && root != static_cast<IFType*>(type)) root->GetDocId(&type->docId_);
  type->defaultValue_ = (flags & OvTypeFlags::Inline) ? reinterpret_cast<OvValue>(fresh) : number;
  type->ownStack_.rootValue = type->defaultValue_;
  if (base && type->typeDesc_)
    if (DerivedTypeList* list = base->Dependents()) list->AddDependentType(type->typeDesc_);
  return S_OK;
}

}  // namespace qm::objdb::engine
