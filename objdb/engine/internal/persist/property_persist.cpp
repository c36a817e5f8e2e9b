// The property folder's binary form with its descriptors and folder tree (see type_persist.h).
#include "objdb/engine/internal/persist/archive.h"
#include "objdb/engine/internal/persist/folder_stream.h"
#include "objdb/engine/internal/persist/stream_reader.h"
#include "objdb/engine/internal/persist/type_persist.h"
#include "objdb/engine/internal/types/names.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_base.h"
#include "objdb/engine/internal/values/value_storage.h"
#include "objdb/engine/messages.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "platform/com/core/task_mem.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qm::objdb::engine {

namespace {

IMalloc* TaskAllocator() {
  static IMalloc* allocator = [] {
    IMalloc* m = nullptr;
    // Cannot fail for the task allocator.
    (void)CoGetMalloc(MEMCTX_TASK, &m);
    return m;
  }();
  return allocator;
}

HRESULT WriteText(FArchive& ar, const char* text) {
  if (!text) return ar.WriteDword(0);
  const auto length = static_cast<DWORD>(std::strlen(text) + 1);
  HRESULT hr = ar.WriteDword(length);
  return SUCCEEDED(hr) ? ar.Write(text, length) : hr;
}

// One descriptor as the stream holds it.
struct DescImage {
  bool present = false;
  bool hasName = false;
  bool hasDescription = false;
  std::string name;
  std::string description;
  DWORD flags = 0, valueSize = 0, valueOffset = 0, statusOffset = 0, localBlockNo = 0, key = 0, typeId = 0,
        baseNumber = 0;
  // Resolved before the folder changes.
  com::ComPtr<IFPropertyDesc> typeRef;
  com::ComPtr<IFPropertyDesc> base;
};

HRESULT ReadDesc(StreamReader& r, DescImage* d, DWORD slot) {
  DWORD length = 0;
  HRESULT hr = r.Dword(&length, "a property name's length");
  if (SUCCEEDED(hr)) hr = r.Text(length, &d->name, &d->hasName, "a property name");
  if (SUCCEEDED(hr) && d->hasName && d->name.size() > kMaxNameLength)
    hr = r.Fail(STG_E_DOCFILECORRUPT, "The name of property %u has more than %zu characters\n", slot, kMaxNameLength);
  if (SUCCEEDED(hr)) hr = r.Dword(&length, "a property description's length");
  if (SUCCEEDED(hr)) hr = r.Text(length, &d->description, &d->hasDescription, "a property description");
  DWORD* words[] = {&d->flags,        &d->valueSize, &d->valueOffset, &d->statusOffset,
                    &d->localBlockNo, &d->key,       &d->typeId,      &d->baseNumber};
  for (DWORD* w : words)
    if (SUCCEEDED(hr)) hr = r.Dword(w, "a property descriptor");
  return hr;
}

std::string LabelOf(const DescImage& d, std::size_t index) {
  return d.hasName ? d.name : "#" + std::to_string(index + 1);
}

}  // namespace

HRESULT PropertyPersistence::SaveFolder(PropertyFolder* folder, IStream* stream) {
  if (!folder || !stream) return E_INVALIDARG;
  FTypeBase* owner = folder->owner_;
  FArchive ar(stream, true);
  HRESULT hr = ar.WriteDword(folder->nextKey_);
  SIZE_T size = folder->staticBlock_ ? TaskAllocator()->GetSize(folder->staticBlock_) : 0;
  if (size == static_cast<SIZE_T>(-1)) size = 0;
  if (SUCCEEDED(hr)) hr = ar.WriteDword(static_cast<DWORD>(size));
  if (SUCCEEDED(hr)) hr = ar.Write(folder->staticBlock_, static_cast<ULONG>(size));
  if (SUCCEEDED(hr)) hr = ar.WriteDword(static_cast<DWORD>(folder->slots_.size()));
  for (FPropertyDesc* p : folder->slots_) {
    if (FAILED(hr)) break;
    hr = ar.WriteDword(p ? 1 : 0);
    if (!p || FAILED(hr)) continue;
    hr = WriteText(ar, p->OwnName());
    if (SUCCEEDED(hr)) hr = WriteText(ar, p->OwnDescription());
    const DWORD flags = p->GetFlags();
    // A link's type is always a record (its base's value type); an own Indirect property names
    // another property of this folder.
    const bool indirect = !p->base_ && (p->flags_ & OvPropFlags::Indirect);
    DWORD typeId = 0;
    if (owner && p->typeRef_ && FAILED(owner->DescToId(indirect ? 2 : 1, &typeId, p->typeRef_, 0))) typeId = 0;
    DWORD baseNumber = 0;
    if (p->base_)
      if (IFType* baseOwner = p->base_->GetOwner();
          !baseOwner || FAILED(baseOwner->DescToId(2, &baseNumber, p->base_, 0)))
        baseNumber = 0;
    const DWORD words[] = {flags,   p->valueSize, p->ValueOffset(), p->statusOffset, p->localBlockNo_,
                           p->key_, typeId,       baseNumber};
    for (DWORD w : words)
      if (SUCCEEDED(hr)) hr = ar.WriteDword(w);
  }
  if (SUCCEEDED(hr) && folder->root_) hr = FolderPersistence::Save(folder->root_, ar);
  return hr;
}

HRESULT PropertyPersistence::LoadFolder(PropertyFolder* folder, IStream* stream) {
  if (!folder || !stream) return E_INVALIDARG;
  FTypeBase* owner = folder->owner_;
  if (!owner) return E_FAIL;
  const char* typeName = owner->GetTypeName();
  StreamReader r(stream);
  DWORD nextKey = 0, staticSize = 0, count = 0;
  std::vector<unsigned char> staticBytes;
  std::vector<DescImage> images;
  FolderImage tree;
  HRESULT hr = r.Dword(&nextKey, "the folder's next key");
  if (SUCCEEDED(hr)) hr = r.Dword(&staticSize, "the static block's size");
  if (SUCCEEDED(hr) && !r.Holds(staticSize, 1))
    hr = r.Fail(STG_E_READFAULT, "The static block of %u bytes runs past the end of the stream\n", staticSize);
  if (SUCCEEDED(hr) && staticSize) {
    staticBytes.resize(staticSize);
    hr = r.Bytes(staticBytes.data(), staticSize, "the static block");
  }
  if (SUCCEEDED(hr)) hr = r.Dword(&count, "the slot count");
  if (SUCCEEDED(hr) && !r.Holds(count, 4))
    hr = r.Fail(STG_E_READFAULT, "A slot count of %u runs past the end of the stream\n", count);
  if (SUCCEEDED(hr)) images.resize(count);
  for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) {
    DWORD presence = 0;
    hr = r.Dword(&presence, "a slot's presence word");
    if (SUCCEEDED(hr) && presence > 1)
      hr = r.Fail(STG_E_DOCFILECORRUPT, "The presence word of slot %u is %u, neither 0 nor 1\n", i + 1, presence);
    if (SUCCEEDED(hr) && presence) {
      images[i].present = true;
      hr = ReadDesc(r, &images[i], i + 1);
    }
  }
  if (SUCCEEDED(hr)) hr = FolderPersistence::Read(r, &tree, count);
  // The static block is as large as its layout: adding or removing a static value moves the bytes
  // the layout counts.
  // A type with no static block has no static values: its layout holds at most status bytes (a block
  // of that size is made when its first static value comes).
  const ValueLayout& staticLayout = LayoutOf(owner, ValueKind::Static);
  const DWORD staticLayoutSize = staticLayout.blockSize;
  if (SUCCEEDED(hr) && staticSize < staticLayoutSize && (staticSize || staticLayoutSize > staticLayout.statusSize))
    hr = r.Fail(STG_E_DOCFILECORRUPT, "The static block holds %u bytes; its layout takes %u\n", staticSize,
                staticLayoutSize);
  // The descriptor came first: an instance or parameter value must lie inside the block its type
  // lays out, its status byte too, or every copy of a block would reach past it. A static or virtual
  // value lies in the static block read above, which is all the memory it will have.
  for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) {
    const DescImage& d = images[i];
    const ValueKind kind = KindOfValue(d.flags);
    if (!d.present) continue;
    const DWORD size =
        kind == ValueKind::Static ? std::min(staticSize, staticLayoutSize) : LayoutOf(owner, kind).blockSize;
    const DWORD slot = (d.flags & OvPropFlags::Inline) ? d.valueSize : 4;
    if (ULONGLONG{d.valueOffset} + slot > size || ((d.flags & OvPropFlags::Flagged) && d.statusOffset >= size))
      hr = r.Fail(STG_E_DOCFILECORRUPT, "Property %s lies outside the %u-byte value block of its type\n",
                  LabelOf(d, i).c_str(), size);
  }
  if (FAILED(hr)) {
    ReportMessage(owner, "Unable to load the properties of type %s\n", typeName);
    ReportText(owner, r.Failure().c_str());
    return hr;
  }

  // Types and bases, before anything changes. Own properties name a type of the root, or (with
  // Indirect) another property of this folder, which is resolved once that one exists.
  PropertyFolder* baseFolder = owner->BaseTypeObject() ? owner->BaseTypeObject()->Folder() : nullptr;
  std::vector<bool> dropped(count, false);
  for (DWORD i = 0; i < count; ++i) {
    DescImage& d = images[i];
    if (!d.present) continue;
    if (d.baseNumber) {
      if (baseFolder) baseFolder->GetByNumber(reinterpret_cast<IFPropertyDesc**>(d.base.GetAddressOf()), d.baseNumber);
      if (!d.base) {
        ReportMessage(owner, "Unable to find baseproperty for property %s\n", LabelOf(d, i).c_str());
        dropped[i] = true;
      }
      continue;
    }
    if (d.flags & OvPropFlags::Indirect) {
      if (d.typeId == 0 || d.typeId > count || d.typeId == i + 1 || !images[d.typeId - 1].present) {
        ReportMessage(owner, "Unable to find type for property %s\n", LabelOf(d, i).c_str());
        return E_FAIL;
      }
      continue;
    }
    com::ComPtr<IUnknown> found;
    if (SUCCEEDED(owner->IdToDesc(1, &found, d.typeId)) && found)
      found->QueryInterface(IID_IFTypeDescRecord, reinterpret_cast<void**>(d.typeRef.GetAddressOf()));
    if (!d.typeRef) {
      ReportMessage(owner, "Unable to find type for property %s\n", LabelOf(d, i).c_str());
      return E_FAIL;
    }
    // A method member is called, not read: one whose type is no method would have its value read
    // as the method's call.
    if ((d.flags & OvPropFlags::MethodMember) &&
        !(static_cast<IFTypeDescRecord*>(d.typeRef.Get())->GetFlags() & OvTypeFlags::Function)) {
      ReportMessage(owner, "Unable to load the properties of type %s\n", typeName);
      ReportMessage(owner, "Property %s is a method member of a type that is no method\n", LabelOf(d, i).c_str());
      return STG_E_DOCFILECORRUPT;
    }
    // An inline value is as large as its type's values: a larger one overruns the blocks, a smaller
    // one is read past its end by the type.
    if (d.flags & OvPropFlags::Inline)
      if (IFType* valueType = static_cast<IFTypeDescRecord*>(d.typeRef.Get())->GetType();
          valueType && d.valueSize != valueType->GetValueSize(1)) {
        ReportMessage(owner, "Unable to load the properties of type %s\n", typeName);
        ReportMessage(owner, "Property %s holds %u bytes; its type's values take %u\n", LabelOf(d, i).c_str(),
                      d.valueSize, valueType->GetValueSize(1));
        return STG_E_DOCFILECORRUPT;
      }
  }
  // A block is at most a head of 8 bytes, its status bytes and its values: a type that lays out
  // more would make every new value that large. A slot the layout counts beyond the folder's
  // properties held a property dropped when the document was read (a link whose base was gone): its
  // bytes stay in every block, so the document saved since lays them out too.
  for (const ValueKind kind : {ValueKind::Instance, ValueKind::Parameter}) {
    const ValueLayout& layout = LayoutOf(owner, kind);
    ULONGLONG needed = 8 + ULONGLONG{layout.statusSize};
    DWORD present = 0;
    for (DWORD i = 0; i < count; ++i)
      if (images[i].present && KindOfValue(images[i].flags) == kind) {
        needed += (images[i].flags & OvPropFlags::Inline) ? images[i].valueSize : 4;
        ++present;
      }
    const ULONGLONG lost = layout.count > present ? 4 * ULONGLONG{layout.count - present} : 0;
    if (layout.blockSize > needed + lost) {
      ReportMessage(owner, "Unable to load the properties of type %s\n", typeName);
      ReportMessage(owner, "The type lays out %u-byte value blocks for %llu bytes of values\n", layout.blockSize,
                    static_cast<unsigned long long>(needed));
      return STG_E_DOCFILECORRUPT;
    }
  }

  // The new slots: own properties with a record first, then Indirect ones in the order their types
  // come to exist (a chain that never closes is refused), then links.
  std::vector<FPropertyDesc*> slots(count, nullptr);
  auto dropAll = [&] {
    for (FPropertyDesc*& p : slots)
      if (p) {
        p->Close();
        std::exchange(p, nullptr)->Release();
      }
  };
  auto make = [&](DWORD i) {
    DescImage& d = images[i];
    auto* p = d.base ? new FPropertyDesc(owner, d.base.Get())
                     : new FPropertyDesc(owner, d.hasName ? d.name.c_str() : nullptr, d.typeRef.Get(), d.flags);
    p->AddRef();
    if (!d.base) {
      p->flags_ = d.flags;
      if (!d.hasName) p->DropName();
      if (d.hasDescription) p->description_ = std::make_unique<std::string>(d.description);
    }
    p->valueSize = d.valueSize;
    p->SetValueOffset(d.valueOffset);  // after the flags: the place is counted past its kind's status bytes
    p->statusOffset = d.statusOffset;
    p->localBlockNo_ = d.localBlockNo;
    p->key_ = d.key;
    slots[i] = p;
  };
  for (DWORD i = 0; i < count; ++i)
    if (images[i].present && !dropped[i] && (images[i].base || images[i].typeRef)) make(i);
  for (bool progress = true; progress;) {
    progress = false;
    for (DWORD i = 0; i < count; ++i) {
      DescImage& d = images[i];
      if (!d.present || dropped[i] || slots[i] || !(d.flags & OvPropFlags::Indirect) || d.baseNumber) continue;
      if (FPropertyDesc* target = slots[d.typeId - 1]) {
        d.typeRef = target;
        make(i);
        progress = true;
      }
    }
  }
  for (DWORD i = 0; i < count; ++i)
    if (images[i].present && !dropped[i] && !slots[i]) {
      ReportMessage(owner, "Unable to find type for property %s\n", LabelOf(images[i], i).c_str());
      dropAll();
      return E_FAIL;
    }

  // The folder takes it all.
  void* block = nullptr;
  if (staticSize) {
    block = TaskAllocator()->Alloc(staticSize);
    if (!block) {
      dropAll();
      return E_OUTOFMEMORY;
    }
    std::memcpy(block, staticBytes.data(), staticSize);
  }
  if (folder->root_) {
    hr = FolderPersistence::Apply(folder->root_, tree);
    if (FAILED(hr)) {
      if (block) TaskAllocator()->Free(block);
      dropAll();
      return hr;
    }
  }
  std::vector<FPropertyDesc*> old = std::move(folder->slots_);
  folder->slots_ = std::move(slots);
  for (FPropertyDesc* p : old)
    if (p) {
      p->Close();
      p->Release();
    }
  if (folder->staticBlock_) TaskAllocator()->Free(folder->staticBlock_);
  folder->staticBlock_ = static_cast<BYTE*>(block);
  folder->nextKey_ = nextKey;
  folder->sortedIndex_.reset();

  // Base properties this type has no link for yet get one, with the base's default value.
  if (baseFolder) {
    std::set<const IFPropertyDesc*> linked;
    for (FPropertyDesc* p : folder->slots_)
      if (p && p->base_) linked.insert(p->base_);
    std::vector<com::ComPtr<IFPropertyDesc>> missing;
    for (FPropertyDesc* p : baseFolder->slots_)
      if (p && !linked.count(p)) missing.emplace_back(p);
    for (auto& base : missing) {
      OvValue value = 0;
      HRESULT got = E_FAIL;
      FTypeBase* baseType = owner->BaseTypeObject();
      OvStack stack{};
      OvValue baseDefault = 0;
      if (baseType && SUCCEEDED(baseType->GetDefaultValue(&baseDefault)) &&
          SUCCEEDED(ovobj::ovInitStack(&stack, baseType, 1, baseDefault))) {
        got = base->GetValueDirect(&stack, &value, -1, 0);
        hr = folder->AddInheritedProperty(&stack, base.Get(), SUCCEEDED(got) ? value : 0);
        if (SUCCEEDED(got) && value) (void)ReleaseDirectValue(base.Get(), &stack, value);  // a direct read's copy
        ovobj::ovClearStack(&stack);
      } else {
        hr = folder->AddInheritedProperty(nullptr, base.Get(), 0);
      }
      if (baseType && (baseType->GetFlags() & OvTypeFlags::Inline) && baseDefault) {
        OvStackItem item{nullptr, baseDefault, -1, 0, 0};
        baseType->FreeValue(nullptr, &item);
      }
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

}  // namespace qm::objdb::engine
