// The value lines of .dtx text (see value_text.h).
#include "objdb/engine/value_text.h"

#include "objdb/engine/kinds_path.h"

#include "objdb/engine/messages.h"
#include "objdb/engine/names.h"
#include "objdb/engine/property_desc.h"
#include "objdb/engine/type_base.h"
#include "objdb/engine/type_persist.h"
#include "objdb/engine/value_storage.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"

#include <string>

namespace qm::objdb::engine {

namespace {

HRESULT Write(IStream* stream, const std::string& line) {
  return ovobj::ovWriteLine(stream, line.c_str());
}

// "N", or "N[I]" for an element (I counted from 1).
std::string Head(FPropertyDesc* property, INT element, bool isElement) {
  std::string head = property->GetName();
  if (isElement) head += "[" + std::to_string(element + 1) + "]";
  return head;
}

// The attributes of a plain value line, from its status byte.
std::string Attributes(BYTE status) {
  std::string text;
  if (!(status & ValueStatus::Readable)) text += "ReadProtected,";
  if (!(status & ValueStatus::Writable)) text += "WriteProtected,";
  if (!(status & ValueStatus::Direct)) text += "Indirect";
  return text;
}

bool HoldsLineBreak(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// The stack rule: Static values belong to the type and Parameter values to a call, so neither is
// written below the first step of a path.
bool Written(DWORD flags, OvStack* stack, INT element) {
  const WORD count = stack ? stack->count : 0;
  if ((flags & OvPropFlags::Static) && count == 1) return false;
  if ((flags & OvPropFlags::Parameter) && count == 1 && element > 0) return false;
  if ((flags & (OvPropFlags::Static | OvPropFlags::Parameter)) && count > 1) return false;
  return true;
}

// A value line "N A = V", "N = V" or "N[I] = V": the name is the first word (to a blank or "="),
// the attributes what stands between it and the first "=", the value everything after the "=" and
// the one blank that follows it, to the end of the line.
struct ValueLine {
  std::string name, attributes, value;
};

bool ParseValueLine(const std::string& line, ValueLine* out) {
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) return false;
  std::size_t end = 0;
  while (end < equals && line[end] != ' ') ++end;
  out->name = line.substr(0, end);
  if (out->name.empty()) return false;
  std::size_t from = end;
  while (from < equals && line[from] == ' ') ++from;
  std::size_t to = equals;
  while (to > from && line[to - 1] == ' ') --to;
  out->attributes = line.substr(from, to - from);
  std::size_t value = equals + 1;
  if (value < line.size() && line[value] == ' ') ++value;
  out->value = line.substr(value);
  return true;
}

// The name of an element line, "N[I]": N.
std::string ElementName(const std::string& name) {
  return name.substr(0, name.find('['));
}

void ReportList(FPropertyDesc* property, const char* head, const std::string& line, const std::string& message) {
  const std::string buffer = "Current buffer: " + line + "\n";
  const char* texts[] = {head, buffer.c_str(), message.c_str()};
  FormatMessageList(property->OwnerType(), 3, texts);
}

// The value's text body through the object's data face.
HRESULT ObjectFace(FPropertyDesc* property, OvStack* stack, OvValue value, ComPtr<IDataObject>* face) {
  IFType* type = property->GetType();
  if (!type || !value) return E_FAIL;
  OvStackItem item{property, value, -1, 0, 0};
  return type->GetInstanceObject(stack, &item, IID_IDataObject, reinterpret_cast<void**>(face->GetAddressOf()));
}

FORMATETC TextFormat() {
  return FORMATETC{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
}

HRESULT CallTextHook(FPropertyDesc* property, DWORD kind, OvStack* stack, IStream* stream) {
  FTypeBase* owner = property->OwnerType();
  if (!owner) return E_FAIL;
  ValueHookRecord record{stack, owner, 0, property, static_cast<DWORD_PTR>(-1), 0, reinterpret_cast<OvValue>(stream),
                         0,     0,     0};
  return owner->OnPropertySet(kind, reinterpret_cast<OvValue>(&record));
}

}  // namespace

DefaultStack::DefaultStack(FTypeBase* type) {
  if (type && SUCCEEDED(ovobj::ovInitStack(&stack_, type, 1, type->DefaultValueWord()))) {
    ready_ = true;
    stack_.reserved2 = 0;
  }
}

DefaultStack::~DefaultStack() {
  if (ready_) ovobj::ovClearStack(&stack_);
}

bool IsObjectValue(FPropertyDesc* property, OvStack* stack, OvValue value) {
  ComPtr<IDataObject> face;
  return SUCCEEDED(ObjectFace(property, stack, value, &face)) && face;
}

HRESULT SavePropValueAsText(FPropertyDesc* property, IStream* stream, OvStack* stack, OvValue value, INT element,
                            bool isElement) {
  if (!property || !stream) return E_INVALIDARG;
  const DWORD flags = property->GetFlags();
  if (!Written(flags, stack, element)) return S_OK;
  // Interface-pointer values are written by their kind.
  if (flags & OvPropFlags::PPP) return S_OK;
  IFType* type = property->GetType();
  const std::string head = Head(property, element, isElement);
  auto textOf = [&](std::string* text) {
    OvStackItem item{property, value, element, 0, 0};
    return type && value ? type->ValueToString(stack, &item, text, 0) : E_FAIL;
  };
  auto refuseBreak = [&](const std::string& text) {
    if (!HoldsLineBreak(text)) return false;
    ReportMessage(property->OwnerType(), "The value of property %s holds a line break and cannot be one line of text\n",
                  property->GetName());
    return true;
  };
  if (flags & OvPropFlags::Pointer) {
    std::string text;
    if (FAILED(textOf(&text)) || text.empty()) text = "NULL";
    if (refuseBreak(text)) return E_FAIL;
    return Write(stream, head + " = " + text + "\n");
  }
  DWORD status = ValueStatus::New;
  if (stack && FAILED(property->GetValueStatus(stack, &status, element, 0))) status = ValueStatus::New;
  const bool inherited = (flags & OvPropFlags::Flagged) && (status & ValueStatus::Inherited);
  ComPtr<IDataObject> face;
  if (SUCCEEDED(ObjectFace(property, stack, value, &face)) && face) {
    // An object value whose place still reads as a default is written when its body is not empty:
    // its own properties may have been set meanwhile. An empty block of such a value is taken back.
    const ULONGLONG before = TextPosition(stream);
    HRESULT hr = Write(stream, "Begin " + head + "\n");
    const ULONGLONG opened = TextPosition(stream);
    FORMATETC format = TextFormat();
    STGMEDIUM medium{};
    medium.tymed = TYMED_ISTREAM;
    medium.pstm = stream;
    if (SUCCEEDED(hr)) hr = face->GetDataHere(&format, &medium);
    const bool empty = TextPosition(stream) == opened;
    if (SUCCEEDED(hr)) hr = Write(stream, "End " + head + "\n");
    STATSTG stat{};
    if (SUCCEEDED(hr) && inherited && empty && SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) &&
        stat.cbSize.QuadPart == TextPosition(stream)) {
      ULARGE_INTEGER size{};
      size.QuadPart = before;
      stream->SetSize(size);
      SetTextPosition(stream, before);
    }
    return hr;
  }
  if (inherited) return S_OK;
  std::string text;
  HRESULT hr = textOf(&text);
  if (FAILED(hr)) return hr;
  if (refuseBreak(text)) return E_FAIL;
  if (isElement) return Write(stream, head + " = " + text + "\n");
  const BYTE bits = (flags & OvPropFlags::Flagged) ? static_cast<BYTE>(status) : ValueStatus::New;
  return Write(stream, head + " " + Attributes(bits) + " = " + text + "\n");
}

HRESULT LoadPropValueAsText(FPropertyDesc* property, IStream* stream, OvStack* stack, OvValue* cell, INT element,
                            bool isElement) {
  if (!property || !stream || !cell) return E_INVALIDARG;
  const DWORD flags = property->GetFlags();
  if (!Written(flags, stack, element)) return S_OK;
  if (flags & OvPropFlags::PPP) return 1;
  IFType* type = property->GetType();
  const char* name = property->GetName();
  const ULONGLONG start = TextPosition(stream);
  const std::string line = NextTextLine(stream);
  auto notMine = [&] {
    SetTextPosition(stream, start);
    return static_cast<HRESULT>(1);
  };
  if (line.empty()) return notMine();
  auto convert = [&](const std::string& text) -> HRESULT {
    const bool inlineValue = (flags & OvPropFlags::Inline) != 0;
    OvStackItem item{property, *cell, element, 0, 0};
    const BOOL fresh = (!inlineValue && !*cell) ? TRUE : FALSE;
    if (!type || FAILED(type->StringToValue(stack, &item, text.c_str(), fresh, 0))) {
      ReportMessage(type ? type : property->OwnerType(), "Invalid string \"%s\" for property %s\n", text.c_str(), name);
      ReportMessage(property->OwnerType(), "StringToValue of %s failed\n", name);
      return 1;
    }
    *cell = item.data;
    return S_OK;
  };
  if (flags & OvPropFlags::Pointer) {
    ValueLine parsed;
    if (StartsWithKeyword(line, "Begin", true) || StartsWithKeyword(line, "End", true) ||
        !ParseValueLine(line, &parsed) || !NamesEqual(isElement ? ElementName(parsed.name) : parsed.name, name))
      return notMine();
    if (NamesEqual(parsed.value, "NULL")) {
      *cell = 0;
      return S_OK;
    }
    OvStackItem item{property, 0, element, 0, 0};
    if (!type || FAILED(type->StringToValue(stack, &item, parsed.value.c_str(), TRUE, 1))) {
      ReportMessage(property->OwnerType(), "StringToValue failed\n");
      return 1;
    }
    *cell = item.data;
    return S_OK;
  }
  ComPtr<IDataObject> face;
  if (SUCCEEDED(ObjectFace(property, stack, *cell, &face)) && face) {
    if (!StartsWithKeyword(line, "Begin", true)) {
      if (StartsWithKeyword(line, "End", false)) return notMine();
      ReportMessage(property->OwnerType(), "Expected a \"Begin %s\" for property %s\n", name, name);
      return 1;
    }
    // "Begin N": a block for another name is not this value's.
    std::string named = line.substr(line.find(' ') + 1);
    while (!named.empty() && named.back() == ' ') named.pop_back();
    if (!NamesEqual(isElement ? ElementName(named) : named, name)) return notMine();
    FORMATETC format = TextFormat();
    STGMEDIUM medium{};
    medium.tymed = TYMED_ISTREAM;
    medium.pstm = stream;
    HRESULT hr = face->SetData(&format, &medium, FALSE);
    if (FAILED(hr)) return hr;
    // The body stopped at its End line (any letter case, as a body ends).
    const std::string end = NextTextLine(stream);
    if (!StartsWithKeyword(end, "End", true)) {
      ReportList(property, "FPropertyDesc :: LoadPropValueAsText failed\n", end, "\"End\"\n");
      return E_FAIL;
    }
    return S_OK;
  }
  if (StartsWithKeyword(line, "Begin", true)) {
    ReportMessage(property->OwnerType(), "Found an unexpected \"Begin\" for property %s\n", name);
    SkipBlock(stream);
    return 1;
  }
  ValueLine parsed;
  if (StartsWithKeyword(line, "End", true) || !ParseValueLine(line, &parsed)) return notMine();
  if (!NamesEqual(isElement ? ElementName(parsed.name) : parsed.name, name)) return notMine();
  return convert(parsed.value);
}

// ---- A type's property values -------------------------------------------------------------------

HRESULT GetValueForText(FPropertyDesc* property, OvStack* stack, OvValue* out) {
  if (dynamic_cast<FPathType*>(property->GetType())) return property->GetValueDirect(stack, out, -1, 0);
  return property->GetValue(stack, out, -1, 0);
}

HRESULT SaveTypePropertyValue(FPropertyDesc* property, IStream* stream) {
  if (!property || !stream) return E_INVALIDARG;
  FTypeBase* owner = property->OwnerType();
  if (!owner) return E_FAIL;
  DefaultStack stack(owner);
  if (!stack.get()) return E_OUTOFMEMORY;
  if (property->GetFlags() & OvPropFlags::Internal)
    return CallTextHook(property, kHookWriteTypeText, stack.get(), stream);
  OvValue value = 0;
  if (FAILED(GetValueForText(property, stack.get(), &value))) return S_OK;  // no value to write
  HRESULT hr = SavePropValueAsText(property, stream, stack.get(), value, -1, false);
  property->ReleaseValue(stack.get(), value);
  return hr;
}

HRESULT LoadOwnValue(FPropertyDesc* property, IStream* stream, OvStack* stack, bool markInherited) {
  const DWORD flags = property->GetFlags();
  OvValue cell = 0;
  if (FAILED(GetValueForText(property, stack, &cell))) cell = 0;
  const OvValue before = cell;
  const bool inlineValue = (flags & OvPropFlags::Inline) != 0;
  auto giveBack = [&] {
    if (inlineValue) {
      property->ReleaseValue(stack, cell);
    } else if (cell && cell != before && !(flags & OvPropFlags::Pointer) && property->GetType()) {
      OvStackItem made{property, cell, -1, 0, 0};
      property->GetType()->FreeValue(stack, &made);
    }
  };
  HRESULT hr = LoadPropValueAsText(property, stream, stack, &cell, -1, false);
  DWORD status = 0;
  if (hr != S_OK) {
    giveBack();
    if (markInherited && SUCCEEDED(hr) && SUCCEEDED(property->GetValueStatus(stack, &status, -1, 0)))
      property->SetValueStatus(stack, status | ValueStatus::Inherited, -1, 0);
    return hr;
  }
  if (!(flags & OvPropFlags::Pointer) && IsObjectValue(property, stack, cell)) {
    giveBack();
    if (SUCCEEDED(property->GetValueStatus(stack, &status, -1, 0)))
      property->SetValueStatus(stack, status & ~DWORD{ValueStatus::Inherited}, -1, 0);
    return S_OK;
  }
  // The block takes the value over (an Inline copy goes back with the store).
  if (FAILED(property->StoreValue(stack, cell, -1, 0))) giveBack();
  return S_OK;
}

HRESULT LoadTypePropertyValue(FPropertyDesc* property, IStream* stream, bool derived) {
  if (!property || !stream) return E_INVALIDARG;
  FTypeBase* owner = property->OwnerType();
  if (!owner) return E_FAIL;
  DefaultStack stack(owner);
  if (!stack.get()) return E_OUTOFMEMORY;
  if (property->GetFlags() & OvPropFlags::Internal)
    return CallTextHook(property, derived ? kHookReadText : kHookReadTypeText, stack.get(), stream);
  return LoadOwnValue(property, stream, stack.get(), true);
}

bool TypePropertyValuesServed() {
  return true;
}

}  // namespace qm::objdb::engine
