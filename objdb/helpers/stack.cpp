// Path-item stacks: the item array, references, inline value blocks and parameter values of an
// OvStack. Not here: what a type does with a value (the engine's side of CopyParamValue and
// FreeParamValue) and the dotted-path parsing of ovResolvePath (documents.cpp).
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "platform/com/core/task_mem.h"

#include <cstring>
#include <limits>

namespace qm::ovobj {

using objdb::IFValueOwner;
using objdb::IID_IFValueOwner;
using objdb::OvPropFlags;
using objdb::OvTypeFlags;

namespace {

// The type of an item's property: its declared type's record, whose reference is dropped at once.
IFType* ItemType(OvStack* stack, const OvStackItem& item) {
  if (!item.object) return nullptr;
  IFTypeDescRecord* record = nullptr;
  if (FAILED(item.object->GetTypeRef(stack, &record)) || !record) return nullptr;
  IFType* type = record->GetType();
  record->Release();
  return type;
}

bool IsInline(const OvStackItem& item) {
  return item.object && (item.object->GetFlags() & OvPropFlags::Inline);
}

void FreeInlineBlock(OvStack* stack, OvStackItem& item) {
  if (IsInline(item) && item.data && stack->allocator) {
    stack->allocator->Free(reinterpret_cast<void*>(item.data));
    item.data = 0;
  }
}

void SetTopFromCount(OvStack* stack) {
  stack->top = stack->count ? &stack->items[stack->count - 1] : nullptr;
}

// Takes the top item off: its parameter value goes back to its type, its inline block to the
// allocator, its object reference is dropped.
void ReleaseTopItem(OvStack* stack) {
  OvStackItem item = stack->items[stack->count - 1];
  --stack->count;
  SetTopFromCount(stack);
  if (item.valueNo) {
    if (IFType* type = ItemType(stack, item)) {
      OvStackItem handed = item;
      handed.docId = 0;
      // A type that cannot take the value back has nothing more to free here.
      (void)type->FreeParamValue(stack, &handed);
    }
  }
  FreeInlineBlock(stack, item);
  if (item.object) item.object->Release();
}

void ReleaseAllItems(OvStack* stack) {
  while (stack->count > 0) ReleaseTopItem(stack);
}

// Room for one more item: the array grows by growBy items when full.
HRESULT EnsureRoom(OvStack* stack) {
  if (stack->count < stack->allocated) return S_OK;
  const unsigned grown = unsigned{stack->allocated} + (stack->growBy ? stack->growBy : 1u);
  if (grown > std::numeric_limits<WORD>::max() || !stack->allocator) return E_OUTOFMEMORY;
  void* block = stack->items ? stack->allocator->Realloc(stack->items, grown * sizeof(OvStackItem))
                             : stack->allocator->Alloc(grown * sizeof(OvStackItem));
  if (!block) return E_OUTOFMEMORY;
  stack->items = static_cast<OvStackItem*>(block);
  stack->allocated = static_cast<WORD>(grown);
  SetTopFromCount(stack);
  return S_OK;
}

void Append(OvStack* stack, const OvStackItem& item) {
  stack->items[stack->count] = item;
  ++stack->count;
  SetTopFromCount(stack);
}

// An Inline root's default value comes as a fresh block that the caller owns: a stack that asked
// for it keeps it in `ownRoot` and gives it back when it is cleared or re-rooted.
void SetRootFields(OvStack* stack, IFType* root, WORD growBy, OvValue rootValue) {
  DWORD docId = 0;
  if (SUCCEEDED(root->GetDocId(&docId))) stack->rootDocId = docId;
  stack->ownRoot = 0;
  if (rootValue == 0) {
    OvValue value = 0;
    if (SUCCEEDED(root->GetDefaultValue(&value))) rootValue = value;
    if (value && (root->GetFlags() & OvTypeFlags::Inline)) stack->ownRoot = value;
  }
  stack->rootValue = rootValue;
  stack->growBy = growBy ? growBy : 1;
}

// Gives back the root value the stack took itself; needs the root that made it.
void FreeOwnRoot(OvStack* stack) {
  if (stack->ownRoot && stack->root) {
    OvStackItem item{nullptr, stack->ownRoot, -1, 0, 0};
    (void)stack->root->FreeValue(nullptr, &item);
  }
  if (stack->rootValue == stack->ownRoot) stack->rootValue = 0;
  stack->ownRoot = 0;
}

}  // namespace

HRESULT ovInitStack(OvStack* stack, IFType* root, WORD growBy, OvValue rootValue) {
  if (!stack || !root) return E_INVALIDARG;
  *stack = OvStack{};
  SetRootFields(stack, root, growBy, rootValue);
  IMalloc* allocator = nullptr;
  HRESULT hr = CoGetMalloc(MEMCTX_TASK, &allocator);
  if (FAILED(hr)) return hr;
  stack->allocator = allocator;
  stack->root = root;
  root->AddRef();
  return S_OK;
}

HRESULT ovReinitStack(OvStack* stack, IFType* root, WORD growBy, OvValue rootValue) {
  if (!stack || !root) return E_INVALIDARG;
  ReleaseAllItems(stack);
  FreeOwnRoot(stack);
  root->AddRef();
  if (stack->root) stack->root->Release();
  stack->root = root;
  stack->top = nullptr;
  stack->count = 0;
  SetRootFields(stack, root, growBy, rootValue);
  return S_OK;
}

HRESULT ovClearStack(OvStack* stack) {
  if (!stack) return E_INVALIDARG;
  if (stack->source) {
    if (stack->items && stack->allocator) stack->allocator->Free(stack->items);
    *stack = OvStack{};
    return S_OK;
  }
  if (stack->items) ReleaseAllItems(stack);
  if (stack->items && stack->allocator) stack->allocator->Free(stack->items);
  stack->items = nullptr;
  stack->top = nullptr;
  stack->count = stack->allocated = 0;
  FreeOwnRoot(stack);
  if (stack->allocator) stack->allocator->Release();
  if (stack->root) stack->root->Release();
  stack->allocator = nullptr;
  stack->root = nullptr;
  return S_OK;
}

HRESULT ovSetItemDocId(OvStack* stack, OvStackItem* item) {
  if (!stack || !item) return E_INVALIDARG;
  auto underTop = [&]() { return stack->top ? stack->top->docId : stack->rootDocId; };
  if (!item->object) {
    item->docId = underTop();
    return S_OK;
  }
  const DWORD flags = item->object->GetFlags();
  if ((flags & OvPropFlags::Static) && !(flags & OvPropFlags::Virtual)) {
    DWORD docId = 0;
    if (IFType* owner = item->object->GetOwner()) (void)owner->GetDocId(&docId);  // a detached one: 0
    item->docId = docId;
  } else if (flags & OvPropFlags::LocalStatic) {
    DWORD docId = stack->rootDocId;
    if (stack->top && stack->top->object) {
      docId = 0;
      if (IFType* owner = stack->top->object->GetOwner()) (void)owner->GetDocId(&docId);
    }
    item->docId = docId;
  } else {
    item->docId = underTop();
  }
  return S_OK;
}

HRESULT ovPushStackEx(OvStack* stack, OvStackItem* item, BOOL resolve) {
  if (!stack || !item || !item->object) return E_INVALIDARG;
  static_cast<void>(ovSetItemDocId(stack, item));  // fails only on a null stack or item, checked above
  // The array grows before a parameter value is copied, so that a failed push leaves nothing behind.
  HRESULT hr = EnsureRoom(stack);
  if (FAILED(hr)) return hr;

  DWORD valueNo = item->valueNo;
  if (valueNo && resolve) {
    IFType* type = ItemType(stack, *item);
    if (type && (type->GetFlags() & OvTypeFlags::Parameter)) {
      OvStack context{};
      if (stack->top) {
        context.rootDocId = stack->top->docId;
        context.root = stack->top->object->GetType();
        context.rootValue = stack->top->data;
      } else {
        context.rootDocId = stack->rootDocId;
        context.root = stack->root;
        context.rootValue = stack->rootValue;
      }
      context.allocator = stack->allocator;
      context.growBy = 1;
      OvStackItem copy{item->object, 0, -1, 0, 0};
      (void)type->CopyParamValue(stack, item, &context, &copy, 1);  // a failed copy leaves no value
      valueNo = copy.valueNo;
    }
  }
  OvStackItem pushed = *item;
  pushed.valueNo = valueNo;
  pushed.object->AddRef();
  Append(stack, pushed);
  return S_OK;
}

HRESULT ovPushStack(OvStack* stack, OvStackItem* item) {
  return ovPushStackEx(stack, item, 1);
}

HRESULT ovPopStack(OvStack* stack, BOOL release) {
  if (!stack) return E_INVALIDARG;
  if (stack->count == 0) return E_FAIL;
  if (release) {
    ReleaseTopItem(stack);
    return S_OK;
  }
  OvStackItem item = stack->items[stack->count - 1];
  --stack->count;
  SetTopFromCount(stack);
  if (item.object) item.object->Release();
  return S_OK;
}

HRESULT ovCopyStack(OvStack* source, OvStack* dest) {
  if (!source || !dest) return E_INVALIDARG;
  *dest = *source;
  dest->source = nullptr;
  dest->items = nullptr;
  dest->top = nullptr;
  dest->count = dest->allocated = 0;
  dest->ownRoot = 0;
  if (dest->root) dest->root->AddRef();
  if (dest->allocator) dest->allocator->AddRef();
  // A root value the source owns is copied for the copy, which may outlive the source.
  if (source->ownRoot && source->rootValue == source->ownRoot && dest->root) {
    OvStackItem from{nullptr, source->rootValue, -1, 0, 0};
    OvStackItem to{nullptr, 0, -1, 0, 0};
    // A value the type cannot copy stays shared, as a given one is.
    if (SUCCEEDED(dest->root->CopyValue(nullptr, &from, nullptr, &to, TRUE)) && to.data)
      dest->rootValue = dest->ownRoot = to.data;
  }
  if (source->count == 0) return S_OK;
  if (!dest->allocator) return E_OUTOFMEMORY;

  const std::size_t bytes = std::size_t{source->count} * sizeof(OvStackItem);
  dest->items = static_cast<OvStackItem*>(dest->allocator->Alloc(bytes));
  if (!dest->items) return E_OUTOFMEMORY;
  dest->allocated = source->count;

  // The scratch stack grows beside dest, so that each parameter value is copied in the context of
  // the source path up to its item.
  OvStack scratch = *source;
  scratch.source = nullptr;
  scratch.count = 0;
  scratch.top = nullptr;
  scratch.items = static_cast<OvStackItem*>(dest->allocator->Alloc(bytes));
  if (!scratch.items) return E_OUTOFMEMORY;
  scratch.allocated = source->count;

  HRESULT hr = S_OK;
  for (WORD i = 0; i < source->count; ++i) {
    OvStackItem from = source->items[i];
    OvStackItem copy = from;
    if (IsInline(from) && from.data) {
      const SIZE_T size = source->allocator->GetSize(reinterpret_cast<void*>(from.data));
      void* block = dest->allocator->Alloc(size);
      if (!block) {
        hr = E_OUTOFMEMORY;
        break;
      }
      std::memcpy(block, reinterpret_cast<void*>(from.data), size);
      copy.data = reinterpret_cast<OvValue>(block);
    }
    if (from.valueNo) {
      copy.valueNo = 0;
      if (IFType* type = ItemType(source, from)) (void)type->CopyParamValue(&scratch, &from, dest, &copy, 1);
    }
    Append(&scratch, from);
    copy.object->AddRef();
    Append(dest, copy);
  }
  dest->allocator->Free(scratch.items);
  return hr;
}

HRESULT ovGetNextStackItem(OvStack* stack, OvStackItem** cursor) {
  if (!stack || !cursor) return E_INVALIDARG;
  if (!*cursor) {
    *cursor = stack->count ? &stack->items[0] : nullptr;
    return stack->count ? S_OK : S_FALSE;
  }
  if (*cursor == stack->top) {
    *cursor = nullptr;
    return S_FALSE;
  }
  ++*cursor;
  return S_OK;
}

HRESULT ovGetPrevStackItem(OvStack* stack, OvStackItem** cursor) {
  if (!stack || !cursor) return E_INVALIDARG;
  if (!*cursor) {
    *cursor = stack->top;
    return stack->top ? S_OK : S_FALSE;
  }
  if (*cursor == stack->items) {
    *cursor = nullptr;
    return S_FALSE;
  }
  --*cursor;
  return S_OK;
}

HRESULT ovCreateTempStack(OvStack* source, OvStack* view) {
  if (!source || !view) return E_INVALIDARG;
  *view = OvStack{};
  view->source = source;
  view->root = source->root;
  view->allocator = source->allocator;
  if (source->count == 0) return S_OK;
  if (!source->allocator) return E_OUTOFMEMORY;
  const std::size_t bytes = std::size_t{source->count} * sizeof(OvStackItem);
  view->items = static_cast<OvStackItem*>(source->allocator->Alloc(bytes));
  if (!view->items) return E_OUTOFMEMORY;
  std::memset(static_cast<void*>(view->items), 0, bytes);
  return S_OK;
}

HRESULT ovSetNextItem(OvStack* view) {
  if (!view || !view->source || view->count >= view->source->count || !view->items) return E_FAIL;
  view->items[view->count] = view->source->items[view->count];
  view->top = &view->items[view->count];
  ++view->count;
  return S_OK;
}

HRESULT ovGetPathFromStack(OvStack* stack, std::string* path) {
  if (!stack || !path) return E_INVALIDARG;
  if (stack->count == 0) return S_OK;
  OvStack view;
  HRESULT hr = ovCreateTempStack(stack, &view);
  if (FAILED(hr)) return hr;
  std::string text;
  while (ovSetNextItem(&view) == S_OK) {
    // An element step has no name of its own: the array's step before it writes its position.
    if (view.top->element >= 0 && !view.top->object->GetName()) continue;
    IFTypeDescRecord* record = nullptr;
    if (FAILED(view.top->object->GetTypeRef(&view, &record)) || !record) {
      ovClearStack(&view);
      return E_FAIL;
    }
    IFType* type = record->GetType();
    if (type) (void)type->AppendPathText(&view, &text);  // a type that adds nothing leaves an empty step
    record->Release();
    text += '.';
  }
  if (!text.empty()) text.pop_back();
  ovClearStack(&view);
  *path += text;
  return S_OK;
}

HRESULT ovGetPathFromStack(OvStack* stack, char* buffer, std::size_t size) {
  if (!buffer || size == 0) return E_INVALIDARG;
  std::string path;
  HRESULT hr = ovGetPathFromStack(stack, &path);
  if (FAILED(hr)) return hr;
  const std::size_t used = strnlen(buffer, size);
  if (used == size || used + path.size() + 1 > size) return E_FAIL;
  std::memcpy(buffer + used, path.c_str(), path.size() + 1);
  return S_OK;
}

HRESULT ovGetDefaultInstance(IFType* type, WORD growBy, REFIID iid, void** out) {
  if (!type || !out) return E_INVALIDARG;
  *out = nullptr;
  OvStack rootStack;
  HRESULT hr = ovInitStack(&rootStack, type, growBy, 0);
  if (FAILED(hr)) return hr;
  OvValue value = 0;
  (void)type->GetDefaultValue(&value);  // a type without a default passes 0
  OvStackItem item{nullptr, value, -1, 0, 0};
  hr = type->GetInstanceObject(&rootStack, &item, iid, out);
  ovClearStack(&rootStack);
  // Only an Inline type's default is a copy of its own; any other default stays the type's.
  if (!value || !(type->GetFlags() & OvTypeFlags::Inline)) return hr;
  IUnknown* made = SUCCEEDED(hr) ? static_cast<IUnknown*>(*out) : nullptr;
  IFValueOwner* owner = nullptr;
  if (made && SUCCEEDED(made->QueryInterface(IID_IFValueOwner, reinterpret_cast<void**>(&owner))) && owner) {
    const HRESULT taken = owner->TakeValue(type, value);
    owner->Release();
    if (taken == S_OK) return hr;
  } else if (made) {
    // An object of another maker may keep pointing at the copy: it is left to it.
    return hr;
  }
  OvStackItem copy{nullptr, value, -1, 0, 0};
  (void)type->FreeValue(nullptr, &copy);
  return hr;
}

HRESULT ovGetParentInstanceFromStack(OvStack* stack, REFIID iid, void** out) {
  if (!stack || !out) return E_INVALIDARG;
  if (stack->count == 0) return E_FAIL;
  int cursor = stack->count - 1;
  IFType* cursorType = nullptr;
  for (; cursor >= 0; --cursor) {
    cursorType = ItemType(stack, stack->items[cursor]);
    if (!cursorType || !(cursorType->GetFlags() & OvTypeFlags::Container)) break;
  }
  if (cursor < 0) return ovGetDefaultInstance(stack->root, 0, iid, out);
  if (!cursorType) return E_FAIL;
  OvStackItem cursorItem = stack->items[cursor];
  OvStack copy;
  HRESULT hr = ovCopyStack(stack, &copy);
  if (FAILED(hr)) {
    ovClearStack(&copy);
    return hr;
  }
  while (copy.count > cursor) ovPopStack(&copy, 1);
  hr = cursorType->GetInstanceObject(&copy, &cursorItem, iid, out);
  ovClearStack(&copy);
  return hr;
}

}  // namespace qm::ovobj
