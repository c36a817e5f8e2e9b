// Path texts and value access of a type: the identifier scanner and parameter-list parser (pure),
// FTypeBase's path walk (ResolvePath, ParsePathIndex, AppendPathText, AppendParameterText), the
// automation get and put of a value, and the parameter blocks of Parameter-kind types.
#include "objdb/engine/internal/types/type_paths.h"

#include "objdb/engine/internal/types/method_calls.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_base.h"
#include "objdb/engine/internal/values/value_storage.h"
#include "objdb/engine/messages.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "platform/com/core/task_mem.h"

#include <cstring>

namespace qm::objdb::engine {

namespace {

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsNameChar(char c) {
  return IsLetter(c) || IsDigit(c) || c == '_';
}
bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
bool IsClose(char c) {
  return c == ')' || c == ']';
}
const char* SkipBlanks(const char* p) {
  while (IsBlank(*p)) ++p;
  return p;
}

// A quoted text at `p` (its quote character first): the content, and the position after the
// closing quote; null when the quote is not closed.
const char* ReadQuoted(const char* p, std::string* text) {
  const char quote = *p++;
  const char* close = std::strchr(p, quote);
  if (!close) return nullptr;
  text->assign(p, static_cast<std::size_t>(close - p));
  return close + 1;
}

// A number item: the text up to the next ",", ")" or "]", trailing blanks dropped; null when
// the list ends without a closing bracket.
const char* ReadNumber(const char* p, std::string* text) {
  const char* q = p;
  while (*q && *q != ',' && !IsClose(*q)) ++q;
  if (!*q) return nullptr;
  const char* last = q;
  while (last > p && IsBlank(last[-1])) --last;
  text->assign(p, static_cast<std::size_t>(last - p));
  return q;
}

// A path value of a named item: up to the next "," or closing bracket outside nested brackets
// and quotes; null when the list is not closed.
const char* ReadPathValue(const char* p, std::string* text) {
  int depth = 0;
  const char* q = p;
  for (; *q; ++q) {
    if (*q == '"' || *q == '\'') {
      const char* close = std::strchr(q + 1, *q);
      if (!close) return nullptr;
      q = close;
    } else if (*q == '(' || *q == '[') {
      ++depth;
    } else if (IsClose(*q)) {
      if (depth == 0) break;
      --depth;
    } else if (*q == ',' && depth == 0) {
      break;
    }
  }
  if (!*q) return nullptr;
  const char* last = q;
  while (last > p && IsBlank(last[-1])) --last;
  if (last == p) return nullptr;
  text->assign(p, static_cast<std::size_t>(last - p));
  return q;
}

const char* ParseList(const char* p, std::vector<PathParam>* items, int depth) {
  if (depth >= kMaxListDepth || (*p != '(' && *p != '[')) return nullptr;
  ++p;
  for (;;) {
    p = SkipBlanks(p);
    if (!*p) return nullptr;
    if (IsClose(*p)) return p + 1;
    PathParam item;
    if (*p == ',') {
      items->push_back(std::move(item));
      ++p;
      continue;
    }
    if (IsDigit(*p)) {
      item.kind = PathParam::Kind::Number;
      p = ReadNumber(p, &item.text);
    } else if (*p == '"' || *p == '\'') {
      item.kind = *p == '"' ? PathParam::Kind::DoubleQuoted : PathParam::Kind::SingleQuoted;
      p = ReadQuoted(p, &item.text);
    } else if (*p == '(' || *p == '[') {
      item.kind = PathParam::Kind::List;
      p = ParseList(p, &item.items, depth + 1);
    } else if (IsLetter(*p)) {
      const char* q = p;
      while (IsNameChar(*q) && static_cast<std::size_t>(q - p) <= kMaxPathName) ++q;
      if (static_cast<std::size_t>(q - p) > kMaxPathName) return nullptr;
      item.name.assign(p, static_cast<std::size_t>(q - p));
      q = SkipBlanks(q);
      if (*q != '=') return nullptr;
      q = SkipBlanks(q + 1);
      if (IsDigit(*q)) {
        item.kind = PathParam::Kind::Number;
        p = ReadNumber(q, &item.text);
      } else if (*q == '"' || *q == '\'') {
        item.kind = *q == '"' ? PathParam::Kind::DoubleQuoted : PathParam::Kind::SingleQuoted;
        p = ReadQuoted(q, &item.text);
      } else {
        item.kind = PathParam::Kind::Path;
        p = ReadPathValue(q, &item.text);
      }
    } else {
      return nullptr;
    }
    if (!p) return nullptr;
    items->push_back(std::move(item));
    p = SkipBlanks(p);
    if (*p == ',')
      ++p;
    else if (!IsClose(*p))
      return nullptr;
  }
}

IFTypePalette* PaletteOf(IFType* type, com::ComPtr<IFTypePalette>* holder) {
  com::ComPtr<IUnknown> collection;
  if (FAILED(type->GetCollection(1, &collection, 0, 1)) || !collection) return nullptr;
  if (FAILED(collection->QueryInterface(IID_IFTypePalette, reinterpret_cast<void**>(holder->GetAddressOf()))))
    return nullptr;
  return holder->Get();
}

bool IsPositionalParameter(IFPropertyDesc* property) {
  const DWORD flags = property->GetFlags();
  return (flags & OvPropFlags::Parameter) && !(flags & (0x100 | OvPropFlags::LocalStatic));
}

// A value converted from text into a parameter: a new value made by the type, then stored.
bool StoreNewFromText(OvStack* stack, IFPropertyDesc* property, const std::string& text) {
  IFType* type = property->GetType();
  if (!type) return false;
  OvStackItem item{property, 0, -1, 0, 0};
  if (FAILED(type->StringToValue(stack, &item, text.c_str(), TRUE, 0))) return false;
  return SUCCEEDED(property->SetValue(stack, item.data, -1, 0, FALSE));
}

// A quoted text converted into the parameter's current value, which is then stored back (an Inline
// value is a copy; any other is marked as set here).
bool StoreIntoCurrent(OvStack* stack, IFPropertyDesc* property, const std::string& text) {
  IFType* type = property->GetType();
  if (!type) return false;
  // The value held here, not one inherited from a base or a default: the text goes into the
  // path's own value and never into a value that others read.
  OvValue value = 0;
  const DWORD resolve = stack->reserved2;
  stack->reserved2 = 0;
  const HRESULT got = property->GetValue(stack, &value, -1, 0);
  stack->reserved2 = resolve;
  if (FAILED(got)) return false;
  OvStackItem item{property, value, -1, 0, 0};
  bool ok = SUCCEEDED(type->StringToValue(stack, &item, text.c_str(), FALSE, 0));
  const bool isInline = (property->GetFlags() & OvPropFlags::Inline) != 0;
  if (ok) ok = SUCCEEDED(property->SetValue(stack, item.data, -1, 0, isInline));
  property->ReleaseValue(stack, value);
  return ok;
}

// A path value: resolved on a copy of the stack from its top, then the value reached is stored.
bool StoreFromPath(OvStack* stack, IFPropertyDesc* property, const std::string& path) {
  OvStack temp{};
  if (FAILED(ovobj::ovInitStack(&temp, stack->root, 1, stack->rootValue))) return false;
  // A copy cut short (no room for an item) would resolve the path from the wrong place: nothing is stored.
  bool copied = true;
  for (OvStackItem* item = stack->items; copied && item && stack->top && item <= stack->top; ++item) {
    OvStackItem copy = *item;
    copied = SUCCEEDED(ovobj::ovPushStackEx(&temp, &copy, FALSE));
  }
  IFType* from = temp.top && temp.top->object ? temp.top->object->GetType() : temp.root;
  const char* end = nullptr;
  bool ok = false;
  if (copied && from && SUCCEEDED(from->ResolvePath(&temp, path.c_str(), &end, 0)) && temp.top)
    ok = SUCCEEDED(property->SetValue(stack, temp.top->data, -1, 0, TRUE));
  ovobj::ovClearStack(&temp);
  return ok;
}

bool ApplyParams(IFType* type, OvStack* stack, const std::vector<PathParam>& items);

bool ApplyOne(OvStack* stack, IFPropertyDesc* property, const PathParam& param) {
  switch (param.kind) {
    case PathParam::Kind::Skip:
      return true;
    case PathParam::Kind::Number:
      return StoreNewFromText(stack, property, param.text);
    case PathParam::Kind::DoubleQuoted:
      // Stored like a single-quoted text: converted into the value held here, which would
      // otherwise keep reading as inherited (or, inherited, change the base's value).
      return StoreIntoCurrent(stack, property, param.text);
    case PathParam::Kind::SingleQuoted:
      return StoreIntoCurrent(stack, property, param.text);
    case PathParam::Kind::Path:
      return StoreFromPath(stack, property, param.text);
    case PathParam::Kind::List: {
      IFType* type = property->GetType();
      if (!type) return false;
      OvValue value = 0;
      property->GetValue(stack, &value, -1, 0);
      OvStackItem item{property, value, -1, 0, 0};
      if (FAILED(ovobj::ovPushStackEx(stack, &item, FALSE))) return false;
      const bool ok = ApplyParams(type, stack, param.items);
      ovobj::ovPopStack(stack, FALSE);
      property->ReleaseValue(stack, value);
      return ok;
    }
  }
  return false;
}

bool ApplyParams(IFType* type, OvStack* stack, const std::vector<PathParam>& items) {
  FTypeBase* base = AsTypeBase(type);
  PropertyFolder* folder = base ? base->Folder() : nullptr;
  if (!folder) return false;
  INT next = 0;
  for (const PathParam& param : items) {
    IFPropertyDesc* property = nullptr;
    if (!param.name.empty()) {
      const INT index = folder->FindByName(param.name.c_str());
      property = index >= 0 ? folder->GetAt(index) : nullptr;
      if (!property) return false;
    } else {
      while (next < folder->GetCount() && (!folder->GetAt(next) || !IsPositionalParameter(folder->GetAt(next)))) ++next;
      if (next >= folder->GetCount()) return false;
      property = folder->GetAt(next++);
    }
    if (!ApplyOne(stack, property, param)) return false;
  }
  return true;
}

IMalloc* AllocatorOf(OvStack* stack) {
  return stack ? stack->allocator : nullptr;
}

}  // namespace

const char* ScanIdentifier(const char* text, std::string* name) {
  name->clear();
  if (!text) return nullptr;
  const char* p = SkipBlanks(text);
  if (*p == '.') ++p;
  if (!IsLetter(*p)) return nullptr;
  const char* q = p;
  while (IsNameChar(*q)) {
    if (static_cast<std::size_t>(q - p) >= kMaxPathName) return nullptr;
    ++q;
  }
  if (*q && !IsBlank(*q) && *q != '(' && *q != '.' && *q != '[') return nullptr;
  name->assign(p, static_cast<std::size_t>(q - p));
  return q;
}

const char* ParseParamList(const char* text, std::vector<PathParam>* items) {
  items->clear();
  if (!text) return nullptr;
  const char* end = ParseList(text, items, 0);
  if (!end) items->clear();
  return end;
}

// ---- The path walk ------------------------------------------------------------------------------

HRESULT FTypeBase::ResolvePath(OvStack* stack, const char* text, const char** end, DWORD flag) {
  if (end) *end = text;
  if (!text) return E_INVALIDARG;
  const char* start = SkipBlanks(text);
  std::string name;
  const char* position = nullptr;
  if (*start == '[' || *start == '(') {
    position = ParsePathIndex(stack, start, &name);
    // A list that cannot be parsed or applied ends the walk at the list.
    if (!position) {
      if (end) *end = start;
      return E_FAIL;
    }
  } else if (*start) {
    position = ScanIdentifier(start, &name);
    if (!position) {
      // Not a name (a digit first, a character no name has, or longer than any name may be).
      const char* q = start;
      while (*q && !IsBlank(*q) && *q != '.' && *q != '(' && *q != '[' && q - start < 64) ++q;
      const std::string token(start, static_cast<std::size_t>(q - start));
      ReportMessage(this, "Unable to resolve \"%s\"", token.c_str());
      if (end) *end = start;
      return E_FAIL;
    }
  } else {
    position = start;
  }
  const char* memberEnd = nullptr;
  HRESULT hr = ResolveMember(stack, position, &memberEnd, flag);
  if (FAILED(hr)) {
    if (end) *end = position;
    return hr;
  }
  if (end) *end = position;
  if (flag || name.empty()) return S_OK;
  if (!propertyFolder_) return E_FAIL;
  const std::uint64_t methodsBefore = MethodCallsBegun();
  hr = propertyFolder_->ResolveName(name.c_str(), stack, position, end);
  if (hr == S_FALSE) {
    com::ComPtr<IFTypePalette> palette;
    hr = PaletteOf(this, &palette) ? palette->ResolveTypePath(name.c_str(), stack, position, end) : E_FAIL;
  }
  // A method on the way that failed has said why: its failure goes on, without a message here.
  if (FAILED(hr) && MethodCallsBegun() != methodsBefore && hr == LastMethodFailure()) {
    if (end) *end = start;
    return hr;
  }
  if (hr != S_OK) {
    ReportMessage(this, "Unable to resolve \"%s\"", name.c_str());
    if (end) *end = start;
    return E_FAIL;
  }
  return S_OK;
}

const char* FTypeBase::ParsePathIndex(OvStack* stack, const char* text, std::string* name) {
  if (name) name->clear();
  if (!text || !stack || !stack->top || !propertyFolder_) return nullptr;
  std::vector<PathParam> items;
  const char* p = ParseParamList(text, &items);
  if (!p) return nullptr;
  // The path gets a parameter value of its own, copied from the property's local block, so the
  // list sets the values of this path and not the property's defaults. The stack owns it.
  OvStackItem* top = stack->top;
  if ((flags_ & OvTypeFlags::Parameter) && !top->valueNo && top->object) {
    OvStackItem own{top->object, 0, -1, 0, 0};
    if (CopyParamValue(stack, top, stack, &own, 1) == S_OK && own.valueNo) {
      stack->top->valueNo = own.valueNo;
      stack->top->docId = own.docId;
    }
  }
  if (!ApplyParams(this, stack, items)) return nullptr;
  // The list may end the path, or be followed by the next step's name.
  const char* rest = SkipBlanks(p);
  if (!*rest) return rest;
  if (*rest != '.' && !IsLetter(*rest)) return rest;
  std::string next;
  const char* after = ScanIdentifier(rest, &next);
  if (!after) return nullptr;
  if (name) *name = next;
  return after;
}

HRESULT FTypeBase::AppendPathText(OvStack* stack, std::string* text) {
  if (!text) return E_INVALIDARG;
  if (stack && stack->top && stack->top->object)
    if (const char* name = stack->top->object->GetName()) *text += name;
  AppendParameterText(stack, text);
  return S_OK;
}

HRESULT FTypeBase::AppendParameterText(OvStack* stack, std::string* text) {
  if (!text || !propertyFolder_) return S_OK;
  bool any = false;
  for (INT i = 0; i < propertyFolder_->GetCount(); ++i) {
    IFPropertyDesc* property = propertyFolder_->GetAt(i);
    if (!property || !(property->GetFlags() & OvPropFlags::Parameter)) continue;
    *text += any ? "" : "(";
    any = true;
    std::string value;
    OvValue data = 0;
    if (IFType* type = property->GetType(); type && SUCCEEDED(property->GetValue(stack, &data, -1, 0))) {
      OvStackItem item{property, data, -1, 0, 0};
      type->ValueToString(stack, &item, &value, 0);
      property->ReleaseValue(stack, data);
    }
    if (value.size() > 1023) value.resize(1023);
    *text += value;
    *text += ',';
  }
  if (any) text->back() = ')';
  return S_OK;
}

// ---- Automation get and put ---------------------------------------------------------------------

// `id` carries the fetch flag: non-zero fetches the item's value from its property first.
HRESULT FTypeBase::InvokeGet(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                             VARIANT* result, EXCEPINFO* excepInfo, UINT*) {
  OvStackItem local = item ? *item : OvStackItem{nullptr, 0, -1, 0, 0};
  bool fetched = false;
  if (id && item && item->object && SUCCEEDED(item->object->GetValue(stack, &local.data, item->element, item->valueNo)))
    fetched = true;
  InvokeGetImpl(stack, &local, 0, lcid, flags, params, result, excepInfo);
  if (fetched) item->object->ReleaseValue(stack, local.data);
  return S_OK;
}

// `id` carries kPutAllocate: an Inline value gets a new block rather than using the item's. A value the put leaves for
// the caller is in the item's `data`.
HRESULT FTypeBase::InvokePut(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                             VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
  if (!item || !item->object) return E_INVALIDARG;
  IFPropertyDesc* property = item->object;
  const DWORD propertyFlags = property->GetFlags();
  bool allocated = false;
  OvValue value = 0;
  if (propertyFlags & OvPropFlags::Inline) {
    // A new block when asked for, or when the item brings none of its own.
    if ((id & kPutAllocate) || !item->data) {
      const DWORD size = GetValueSize(1) ? GetValueSize(1) : 4;
      IMalloc* allocator = AllocatorOf(stack);
      void* block = allocator ? allocator->Alloc(size) : CoTaskMemAlloc(size);
      if (!block) return E_OUTOFMEMORY;
      std::memset(block, 0, size);
      value = reinterpret_cast<OvValue>(block);
      allocated = true;
    } else {
      value = item->data;
    }
    if (!value) return E_OUTOFMEMORY;
  } else {
    // A value set in place is the holder's own from now on, as a value set through SetValue is.
    DWORD status = 0;
    if ((propertyFlags & OvPropFlags::Flagged) && !(flags_ & OvTypeFlags::Object) &&
        SUCCEEDED(property->GetValueStatus(stack, &status, item->element, 0)) && (status & ValueStatus::Inherited))
      property->SetValueStatus(stack, status & ~DWORD{ValueStatus::Inherited}, item->element, 0);
    const DWORD saved = stack ? stack->reserved1 : 0;
    if (stack) stack->reserved1 = 0;
    property->GetValue(stack, &value, item->element, item->valueNo);
    if (stack) stack->reserved1 = saved;
    if (!value && !(flags_ & (OvTypeFlags::Inline | OvTypeFlags::Array | OvTypeFlags::Object))) return E_INVALIDARG;
  }
  OvStackItem local = *item;
  local.data = value;
  HRESULT hr = InvokePutImpl(stack, &local, 0, lcid, flags, params, result, excepInfo, argErr, 0);
  if (FAILED(hr)) {
    if (allocated) {
      OvStackItem drop{property, value, -1, 0, 0};
      FreeValue(stack, &drop);
    }
    return hr;
  }
  if (propertyFlags & (OvPropFlags::Inline | OvPropFlags::Pointer)) {
    // A new block goes over to the value's block; the item's own block stays the caller's.
    hr = property->SetValue(stack, local.data, item->element, 0, allocated ? FALSE : TRUE);
    // A refused write, and an Internal property's hook (which only reads it), leave the new block
    // here: it goes back rather than being lost.
    if (allocated && (FAILED(hr) || (propertyFlags & OvPropFlags::Internal))) {
      IMalloc* allocator = AllocatorOf(stack);
      allocator ? allocator->Free(reinterpret_cast<void*>(local.data))
                : CoTaskMemFree(reinterpret_cast<void*>(local.data));
    }
    item->data = allocated ? 0 : local.data;
    return hr;
  }
  item->data = value;
  return S_OK;
}

// ---- Parameter blocks ---------------------------------------------------------------------------

void* FTypeBase::NewParamBlock(OvStack*, OvStackItem*) {
  const DWORD size = paramLayout_.blockSize ? paramLayout_.blockSize : 4;
  IMalloc* allocator = ownStackReady_ ? ownStack_.allocator : nullptr;
  void* block = allocator ? allocator->Alloc(size) : CoTaskMemAlloc(size);
  if (block) std::memset(block, 0, size);
  return block;
}

void FTypeBase::FreeParamBlock(OvStack* stack, OvStackItem* item, void* block, DWORD flag) {
  if (!block) return;
  if (flag && propertyFolder_) {
    const DWORD size = paramLayout_.blockSize;
    const DWORD docId = item && item->docId ? item->docId : (stack ? stack->rootDocId : docId_);
    auto* bytes = static_cast<BYTE*>(block);
    for (std::size_t i = 0; i < propertyFolder_->SlotCount(); ++i) {
      FPropertyDesc* property = propertyFolder_->Slot(i);
      if (!property) continue;
      const DWORD flags = property->GetFlags();
      if (!(flags & OvPropFlags::Parameter)) continue;
      const bool inlineValue = (flags & OvPropFlags::Inline) && !(flags & OvPropFlags::Pointer);
      const DWORD slot = inlineValue ? property->valueSize : 4;
      if (slot == 0 || ULONGLONG{property->ValueOffset()} + slot > size) continue;
      // A LocalStatic value shared with another block (0x80), and an indirect binding (a property
      // number, not a value), are not this block's to free.
      const bool flagged = (flags & OvPropFlags::Flagged) && property->statusOffset < size;
      if (flagged && (flags & OvPropFlags::LocalStatic) && (bytes[property->statusOffset] & 0x80)) continue;
      if (flagged && !(bytes[property->statusOffset] & 0x08)) continue;
      if (inlineValue) {
        // The type frees what an Inline value holds, given a copy of its bytes; a type that keeps its
        // values by number (flags and type disagree, as only a damaged document makes them) would take
        // the copy's address for a number, and these bytes hold nothing of its own.
        IFType* type = property->GetType();
        if (!type || !(type->GetFlags() & OvTypeFlags::Inline)) continue;
        void* copy = CoTaskMemAlloc(property->valueSize);
        if (!copy) continue;
        std::memcpy(copy, bytes + property->ValueOffset(), property->valueSize);
        OvStackItem value{property, reinterpret_cast<OvValue>(copy), -1, 0, docId};
        type->FreeValue(nullptr, &value);
      } else {
        FreeSlotValue(bytes, property, docId, nullptr);  // a Pointer's handle only
      }
    }
  }
  IMalloc* allocator = ownStackReady_ ? ownStack_.allocator : nullptr;
  if (allocator)
    allocator->Free(block);
  else
    CoTaskMemFree(block);
}

void FTypeBase::SaveParamBlock(IStream* stream, void* block) {
  const DWORD size = paramLayout_.blockSize;
  if (!stream || !block || !size) return;
  std::vector<BYTE> bytes(static_cast<const BYTE*>(block), static_cast<const BYTE*>(block) + size);
  ClearHandleWords(this, bytes.data(), size, ValueKind::Parameter);
  stream->Write(bytes.data(), size, nullptr);
}

}  // namespace qm::objdb::engine
