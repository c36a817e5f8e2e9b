// Property value storage (see value_storage.h): a value's kind, word and place, the layout of the
// value blocks as properties come and go, the slots of an open block, and instance references as
// text. The value operations of FPropertyDesc that read and write through it are value_operations.cpp.
#include "objdb/engine/internal/values/value_storage.h"

#include "objdb/engine/internal/values/value_storage_helpers.h"
#include "objdb/engine/internal/types/advise_holder.h"
#include "objdb/engine/internal/types/engine_cast.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_levels.h"
#include "objdb/engine/internal/values/instance_palette.h"
#include "objdb/engine/internal/values/value_handles.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "platform/com/core/task_mem.h"

#include <array>
#include <cstring>
#include <vector>

namespace qm::objdb::engine {

using storage_helpers::AtDefault;
using storage_helpers::kWordSize;
using storage_helpers::ScratchStack;
using storage_helpers::TopOf;
using storage_helpers::TypeOfItem;

namespace {

// The folder's properties of one kind, the given one included.
template <class F>
void ForEachOfKind(FTypeBase* owner, ValueKind kind, F&& f) {
  // An owner that is null or has no folder simply yields no calls, so callers need not test for
  // it. Slots can be empty too, hence the null check on each.
  PropertyFolder* folder = owner ? owner->Folder() : nullptr;
  if (!folder) return;
  for (std::size_t i = 0; i < folder->SlotCount(); ++i)
    if (FPropertyDesc* property = folder->Slot(i))
      if (KindOfValue(property->GetFlags()) == kind) f(property);
}

// Every block of a kind of the owner, by reference (a caller may reallocate it), with its document.
template <class F>
void ForEachBlock(FTypeBase* owner, ValueKind kind, F&& f) {
  // Static values live in one block held by the folder. The pointer is read out, passed by
  // reference and stored back, because the callback may have moved the block; it can also be null,
  // which callbacks must check.
  if (kind == ValueKind::Static) {
    PropertyFolder* folder = owner->Folder();
    if (!folder) return;
    BYTE* block = folder->StaticBlock();
    f(block, DocIdOf(owner));
    folder->SetStaticBlock(block);
    return;
  }
  // An owner that is an FStoredType keeps instances by number in one palette per document. Any
  // other owner has no numbered instances, so for the Instance kind its default value is the sole
  // block to visit.
  const bool numbered = EngineCast<FStoredType>(owner) != nullptr;
  if (kind == ValueKind::Instance && !numbered) {
    // An Inline type's one block of its own is its default value.
    OvValue word = owner->DefaultValueWord();
    // Without a default value there is no block yet and nothing to update.
    if (!word) return;
    BYTE* block = reinterpret_cast<BYTE*>(word);
    f(block, DocIdOf(owner));
    // The default block is set again only if the callback moved it; changes made in place need no
    // store.
    if (block != reinterpret_cast<BYTE*>(word)) owner->SetDefaultBlock(reinterpret_cast<OvValue>(block));
    return;
  }
  // Instance blocks and parameter blocks sit in the same palette, in separate slot tables. A
  // palette may have no parameter table, and the document id passed on is the palette's, since
  // handles are registered per document.
  for (const auto& [id, unknown] : owner->InstancePalettes()) {
    FInstancePalette* palette = AsInstancePalette(unknown);
    if (!palette) continue;
    const DWORD docId = palette->DocId();
    if (kind == ValueKind::Instance)
      palette->Values().ForEach([&](DWORD, BYTE*& block) { f(block, docId); });
    else if (BlockSlots* params = palette->Params())
      params->ForEach([&](DWORD, BYTE*& block) { f(block, docId); });
  }
}

// CoTaskMemRealloc with a size of zero frees the block and returns null, which would look like a
// failure, so an empty block keeps one byte. On a real failure null comes back and the old block
// remains valid.
BYTE* Resize(BYTE* block, DWORD size) {
  return static_cast<BYTE*>(CoTaskMemRealloc(block, size ? size : 1));
}

// A block grows by one slot per property added: room kept to spare makes that amortised constant time.
BYTE* Grow(BYTE* block, DWORD size) {
  return static_cast<BYTE*>(qm::com::GrowTaskMem(block, size ? size : 1));
}

// The value the blocks of a link start with: the base's value in its owner's default block.
struct BaseValue {
  // The stack the value was read through has to live as long as the value, because the destructor
  // releases the value through that same stack.
  std::unique_ptr<ScratchStack> scratch;
  IFPropertyDesc* base = nullptr;
  OvValue value = 0;
  bool have = false;
  explicit BaseValue(FPropertyDesc* link) {
    base = link->GetBase();
    FTypeBase* owner = base ? AsTypeBase(base->GetOwner()) : nullptr;
    // Every early exit leaves have false, so a link without a base, or whose base has no usable
    // owner, starts like an ordinary property.
    if (!owner) return;
    scratch = AtDefault(owner);
    if (!*scratch) return;
    scratch->get()->reserved2 = 0;
    have = SUCCEEDED(base->GetValueDirect(scratch->get(), &value, -1, 0));
  }
  // Releases only what was actually read. The members are destroyed after this body, so scratch is
  // still alive here.
  ~BaseValue() {
    if (have) ReleaseDirectValue(base, scratch->get(), value);
  }
  // A copy would release the same base value a second time.
  BaseValue(const BaseValue&) = delete;
  BaseValue& operator=(const BaseValue&) = delete;
};

}  // namespace

// ---- Kinds, words, locating ---------------------------------------------------------------------

DWORD SlotSize(FPropertyDesc* property) {
  // An Inline value lies in the block with its full size; any other value takes one word, holding
  // either a number or a handle.
  return (property->GetFlags() & OvPropFlags::Inline) ? property->valueSize : kWordSize;
}

DWORD DocIdOf(IFType* type) {
  DWORD id = 0;
  if (type) type->GetDocId(&id);
  return id;
}

// Pointer is tested first: such a property holds a handle even if its type is an FStoredType,
// whose values would otherwise be plain numbers.
bool HoldsNumber(FPropertyDesc* property) {
  if (property->GetFlags() & OvPropFlags::Pointer) return false;
  return EngineCast<FStoredType>(property->GetType()) != nullptr;
}

// The word is either the value itself or a handle that has meaning only together with its
// document, so a wrong docId would resolve to something else or to nothing.
OvValue ReadWord(FPropertyDesc* property, DWORD docId, const BYTE* at) {
  const DWORD word = LoadWord(at);
  if (HoldsNumber(property)) return word;
  return reinterpret_cast<OvValue>(ValueHandles::Resolve(docId, word));
}

// The old handle is released before the new one is registered, so the slot must already hold zero
// or a handle of this document. Raw memory must be zeroed first, as InsertValue does.
void WriteWord(FPropertyDesc* property, DWORD docId, BYTE* at, OvValue value) {
  if (HoldsNumber(property)) {
    StoreWord(at, static_cast<DWORD>(value));
    return;
  }
  ValueHandles::Release(docId, LoadWord(at));
  StoreWord(at, ValueHandles::Register(docId, reinterpret_cast<void*>(value)));
}

// Gives up the handle but leaves the word in the block; a caller that keeps the slot has to clear
// it, as FreeSlotValue does.
void ReleaseWord(FPropertyDesc* property, DWORD docId, const BYTE* at) {
  if (!HoldsNumber(property)) ValueHandles::Release(docId, LoadWord(at));
}

// The innermost stack item decides which type holds the value; the root counts only when the stack
// has no items.
FTypeBase* HolderType(OvStack* stack) {
  if (!stack) return nullptr;
  if (OvStackItem* top = TopOf(stack)) return AsTypeBase(TypeOfItem(top));
  return AsTypeBase(stack->root);
}

HRESULT LocateValue(FPropertyDesc* property, OvStack* stack, ValueLocation* out) {
  *out = ValueLocation{};
  FTypeBase* holder = HolderType(stack);
  if (!holder) return E_FAIL;
  const DWORD flags = property->GetFlags();
  OvStackItem* top = TopOf(stack);
  BYTE* block = nullptr;
  OvValue instance = 0;
  DWORD docId = 0;
  DWORD blockNo = 0;
  // Parameters and local statics live in numbered blocks of the holder. With no item on the stack,
  // block 1 of the root document is used.
  if (flags & (OvPropFlags::Parameter | OvPropFlags::LocalStatic)) {
    if (!top) {
      docId = stack->rootDocId;
      blockNo = 1;
      // An item carrying its own valueNo names the parameter block directly. Local statics ignore
      // that number and, like items without one, ask the item's object for its local block.
      instance = 1;
    } else if (!(flags & OvPropFlags::LocalStatic) && top->valueNo) {
      instance = top->data;
      blockNo = top->valueNo;
      docId = top->docId;
    } else {
      instance = top->data;
      top->object->GetLocalBlockNo(&blockNo);
      docId = DocIdOf(top->object->GetOwner());
    }
    // A block number still at zero means no block was named, and the check below then turns that
    // into E_FAIL.
    if (blockNo) block = holder->ParamBlockOf(docId, blockNo);
  } else if (flags & (OvPropFlags::Static | OvPropFlags::Virtual)) {
    // Static and virtual values do not depend on the instance on the stack: the block is the
    // folder's, and the default value stands in as the instance.
    PropertyFolder* folder = holder->Folder();
    block = folder ? folder->StaticBlock() : nullptr;
    instance = holder->DefaultValueWord();
    docId = DocIdOf(holder);
  } else {
    // For an Inline holder the instance word is itself the address of the block; for other holders
    // it is a number to look up in the document's palette.
    instance = top ? top->data : stack->rootValue;
    docId = top ? top->docId : stack->rootDocId;
    if (holder->GetFlags() & OvTypeFlags::Inline)
      block = reinterpret_cast<BYTE*>(instance);
    else if (instance)
      block = holder->ValueBlockOf(docId, instance);
  }
  // The single exit for all the ways a block can be absent. Offsets are added only after it, so
  // out is either filled completely or left in its empty state.
  if (!block) return E_FAIL;
  out->holder = holder;
  out->block = block;
  out->value = block + property->ValueOffset(flags);
  out->status = block + property->statusOffset;
  out->instance = instance;
  out->docId = docId;
  out->blockNo = blockNo;
  return S_OK;
}

bool CanWrite(FPropertyDesc* property, OvStack* stack) {
  const DWORD flags = property->GetFlags();
  if (flags & OvPropFlags::Locked) return false;
  OvStackItem* top = TopOf(stack);
  // For a local static the type just below the top item decides. With two items that is the type
  // of the first; with one item or none it is the root type.
  if (flags & OvPropFlags::LocalStatic) {
    IFType* below = stack->root;
    if (top && stack->count > 1) below = TypeOfItem(top - 1);
    return below && !(below->GetFlags() & OvTypeFlags::ReadOnly);
  }
  // Shared values belong to the type that declares the property, so its ReadOnly flag counts and
  // not that of the root.
  if (flags & (OvPropFlags::Static | OvPropFlags::Virtual)) {
    IFType* owner = property->GetOwner();
    return owner && !(owner->GetFlags() & OvTypeFlags::ReadOnly);
  }
  // A parameter of an item on the stack may be written even when the root type is ReadOnly;
  // without an item it falls under the root check below.
  if ((flags & OvPropFlags::Parameter) && top) return true;
  return stack->root && !(stack->root->GetFlags() & OvTypeFlags::ReadOnly);
}

// ---- Layout -------------------------------------------------------------------------------------

DWORD GrowLayout(FTypeBase* owner, FPropertyDesc* property) {
  // Changes only the layout and the descriptor; the blocks follow in InsertValue, which needs the
  // returned growth. Example: with count 4, statusSize 4 and blockSize 20, a slot of 4 bytes gets
  // status byte 4 and offset 24, statusSize becomes 8, blockSize 28, and 4 is returned.
  const ValueKind kind = KindOfValue(property->GetFlags());
  ValueLayout& layout = LayoutOf(owner, kind);
  property->statusOffset = layout.count;
  DWORD growth = 0;
  // Four more status bytes move every value of the kind by four: a descriptor keeps its place past
  // the status bytes, which stays.
  if (layout.count == layout.statusSize) {
    layout.statusSize = static_cast<WORD>(layout.statusSize + 4);
    growth = 4;
  }
  property->SetValueOffset(layout.blockSize + growth);
  ++layout.count;
  layout.blockSize += growth + SlotSize(property);
  return growth;
}

// Closes the gap in the descriptors: with slots of 4 bytes at 8, 12 and 16, removing the one at 12
// moves the last to 12. The status area keeps its size, so a later property can use the spare byte
// without another growth.
void ShrinkLayout(FTypeBase* owner, FPropertyDesc* property) {
  const ValueKind kind = KindOfValue(property->GetFlags());
  ValueLayout& layout = LayoutOf(owner, kind);
  const DWORD size = SlotSize(property);
  const DWORD gone = property->ValueOffset();
  ForEachOfKind(owner, kind, [&](FPropertyDesc* each) {
    // The removed property keeps its own offsets; the others are compared against them throughout
    // the loop.
    if (each == property) return;
    if (const DWORD at = each->ValueOffset(); at > gone) each->SetValueOffset(at - size);
    if (each->statusOffset > property->statusOffset) --each->statusOffset;
  });
  --layout.count;
  layout.blockSize -= size;
}

// Expects a block already enlarged and a layout already grown. The steps run from front to back:
// widen the status area, insert the status byte, open the value slot, then fill it.
HRESULT InsertValue(BYTE* block, DWORD oldSize, const ValueLayout& layout, FPropertyDesc* property, DWORD growth,
                    const InitialValue& initial, DWORD docId) {
  const DWORD flags = property->GetFlags();
  DWORD used = oldSize;
  if (growth) {
    // Example: with oldSize 20, an old status area of 4 and growth 4, bytes 4 to 19 move to 8 to
    // 23, bytes 4 to 7 become zero and used becomes 24.
    const DWORD oldStatusSize = layout.statusSize - growth;
    if (used > oldStatusSize) std::memmove(block + oldStatusSize + growth, block + oldStatusSize, used - oldStatusSize);
    std::memset(block + oldStatusSize, 0, growth);
    used += growth;
  }
  if (flags & OvPropFlags::Flagged) {
    const DWORD at = property->statusOffset;
    // Later status bytes move up by one and the last byte of the area drops out; for a property
    // appended at the end that byte is a spare one.
    if (at + 1 < layout.statusSize) std::memmove(block + at + 1, block + at, layout.statusSize - at - 1);
    block[at] = ValueStatus::New;
  }
  const DWORD offset = property->ValueOffset();
  const DWORD size = SlotSize(property);
  // A slot appended at the end has offset equal to used, so nothing moves; a slot further forward
  // pushes the later values up by its size.
  if (used > offset) std::memmove(block + offset + size, block + offset, used - offset);
  // Zeroing comes before every exit below, so a slot left unfilled reads as empty and WriteWord
  // finds no stray handle to release.
  std::memset(block + offset, 0, size);
  if (flags & OvPropFlags::Pointer) return S_OK;
  IFType* type = property->GetType();
  if (!type) return S_OK;
  FTypeBase* owner = property->OwnerType();
  if (flags & OvPropFlags::Inline) {
    // A type that keeps its values by number (a damaged descriptor may still mark the property Inline)
    // hands out numbers, not blocks to copy from: the slot stays zero.
    if (HoldsNumber(property)) return S_OK;
    if (initial.given) {
      if (initial.value) std::memcpy(block + offset, reinterpret_cast<const void*>(initial.value), size);
      return S_OK;
    }
    // The type makes a temporary value, its bytes are copied into the block, and the temporary is
    // given back. If none can be made, the slot stays zero and the call still succeeds.
    ScratchStack scratch(owner, owner ? owner->DefaultValueWord() : 0, docId);
    OvStackItem item{property, 0, -1, 0, docId};
    if (scratch && SUCCEEDED(type->NewValue(scratch.get(), &item)) && item.data) {
      std::memcpy(block + offset, reinterpret_cast<const void*>(item.data), size);
      type->FreeValue(scratch.get(), &item);
    }
    return S_OK;
  }
  ScratchStack scratch(owner, owner ? owner->DefaultValueWord() : 0, docId);
  if (!scratch) return E_OUTOFMEMORY;
  OvStackItem item{property, 0, -1, 0, docId};
  HRESULT hr = S_OK;
  // Without copy, the given word is stored as it is. With copy, the type makes a separate value
  // for this document, and a given zero leaves the slot empty.
  if (initial.given && !initial.copy) {
    item.data = initial.value;
  } else if (initial.given) {
    if (!initial.value) return S_OK;
    OvStackItem source{property, initial.value, -1, 0, 0};
    hr = type->CopyValue(initial.stack ? initial.stack : scratch.get(), &source, scratch.get(), &item, TRUE);
  } else {
    hr = type->NewValue(scratch.get(), &item);
  }
  // The slot is already open and zero at this point, so RemoveValue can take it out again after a
  // failure.
  if (FAILED(hr)) return hr;
  WriteWord(property, docId, block + offset, item.data);
  return S_OK;
}

void FreeSlotValue(BYTE* block, FPropertyDesc* property, DWORD docId, OvStack* stack) {
  const DWORD flags = property->GetFlags();
  BYTE* at = block + property->ValueOffset();
  if (flags & OvPropFlags::Pointer) {
    // A pointer property gives up its handle only; the value it refers to is not freed.
    ReleaseWord(property, docId, at);
    return;
  }
  if (flags & OvPropFlags::Inline) return;
  IFType* type = property->GetType();
  // The handle must be resolved before it is released, since afterwards it no longer leads to the
  // value. The word is cleared before FreeValue runs, so the block does not refer to a value being
  // freed.
  const OvValue word = ReadWord(property, docId, at);
  ReleaseWord(property, docId, at);
  StoreWord(at, 0);
  if (!type || !word) return;
  FTypeBase* owner = property->OwnerType();
  ScratchStack scratch(owner, owner ? owner->DefaultValueWord() : 0, docId);
  OvStackItem item{property, word, -1, 0, docId};
  type->FreeValue(stack ? stack : scratch.get(), &item);
}

// Needs the layout and offsets from before ShrinkLayout. Example: with size 28, offset 12 and a
// slot of 4, the 12 bytes from 16 on move down to 12.
void RemoveValue(BYTE* block, DWORD size, const ValueLayout& layout, FPropertyDesc* property, DWORD docId) {
  FreeSlotValue(block, property, docId, nullptr);
  const DWORD offset = property->ValueOffset();
  const DWORD slot = SlotSize(property);
  // The sum is taken in 64 bits so that a large offset plus slot cannot wrap round and pass the
  // test.
  if (size > ULONGLONG{offset} + slot) std::memmove(block + offset, block + offset + slot, size - offset - slot);
  if (property->GetFlags() & OvPropFlags::Flagged) {
    const DWORD at = property->statusOffset;
    if (at + 1 < layout.statusSize) std::memmove(block + at, block + at + 1, layout.statusSize - at - 1);
    // The byte freed at the end is cleared, so that the move does not leave a duplicate of the
    // last status there.
    if (layout.statusSize) block[layout.statusSize - 1] = 0;
  }
}

// Makes room for one more property in the layout and in every block of its kind, then enters it in
// the owner's values. After a failure the layout is already grown, so the caller has to undo it
// with Close.
HRESULT ValueSlots::Open(FTypeBase* owner, FPropertyDesc* property, OvStack* stack, OvValue value, BOOL copy) {
  const ValueKind kind = KindOfValue(property->GetFlags());
  // The old size must be read before GrowLayout changes it; InsertValue needs both the old size
  // and the new layout to know which bytes to move.
  const DWORD oldSize = LayoutOf(owner, kind).blockSize;
  const DWORD growth = GrowLayout(owner, property);
  const ValueLayout layout = LayoutOf(owner, kind);
  InitialValue initial{value, value != 0, copy, stack};
  std::unique_ptr<BaseValue> inherited;
  if (!value && property->IsLink()) {
    inherited = std::make_unique<BaseValue>(property);
    // The base's value is copied into each block, not shared, because BaseValue releases its own
    // when Open returns.
    if (inherited->have) initial = InitialValue{inherited->value, true, TRUE, inherited->scratch->get()};
  }
  // The first static property finds no block. A zeroed one of the old size is created, so the loop
  // below can grow it like any other.
  if (kind == ValueKind::Static && owner->Folder() && !owner->Folder()->StaticBlock()) {
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(oldSize ? oldSize : 1));
    if (!block) return E_OUTOFMEMORY;
    std::memset(block, 0, oldSize ? oldSize : 1);
    owner->Folder()->SetStaticBlock(block);
  }
  HRESULT result = S_OK;
  // Once a value cannot be made (a type that holds as many values as a document keeps), the other
  // blocks still take the slot, empty: the caller's Close takes the slot out of every block again.
  const InitialValue empty{0, true, TRUE, nullptr};
  ForEachBlock(owner, kind, [&](BYTE*& block, DWORD docId) {
    if (!block) return;
    BYTE* grown = Grow(block, layout.blockSize);
    if (!grown) {
      if (SUCCEEDED(result)) result = E_OUTOFMEMORY;
      return;
    }
    block = grown;
    // Only the first failure is kept as the result; from then on the remaining blocks get the
    // empty value.
    HRESULT hr = InsertValue(block, oldSize, layout, property, growth, SUCCEEDED(result) ? initial : empty, docId);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  });
  if (FAILED(result)) return result;
  return owner->AddPropertyToValues(owner->Folder(), property, value, 0, 0, 0);
}

// Makes a value for each slot whose word is still zero. Pointers may rightly be empty and Inline
// values have no word, so both are skipped.
HRESULT ValueSlots::FillEmpty(FTypeBase* owner, FPropertyDesc* property) {
  const DWORD flags = property->GetFlags();
  IFType* type = property->GetType();
  if (!type || (flags & (OvPropFlags::Pointer | OvPropFlags::Inline))) return S_OK;
  HRESULT result = S_OK;
  ForEachBlock(owner, KindOfValue(flags), [&](BYTE*& block, DWORD docId) {
    // Filled slots are left alone and the first failure stops further work. Values made before it
    // stay, so a repeated call goes on with the slots still empty.
    if (!block || FAILED(result) || LoadWord(block + property->ValueOffset())) return;
    ScratchStack scratch(owner, owner->DefaultValueWord(), docId);
    if (!scratch) {
      result = E_OUTOFMEMORY;
      return;
    }
    OvStackItem item{property, 0, -1, 0, docId};
    HRESULT hr = type->NewValue(scratch.get(), &item);
    if (FAILED(hr)) result = hr;
    if (SUCCEEDED(hr) && item.data) WriteWord(property, docId, block + property->ValueOffset(), item.data);
  });
  return result;
}

// Works in a fixed order: values leave the blocks while the old offsets hold, then the layout
// shrinks, and last the memory is cut to the new size.
void ValueSlots::Close(FTypeBase* owner, FPropertyDesc* property) {
  const ValueKind kind = KindOfValue(property->GetFlags());
  const ValueLayout before = LayoutOf(owner, kind);
  ForEachBlock(owner, kind, [&](BYTE*& block, DWORD docId) {
    if (block) RemoveValue(block, before.blockSize, before, property, docId);
  });
  ShrinkLayout(owner, property);
  const DWORD size = LayoutOf(owner, kind).blockSize;
  ForEachBlock(owner, kind, [&](BYTE*& block, DWORD) {
    if (!block) return;
    // If the memory cannot be cut, the old block remains valid and merely larger than needed, so
    // it is kept.
    if (BYTE* shrunk = Resize(block, size)) block = shrunk;
  });
}

// Each document gets its own scratch stack, so the type reads the source in one and creates the
// copy in the other. The copy is handed back, not stored in a block; an empty value copies to zero
// with S_OK.
HRESULT CopySlotValue(FPropertyDesc* property, DWORD fromDoc, OvValue value, DWORD toDoc, OvValue* out) {
  *out = 0;
  IFType* type = property->GetType();
  if (!value || !type) return S_OK;
  FTypeBase* owner = property->OwnerType();
  ScratchStack from(owner, owner ? owner->DefaultValueWord() : 0, fromDoc);
  ScratchStack to(owner, owner ? owner->DefaultValueWord() : 0, toDoc);
  if (!from || !to) return E_OUTOFMEMORY;
  OvStackItem source{property, value, -1, 0, fromDoc};
  OvStackItem target{property, 0, -1, 0, toDoc};
  HRESULT hr = type->CopyValue(from.get(), &source, to.get(), &target, TRUE);
  if (SUCCEEDED(hr)) *out = target.data;
  return hr;
}

// Zeroes the words without releasing handles or freeing values, unlike FreeSlotValue. A block that
// owns what its words name must have that released first.
void ClearHandleWords(FTypeBase* type, BYTE* block, DWORD size, ValueKind kind) {
  if (!block) return;
  // Instance blocks of an Object type have their first word cleared as well, separately from the
  // property slots.
  if (kind == ValueKind::Instance && (type->GetFlags() & OvTypeFlags::Object) && size >= kWordSize) StoreWord(block, 0);
  ForEachOfKind(type, kind, [&](FPropertyDesc* property) {
    if ((property->GetFlags() & OvPropFlags::Inline) || HoldsNumber(property)) return;
    // A slot reaching past the given size is skipped, so a block shorter than the current layout
    // is not overrun; the 64-bit sum cannot wrap.
    if (ULONGLONG{property->ValueOffset()} + kWordSize <= size) StoreWord(block + property->ValueOffset(), 0);
  });
}

// ---- Instance references ------------------------------------------------------------------------

namespace {

// The order is that of the folder's slots, and it fixes the order of the parts in a formatted
// reference.
std::vector<FPropertyDesc*> UniqueProperties(FTypeBase* type) {
  std::vector<FPropertyDesc*> unique;
  if (PropertyFolder* folder = type ? type->Folder() : nullptr)
    for (std::size_t i = 0; i < folder->SlotCount(); ++i)
      if (FPropertyDesc* property = folder->Slot(i))
        if (property->GetFlags() & OvPropFlags::Unique) unique.push_back(property);
  return unique;
}

// The text of one Unique value of instance `number` of `type` in a document.
HRESULT UniqueText(FTypeBase* type, FPropertyDesc* property, DWORD docId, OvValue number, std::string* text) {
  // Reads the value as the property of that instance, through a stack rooted at it, and releases
  // it whether or not the conversion to text succeeds.
  text->clear();
  ScratchStack scratch(type, number, docId);
  if (!scratch) return E_OUTOFMEMORY;
  scratch.get()->reserved2 = 0;
  OvValue value = 0;
  HRESULT hr = property->GetValue(scratch.get(), &value, -1, 0);
  if (FAILED(hr)) return hr;
  IFType* valueType = property->GetType();
  OvStackItem item{property, value, -1, 0, docId};
  hr = valueType ? valueType->ValueToString(scratch.get(), &item, text, 0) : E_FAIL;
  property->ReleaseValue(scratch.get(), value);
  return hr;
}

}  // namespace

HRESULT FormatInstanceRef(FTypeBase* type, OvStack* stack, OvValue value, std::string* text) {
  if (!text) return E_POINTER;
  text->clear();
  if (!value) return E_FAIL;
  const std::vector<FPropertyDesc*> unique = UniqueProperties(type);
  // Without Unique properties the number itself is the reference, for example 12 becomes "12";
  // S_FALSE tells the caller that the text is just a number.
  if (unique.empty()) {
    *text = std::to_string(value);
    return S_FALSE;
  }
  // The document comes from the top item, else from the stack's root, and without a stack from the
  // type. ParseInstanceRef uses the same rule, so both look in the same document.
  const DWORD docId = stack ? (TopOf(stack) ? TopOf(stack)->docId : stack->rootDocId) : DocIdOf(type);
  for (FPropertyDesc* property : unique) {
    std::string part;
    UniqueText(type, property, docId, value, &part);
    // The separator depends on the text so far, so parts "A" and "7" give "A 7" with no leading
    // space.
    if (!text->empty()) *text += ' ';
    *text += part;
  }
  return S_OK;
}

HRESULT ParseInstanceRef(FTypeBase* type, OvStack* stack, OvValue* value, const char* text) {
  if (!value || !text || !type) return E_INVALIDARG;
  const DWORD docId = stack ? (TopOf(stack) ? TopOf(stack)->docId : stack->rootDocId) : DocIdOf(type);
  FInstancePalette* palette = type->InstancePaletteFor(docId, false);
  const std::vector<FPropertyDesc*> unique = UniqueProperties(type);
  if (unique.empty()) {
    char* end = nullptr;
    const unsigned long number = std::strtoul(text, &end, 10);
    // The whole text must be a number and must name an existing instance: an empty text stops at
    // the first test, "12x" at the second, and an unused number at the block lookup.
    if (end == text || *end || !palette || !palette->ValueBlock(static_cast<DWORD>(number))) return E_FAIL;
    *value = number;
    return S_OK;
  }
  if (!palette) return E_FAIL;
  // Each Unique property reads the whole text through its type; the instance whose values all give
  // the same texts is the one named.
  std::vector<std::string> wanted;
  for (FPropertyDesc* property : unique) {
    IFType* valueType = property->GetType();
    if (!valueType) return E_FAIL;
    ScratchStack scratch(type, 0, docId);
    OvStackItem item{property, 0, -1, 0, docId};
    if (FAILED(valueType->StringToValue(scratch.get(), &item, text, TRUE, 0))) return E_FAIL;
    std::string converted;
    // Turning the parsed value back into text gives the form in which UniqueText prints it. If a
    // type reads "007" and prints "7", the comparison is made with "7".
    valueType->ValueToString(scratch.get(), &item, &converted, 0);
    valueType->FreeValue(scratch.get(), &item);
    wanted.push_back(std::move(converted));
  }
  HRESULT found = E_FAIL;
  palette->Values().ForEach([&](DWORD number, BYTE*&) {
    // The walk has no early stop, so once a match is found the remaining instances return at once
    // and the first match stands.
    if (SUCCEEDED(found)) return;
    for (std::size_t i = 0; i < unique.size(); ++i) {
      std::string have;
      // One unreadable or different value rules the instance out, so later properties are not read
      // for it.
      if (FAILED(UniqueText(type, unique[i], docId, number, &have)) || have != wanted[i]) return;
    }
    *value = number;
    found = S_OK;
  });
  // Still E_FAIL when no instance matched, and value is then left untouched.
  return found;
}

}  // namespace qm::objdb::engine
