// The value lines of .dtx text (see value_text.h).
#include "objdb/engine/internal/persist/value_text.h"

#include "objdb/engine/internal/persist/type_persist.h"
#include "objdb/engine/internal/types/names.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/types/type_base.h"
#include "objdb/engine/internal/values/value_storage.h"
#include "objdb/engine/messages.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"

#include <algorithm>
#include <cstring>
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
HRESULT ObjectFace(FPropertyDesc* property, OvStack* stack, OvValue value, com::ComPtr<IDataObject>* face) {
  IFType* type = property->GetType();
  if (!type || !value) return E_FAIL;
  OvStackItem item{property, value, -1, 0, 0};
  return type->GetInstanceObject(stack, &item, IID_IDataObject, reinterpret_cast<void**>(face->GetAddressOf()));
}

FORMATETC TextFormat() {
  return FORMATETC{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
}

// An object's text body, written to or read from `stream` through its data face.
HRESULT WriteBody(IDataObject* face, IStream* stream) {
  FORMATETC format = TextFormat();
  STGMEDIUM medium{TYMED_ISTREAM, {}, nullptr};
  medium.pstm = stream;
  return face->GetDataHere(&format, &medium);
}

HRESULT ReadBody(IDataObject* face, IStream* stream) {
  FORMATETC format = TextFormat();
  STGMEDIUM medium{TYMED_ISTREAM, {}, nullptr};
  medium.pstm = stream;
  return face->SetData(&format, &medium, FALSE);
}

HRESULT CallTextHook(FPropertyDesc* property, DWORD kind, OvStack* stack, IStream* stream) {
  FTypeBase* owner = property->OwnerType();
  if (!owner) return E_FAIL;
  ValueHookRecord record{stack, owner, 0, property, static_cast<DWORD_PTR>(-1), 0, reinterpret_cast<OvValue>(stream),
                         0,     0,     0};
  return owner->OnPropertySet(kind, reinterpret_cast<OvValue>(&record));
}

// ---- Interface-pointer values -------------------------------------------------------------------
// A value is two words, the referenced instance's type id in the root of the property's type and
// the instance's id. Its lines name the type: "N = Type: T Value: V" for a Pointer property (V the
// instance's text), else the instance's body between "Begin N Type: T" and "End N"; "N = Type: "
// stands for no reference.

// The palette entry of a type id of `root`, or null.
com::ComPtr<IFTypeDescRecord> EntryOfId(IFType* root, DWORD id) {
  com::ComPtr<IFTypeDescRecord> record;
  com::ComPtr<IUnknown> found;
  if (root && id && SUCCEEDED(root->IdToDesc(1, found.GetAddressOf(), id)) && found)
    found->QueryInterface(IID_IFTypeDescRecord, reinterpret_cast<void**>(record.GetAddressOf()));
  return record;
}

// A temporary, unnamed descriptor of the referenced type that carries its values.
com::ComPtr<FPropertyDesc> ScratchDesc(IFType* pointerType, IFTypeDescRecord* record) {
  com::ComPtr<IFPropertyDesc> entry;
  if (FAILED(record->QueryInterface(IID_IFPropertyDesc, reinterpret_cast<void**>(entry.GetAddressOf()))))
    return nullptr;
  return com::ComPtr<FPropertyDesc>(new (std::nothrow) FPropertyDesc(AsTypeBase(pointerType), nullptr, entry.Get(), 0));
}

HRESULT SavePPPValue(FPropertyDesc* property, IStream* stream, OvStack* stack, OvValue value, INT element,
                     const std::string& head) {
  IFType* type = property->GetType();
  const auto* words = reinterpret_cast<const DWORD*>(value);
  if (!words || !words[0]) return Write(stream, head + " = Type: \n");
  com::ComPtr<IFTypeDescRecord> record = EntryOfId(type ? type->GetRoot() : nullptr, words[0]);
  auto* pointerType = dynamic_cast<InstanceReferenceType*>(type);
  if (!record || !pointerType) {
    // The referenced type is gone: the value is written as no reference, which any reader takes.
    ReportMessage(property->OwnerType(), "The type referred to by property %s is gone; it is saved without a value\n",
                  property->GetName());
    return Write(stream, head + " = Type: \n");
  }
  const std::string typeName = record->GetName() ? record->GetName() : "";
  OvStackItem item{property, value, element, 0, 0};
  if (property->GetFlags() & OvPropFlags::Pointer) {
    std::string text;
    HRESULT hr = type->ValueToString(stack, &item, &text, 0);
    if (FAILED(hr)) return hr;
    if (HoldsLineBreak(text)) {
      ReportMessage(property->OwnerType(),
                    "The value of property %s holds a line break and cannot be one line of text\n",
                    property->GetName());
      return E_FAIL;
    }
    return Write(stream, head + " = Type: " + typeName + " Value: " + text + "\n");
  }
  HRESULT hr = Write(stream, "Begin " + head + " Type: " + typeName + "\n");
  if (FAILED(hr)) return hr;
  hr = pointerType->OnReferencedInstance(stack, &item, [&](IFType* target, OvStackItem* at) {
    com::ComPtr<IDataObject> face;
    HRESULT got = target->GetInstanceObject(stack, at, IID_IDataObject, reinterpret_cast<void**>(face.GetAddressOf()));
    if (FAILED(got) || !face) return FAILED(got) ? got : E_FAIL;
    return WriteBody(face.Get(), stream);
  });
  if (FAILED(hr)) return hr;
  return Write(stream, "End " + head + "\n");
}

// Reads a value's lines into the two words at `*cell` (made when the cell holds none). 1 when the
// next line is not this property's (the stream is where it was).
HRESULT LoadPPPValue(FPropertyDesc* property, IStream* stream, OvStack* stack, OvValue* cell, INT element,
                     bool isElement) {
  IFType* type = property->GetType();
  const char* name = property->GetName();
  const ULONGLONG start = TextPosition(stream);
  const std::string line = NextTextLine(stream);
  auto notMine = [&] {
    SetTextPosition(stream, start);
    return static_cast<HRESULT>(1);
  };
  auto fail = [&](const std::string& message) {
    ReportList(property, "FPropertyDesc :: LoadPropValueAsText failed\n", line, message);
    return E_FAIL;
  };
  // "Begin N Type: T" or "N = Type: T Value: V": the name, then what follows "Type: ".
  const bool block = StartsWithKeyword(line, "Begin", true);
  std::string named;
  std::string rest;
  if (block) {
    const std::size_t from = line.find(' ');
    const std::size_t to = line.find(' ', from + 1);
    named = line.substr(from + 1, to == std::string::npos ? std::string::npos : to - from - 1);
    rest = to == std::string::npos ? std::string() : line.substr(to + 1);
  } else {
    ValueLine parsed;
    if (line.empty() || StartsWithKeyword(line, "End", true) || !ParseValueLine(line, &parsed)) return notMine();
    named = parsed.name;
    rest = parsed.value;
  }
  if (!NamesEqual(isElement ? ElementName(named) : named, name)) return notMine();
  constexpr std::string_view kType = "Type:";
  if (rest.compare(0, kType.size(), kType) != 0) return fail("Could not find type name\n");
  std::string typeName;
  std::size_t after = rest.size();
  if (const std::size_t at = rest.find_first_not_of(' ', kType.size()); at != std::string::npos) {
    after = std::min(rest.find(' ', at), rest.size());
    typeName = rest.substr(at, after - at);
  }
  // A Pointer property names its instance by text, any other carries the instance's body.
  const bool byText = (property->GetFlags() & OvPropFlags::Pointer) != 0;
  std::string valueText;
  if (!typeName.empty()) {
    constexpr std::string_view kValue = " Value: ";
    if (block && byText) return fail(std::string("Found an unexpected \"Begin\" for property ") + name + "\n");
    if (!block && !byText) return fail(std::string("Expected a \"Begin ") + name + "\" for property " + name + "\n");
    if (block && after != rest.size()) return fail("Could not find type name\n");
    if (!block) {
      if (rest.compare(after, kValue.size(), kValue) != 0) return fail("Expected \"Value:\"\n");
      valueText = rest.substr(after + kValue.size());
    }
  }
  if (!type) return fail("Could not find type name\n");
  if (!*cell) {
    OvStackItem made{property, 0, element, 0, 0};
    HRESULT hr = type->NewValue(stack, &made);
    if (FAILED(hr)) return hr;
    *cell = made.data;
  }
  auto* words = reinterpret_cast<DWORD*>(*cell);
  if (typeName.empty()) {
    // No reference.
    if (block) return fail("Could not find type name\n");
    words[0] = words[1] = 0;
    return S_OK;
  }
  if (typeName.size() > kMaxNameLength) return fail("Could not find type name\n");
  IFType* root = type->GetRoot();
  com::ComPtr<IUnknown> collection;
  com::ComPtr<IFTypePalette> palette;
  if (root && SUCCEEDED(root->GetCollection(1, collection.GetAddressOf(), 0, 0)) && collection)
    collection->QueryInterface(IID_IFTypePalette, reinterpret_cast<void**>(palette.GetAddressOf()));
  com::ComPtr<IFTypeDescRecord> record;
  if (!palette || FAILED(palette->FindType(typeName.c_str(), record.GetAddressOf())) || !record || !record->GetType())
    return fail("FindType " + typeName + " failed\n");
  DWORD typeId = 0;
  if (FAILED(root->DescToId(1, &typeId, record.Get(), 0)) || !typeId)
    return fail("DescToId of " + typeName + " failed\n");
  IFType* target = record->GetType();
  com::ComPtr<FPropertyDesc> scratch = ScratchDesc(type, record.Get());
  if (!scratch) return E_OUTOFMEMORY;
  OvStackItem made{scratch.Get(), 0, -1, 0, 0};
  if (!block) {
    // The instance's text, converted by its type into a new instance.
    if (FAILED(target->StringToValue(stack, &made, valueText.c_str(), TRUE, 0)) || made.data > 0xFFFFFFFFu) {
      if (made.data) target->FreeValue(stack, &made);
      return fail(typeName + " type StringToValue failed\n");
    }
    words[0] = typeId;
    words[1] = static_cast<DWORD>(made.data);
    return S_OK;
  }
  // A new instance of T whose body follows.
  HRESULT hr = target->NewValue(stack, &made);
  if (FAILED(hr)) return hr;
  if (made.data > 0xFFFFFFFFu) {
    target->FreeValue(stack, &made);
    return fail("GetInstanceObject of type " + typeName + " failed\n");
  }
  const DWORD before[2] = {words[0], words[1]};
  words[0] = typeId;
  words[1] = static_cast<DWORD>(made.data);
  auto* pointerType = dynamic_cast<InstanceReferenceType*>(type);
  OvStackItem item{property, *cell, element, 0, 0};
  std::string message;
  hr = pointerType ? pointerType->OnReferencedInstance(
                         stack, &item,
                         [&](IFType* referenced, OvStackItem* targetItem) {
                           com::ComPtr<IDataObject> face;
                           if (FAILED(referenced->GetInstanceObject(stack, targetItem, IID_IDataObject,
                                                                    reinterpret_cast<void**>(face.GetAddressOf()))) ||
                               !face) {
                             message = "GetInstanceObject of type " + typeName + " failed\n";
                             return E_FAIL;
                           }
                           return ReadBody(face.Get(), stream);
                         })
                   : E_FAIL;
  std::string end;
  if (SUCCEEDED(hr)) {
    end = NextTextLine(stream);
    if (!StartsWithKeyword(end, "End", false)) {
      hr = E_FAIL;
      message = "Expected \"End\"\n";
    }
  }
  if (FAILED(hr)) {
    target->FreeValue(stack, &made);
    words[0] = before[0];
    words[1] = before[1];
    if (!message.empty())
      ReportList(property, "FPropertyDesc :: LoadPropValueAsText failed\n", end.empty() ? line : end, message);
    return hr;
  }
  return S_OK;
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

DWORD ValueTextFlag(IFType* type) {
  const FTypeBase* base = AsTypeBase(type);
  return base ? base->DefaultValueTextFlag() : 0;
}

bool IsObjectValue(FPropertyDesc* property, OvStack* stack, OvValue value) {
  com::ComPtr<IDataObject> face;
  return SUCCEEDED(ObjectFace(property, stack, value, &face)) && face;
}

HRESULT SavePropValueAsText(FPropertyDesc* property, IStream* stream, OvStack* stack, OvValue value, INT element,
                            bool isElement) {
  if (!property || !stream) return E_INVALIDARG;
  const DWORD flags = property->GetFlags();
  if (!Written(flags, stack, element)) return S_OK;
  const std::string head = Head(property, element, isElement);
  if (flags & OvPropFlags::PPP) return SavePPPValue(property, stream, stack, value, element, head);
  IFType* type = property->GetType();
  auto textOf = [&](std::string* text) {
    OvStackItem item{property, value, element, 0, 0};
    return type && value ? type->ValueToString(stack, &item, text, ValueTextFlag(type)) : E_FAIL;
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
  // An inherited value that reads take from the base type (or, inside an instance, from the type's
  // default) is not the holder's, whatever its kind: nothing is written, so that it is read back as
  // inherited and follows the base.
  if (inherited && property->InheritsFromElsewhere(stack)) return S_OK;
  com::ComPtr<IDataObject> face;
  if (SUCCEEDED(ObjectFace(property, stack, value, &face)) && face) {
    // An object value whose place still reads as a default is written when its body is not empty:
    // its own properties may have been set meanwhile. An empty block of such a value is taken back.
    const ULONGLONG before = TextPosition(stream);
    HRESULT hr = Write(stream, "Begin " + head + "\n");
    const ULONGLONG opened = TextPosition(stream);
    if (SUCCEEDED(hr)) hr = WriteBody(face.Get(), stream);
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
  if (flags & OvPropFlags::PPP) return LoadPPPValue(property, stream, stack, cell, element, isElement);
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
    if (!type || FAILED(type->StringToValue(stack, &item, text.c_str(), fresh, ValueTextFlag(type)))) {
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
  com::ComPtr<IDataObject> face;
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
    HRESULT hr = ReadBody(face.Get(), stream);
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
  // The stored texts of paths and methods, not what they compute.
  const FTypeBase* type = AsTypeBase(property->GetType());
  if (type && type->TextIsStoredWord()) return property->GetValueDirect(stack, out, -1, 0);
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
  if (!(flags & (OvPropFlags::Pointer | OvPropFlags::PPP)) && IsObjectValue(property, stack, cell)) {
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
