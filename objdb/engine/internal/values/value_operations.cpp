// The value operations of FPropertyDesc (see value_storage.h and property_desc.h): reading a value
// (inherited, direct, evaluated) and its status, writing and resetting it, method parameters, and
// paths and calls through a property. Where values lie is value_storage.cpp.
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

// Copies of Inline values are handed out often (every read); a few blocks of each small size are
// kept for reuse, all of them real blocks of the allocator, so a caller may free one either way.
class InlineBlockPool {
 public:
  // The list loop needs no null check: a list gets a block only after Pools has set allocator_, so
  // a pool that was never used has empty lists. The blocks are freed before the allocator
  // reference is dropped, because that reference may be the last one.
  ~InlineBlockPool() {
    for (auto& blocks : free_)
      for (void* block : blocks) allocator_->Free(block);
    if (allocator_) allocator_->Release();
  }
  // Hands out a block of exactly `size` bytes with its contents undefined; the callers here copy
  // the value over it at once. A null allocator means the task allocator, and Give makes the same
  // choice. A null result means memory ran out.
  void* Take(IMalloc* allocator, DWORD size) {
    if (Pools(allocator, size) && !free_[size].empty()) {
      void* block = free_[size].back();
      free_[size].pop_back();
      return block;
    }
    return allocator ? allocator->Alloc(size) : CoTaskMemAlloc(size);
  }
  // Takes back a block that must have come from the same allocator, since that allocator decides
  // how the block is freed when it is not kept. The GetSize test keeps a block of another length
  // off this list: Take would hand it out as `size` bytes, and a shorter one would be overrun.
  void Give(IMalloc* allocator, void* block, DWORD size) {
    if (Pools(allocator, size) && free_[size].size() < kKept && allocator->GetSize(block) == size) {
      free_[size].push_back(block);
      return;
    }
    allocator ? allocator->Free(block) : CoTaskMemFree(block);
  }

 private:
  // The index is the byte size itself, so sizes 1 to 32 are pooled. Size 33 and above go straight
  // to the allocator, as does size 0.
  static constexpr std::size_t kSizes = 33;
  // At most 16 blocks wait per size. The 17th one given back is freed, which bounds what an idle
  // thread holds.
  static constexpr std::size_t kKept = 16;
  // Tells whether blocks of this allocator and size may be pooled. The first allocator that asks
  // with a poolable size becomes the pool's own for the life of the thread and is kept referenced;
  // blocks of other allocators go past the pool, so lists never mix owners.
  bool Pools(IMalloc* allocator, DWORD size) {
    if (!allocator || size == 0 || size >= kSizes) return false;
    if (!allocator_) {
      allocator_ = allocator;
      allocator_->AddRef();
      // Room for all kept blocks is made here, so the push_back in Give does not have to allocate.
      for (auto& blocks : free_) blocks.reserve(kKept);
    }
    return allocator_ == allocator;
  }
  IMalloc* allocator_ = nullptr;
  std::array<std::vector<void*>, kSizes> free_;
};

// One pool per thread, so Take and Give need no lock. A block may be taken on one thread and given
// back on another, because it belongs to the allocator and not to the pool.
thread_local InlineBlockPool inlinePool;

}  // namespace

// ---- FPropertyDesc: reading ---------------------------------------------------------------------

namespace {

// Packs a read, write, release or written notice into one record and sends it to a type's
// OnPropertySet. The record lives in this frame, so a hook must not keep its address. For
// kHookReadInternal, `value` carries the address of the caller's output.
HRESULT CallHook(FPropertyDesc* property, DWORD kind, OvStack* stack, OvValue value, INT element, DWORD number,
                 OvValue instance = 0, OvValue oldValue = 0) {
  FTypeBase* owner = property->OwnerType();
  FTypeBase* holder = kind == kHookWriteInternal ? nullptr : HolderType(stack);
  // The element is widened with its sign, so -1 reaches the hook as a word of all ones and not as
  // 0xFFFFFFFF in a 64-bit field.
  ValueHookRecord record{stack, holder, 0,      property, static_cast<DWORD_PTR>(static_cast<LONG_PTR>(element)),
                         0,     value,  number, instance, oldValue};
  // A written notice goes to the type that holds the value, the other kinds to the type that owns
  // the property. The two can differ when a derived type holds a value whose property was declared
  // further up.
  IFType* target = kind == kHookValueWritten ? static_cast<IFType*>(HolderType(stack)) : static_cast<IFType*>(owner);
  if (!target) return E_FAIL;
  return target->OnPropertySet(kind, reinterpret_cast<OvValue>(&record));
}

// Asks the property's type for the interface through which Virtual values are read and written.
// The returned pointer is borrowed from `keep`, so `keep` must outlive its use. Null means that
// there is no type or that it lacks the interface.
IFProperty* VirtualFace(FPropertyDesc* property, com::ComPtr<IFProperty>* keep) {
  IFType* type = property->GetType();
  if (!type || FAILED(type->QueryInterface(IID_IFProperty, reinterpret_cast<void**>(keep->GetAddressOf()))))
    return nullptr;
  return keep->Get();
}

// The type whose values the item below the top holds (the stack's root when there is none).
bool IsLinkDescriptor(IFPropertyDesc* property) {
  // The cast fails for null and for descriptors of another class, so a null method is simply not a
  // link. A true answer also proves the class, which lets GetValue use static_cast afterwards.
  auto* own = dynamic_cast<FPropertyDesc*>(property);
  return own && own->IsLink();
}

// Runs `call` with the stack's top item taken off (an indirect parameter's value and a derived type's
// own copy are read one item down), handing it the item taken off, then puts the item back.
template <typename Call>
HRESULT WithTopPopped(OvStack* stack, OvStackItem* top, Call call) {
  // The item is copied by value because its room on the stack may be overwritten by pushes made
  // inside `call`. The extra reference keeps its descriptor alive while the item is off the stack.
  OvStackItem saved = *top;
  saved.object->AddRef();
  ovobj::ovPopStack(stack, FALSE);
  HRESULT hr = call(static_cast<const OvStackItem&>(saved));
  // The item goes back into the room it left, so the push does not grow the stack; were it to fail, the
  // stack would be left short, which the caller must hear.
  if (const HRESULT pushed = ovobj::ovPushStackEx(stack, &saved, FALSE); FAILED(pushed) && SUCCEEDED(hr)) hr = pushed;
  saved.object->Release();
  return hr;
}

// The property of the holder type (the stack's new top) that an indirect parameter is bound to.
bool BoundProperty(OvStack* stack, DWORD boundNo, com::ComPtr<IFPropertyDesc>* bound) {
  // Must run inside WithTopPopped, since HolderType looks at the current top. The number was made
  // by DescToId with the same kind, 2, in SetParameter; another kind would look it up in another
  // numbering.
  FTypeBase* below = HolderType(stack);
  com::ComPtr<IUnknown> found;
  return below && SUCCEEDED(below->IdToDesc(2, &found, boundNo)) && found &&
         SUCCEEDED(found->QueryInterface(IID_IFPropertyDesc, reinterpret_cast<void**>(bound->GetAddressOf())));
}

}  // namespace

// Reads what the located block itself holds, without looking at status or inheritance, which are
// the caller's task. An Inline value leaves as a copy that goes back through ReleaseValue; any
// other value is the word as ReadWord answers it.
HRESULT FPropertyDesc::ReadBlock(OvStack* stack, const ValueLocation& at, OvValue* out, INT element, DWORD number) {
  const DWORD flags = GetFlags();
  OvValue value = 0;
  if (flags & OvPropFlags::Inline) {
    // An Inline value of no bytes succeeds without touching *out, so callers that look at the
    // result set it to 0 beforehand.
    if (!valueSize) return S_OK;
    void* copy = inlinePool.Take(stack->allocator, valueSize);
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, at.value, valueSize);
    value = reinterpret_cast<OvValue>(copy);
  } else {
    value = ReadWord(this, at.docId, at.value);
  }
  if (flags & OvPropFlags::Virtual) {
    com::ComPtr<IFProperty> face;
    // For a Virtual property the stored value is only the input: the type's interface computes the
    // answer. The Inline copy made above is then just a temporary and goes back to the pool
    // whether the call succeeded or not.
    HRESULT hr = VirtualFace(this, &face) ? face->GetPropertyValue(stack, this, value, out, element, number) : E_FAIL;
    if (flags & OvPropFlags::Inline) inlinePool.Give(stack->allocator, reinterpret_cast<void*>(value), valueSize);
    return hr;
  }
  *out = value;
  return S_OK;
}

// Finds the value for a slot marked as inherited. With no item on the stack it follows base_;
// otherwise it repeats the stack's path on a scratch stack rooted in defaults. S_FALSE tells the
// caller that the value is marked inherited but was read from a block with nothing further to
// inherit from.
HRESULT FPropertyDesc::ReadInherited(OvStack* stack, const ValueLocation& at, OvValue* out, INT element, DWORD number) {
  OvStackItem* top = TopOf(stack);
  if (!top) {
    if (!base_) {
      HRESULT hr = ReadBlock(stack, at, out, element, number);
      return FAILED(hr) ? hr : S_FALSE;
    }
    // The common case, an instance or static value of a plain kind, walks the chain of links down
    // to the level that holds the value, without a stack per level: each level's value is the one
    // in its owner's default block, as a read on a stack rooted there would find it.
    constexpr DWORD kPlain = OvPropFlags::Internal | OvPropFlags::Virtual | OvPropFlags::Parameter |
                             OvPropFlags::LocalStatic | OvPropFlags::MethodMember | OvPropFlags::Pointer;
    // The excluded kinds need a hook, an interface, a method's block or a handle check against a
    // document, which the short walk does not handle. They take the scratch stack further down.
    if (!(GetFlags() & kPlain)) {
      FPropertyDesc* level = this;
      // Example: this level inherits from B, and B from A. The first round finds B's status marked
      // Inherited and moves on; the second finds A's own value and returns it with S_OK. The limit
      // of 4096 rounds ends a chain that loops; running out, like a break, falls through to the
      // scratch stack.
      for (int guard = 0; guard < 4096; ++guard) {
        auto* next = dynamic_cast<FPropertyDesc*>(level->base_);
        FTypeBase* owner = next ? next->owner_ : nullptr;
        if (!next || !owner || (next->GetFlags() & kPlain)) break;
        const DWORD docId = DocIdOf(owner);
        const bool isStatic = (next->flags_ & OvPropFlags::Static) != 0;
        // The default block has three homes: a static value lies in the owner's folder, an Inline
        // type's default word is itself the address of the bytes, and any other type's word must
        // be looked up in its document.
        BYTE* block = nullptr;
        if (isStatic)
          block = owner->Folder() ? owner->Folder()->StaticBlock() : nullptr;
        else if (owner->GetFlags() & OvTypeFlags::Inline)
          block = reinterpret_cast<BYTE*>(owner->DefaultValueWord());
        else
          block = owner->ValueBlockOf(docId, owner->DefaultValueWord());
        if (!block) return E_FAIL;
        // An unflagged property has no status byte, so none is read. It counts as readable and not
        // inherited, which ends the walk at this level.
        const BYTE status = (next->GetFlags() & OvPropFlags::Flagged) ? block[next->statusOffset] : 0;
        if ((next->GetFlags() & OvPropFlags::Flagged) && !(status & ValueStatus::Readable)) return E_FAIL;
        const bool inherits = (next->GetFlags() & OvPropFlags::Flagged) && (status & ValueStatus::Inherited);
        if (inherits && next->base_) {
          level = next;
          continue;
        }
        // A value that is not Inline belongs to its document, so one found in another document
        // cannot be handed out as it stands. The scratch route below copies it into the stack's
        // document.
        if (!(GetFlags() & OvPropFlags::Inline) && docId != stack->rootDocId) break;
        ValueLocation found{
            owner, block, block + next->ValueOffset(), block + next->statusOffset, owner->DefaultValueWord(), docId, 0};
        HRESULT hr = next->ReadBlock(stack, found, out, element, number);
        return FAILED(hr) ? hr : (inherits ? S_FALSE : S_OK);
      }
    }
    FTypeBase* baseOwner = AsTypeBase(base_->GetOwner());
    if (!baseOwner) return E_FAIL;
    // The base is read as if from a stack rooted at its owner's default value, so GetValue applies
    // the base's own status checks and inheritance, level after level.
    ScratchStack scratch(baseOwner, baseOwner->DefaultValueWord(), DocIdOf(baseOwner));
    if (!scratch) return E_OUTOFMEMORY;
    OvValue value = 0;
    HRESULT hr = base_->GetValue(scratch.get(), &value, element, number);
    if (FAILED(hr)) return hr;
    if (!(GetFlags() & OvPropFlags::Inline) && DocIdOf(baseOwner) != stack->rootDocId && value) {
      // A value held by number in another document is copied into the stack's.
      IFType* type = GetType();
      OvStackItem source{this, value, -1, 0, DocIdOf(baseOwner)};
      OvStackItem copy{this, 0, -1, 0, stack->rootDocId};
      // Both items name their document, because the type has to read the source in one and create
      // the copy in the other. The caller then gets a value that lives in its own stack's
      // document.
      if (!type || FAILED(type->CopyValue(scratch.get(), &source, stack, &copy, TRUE))) return E_FAIL;
      value = copy.data;
    }
    *out = value;
    return S_OK;
  }
  // The nearest item from the top down whose type is virtual or a container.
  OvStackItem* first = stack->items;
  OvStackItem* stop = nullptr;
  for (OvStackItem* item = top; item >= first; --item) {
    IFType* type = TypeOfItem(item);
    if (type && (type->GetFlags() & (OvTypeFlags::Virtual | OvTypeFlags::Container))) {
      stop = item;
      break;
    }
  }
  // The top item itself is virtual or a container: no step lies between it and the value, so there
  // is no path to repeat and the block's own contents are the answer.
  if (stop == top) {
    HRESULT hr = ReadBlock(stack, at, out, element, number);
    return FAILED(hr) ? hr : S_FALSE;
  }
  // Example: with items 0 to 3 and the container at 1, the walk restarts at item 2 and repeats
  // item 3. With no such item it starts at item 0.
  OvStackItem* from = stop ? stop + 1 : first;
  // The path above is walked again in the base.
  IFPropertyDesc* step = from->object;
  std::unique_ptr<ScratchStack> scratch;
  // A link as first step has a base, so its base's value becomes the first item of the new path.
  // Any other step has none, and the path starts at the default of the step's own type instead.
  if (IsLinkDescriptor(step)) {
    IFPropertyDesc* base = step->GetBase();
    FTypeBase* baseOwner = AsTypeBase(base->GetOwner());
    if (!baseOwner) return E_FAIL;
    scratch = AtDefault(baseOwner);
    if (!*scratch) return E_OUTOFMEMORY;
    OvValue value = 0;
    if (FAILED(base->GetValueDirect(scratch->get(), &value, from->element, 0))) return E_FAIL;
    OvStackItem pushed{base, value, from->element, 0, 0};
    if (FAILED(ovobj::ovPushStackEx(scratch->get(), &pushed, 0))) {
      // A failed push has not taken the value over, so it must be given back here.
      // ReleaseDirectValue is the match for GetValueDirect; ReleaseValue would call the interface
      // of a Virtual property.
      ReleaseDirectValue(base, scratch->get(), value);
      return E_OUTOFMEMORY;
    }
  } else {
    FTypeBase* type = AsTypeBase(TypeOfItem(from));
    if (!type) return E_FAIL;
    scratch = AtDefault(type);
    if (!*scratch) return E_OUTOFMEMORY;
  }
  // Repeats the remaining steps with the same descriptors and elements. Each read depends on the
  // items pushed before it, so the order from lower to upper item must stay.
  for (OvStackItem* item = from + 1; item <= top; ++item) {
    OvValue value = 0;
    if (FAILED(item->object->GetValueDirect(scratch->get(), &value, item->element, 0))) return E_FAIL;
    OvStackItem pushed{item->object, value, item->element, 0, 0};
    if (FAILED(ovobj::ovPushStackEx(scratch->get(), &pushed, 0))) {
      ReleaseDirectValue(item->object, scratch->get(), value);
      return E_OUTOFMEMORY;
    }
  }
  OvValue value = 0;
  // The same property is read again, now at the end of the repeated path. GetValue checks the
  // status found there, so an unreadable default fails here too.
  HRESULT hr = GetValue(scratch->get(), &value, element, number);
  if (FAILED(hr)) return hr;
  *out = value;
  return S_OK;
}

// Tells whether a read with inheritance on would leave this block, by the same tests as GetValue
// and ReadInherited; a change to either must be made here as well. Neither the status byte nor
// reserved2 is looked at, so true means that the value could come from elsewhere, not that it
// does.
bool FPropertyDesc::InheritsFromElsewhere(OvStack* stack) {
  const DWORD flags = GetFlags();
  if (!(flags & OvPropFlags::Flagged) || (flags & OvPropFlags::Pointer)) return false;
  IFType* type = GetType();
  if (!type || (type->GetFlags() & (OvTypeFlags::Array | OvTypeFlags::Object))) return false;
  OvStackItem* top = TopOf(stack);
  // With an empty stack the base link is the only place to inherit from.
  if (!top) return base_ != nullptr;
  // As ReadInherited walks: the nearest virtual or container item at the top reads the block itself.
  for (OvStackItem* item = top; item >= stack->items; --item) {
    IFType* held = TypeOfItem(item);
    if (held && (held->GetFlags() & (OvTypeFlags::Virtual | OvTypeFlags::Container))) return item != top;
  }
  return true;
}

// Answers the value as its type presents it. The order of the cases matters: hook values have no
// block to locate, unreadable slots fail before their contents are used, and an indirect parameter
// is followed before inheritance is considered. Success must be matched by ReleaseValue.
HRESULT FPropertyDesc::GetValue(OvStack* stack, OvValue* out, INT element, DWORD number) {
  if (!owner_ || !stack) return E_FAIL;
  if (!out) return E_POINTER;
  const DWORD flags = GetFlags();
  // A method has no value to read; EvaluateValue is the way to call it.
  if (flags & OvPropFlags::MethodMember) return E_FAIL;
  // An Internal value is what its type's hook writes; a type whose hook writes none answers none (so
  // that nothing but a value the hook made comes back to its release).
  if (flags & OvPropFlags::Internal) {
    *out = 0;
    return CallHook(this, kHookReadInternal, stack, reinterpret_cast<OvValue>(out), element, number);
  }
  // A property holds a single value, so only -1 (no element) and 0 pass. Internal values are
  // exempt, because their hook above interprets the element itself.
  if (element > 0) return E_FAIL;
  ValueLocation at;
  if (FAILED(LocateValue(this, stack, &at))) return E_FAIL;
  const bool flagged = (flags & OvPropFlags::Flagged) != 0;
  const BYTE status = flagged ? *at.status : 0;
  if (flagged && !(status & ValueStatus::Readable)) return E_FAIL;
  OvStackItem* top = TopOf(stack);
  if ((flags & OvPropFlags::Parameter) && !(flags & OvPropFlags::LocalStatic) && flagged && top) {
    // The parameter was not set in the derived method, so the base method's binding counts. If any
    // step of this search fails, control falls through to the parameter's own slot.
    if ((status & ValueStatus::Inherited) && IsLinkDescriptor(top->object)) {
      // The binding of the same parameter in the base method.
      auto* link = static_cast<FPropertyDesc*>(top->object);
      IFPropertyDesc* baseMethod = link->GetBase();
      FTypeBase* baseOwner = AsTypeBase(baseMethod->GetOwner());
      if (baseOwner) {
        auto scratch = AtDefault(baseOwner);
        BOOL direct = FALSE;
        OvValue value = 0;
        com::ComPtr<IFPropertyDesc> bound;
        if (*scratch && SUCCEEDED(GetParameter(scratch->get(), baseMethod, &direct, &value, &bound))) {
          if (direct) {
            *out = value;
            return S_OK;
          }
          if (bound) {
            // The base's binding names a property of the base type. The value wanted is that of
            // the derived type, so the property of the same name is looked up there and read with
            // the method's item taken off.
            FTypeBase* derivedOwner = AsTypeBase(top->object->GetOwner());
            com::ComPtr<IFPropertyDesc> same;
            if (derivedOwner && SUCCEEDED(derivedOwner->FindProperty(&same, bound->GetName()))) {
              return WithTopPopped(stack, top,
                                   [&](const OvStackItem&) { return same->GetValue(stack, out, element, number); });
            }
          }
        }
      }
    }
    // When the binding is indirect the slot holds a property's number, not a value. It is loaded
    // before the top comes off, while the located slot is still certain to be the right one.
    if (!(status & ValueStatus::Direct)) {
      const DWORD boundNo = LoadWord(at.value);
      return WithTopPopped(stack, top, [&](const OvStackItem&) {
        com::ComPtr<IFPropertyDesc> bound;
        return BoundProperty(stack, boundNo, &bound) ? bound->GetValue(stack, out, element, number) : E_FAIL;
      });
    }
  }
  // Inherited values are followed only while reserved2 is set on the stack. With it at 0 a caller
  // sees what the block itself contains, even in a slot marked Inherited.
  if (stack->reserved2 && flagged && (status & ValueStatus::Inherited) && !(flags & OvPropFlags::Pointer)) {
    IFType* type = GetType();
    if (type && !(type->GetFlags() & (OvTypeFlags::Array | OvTypeFlags::Object)))
      return ReadInherited(stack, at, out, element, number);
  }
  return ReadBlock(stack, at, out, element, number);
}

// Ends a GetValue and must get the value that call returned. The stack should carry the same
// allocator as in the read, because the pool frees by it. A word that is not Inline was only lent,
// so nothing is done for it.
HRESULT FPropertyDesc::ReleaseValue(OvStack* stack, OvValue value) {
  if (!owner_) return E_FAIL;
  const DWORD flags = GetFlags();
  if (flags & OvPropFlags::Internal) return CallHook(this, kHookReleaseInternal, stack, value, -1, 0);
  if (flags & OvPropFlags::Virtual) {
    com::ComPtr<IFProperty> face;
    return VirtualFace(this, &face) ? face->ReleasePropertyValue(stack, value) : E_FAIL;
  }
  // Every read of an Inline value hands out a copy, a Pointer's too (an interface pointer held as a
  // pointer lies in the block as its 8 bytes): the copy comes back here.
  if ((flags & OvPropFlags::Inline) && valueSize && value)
    inlinePool.Give(stack ? stack->allocator : nullptr, reinterpret_cast<void*>(value), valueSize);
  return S_OK;
}

// Differs from GetValue for Virtual properties alone: it answers the stored value without asking
// the type's interface. Path walking needs this raw value, since it is pushed as the next stack
// item. Pair it with ReleaseDirectValue.
HRESULT FPropertyDesc::GetValueDirect(OvStack* stack, OvValue* out, INT element, DWORD number) {
  if (!owner_ || !stack) return E_FAIL;
  if (!out) return E_POINTER;
  if (!(GetFlags() & OvPropFlags::Virtual)) return GetValue(stack, out, element, number);
  ValueLocation at;
  if (FAILED(LocateValue(this, stack, &at))) return E_FAIL;
  if (GetFlags() & OvPropFlags::Inline) {
    if (!valueSize) return S_OK;
    void* copy = inlinePool.Take(stack->allocator, valueSize);
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, at.value, valueSize);
    *out = reinterpret_cast<OvValue>(copy);
    return S_OK;
  }
  *out = ReadWord(this, at.docId, at.value);
  return S_OK;
}

// Mirrors GetValueDirect. For a Virtual property of our class the interface had no part in the
// read, so it must not be asked to release; an Inline copy goes back to the pool. Other
// descriptors release in their own way.
HRESULT ReleaseDirectValue(IFPropertyDesc* property, OvStack* stack, OvValue value) {
  if (!property) return E_FAIL;
  auto* own = dynamic_cast<FPropertyDesc*>(property);
  if (!own || !(own->GetFlags() & OvPropFlags::Virtual)) return property->ReleaseValue(stack, value);
  if ((own->GetFlags() & OvPropFlags::Inline) && own->valueSize && value)
    inlinePool.Give(stack ? stack->allocator : nullptr, reinterpret_cast<void*>(value), own->valueSize);
  return S_OK;
}

// For anything but a method this is GetValue. A method is called through its type's interface,
// with the stored value as input.
HRESULT FPropertyDesc::EvaluateValue(OvStack* stack, OvValue* out, INT element, DWORD number) {
  if (!owner_) return E_FAIL;
  if (!(GetFlags() & OvPropFlags::MethodMember)) return GetValue(stack, out, element, number);
  if (!out) return E_POINTER;
  OvValue stored = 0;
  ValueLocation at;
  // A slot that cannot be located is no error here: the call goes on with a stored value of 0. An
  // Inline value is passed as an address inside the block, not as a copy, so there is nothing to
  // release.
  if (SUCCEEDED(LocateValue(this, stack, &at)))
    stored =
        (GetFlags() & OvPropFlags::Inline) ? reinterpret_cast<OvValue>(at.value) : ReadWord(this, at.docId, at.value);
  com::ComPtr<IFProperty> face;
  // When the property's own type offers no interface, the type named by its type record is asked
  // instead.
  if (!VirtualFace(this, &face)) {
    com::ComPtr<IFTypeDescRecord> record;
    if (FAILED(GetTypeRef(stack, &record)) || !record || !record->GetType() ||
        FAILED(record->GetType()->QueryInterface(IID_IFProperty, reinterpret_cast<void**>(face.GetAddressOf()))))
      return E_FAIL;
  }
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = face->CallProperty(stack, this, stored, &result, element, number);
  *out = 0;
  VariantClear(&result);
  return hr;
}

// For a flagged property the answer is the whole status byte of the slot. An unflagged one has no
// byte and needs no stack; it answers 1 if Locked, else 0.
HRESULT FPropertyDesc::GetValueStatus(OvStack* stack, DWORD* status, INT, DWORD) {
  if (!owner_) return E_FAIL;
  if (!status) return E_POINTER;
  *status = 0;
  const DWORD flags = GetFlags();
  if (!(flags & OvPropFlags::Flagged)) {
    *status = (flags & OvPropFlags::Locked) ? 1 : 0;
    return S_OK;
  }
  ValueLocation at;
  if (!stack || FAILED(LocateValue(this, stack, &at))) return E_FAIL;
  *status = *at.status;
  return S_OK;
}

HRESULT FPropertyDesc::SetValueStatus(OvStack* stack, DWORD status, INT, DWORD) {
  if (!owner_) return E_FAIL;
  if (!(GetFlags() & OvPropFlags::Flagged)) return S_OK;
  ValueLocation at;
  if (!stack || FAILED(LocateValue(this, stack, &at))) return E_FAIL;
  // Only these two bits can be changed from outside. Readable, Writable and the rest keep their
  // state whatever the caller passes: a status of 0 clears Inherited and Direct and nothing else.
  constexpr BYTE kSettable = ValueStatus::Inherited | ValueStatus::Direct;
  *at.status = static_cast<BYTE>((*at.status & ~kSettable) | (status & kSettable));
  return S_OK;
}

// ---- FPropertyDesc: writing ---------------------------------------------------------------------

namespace {

// The old contents of a slot, kept until a write stands.
struct OldSlot {
  // Values up to 64 bytes are saved without an allocation; 65 bytes and more use the vector. The
  // address from bytes() holds as long as this object lives and bytes() is not called again with a
  // larger size.
  std::array<BYTE, 64> small{};
  std::vector<BYTE> large;
  DWORD word = 0;
  BYTE* bytes(DWORD size) {
    if (size <= small.size()) return small.data();
    large.resize(size);
    return large.data();
  }
};

}  // namespace

// When the holder is an Inline type, the changed bytes belong to the value carried by the top
// item, and the level below has not seen them. The item's whole value is set there, which calls
// this method again until a holder is not Inline. TRUE leaves the item's data with the item.
void FPropertyDesc::WriteBack(OvStack* stack, const ValueLocation& at) {
  OvStackItem* top = TopOf(stack);
  if (!top || !(at.holder->GetFlags() & OvTypeFlags::Inline)) return;
  WithTopPopped(stack, top, [&](const OvStackItem& saved) {
    return saved.object->SetValue(stack, saved.data, saved.element, 0, TRUE);
  });
}

// Stores a value with the steps in a fixed order: save the old contents, store the new, ask the
// hook, notify, write back, and free the old last. Until the hook agrees everything can be undone.
// With `copy` false a successful call takes the value over; after a failure it is still the
// caller's.
HRESULT FPropertyDesc::Replace(OvStack* stack, const ValueLocation& at, OvValue value, BOOL copy, BYTE statusMask,
                               BYTE statusSet, INT element, DWORD number, bool reset) {
  const DWORD flags = GetFlags();
  const bool flagged = (flags & OvPropFlags::Flagged) != 0;
  const bool inlineValue = (flags & OvPropFlags::Inline) != 0;
  const bool pointer = (flags & OvPropFlags::Pointer) != 0;
  const bool numbered = HoldsNumber(this);
  const DWORD size = inlineValue ? valueSize : kWordSize;
  IFType* type = GetType();
  OldSlot old;
  BYTE* oldBytes = old.bytes(size);
  std::memcpy(oldBytes, at.value, size);
  const OvValue oldValue = inlineValue ? reinterpret_cast<OvValue>(oldBytes) : ReadWord(this, at.docId, at.value);
  const BYTE oldStatus = flagged ? *at.status : 0;
  // The new value.
  OvValue written = value;
  bool madeCopy = false;
  if (inlineValue) {
    if (value) std::memcpy(at.value, reinterpret_cast<const void*>(value), size);
  } else {
    // A word value is copied by its type so that the slot owns what it refers to. A pointer's
    // target is not owned, so it is not copied.
    if (!pointer && copy && value && type) {
      OvStackItem source{this, value, -1, 0, at.docId};
      OvStackItem target{this, 0, -1, 0, at.docId};
      HRESULT hr = type->CopyValue(stack, &source, stack, &target, TRUE);
      if (FAILED(hr)) return hr;
      written = target.data;
      madeCopy = true;
    }
    // A number goes into the slot as it is. Anything in memory goes in as a handle, because the
    // slot has only 32 bits and keeps its layout on disk.
    if (numbered)
      StoreWord(at.value, static_cast<DWORD>(written));
    else
      StoreWord(at.value, ValueHandles::Register(at.docId, reinterpret_cast<void*>(written)));
  }
  // `statusMask` says which old bits survive and `statusSet` which are added. SetValue's 0x2F
  // clears 0x10, 0x40 and 0x80; ResetValue's 0x3F clears 0x40 and 0x80 only.
  if (flagged) *at.status = static_cast<BYTE>((oldStatus & statusMask) | statusSet);
  // Must run before the old bytes are restored, because it reads the new handle from the slot;
  // afterwards it would release the old one. It frees only a copy made here, so a value the caller
  // passed in stays the caller's.
  auto undoNew = [&] {
    if (!inlineValue && !numbered) ValueHandles::Release(at.docId, LoadWord(at.value));
    if (madeCopy && type) {
      OvStackItem drop{this, written, -1, 0, at.docId};
      type->FreeValue(stack, &drop);
    }
  };
  // The hook runs with the new value already in the slot and is told the old one too. Anything but
  // S_OK refuses the write, S_FALSE included, and that result is returned after contents and
  // status are put back.
  if (flags & OvPropFlags::NotifyOnSet) {
    HRESULT hr = CallHook(this, kHookValueWritten, stack, written, element, number, at.instance, oldValue);
    if (hr != S_OK) {
      undoNew();
      std::memcpy(at.value, oldBytes, size);
      if (flagged) *at.status = oldStatus;
      return hr;
    }
  }
  if (reset && !(at.holder->GetFlags() & OvTypeFlags::Inline))
    if (FInstancePalette* palette = at.holder->InstancePaletteFor(at.docId, false))
      if (FAdviseHolder* holder = palette->AdviseHolder()) {
        // The record lies in this frame and an Inline old value points into `old`, so a listener
        // may use them only during the call.
        ValueHookRecord info{stack, at.holder, 0, this, 0, 0, written, number, at.instance, oldValue};
        holder->Notify(kNotifyValueReset, static_cast<DWORD>(at.instance), at.instance, &info, 32);
      }
  AfterStore(stack, written);
  WriteBack(stack, at);
  // The old value goes.
  if (inlineValue) {
    // An Inline block handed over without `copy` has been copied into the slot and is no longer
    // needed. On a reset it is left alone, because ResetValue gives it back itself and would
    // otherwise do so twice.
    if (!copy && value && !reset) inlinePool.Give(stack->allocator, reinterpret_cast<void*>(value), size);
  } else if (pointer) {
    // The handle is taken from the saved bytes, since the slot already holds the new one. Only the
    // handle goes; the target does not belong to the property.
    ValueHandles::Release(at.docId, LoadWord(oldBytes));
  } else {
    if (!numbered) ValueHandles::Release(at.docId, LoadWord(oldBytes));
    // Setting a value to itself without a copy leaves oldValue equal to `written`. Freeing it
    // would destroy what the slot now refers to.
    if (type && oldValue && oldValue != written) {
      OvStackItem drop{this, oldValue, -1, 0, at.docId};
      type->FreeValue(stack, &drop);
    }
  }
  return S_OK;
}

// Chooses the way by kind: an Internal value goes to its hook, a Virtual one to its type's
// interface, an indirect parameter to the property it is bound to, and the rest to Replace. The
// slot's Writable bit is checked after the first two, so it does not govern them.
HRESULT FPropertyDesc::SetValue(OvStack* stack, OvValue value, INT element, DWORD number, BOOL copy) {
  if (!owner_ || !stack) return E_FAIL;
  const DWORD flags = GetFlags();
  if (!CanWrite(this, stack)) return E_FAIL;
  if (flags & OvPropFlags::Internal) return CallHook(this, kHookWriteInternal, stack, value, element, number);
  ValueLocation at;
  if (FAILED(LocateValue(this, stack, &at))) return E_FAIL;
  if (flags & OvPropFlags::Virtual) {
    com::ComPtr<IFProperty> face;
    if (!VirtualFace(this, &face)) return E_FAIL;
    const OvValue stored =
        (flags & OvPropFlags::Inline) ? reinterpret_cast<OvValue>(at.value) : ReadWord(this, at.docId, at.value);
    return face->SetPropertyValue(stack, this, stored, value, element, number, copy);
  }
  const bool flagged = (flags & OvPropFlags::Flagged) != 0;
  if (flagged && !(*at.status & ValueStatus::Writable)) return E_FAIL;
  OvStackItem* top = TopOf(stack);
  if ((flags & OvPropFlags::Parameter) && !(flags & OvPropFlags::LocalStatic) && flagged &&
      !(*at.status & ValueStatus::Direct) && top) {
    const DWORD boundNo = LoadWord(at.value);
    // The method's item comes off first so that the bound property is found in, and written to,
    // the object below it. The parameter's own slot keeps the binding.
    return WithTopPopped(stack, top, [&](const OvStackItem&) {
      com::ComPtr<IFPropertyDesc> bound;
      return BoundProperty(stack, boundNo, &bound) ? bound->SetValue(stack, value, element, number, copy) : E_FAIL;
    });
  }
  return Replace(stack, at, value, copy, 0x2F, ValueStatus::Written, element, number, false);
}

// Stores a value as it stands, without the interface of a Virtual property. Other properties go
// through SetValue with `copy` FALSE, which takes the value over.
HRESULT FPropertyDesc::StoreValue(OvStack* stack, OvValue value, INT element, DWORD number) {
  if (!owner_ || !stack) return E_FAIL;
  const DWORD flags = GetFlags();
  if (!(flags & OvPropFlags::Virtual)) return SetValue(stack, value, element, number, FALSE);
  if (!CanWrite(this, stack)) return E_FAIL;
  ValueLocation at;
  if (FAILED(LocateValue(this, stack, &at))) return E_FAIL;
  // Here the hook is asked before anything changes, so a refusal needs no undoing. It is told
  // again once the value is in the slot, and that second answer changes nothing.
  if (flags & OvPropFlags::NotifyOnSet) {
    HRESULT hr = CallHook(this, kHookValueWritten, stack, value, element, number, at.instance);
    if (hr != S_OK) return hr;
  }
  // The low four status bits survive and the upper four are cleared before Written is added.
  if (flags & OvPropFlags::Flagged) *at.status = static_cast<BYTE>((*at.status & 0x0F) | ValueStatus::Written);
  if (flags & OvPropFlags::Inline) {
    if (value && valueSize) std::memcpy(at.value, reinterpret_cast<const void*>(value), valueSize);
  } else {
    WriteWord(this, at.docId, at.value, value);
  }
  if (flags & OvPropFlags::NotifyOnSet) CallHook(this, kHookValueWritten, stack, value, element, number, at.instance);
  AfterStore(stack, value);
  return S_OK;
}

// Works out a reset value, then stores it marked both Inherited and Written. The value comes from
// repeating the path from a default, as in ReadInherited, or from the type's default when that is
// impossible. From then on `owned` and `resetStack` record who must get it back.
HRESULT FPropertyDesc::ResetValue(OvStack* stack, INT element, DWORD number) {
  if (!owner_ || !stack) return E_FAIL;
  const DWORD flags = GetFlags();
  if (flags & OvPropFlags::Locked) return E_FAIL;
  IFType* type = GetType();
  if (!type) return E_FAIL;
  const bool inlineValue = (flags & OvPropFlags::Inline) != 0;
  // The reset value: what the property would inherit, or its type's default.
  OvValue reset = 0;
  bool owned = false;           // an Inline copy to give back
  OvStack* resetStack = stack;  // where a non-Inline reset value lives
  // Declared out here because resetStack may point to it: the reset value is copied or given back
  // at the very end, when that stack must still exist.
  std::unique_ptr<ScratchStack> scratch;
  auto typeDefault = [&] {
    reset = 0;
    type->GetDefaultValue(&reset);
    owned = inlineValue && reset;
    resetStack = stack;
  };
  OvStackItem* top = TopOf(stack);
  // Without an item there is no path to repeat, and with reserved2 at 0 inheritance is off, so the
  // type's default is used.
  if (!top || !stack->reserved2) {
    typeDefault();
  } else {
    OvStackItem* first = stack->items;
    OvStackItem* container = nullptr;
    for (OvStackItem* item = top; item >= first; --item) {
      IFType* itemType = TypeOfItem(item);
      if (itemType && (itemType->GetFlags() & OvTypeFlags::Container)) {
        container = item;
        break;
      }
    }
    FTypeBase* rootType = nullptr;
    OvStackItem* from = nullptr;
    // A single item that is no container makes its type the root, and nothing is walked again.
    // With more items, the nearest container below the top is the root. Example: with items 0 to 2
    // and the container at 1, only item 2 is repeated. A container at the top, or none among
    // several items, leaves the type's default.
    if (stack->count == 1) {
      if (!container) rootType = AsTypeBase(TypeOfItem(top));
    } else if (container && container != top) {
      rootType = AsTypeBase(TypeOfItem(container));
      from = container + 1;
    }
    bool ok = false;
    if (rootType) {
      scratch = std::make_unique<ScratchStack>(rootType, stack->count == 1 ? 1 : rootType->DefaultValueWord(),
                                               DocIdOf(rootType));
      ok = static_cast<bool>(*scratch);
      // `from` is null in the single-item case, so the loop is skipped and the property is read
      // directly at the scratch root.
      for (OvStackItem* item = from; ok && item && item <= top; ++item) {
        OvValue value = 0;
        ok = SUCCEEDED(item->object->GetValueDirect(scratch->get(), &value, item->element, 0));
        OvStackItem pushed{item->object, value, item->element, 0, 0};
        ok = ok && SUCCEEDED(ovobj::ovPushStackEx(scratch->get(), &pushed, 0));
      }
      ok = ok && SUCCEEDED(GetValue(scratch->get(), &reset, element, number));
      if (ok) {
        owned = inlineValue && reset;
        resetStack = scratch->get();
      }
    }
    if (!ok) typeDefault();
  }
  // Does nothing unless the reset value is an Inline copy. The exits that follow call it, except
  // the one for word values, which have no such copy.
  auto giveBack = [&] {
    if (owned) inlinePool.Give(resetStack->allocator, reinterpret_cast<void*>(reset), valueSize);
  };
  if (flags & OvPropFlags::Internal) {
    HRESULT hr = CallHook(this, kHookWriteInternal, stack, reset, element, number);
    giveBack();
    return hr;
  }
  ValueLocation at;
  if (FAILED(LocateValue(this, stack, &at))) {
    giveBack();
    return E_FAIL;
  }
  // The type's interface decides what a reset means for a Virtual value, so the value worked out
  // above is given back unused.
  if (flags & OvPropFlags::Virtual) {
    giveBack();
    com::ComPtr<IFProperty> face;
    if (!VirtualFace(this, &face)) return E_FAIL;
    const OvValue stored =
        (flags & OvPropFlags::Inline) ? reinterpret_cast<OvValue>(at.value) : ReadWord(this, at.docId, at.value);
    return face->ResetPropertyValue(stack, this, stored, element, number);
  }
  if ((flags & OvPropFlags::Flagged) && !(*at.status & ValueStatus::Writable)) {
    giveBack();
    return E_FAIL;
  }
  // A value held by number is copied into the stack's document by the type.
  HRESULT hr;
  if (!inlineValue && !(flags & OvPropFlags::Pointer) && reset && resetStack != stack) {
    OvStackItem source{this, reset, -1, 0, resetStack->rootDocId};
    OvStackItem target{this, 0, -1, 0, at.docId};
    hr = type->CopyValue(resetStack, &source, stack, &target, TRUE);
    if (FAILED(hr)) return hr;
    // The copy already belongs to the target document, so Replace takes it over with `copy` FALSE.
    // If Replace fails it frees only copies of its own, which is why this one is freed here.
    hr = Replace(stack, at, target.data, FALSE, 0x3F, ValueStatus::Inherited | ValueStatus::Written, element, number,
                 true);
    if (FAILED(hr)) type->FreeValue(stack, &target);
    return hr;
  }
  // A word value here is the type's default, which the slot must not own, so Replace copies it.
  // Inline bytes are copied into the slot anyway, and their block is given back below.
  hr = Replace(stack, at, reset, !(inlineValue || (flags & OvPropFlags::Pointer)), 0x3F,
               ValueStatus::Inherited | ValueStatus::Written, element, number, true);
  giveBack();
  return hr;
}

// ---- FPropertyDesc: parameters ------------------------------------------------------------------

namespace {

// Where a method's parameter values lie: the type that holds the block, the block itself and the
// document by which its words are read.
struct ParamPlace {
  FTypeBase* holder = nullptr;
  BYTE* block = nullptr;
  DWORD docId = 0;
};

// With a method, the holder is the type in its type record and the block is the method's own.
// Without one, the stack's root is taken as the holder and its block 1 is used.
HRESULT FindParamBlock(OvStack* stack, IFPropertyDesc* method, ParamPlace* place) {
  if (method) {
    com::ComPtr<IFTypeDescRecord> record;
    if (FAILED(method->GetTypeRef(stack, &record)) || !record) return E_FAIL;
    place->holder = AsTypeBase(record->GetType());
    OvStackItem* top = TopOf(stack);
    place->docId = top ? top->docId : stack->rootDocId;
    DWORD blockNo = 0;
    method->GetLocalBlockNo(&blockNo);
    // Block number 0, also the result when GetLocalBlockNo sets nothing, means that there is no
    // block, and the caller gets E_FAIL.
    if (place->holder && blockNo) place->block = place->holder->ParamBlockOf(place->docId, blockNo);
  } else {
    place->holder = AsTypeBase(stack->root);
    place->docId = stack->rootDocId;
    if (place->holder) place->block = place->holder->ParamBlockOf(place->docId, 1);
  }
  return place->holder && place->block ? S_OK : E_FAIL;
}

}  // namespace

// Sets a parameter either to a value of its own (`direct`) or to a binding to the property
// `bound`. It writes into the method's block itself, so neither the write hook nor the reset
// notice runs.
HRESULT FPropertyDesc::SetParameter(OvStack* stack, IFPropertyDesc* method, BOOL direct, OvValue value,
                                    IFPropertyDesc* bound) {
  if (!owner_ || !stack) return E_FAIL;
  ParamPlace place;
  if (FAILED(FindParamBlock(stack, method, &place))) return E_FAIL;
  if (place.holder->GetFlags() & OvTypeFlags::ReadOnly) return E_FAIL;
  const DWORD flags = GetFlags();
  BYTE* status = place.block + statusOffset;
  BYTE* slot = place.block + ValueOffset(flags);
  *status = static_cast<BYTE>(*status & ~ValueStatus::Inherited);
  IFType* type = GetType();
  if (!direct) {
    // An owned value must be freed while the slot still refers to it, because the binding's number
    // is about to overwrite the word. Inline bytes and pointers own nothing that needs this.
    if ((*status & ValueStatus::Direct) && !(flags & (OvPropFlags::Pointer | OvPropFlags::Inline)))
      FreeSlotValue(place.block, this, place.docId, stack);
    DWORD number = 0;
    IFType* methodOwner = method ? method->GetOwner() : nullptr;
    // The number is taken from the method's owner with kind 2, the same type and kind that
    // GetParameter asks when it turns the number back into a property.
    if (!bound || !methodOwner || FAILED(methodOwner->DescToId(2, &number, bound, 0))) return E_FAIL;
    StoreWord(slot, number);
    *status = static_cast<BYTE>(*status & ~ValueStatus::Direct);
    return S_OK;
  }
  if (flags & OvPropFlags::Pointer) {
    ReleaseWord(this, place.docId, slot);
    StoreWord(slot, 0);
  } else if (value) {
    if (flags & OvPropFlags::Inline)
      std::memcpy(slot, reinterpret_cast<const void*>(value), valueSize);
    else
      WriteWord(this, place.docId, slot, value);
  } else if (type) {
    // With no value given, the type makes a new one. Inline bytes are copied into the slot and the
    // original is freed; a word value is handed to the slot and must not be freed here.
    OvStackItem item{this, 0, -1, 0, place.docId};
    if (SUCCEEDED(type->NewValue(stack, &item)) && item.data) {
      if (flags & OvPropFlags::Inline) {
        std::memcpy(slot, reinterpret_cast<const void*>(item.data), valueSize);
        type->FreeValue(stack, &item);
      } else {
        WriteWord(this, place.docId, slot, item.data);
      }
    }
  }
  *status = static_cast<BYTE>(*status | ValueStatus::Direct);
  return S_OK;
}

// Reports a parameter as a value or as a binding, depending on its Direct bit. An Inline value is
// a copy from the pool that the caller must release. `direct`, `value` and `bound` may each be
// null.
HRESULT FPropertyDesc::GetParameter(OvStack* stack, IFPropertyDesc* method, BOOL* direct, OvValue* value,
                                    IFPropertyDesc** bound) {
  // Cleared before anything can fail, so a caller never finds an old pointer in it.
  if (bound) *bound = nullptr;
  if (!owner_ || !stack) return E_FAIL;
  ParamPlace place;
  if (FAILED(FindParamBlock(stack, method, &place))) return E_FAIL;
  const DWORD flags = GetFlags();
  const BYTE status = place.block[statusOffset];
  BYTE* slot = place.block + ValueOffset(flags);
  if ((status & ValueStatus::Inherited) && IsLinkDescriptor(method)) {
    IFPropertyDesc* baseMethod = method->GetBase();
    FTypeBase* baseOwner = AsTypeBase(baseMethod->GetOwner());
    if (baseOwner) {
      auto scratch = AtDefault(baseOwner);
      com::ComPtr<IFPropertyDesc> baseBound;
      // The same parameter is asked for in the base method's block, which may itself be inherited,
      // so the call repeats until a method has its own setting or is no link. `direct` and `value`
      // are filled at that level.
      if (*scratch && SUCCEEDED(GetParameter(scratch->get(), baseMethod, direct, value, &baseBound))) {
        if (baseBound) {
          IFType* methodOwner = method->GetOwner();
          FTypeBase* derived = AsTypeBase(methodOwner);
          // The base answers with a property of the base type; the caller works with the derived
          // one, so the property is found again there by name. Detach passes the reference to the
          // caller.
          com::ComPtr<IFPropertyDesc> same;
          if (derived && SUCCEEDED(derived->FindProperty(&same, baseBound->GetName())) && bound) *bound = same.Detach();
        }
        return S_OK;
      }
    }
  }
  const bool isDirect = (status & ValueStatus::Direct) != 0;
  if (direct) *direct = isDirect ? TRUE : FALSE;
  if (isDirect) {
    if (value) {
      if (flags & OvPropFlags::Inline) {
        void* copy = inlinePool.Take(stack->allocator, valueSize);
        if (!copy) return E_OUTOFMEMORY;
        std::memcpy(copy, slot, valueSize);
        *value = reinterpret_cast<OvValue>(copy);
      } else {
        *value = ReadWord(this, place.docId, slot);
      }
    }
  } else if (bound && method && method->GetOwner()) {
    com::ComPtr<IUnknown> found;
    if (SUCCEEDED(method->GetOwner()->IdToDesc(2, &found, LoadWord(slot))) && found)
      found->QueryInterface(IID_IFPropertyDesc, reinterpret_cast<void**>(bound));
  }
  // S_FALSE marks a direct value that is flagged Inherited although no base method answered for
  // it, so the value came from this block.
  return isDirect && (status & ValueStatus::Inherited) ? S_FALSE : S_OK;
}

// ---- FPropertyDesc: paths and automation --------------------------------------------------------

HRESULT FPropertyDesc::ResolvePathFrom(OvStack* stack, const char* text, const char** end, DWORD flag) {
  // Until the type has parsed something, the end is the start of the text, so an early failure
  // reports that nothing was consumed.
  if (end) *end = text;
  if (!owner_ || !stack) return E_FAIL;
  // A value reached by a path is the value the type answers, inherited values included.
  OvValue value = 0;
  const DWORD resolve = stack->reserved2;
  // The word is set for this one read and put back before the result is checked, so a failed read
  // does not leave inheritance on.
  stack->reserved2 = 1;
  HRESULT hr = GetValueDirect(stack, &value, -1, 0);
  stack->reserved2 = resolve;
  if (FAILED(hr)) return hr;
  OvStackItem item{this, value, -1, 0, 0};
  // On success the item stays on the stack, because the type resolves the rest of the path from it
  // and the caller goes on with the longer stack. Only a failed push gives the value back here.
  hr = ovobj::ovPushStackEx(stack, &item, 1);
  if (FAILED(hr)) {
    ReleaseDirectValue(this, stack, value);
    return hr;
  }
  IFType* type = GetType();
  return type ? type->ResolvePath(stack, text, end, flag) : E_FAIL;
}

// Serves automation calls: a put, a method call or a read goes to the type's InvokePut or
// InvokeGet. After the optional push all ways meet at the end, where the resolve word and the
// stack are put back; a new early return would skip that.
HRESULT FPropertyDesc::InvokeMember(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags,
                                    DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
  if (!owner_ || !stack) return E_FAIL;
  bool pushed = false;
  if (item && item->object) {
    HRESULT hr = ovobj::ovPushStackEx(stack, item, FALSE);
    if (FAILED(hr)) return hr;
    pushed = true;
  }
  // The resolve word set for this call goes back as it was: an instance's path outlives the call,
  // and a later put through it must not read (and write into) an inherited value.
  const DWORD resolve = stack->reserved2;
  IFType* type = GetType();
  const bool method = (GetFlags() & OvPropFlags::MethodMember) != 0;
  if (method) {
    com::ComPtr<IFTypeDescRecord> record;
    // A method's result or arguments are handled by the type in its record. Without a record the
    // property's own type stays in use.
    if (SUCCEEDED(GetTypeRef(stack, &record)) && record) type = record->GetType();
  }
  HRESULT hr = S_OK;
  if (!type) {
    hr = E_FAIL;
  } else if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    OvStackItem mine{this, 0, -1, 0, 0};
    // One argument of a put is the new value. More than one means that the put goes to something
    // inside the value, which must then be found as the type answers it, inherited values
    // included.
    if (params && params->cArgs > 1) stack->reserved2 = 1;
    hr = type->InvokePut(stack, &mine, 0, lcid, flags, params, result, excepInfo, argErr);
  } else if (method) {
    OvStackItem mine{this, 1, -1, 0, 0};
    hr = type->InvokeGet(stack, &mine, 0, lcid, flags, params, result, excepInfo, argErr);
  } else if (result) {
    // The flag is set before the read, not only for the type's conversion after it: a member read
    // answers the value as the type answers it, inherited values included (the export of
    // templates reads every property this way).
    stack->reserved2 = 1;
    OvValue value = 0;
    hr = GetValueDirect(stack, &value, -1, 0);
    // A value of 0 is reported as a failure, so the type is not asked to convert it. Nothing has
    // to be released in that case.
    if (SUCCEEDED(hr) && !value) hr = E_FAIL;
    if (SUCCEEDED(hr)) {
      OvStackItem mine{this, value, -1, 0, 0};
      hr = type->InvokeGet(stack, &mine, 0, lcid, flags, params, result, excepInfo, argErr);
      // The value is released only after InvokeGet has built the result from it, and while the
      // stack still has the pushed item it was read with.
      ReleaseDirectValue(this, stack, value);
    }
  }
  stack->reserved2 = resolve;
  if (pushed) ovobj::ovPopStack(stack, FALSE);
  return hr;
}

}  // namespace qm::objdb::engine
