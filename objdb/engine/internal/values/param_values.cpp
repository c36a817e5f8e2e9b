// Parameter values of Parameter-kind types: the numbered parameter blocks that a type keeps per
// path in its instance palettes (new, free, copy), the copy of one block into another, and the
// reading of blocks saved under an older property layout (parameter blocks here, object value
// blocks through the same mapping).
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_levels.h"
#include "objdb/engine/internal/values/instance_palette.h"
#include "objdb/engine/internal/values/value_handles.h"
#include "objdb/engine/internal/values/value_storage.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qm::objdb::engine {

namespace {

constexpr DWORD kWordSize = 4;

// The Parameter properties of a type's folder, in position order.
std::vector<FPropertyDesc*> ParameterProperties(FTypeBase* type) {
  std::vector<FPropertyDesc*> found;
  if (PropertyFolder* folder = type->Folder())
    for (std::size_t i = 0; i < folder->SlotCount(); ++i)
      if (FPropertyDesc* property = folder->Slot(i))
        if (property->GetFlags() & OvPropFlags::Parameter) found.push_back(property);
  return found;
}

// A fresh value of the property's type in a slot: bytes for an Inline value, a zero word for a
// Pointer, a number or handle otherwise. An Internal property's value is its owner's to serve
// (and to release): its slot stays empty.
void PutNewValue(FPropertyDesc* property, BYTE* block, DWORD docId, OvStack* stack) {
  BYTE* at = block + property->ValueOffset();
  const DWORD flags = property->GetFlags();
  std::memset(at, 0, SlotSize(property));
  if (flags & (OvPropFlags::Pointer | OvPropFlags::Internal)) return;
  IFType* type = property->GetType();
  if (!type) return;
  OvStackItem item{property, 0, -1, 0, docId};
  if (FAILED(type->NewValue(stack, &item)) || !item.data) return;
  item.docId = docId;
  if (flags & OvPropFlags::Inline) {
    std::memcpy(at, reinterpret_cast<const void*>(item.data), property->valueSize);
    type->FreeValue(stack, &item);
    return;
  }
  WriteWord(property, docId, at, item.data);
}

// Fresh values, status new, for every Parameter property whose slot lies inside a block.
void FillNewParams(FTypeBase* type, BYTE* block, DWORD size, DWORD docId, OvStack* stack) {
  for (FPropertyDesc* property : ParameterProperties(type)) {
    if (property->ValueOffset() + SlotSize(property) > size) continue;
    if ((property->GetFlags() & OvPropFlags::Flagged) && property->statusOffset < size)
      block[property->statusOffset] = ValueStatus::New;
    PutNewValue(property, block, docId, stack);
  }
}

// Whether `size` bytes at `offset` lie inside a saved block (offsets come from the stream).
bool SavedHolds(const ConversionTable& table, DWORD offset, DWORD size) {
  return ULONGLONG{offset} + size <= table.savedSize;
}

}  // namespace

// ---- Parameter values ---------------------------------------------------------------------------

HRESULT FTypeBase::NewParamValue(OvStack* stack, OvStackItem* item) {
  if (!(flags_ & OvTypeFlags::Parameter)) return S_FALSE;
  const DWORD docId = stack && stack->rootDocId ? stack->rootDocId : DocIdOf(this);
  FInstancePalette* palette = InstancePaletteFor(docId);
  if (!palette) return E_FAIL;
  if (flags_ & OvTypeFlags::Unitialized) return S_OK;
  if (HRESULT room = palette->RoomForParamBlock(); FAILED(room)) return room;
  auto* block = static_cast<BYTE*>(NewParamBlock(stack, item));
  if (!block) return E_FAIL;
  const DWORD number = palette->AddParamBlock(block, FALSE);
  // The type's own default parameter block gives the new block its values. Without one (this is
  // the default block, or the type has none yet) the parameters that already exist get fresh
  // values, marked new as an added property's are: a zeroed status byte would leave them neither
  // readable nor writable.
  BYTE* defaults = ParamBlockOf(DocIdOf(this), 1);
  const bool copied = item && item->object && defaults && defaults != block;
  if (copied) {
    OvStackItem from{nullptr, 0, -1, 1, DocIdOf(this)};
    OvStackItem to{item->object, item->data, item->element, number, docId};
    CopyParamBlock(OwnStack(), &from, defaults, stack, &to, block, TRUE, 1);
  } else {
    FillNewParams(this, block, paramLayout_.blockSize, docId, stack);
  }
  if (item && item->object) item->object->SetLocalBlockNo(number);
  return S_OK;
}

HRESULT FTypeBase::FreeParamValue(OvStack* stack, OvStackItem* item) {
  if (!(flags_ & OvTypeFlags::Parameter) || !item || !item->valueNo) return S_FALSE;
  DWORD docId = item->docId;
  if (!docId) docId = stack && stack->rootDocId ? stack->rootDocId : DocIdOf(this);
  if (FInstancePalette* palette = InstancePaletteFor(docId, false))
    static_cast<void>(palette->RemoveParamBlock(stack, item->valueNo));  // none under the number: freed already
  return S_OK;
}

HRESULT FTypeBase::CopyParamValue(OvStack* stack, OvStackItem* item, OvStack* target, OvStackItem* targetItem,
                                  DWORD flag) {
  if (!(flags_ & OvTypeFlags::Parameter)) return S_FALSE;
  if (!item || !targetItem) return E_INVALIDARG;
  if ((flags_ & OvTypeFlags::Unitialized) || paramCount_ == 0) return S_OK;
  if (target) ovobj::ovSetItemDocId(target, targetItem);
  // The source: the item's own parameter value, or its property's local block.
  OvStackItem source = *item;
  DWORD sourceNo = item->valueNo;
  if (sourceNo) {
    if (!source.docId) {
      if (stack && stack->root)
        ovobj::ovSetItemDocId(stack, &source);
      else
        source.docId = DocIdOf(this);
    }
  } else {
    if (!item->object || FAILED(item->object->GetLocalBlockNo(&sourceNo)) || !sourceNo) return S_FALSE;
    source.docId = DocIdOf(item->object->GetOwner());
    source.valueNo = sourceNo;
  }
  BYTE* from = ParamBlockOf(source.docId, sourceNo);
  DWORD targetDoc = targetItem->docId;
  if (!targetDoc) targetDoc = target && target->rootDocId ? target->rootDocId : DocIdOf(this);
  FInstancePalette* palette = InstancePaletteFor(targetDoc);
  // Nothing to copy from: no block is made (a block without values would answer nothing).
  if (!from || !palette || FAILED(palette->RoomForParamBlock())) return E_FAIL;
  auto* block = static_cast<BYTE*>(NewParamBlock(target, targetItem));
  if (!block) return E_FAIL;
  targetItem->valueNo = palette->AddParamBlock(block, FALSE);
  targetItem->docId = targetDoc;
  CopyParamBlock(stack, &source, from, target, targetItem, block, flag ? TRUE : FALSE, 0);
  return S_OK;
}

// `whole`: the source's bytes first (status bytes included); without it the status bytes of the
// parameters copied are taken along one by one, so the copy reads as the source does. `flag` 0: a
// LocalStatic value is shared with the source (marked 0x80 in the copy, which then never frees it).
void FTypeBase::CopyParamBlock(OvStack* stack, OvStackItem* item, void* sourceBlock, OvStack* target,
                               OvStackItem* targetItem, void* targetBlock, BOOL whole, DWORD flag) {
  auto* from = static_cast<BYTE*>(sourceBlock);
  auto* to = static_cast<BYTE*>(targetBlock);
  if (!from || !to || from == to) return;
  const DWORD size = paramLayout_.blockSize;
  const DWORD fromDoc = item && item->docId ? item->docId : (stack ? stack->rootDocId : DocIdOf(this));
  const DWORD toDoc = targetItem && targetItem->docId ? targetItem->docId : (target ? target->rootDocId : fromDoc);
  if (whole) std::memcpy(to, from, size);
  DWORD done = 0;
  for (FPropertyDesc* property : ParameterProperties(this)) {
    if (done++ >= paramCount_) break;
    const DWORD flags = property->GetFlags();
    const DWORD slot = SlotSize(property);
    if (ULONGLONG{property->ValueOffset()} + slot > size) continue;
    if ((flags & OvPropFlags::Flagged) && property->statusOffset >= size) continue;
    BYTE* at = to + property->ValueOffset();
    const BYTE* src = from + property->ValueOffset();
    const bool flagged = (flags & OvPropFlags::Flagged) && property->statusOffset < size;
    if (flagged) to[property->statusOffset] = from[property->statusOffset];
    BYTE* status = flagged ? &to[property->statusOffset] : nullptr;
    // A copied word is the source's own: it is replaced, never freed here.
    if (!(flags & OvPropFlags::Inline)) StoreWord(at, 0);
    if (flags & OvPropFlags::LocalStatic) {
      if (!flag && !(status && (*status & ValueStatus::Copied))) {
        std::memcpy(at, src, slot);
        if (status) *status = static_cast<BYTE>(*status | ValueStatus::Copied);
        continue;
      }
      if (status) *status = static_cast<BYTE>(*status & ~ValueStatus::Copied);
    }
    // An indirect binding names a property of the holder below; it stays a binding.
    if (status && !(*status & ValueStatus::Direct)) {
      std::memcpy(at, src, kWordSize);
      continue;
    }
    if (flags & OvPropFlags::Inline) {
      std::memcpy(at, src, slot);
    } else if (flags & OvPropFlags::Pointer) {
      WriteWord(property, toDoc, at, ReadWord(property, fromDoc, src));
    } else {
      OvValue copy = 0;
      if (FAILED(CopySlotValue(property, fromDoc, ReadWord(property, fromDoc, src), toDoc, &copy))) copy = 0;
      WriteWord(property, toDoc, at, copy);
    }
  }
}

// ---- Blocks saved under an older layout ---------------------------------------------------------

void ConvertBlock(FTypeBase* type, ValueKind kind, const BYTE* saved, BYTE* block, DWORD size,
                  const ConversionTable& table, bool hadDefault, DWORD docId, OvStack* stack) {
  for (const ConversionRow& row : table.rows) {
    if (KindOfValue(row.flags) != kind) continue;
    if (row.state == ConversionRow::Gone) {
      // A value the vanished property kept by number is given back to its old type.
      // (A type never holds values of its own type by number, so a row naming it is not believed.)
      if ((row.flags & (OvPropFlags::Pointer | OvPropFlags::Inline)) || !row.valueType) continue;
      if (row.valueType == static_cast<IFType*>(type)) continue;
      if (!dynamic_cast<FStoredType*>(AsTypeBase(row.valueType))) continue;
      if (!SavedHolds(table, row.valueOffset, kWordSize)) continue;
      OvStackItem item{nullptr, LoadWord(saved + row.valueOffset), -1, 0, docId};
      if (item.data) row.valueType->FreeValue(nullptr, &item);
      continue;
    }
    FPropertyDesc* property = row.property;
    if (!property) continue;
    const DWORD flags = property->GetFlags();
    const DWORD slot = SlotSize(property);
    if (ULONGLONG{property->ValueOffset()} + slot > size) continue;
    if ((flags & OvPropFlags::Flagged) && property->statusOffset >= size) continue;
    BYTE* at = block + property->ValueOffset();
    const bool flagged = (flags & OvPropFlags::Flagged) && property->statusOffset < size;
    if (row.state == ConversionRow::Moved) {
      if (!SavedHolds(table, row.valueOffset, slot)) continue;
      FreeSlotValue(block, property, docId, stack);
      std::memcpy(at, saved + row.valueOffset, slot);
      // A word that stood for something in memory resolves to nothing after a load.
      if (!(flags & OvPropFlags::Inline) && !HoldsNumber(property)) StoreWord(at, 0);
      if (flagged && (row.savedFlags & OvPropFlags::Flagged) && row.statusOffset < table.savedSize)
        block[property->statusOffset] = saved[row.statusOffset];
      continue;
    }
    if (hadDefault) continue;
    if (flagged) block[property->statusOffset] = ValueStatus::New;
    PutNewValue(property, block, docId, stack);
  }
}

void FTypeBase::LoadParamBlockConverted(OvStack* stack, OvStackItem* item, IStream* stream, void* block,
                                        const void* oldLayout) {
  const auto* table = static_cast<const ConversionTable*>(oldLayout);
  auto* bytes = static_cast<BYTE*>(block);
  if (!stream || !bytes || !table) return;
  const DWORD docId = item && item->docId ? item->docId : (stack ? stack->rootDocId : DocIdOf(this));
  BYTE* defaults = ParamBlockOf(DocIdOf(this), 1);
  const bool hadDefault = defaults && defaults != bytes;
  if (hadDefault) {
    OvStackItem from{nullptr, 0, -1, 1, DocIdOf(this)};
    OvStackItem to{nullptr, 0, -1, item ? item->valueNo : 0, docId};
    CopyParamBlock(OwnStack(), &from, defaults, stack, &to, bytes, TRUE, 1);
  }
  std::vector<BYTE> saved(table->savedSize);
  ULONG read = 0;
  if (!saved.empty() && (FAILED(stream->Read(saved.data(), table->savedSize, &read)) || read != table->savedSize))
    return;
  ConvertBlock(this, ValueKind::Parameter, saved.data(), bytes, paramLayout_.blockSize, *table, hadDefault, docId,
               stack);
}

void FTypeBase::LoadParamBlock(IStream* stream, void* block) {
  if (!stream || !block || !paramLayout_.blockSize) return;
  stream->Read(block, paramLayout_.blockSize, nullptr);
  ClearHandleWords(this, static_cast<BYTE*>(block), paramLayout_.blockSize, ValueKind::Parameter);
}

void FObjectType::LoadValueBlockConverted(OvStack* stack, OvStackItem* item, IStream* stream, void* block,
                                          const void* oldLayout) {
  const auto* table = static_cast<const ConversionTable*>(oldLayout);
  auto* bytes = static_cast<BYTE*>(block);
  if (!stream || !bytes || !table) return;
  const DWORD docId = item && item->docId ? item->docId : DocIdOf(this);
  BYTE* defaults = ValueBlockOf(DocIdOf(this), defaultValue_);
  const bool hadDefault = defaults && defaults != bytes;
  if (hadDefault) {
    OvStackItem from{nullptr, defaultValue_, -1, 0, DocIdOf(this)};
    OvStackItem to{nullptr, item ? item->data : 0, -1, 0, docId};
    CopyValueBlock(OwnStack(), &from, defaults, stack, &to, bytes, TRUE);
  }
  std::vector<BYTE> saved(table->savedSize);
  ULONG read = 0;
  if (!saved.empty() && (FAILED(stream->Read(saved.data(), table->savedSize, &read)) || read != table->savedSize))
    return;
  ConvertBlock(this, ValueKind::Instance, saved.data(), bytes, instanceLayout_.blockSize, *table, hadDefault, docId,
               stack);
}

}  // namespace qm::objdb::engine
