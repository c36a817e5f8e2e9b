// The type levels' side of value storage: a type's instance palettes (one per document id), its
// own stack, the values of stored types by number (new, free, copy) and the value blocks of object
// types (new, free, copy, save, load). Parameter blocks and paths are the path code's.
#include "objdb/engine/internal/types/engine_cast.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_levels.h"
#include "objdb/engine/internal/values/instance_palette.h"
#include "objdb/engine/internal/values/value_handles.h"
#include "objdb/engine/internal/values/value_storage.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "platform/com/core/task_mem.h"

#include <cstring>
#include <vector>

namespace qm::objdb::engine {

namespace {

constexpr DWORD kHeaderSize = 8;
// Properties whose values an object block does not hold.
constexpr DWORD kNotInBlock = OvPropFlags::Static | OvPropFlags::Parameter | OvPropFlags::Virtual;

template <class F>
void ForEachBlockProperty(FTypeBase* type, DWORD size, F&& f) {
  PropertyFolder* folder = type->Folder();
  if (!folder) return;
  for (std::size_t i = 0; i < folder->SlotCount(); ++i) {
    FPropertyDesc* property = folder->Slot(i);
    if (!property || (property->GetFlags() & kNotInBlock)) continue;
    const DWORD slot = (property->GetFlags() & OvPropFlags::Inline) ? property->valueSize : 4;
    // A property laid out for another block (a type whose load failed) is not this block's.
    if ((property->GetFlags() & OvPropFlags::Flagged) && property->statusOffset >= size) continue;
    if (ULONGLONG{property->ValueOffset()} + slot <= size) f(property);
  }
}

}  // namespace

// ---- FTypeBase ----------------------------------------------------------------------------------

OvStack* FTypeBase::OwnStack() {
  if (!ownStackReady_) {
    if (root_ && root_ != this) root_->GetDocId(&docId_);
    if (FAILED(ovobj::ovInitStack(&ownStack_, this, 1, defaultValue_ ? defaultValue_ : 1))) return nullptr;
    ownStackReady_ = true;
  }
  return &ownStack_;
}

FInstancePalette* FTypeBase::InstancePaletteFor(DWORD docId, bool create) {
  if (!docId) return nullptr;
  auto it = instancePalettes_.find(docId);
  if (it != instancePalettes_.end()) return AsInstancePalette(it->second);
  if (!create || closed_) return nullptr;
  return AsInstancePalette(CreateInstancePalette(docId));
}

BYTE* FTypeBase::ValueBlockOf(DWORD docId, OvValue number) {
  if (!docId || !number) return nullptr;
  auto it = instancePalettes_.find(docId);
  if (it == instancePalettes_.end()) return nullptr;
  FInstancePalette* palette = static_cast<FInstancePalette*>(static_cast<IFInstancePalette*>(it->second));
  return palette->ValueBlock(static_cast<DWORD>(number));
}

BYTE* FTypeBase::ParamBlockOf(DWORD docId, DWORD number) {
  FInstancePalette* palette = number ? InstancePaletteFor(docId, false) : nullptr;
  return palette ? palette->ParamBlock(number) : nullptr;
}

IUnknown* FTypeBase::CreateInstancePalette(DWORD instanceId) {
  if ((flags_ & OvTypeFlags::Inline) && !(flags_ & OvTypeFlags::Parameter)) return nullptr;
  auto* palette = new (std::nothrow) FInstancePalette(this, instanceId);
  if (!palette) return nullptr;
  palette->AddRef();
  IUnknown*& entry = instancePalettes_[instanceId];
  if (entry) entry->Release();
  entry = static_cast<IFInstancePalette*>(palette);
  return entry;
}

HRESULT FTypeBase::RemoveInstancePalette(IUnknown* palette) {
  FInstancePalette* instances = AsInstancePalette(palette);
  if (!instances) return E_INVALIDARG;
  const DWORD id = instances->DocId();
  if (id == docId_) return S_OK;
  auto it = instancePalettes_.find(id);
  if (it != instancePalettes_.end() && it->second == palette) {
    instancePalettes_.erase(it);
    palette->Release();
  }
  return S_OK;
}

void FTypeBase::CloseInstancePalettes() {
  auto palettes = std::move(instancePalettes_);
  instancePalettes_.clear();
  for (auto& [id, palette] : palettes) {
    if (!palette) continue;
    if (FInstancePalette* instances = AsInstancePalette(palette)) instances->Close();
    palette->Release();
  }
}

// ---- FStoredType: values by number --------------------------------------------------------------

HRESULT FStoredType::NewValue(OvStack* stack, OvStackItem* item) {
  if (!item) return E_INVALIDARG;
  if (stack) ovobj::ovSetItemDocId(stack, item);
  FInstancePalette* palette = InstancePaletteFor(item->docId);
  if (!palette) return E_FAIL;
  if (flags_ & OvTypeFlags::Unitialized) return S_OK;
  if (HRESULT room = palette->RoomForValue(); FAILED(room)) return room;
  auto* block = static_cast<BYTE*>(NewValueBlock(stack, item));
  if (!block) return E_FAIL;
  item->data = palette->AddValue(block);
  if (defaultValue_)
    if (BYTE* source = ValueBlockOf(docId_, defaultValue_)) {
      OvStackItem from{nullptr, defaultValue_, -1, 0, docId_};
      CopyValueBlock(OwnStack(), &from, source, stack, item, block, TRUE);
    }
  return S_OK;
}

HRESULT FStoredType::FreeValue(OvStack* stack, OvStackItem* item) {
  if (!item || !item->data) return S_OK;
  if (stack) ovobj::ovSetItemDocId(stack, item);
  FInstancePalette* palette = InstancePaletteFor(item->docId, false);
  if (!palette) return S_OK;
  static_cast<void>(palette->RemoveValue(stack, static_cast<DWORD>(item->data)));  // none there: freed already
  item->data = 0;
  return S_OK;
}

HRESULT FStoredType::CopyValue(OvStack* source, OvStackItem* sourceItem, OvStack* target, OvStackItem* targetItem,
                               BOOL newBlock) {
  if (!sourceItem || !targetItem) return E_INVALIDARG;
  if (source) ovobj::ovSetItemDocId(source, sourceItem);
  if (target) ovobj::ovSetItemDocId(target, targetItem);
  BYTE* from = ValueBlockOf(sourceItem->docId, sourceItem->data);
  if (!from) return E_FAIL;
  BYTE* to = nullptr;
  if (newBlock) {
    FInstancePalette* palette = InstancePaletteFor(targetItem->docId);
    if (HRESULT room = palette ? palette->RoomForValue() : S_OK; FAILED(room)) return room;
    to = palette ? static_cast<BYTE*>(NewValueBlock(target, targetItem)) : nullptr;
    if (!to) return E_FAIL;
    targetItem->data = palette->AddValue(to);
  } else {
    to = ValueBlockOf(targetItem->docId, targetItem->data);
    if (!to) return E_FAIL;
  }
  CopyValueBlock(source, sourceItem, from, target, targetItem, to, newBlock);
  return S_OK;
}

// ---- FObjectType: object value blocks -----------------------------------------------------------

void* FObjectType::NewValueBlock(OvStack*, OvStackItem*) {
  const DWORD size = instanceLayout_.blockSize ? instanceLayout_.blockSize : kHeaderSize;
  void* block = CoTaskMemAlloc(size);
  if (block) std::memset(block, 0, size);
  return block;
}

void FObjectType::FreeValueBlock(OvStack* stack, OvStackItem* item, void* block, DWORD flag) {
  if (!block) return;
  auto* bytes = static_cast<BYTE*>(block);
  const DWORD docId = item ? item->docId : docId_;
  const DWORD size = instanceLayout_.blockSize;
  if (flag)
    ForEachBlockProperty(this, size, [&](FPropertyDesc* property) { FreeSlotValue(bytes, property, docId, stack); });
  if (size >= 4) ValueHandles::Release(docId, LoadWord(bytes));
  CoTaskMemFree(block);
}

void FObjectType::CopyValueBlock(OvStack* source, OvStackItem* sourceItem, void* sourceBlock, OvStack*,
                                 OvStackItem* targetItem, void* targetBlock, BOOL newBlock) {
  auto* from = static_cast<BYTE*>(sourceBlock);
  auto* to = static_cast<BYTE*>(targetBlock);
  if (!from || !to || from == to) return;
  const DWORD size = instanceLayout_.blockSize;
  const DWORD fromDoc = sourceItem ? sourceItem->docId : docId_;
  const DWORD toDoc = targetItem ? targetItem->docId : docId_;
  if (newBlock && size >= kHeaderSize) {
    const DWORD kept = LoadWord(to + 4);
    std::memcpy(to, from, size);
    StoreWord(to, 0);
    StoreWord(to + 4, kept);
  }
  const bool keepInherited = !(source && (source->reserved2 & 1));
  ForEachBlockProperty(this, size, [&](FPropertyDesc* property) {
    const DWORD flags = property->GetFlags();
    BYTE* at = to + property->ValueOffset();
    if (flags & OvPropFlags::Inline) {
      if (!newBlock) std::memcpy(at, from + property->ValueOffset(), property->valueSize);
    } else {
      const OvValue value = ReadWord(property, fromDoc, from + property->ValueOffset());
      if (newBlock)
        StoreWord(at, 0);  // the copied word is the source's own
      else
        FreeSlotValue(to, property, toDoc, nullptr);
      OvValue copy = value;
      if (!(flags & OvPropFlags::Pointer) && FAILED(CopySlotValue(property, fromDoc, value, toDoc, &copy))) copy = 0;
      WriteWord(property, toDoc, at, copy);
    }
    if (flags & OvPropFlags::Flagged) {
      BYTE& status = to[property->statusOffset];
      if (!newBlock)
        status = static_cast<BYTE>(status & ~ValueStatus::Inherited);
      else if (keepInherited)
        status = static_cast<BYTE>(status | ValueStatus::Inherited);
    }
  });
}

// The block as it lies in memory, but for the words that stand for something in memory (the
// cached instance, Pointer values, values behind handles): a loader clears them, so they go as 0.
void FObjectType::SaveValueBlock(IStream* stream, void* block) {
  if (!stream || !block) return;
  const DWORD size = instanceLayout_.blockSize;
  std::vector<BYTE> bytes(static_cast<const BYTE*>(block), static_cast<const BYTE*>(block) + size);
  ClearHandleWords(this, bytes.data(), size);
  stream->Write(bytes.data(), size, nullptr);
}

FPropertyDesc* FObjectType::PropertyWithMissingValue(DWORD docId) {
  FInstancePalette* palette = InstancePaletteFor(docId, false);
  if (!palette) return nullptr;
  const DWORD size = instanceLayout_.blockSize;
  FPropertyDesc* missing = nullptr;
  palette->Values().ForEach([&](DWORD, BYTE*& block) {
    ForEachBlockProperty(this, size, [&](FPropertyDesc* property) {
      if (missing || (property->GetFlags() & OvPropFlags::Inline) || !HoldsNumber(property)) return;
      FTypeBase* type = EngineCast<FTypeBase>(property->GetType());
      // OLE values keep storages of their own, not numbered blocks of the instance data.
      if (!type || !type->KeepsNumberedValueBlocks()) return;
      const DWORD number = LoadWord(block + property->ValueOffset());
      if (number && !type->ValueBlockOf(docId, number)) missing = property;
    });
  });
  return missing;
}

void FObjectType::LoadValueBlock(IStream* stream, void* block) {
  if (!stream || !block) return;
  auto* bytes = static_cast<BYTE*>(block);
  const DWORD size = instanceLayout_.blockSize;
  const DWORD kept = size >= kHeaderSize ? LoadWord(bytes + 4) : 0;
  ULONG read = 0;
  stream->Read(block, size, &read);
  if (size >= kHeaderSize) StoreWord(bytes + 4, kept);
  ClearHandleWords(this, bytes, size);
}

}  // namespace qm::objdb::engine
