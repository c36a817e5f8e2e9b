// The member kinds (see kinds_member.h).
#include "objdb/engine/internal/kinds/kinds_member.h"

#include "objdb/engine/internal/values/automation_guard.h"

#include "objdb/engine/engine_dialogs.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_paths.h"
#include "objdb/engine/internal/values/automation_args.h"
#include "objdb/engine/messages.h"
#include "objdb/engine/view_services.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/ids.h"
#include "platform/com/core/bstr.h"

#include <cstring>
#include <strings.h>

namespace qm::objdb::engine {

namespace {

// Implements values that name one element of a collection, where the collection is found by a path
// kept as a property of the value. The type adds that path property when its default value is set
// up, and reads or writes it on a temporary copy of the caller's stack. The instance joins the
// path and the value's text into an element path, resolves it from its own stack, and passes
// automation calls on to the object found there. Element member ids are shifted by kElementBase to
// keep them apart from the instance's own. The record set kind reuses this and changes mainly the
// names and the accepted calls.
constexpr CLSID kClsidArrayMember = *com::ParseGuid("{8FFAC1AA-61D6-11D0-AE2E-000000000000}");
constexpr CLSID kClsidRecordSetMember = *com::ParseGuid("{8FFAC1AC-61D6-11D0-AE2E-000000000000}");
// These stop the build if a class id is changed so that it no longer yields its kind number.
static_assert(OvKindOf(kClsidArrayMember) == 40);
static_assert(OvKindOf(kClsidRecordSetMember) == 42);

constexpr DWORD kPathFlags = OvPropFlags::System | OvPropFlags::LocalStatic;  // 0x400020

// The item pushed on a copy of `stack` (a stack rooted at the type when there is none) for `use`.
template <class Use>
HRESULT WithItemPushed(FTypeBase* type, OvStack* stack, OvStackItem* item, Use use) {
  // The work is done on a copy, so the caller's stack is never moved. A stack without a root is
  // treated like no stack at all.
  OvStack copy{};
  HRESULT hr = stack && stack->root ? ovobj::ovCopyStack(stack, &copy)
                                    : ovobj::ovInitStack(&copy, type, 1, type->DefaultValueWord());
  if (FAILED(hr)) return hr;
  if (item) {
    // A local copy is pushed, which keeps the caller's item out of reach of the push.
    OvStackItem pushed = *item;
    hr = ovobj::ovPushStackEx(&copy, &pushed, FALSE);
  }
  if (SUCCEEDED(hr)) hr = use(&copy);
  // Reached after a failed push as well, so the copy is cleared on every path where it was made.
  ovobj::ovClearStack(&copy);
  return hr;
}

// A null result means the caller wants no value and counts as success. Otherwise the variant must
// already be initialised, because its old content is cleared first.
HRESULT BstrResult(const std::string& text, VARIANT* result) {
  if (!result) return S_OK;
  VariantClear(result);
  result->vt = VT_BSTR;
  result->bstrVal = com::SysAllocStringUtf8(text);
  return result->bstrVal ? S_OK : E_OUTOFMEMORY;
}

// The variant gets a reference of its own, so callers can let their smart pointer release theirs.
// A null object is stored as an empty VT_DISPATCH.
HRESULT DispatchResult(IDispatch* object, VARIANT* result) {
  if (!result) return S_OK;
  VariantClear(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = object;
  if (object) object->AddRef();
  return S_OK;
}

// A string argument (a script's variable included); false for any other kind.
bool StringArgument(const VARIANT& argument, std::string* text) {
  return IsTextArgument(argument) && SUCCEEDED(ArgumentText(argument, text));
}

}  // namespace

// Builds the path step that picks one element by its text: the path Store.Items and the value 42
// give Store.Items("42").
std::string ElementPath(const std::string& path, const std::string& value) {
  return path + "(\"" + value + "\")";
}

// ---- FArrayMemberType ---------------------------------------------------------------------------

FArrayMemberType::FArrayMemberType(IFType* root, DWORD flags) : FStringType(root, flags) {
  flags_ |= OvTypeFlags::Parameter;
}

HRESULT FArrayMemberType::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = kClsidArrayMember;
  return S_OK;
}

// The folder has to be there before InitDefaultValue runs, which adds no path property when it
// finds none.
HRESULT FArrayMemberType::Init() {
  const HRESULT hr = FStringType::Init();
  if (FAILED(hr)) return hr;
  IUnknown* folder = CreatePropertyFolder();
  if (!folder) return E_OUTOFMEMORY;
  propertyFolder_ = AsPropertyFolder(folder);
  propertyFolder_->AddRef();
  return S_OK;
}

IUnknown* FArrayMemberType::CreatePropertyFolder() {
  return FTypeBase::CreatePropertyFolder();
}

HRESULT FArrayMemberType::InitDefaultValue(IStorage* storage) {
  const HRESULT hr = FStringType::InitDefaultValue(storage);
  if (FAILED(hr)) return hr;
  // A path property that is already in the folder is kept, so running this again does not add a
  // second one.
  if (!propertyFolder_ || propertyFolder_->FindByName(PathName()) >= 0) return S_OK;
  // A system type refuses new properties: its own flag is off while the path is added.
  const DWORD system = flags_ & OvTypeFlags::System;
  flags_ &= ~system;
  AddSystemProperty(nullptr, PathName(), "String", kPathFlags, nullptr);
  // Only what was taken away is put back: for a type without the flag, system is 0 and both flag
  // lines change nothing.
  flags_ |= system;
  return S_OK;
}

// The path is the one property this kind accepts, compared without regard to case. A null name is
// refused too.
HRESULT FArrayMemberType::CheckPropertyAdd(const char* name, DWORD) {
  return name && strcasecmp(name, PathName()) == 0 ? S_OK : E_FAIL;
}

HRESULT FArrayMemberType::CheckWriteAccess(OvStack*, OvStackItem* item, DWORD) {
  // Only the path property is written; a check without a property (a new one is planned) is the
  // add check's to answer.
  const char* name = item && item->object ? item->object->GetName() : nullptr;
  if (item && item->object) return name && strcasecmp(name, PathName()) == 0 ? S_OK : E_FAIL;
  return S_OK;
}

// Every failure on the way ends in empty text, so callers cannot tell an unreadable path from one
// that was never set.
std::string FArrayMemberType::PathText(OvStack* stack, OvStackItem* item) {
  std::string text;
  IFPropertyDesc* property =
      propertyFolder_ ? propertyFolder_->GetAt(propertyFolder_->FindByName(PathName())) : nullptr;
  if (!property || !property->GetType()) return text;
  // With the item pushed, the property is read in the context of this member value and not of
  // whatever the caller's stack had on top.
  WithItemPushed(this, stack, item, [&](OvStack* at) {
    OvValue value = 0;
    HRESULT hr = property->GetValue(at, &value, -1, 0);
    if (FAILED(hr)) return hr;
    OvStackItem read{property, value, -1, 0, 0};
    if (FAILED(property->GetType()->ValueToString(at, &read, &text, 0))) text.clear();
    // Given back only after the conversion, which still needs the value, and also when the
    // conversion failed.
    property->ReleaseValue(at, value);
    return S_OK;
  });
  return text;
}

HRESULT FArrayMemberType::SetPathText(OvStack* stack, OvStackItem* item, const char* text) {
  IFPropertyDesc* property =
      propertyFolder_ ? propertyFolder_->GetAt(propertyFolder_->FindByName(PathName())) : nullptr;
  if (!property || !property->GetType() || !text) return E_FAIL;
  // Written as a put of the text: the property's own place gets the value, never the default it
  // may still share with the type.
  return WithItemPushed(this, stack, item, [&](OvStack* at) {
    VARIANT value;
    value.vt = VT_BSTR;
    value.bstrVal = com::SysAllocStringUtf8(text);
    // Automation marks the new value of a property put by naming it DISPID_PROPERTYPUT, hence one
    // argument and one named argument.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &named, 1, 1};
    OvStackItem write{property, 0, -1, 0, 0};
    const HRESULT hr =
        property->GetType()->InvokePut(at, &write, 0, 0x400, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
    // The item starts with no data. If the put left a value in it, that value is returned to the
    // property before the stack copy goes away.
    if (write.data) property->ReleaseValue(at, write.data);
    VariantClear(&value);
    return hr;
  });
}

// Gives the identifier as text. An item without data, or a failed conversion, reads as empty,
// which GetElementDispatch treats as a value not specified.
std::string FArrayMemberType::ValueText(OvStack* stack, OvStackItem* item) {
  std::string text;
  if (!item || !item->data) return text;
  OvStackItem at = *item;
  if (FAILED(ValueToString(stack, &at, &text, 0))) text.clear();
  return text;
}

// Handles one step of a path. The path property's name is passed on to the folder together with
// the rest of the text, while Index is consumed without changing the stack. On other names, end
// still points at the start of the text, showing that nothing was used up.
HRESULT FArrayMemberType::ResolvePath(OvStack* stack, const char* text, const char** end, DWORD) {
  if (end) *end = text;
  if (!text || !stack) return E_INVALIDARG;
  std::string name;
  const char* rest = ScanIdentifier(text, &name);
  if (!rest || name.empty()) return E_FAIL;
  if (strcasecmp(name.c_str(), PathName()) == 0) {
    if (!propertyFolder_) return E_FAIL;
    // Only S_OK counts as resolved; any other success code from the folder becomes a failure.
    return propertyFolder_->ResolveName(PathName(), stack, rest, end) == S_OK ? S_OK : E_FAIL;
  }
  if (strcasecmp(name.c_str(), "Index") == 0) {
    if (end) *end = rest;
    return S_OK;
  }
  // Any other step is handed back as the unresolved rest.
  return E_FAIL;
}

// The hook that lets GetInstanceObject serve both member kinds: the record set type overrides it
// to make its own instance. It answers null when memory runs out.
FInstance* FArrayMemberType::NewInstance(OvStackItem* item) {
  return new (std::nothrow) FArrayMemberInst(this, item->data);
}

HRESULT FArrayMemberType::GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!item || !item->data) return E_FAIL;
  com::ComPtr<FInstance> instance(NewInstance(item));
  if (!instance) return E_OUTOFMEMORY;
  const HRESULT hr = instance->QueryInterface(iid, out);
  if (FAILED(hr)) return hr;
  // The interface handed out holds its own reference, so the instance outlives the local smart
  // pointer. It still needs the stack and item from which its paths are resolved.
  instance->SetParentItem(stack, item);
  return S_OK;
}

HRESULT FArrayMemberType::EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode,
                                       DWORD_PTR b, DWORD_PTR* out) {
  if (out) *out = 0;
  // The drop-down is used only if the member already has a path or a value; an entirely empty
  // member opens the full dialog even for in-place editing.
  if ((mode & kEditInPlace) && (!PathText(stack, item).empty() || !ValueText(stack, item).empty())) {
    RunMemberDropDown(this, stack, item, parent, a, b);
    return S_OK;
  }
  RunArrayMemberDialog(this, stack, item);
  return S_OK;
}

HRESULT FArrayMemberType::InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS* params,
                                        VARIANT* result, EXCEPINFO*) {
  // Reading the property takes no arguments. It yields the instance object and not the text; the
  // text is that object's default member.
  if (params && params->cArgs) return E_FAIL;
  if (!item) return E_FAIL;
  // The caller's element and value number are replaced by -1 and 0, while property, data and
  // document id are kept.
  OvStackItem at{item->object, item->data, -1, 0, item->docId};
  com::ComPtr<IDispatch> object;
  const HRESULT hr = GetInstanceObject(stack, &at, IID_IDispatch, reinterpret_cast<void**>(object.GetAddressOf()));
  if (FAILED(hr)) return hr;
  return DispatchResult(object.Get(), result);
}

HRESULT FArrayMemberType::InvokePutImpl(OvStack* stack, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS* params,
                                        VARIANT*, EXCEPINFO*, UINT*, DWORD) {
  // Exactly one argument is stored, and it must be text. Two arguments are refused, and with none
  // or more than two the call returns S_OK and writes nothing.
  const UINT count = params ? params->cArgs : 0;
  if (count == 2) return E_INVALIDARG;
  if (count != 1 || !params->rgvarg) return S_OK;
  std::string text;
  if (!StringArgument(params->rgvarg[0], &text)) return E_FAIL;
  return StringToValue(stack, item, text.c_str(), FALSE, 0);
}

// ---- FArrayMemberInst ---------------------------------------------------------------------------

FArrayMemberInst::FArrayMemberInst(FArrayMemberType* type, OvValue valueHandle) : FInstance(type, valueHandle) {}

HRESULT FArrayMemberInst::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT FArrayMemberInst::GetTypeInfo(UINT, LCID, ITypeInfo** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

std::string FArrayMemberInst::PathText() {
  OvStackItem item = OwnItem();
  // Without a root the stack is passed as null, and the type then starts from a stack rooted at
  // itself.
  return MemberType()->PathText(ownStack_.root ? &ownStack_ : nullptr, &item);
}

std::string FArrayMemberInst::ValueText() {
  OvStackItem item = OwnItem();
  return MemberType()->ValueText(ownStack_.root ? &ownStack_ : nullptr, &item);
}

// Resolves a path from the instance's own stack and asks the type of what it finds for an object.
// It needs that stack: without a root it fails at once.
HRESULT FArrayMemberInst::ObjectAt(const std::string& path, REFIID iid, void** out) {
  *out = nullptr;
  OvStack copy{};
  // Resolving moves the stack, so it works on a copy and ownStack_ stays where it is for the next
  // call.
  if (!ownStack_.root || FAILED(ovobj::ovCopyStack(&ownStack_, &copy))) return E_FAIL;
  const char* end = nullptr;
  HRESULT hr = ovobj::ovResolvePath(&copy, path.c_str(), &end);
  // A path that resolves only in part is a failure; otherwise the caller would get the object of
  // an earlier step.
  if (SUCCEEDED(hr) && (end && *end)) hr = E_FAIL;
  if (SUCCEEDED(hr)) {
    if (!copy.top || !copy.top->object) {
      hr = E_FAIL;
    } else {
      OvStackItem item = *copy.top;
      // The property is held across the pop, because the stack's own hold on it may end there
      // while its type is still needed.
      item.object->AddRef();
      // The item is taken off so that the type receives the stack leading to it and the item
      // separately.
      ovobj::ovPopStack(&copy, FALSE);
      IFType* type = item.object->GetType();
      hr = type ? type->GetInstanceObject(&copy, &item, iid, out) : E_FAIL;
      item.object->Release();
    }
  }
  ovobj::ovClearStack(&copy);
  return hr;
}

// Answers the collection itself, so only the path is needed and the member's value plays no part.
HRESULT FArrayMemberInst::GetArrayInstance(IFInstance** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  const std::string path = PathText();
  if (path.empty()) return E_FAIL;
  return ObjectAt(path, IID_IFInstance, reinterpret_cast<void**>(out));
}

HRESULT FArrayMemberInst::GetArrayDispatch(IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  const std::string path = PathText();
  if (path.empty()) return E_FAIL;
  return ObjectAt(path, IID_IDispatch, reinterpret_cast<void**>(out));
}

// Answers the chosen element, so both path and value must be set. An empty one is reported with
// the member's name, whereas the two array getters fail silently.
HRESULT FArrayMemberInst::GetElementDispatch(IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  const char* name = parent_ && parent_->GetName() ? parent_->GetName() : "";
  const std::string path = PathText();
  if (path.empty()) {
    ReportMessage(type_, "Path for %s is empty", name);
    return E_FAIL;
  }
  const std::string value = ValueText();
  if (value.empty()) {
    ReportMessage(type_, "Value for %s has not been specified", name);
    return E_FAIL;
  }
  return ObjectAt(ElementPath(path, value), IID_IDispatch, reinterpret_cast<void**>(out));
}

HRESULT FArrayMemberInst::ElementIdOf(LPOLESTR name, DISPID* id) {
  com::ComPtr<IDispatch> element;
  if (FAILED(GetElementDispatch(element.GetAddressOf())) || !element) return E_FAIL;
  DISPID inner = 0;
  LPOLESTR names[] = {name};
  if (FAILED(element->GetIDsOfNames(IID_NULL, names, 1, 0, &inner))) return E_FAIL;
  *id = member_id::kElementBase + inner;
  return S_OK;
}

HRESULT FArrayMemberInst::GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) {
  if (!names || !names[0] || !ids) return E_INVALIDARG;
  const std::string name = com::Utf16ToUtf8(std::u16string_view(names[0], com::OleStrLen(names[0])));
  static constexpr struct {
    const char* name;
    DISPID id;
  } kNames[] = {{"Array", member_id::kArray}, {"PathToArray", member_id::kPathToArray}, {"Object", member_id::kObject}};
  // The instance's own names are tried first, so an element member that is also called Object, for
  // example, cannot be reached by name here. Only the first name in the array is looked up.
  for (const auto& known : kNames)
    if (strcasecmp(name.c_str(), known.name) == 0) {
      *ids = known.id;
      return S_OK;
    }
  // This needs the element to be resolvable now. Invoke resolves it afresh, so an id kept by a
  // caller later goes to whichever element the path and value then name.
  return ElementIdOf(names[0], ids);
}

HRESULT FArrayMemberInst::ValueResult(VARIANT* result) {
  return BstrResult(ValueText(), result);
}

HRESULT FArrayMemberInst::PutPath(WORD flags, DISPPARAMS* params, VARIANT*) {
  // A put by reference is not accepted: with DISPATCH_PROPERTYPUTREF alone the call fails here,
  // although Invoke routes it to this method.
  if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYPUT)) || !params || params->cArgs < 1 || !params->rgvarg)
    return E_FAIL;
  std::string text;
  // Automation passes arguments in reverse, so the last entry is the first one written in the
  // call.
  if (!StringArgument(params->rgvarg[params->cArgs - 1], &text)) return E_FAIL;
  OvStackItem item = OwnItem();
  return MemberType()->SetPathText(ownStack_.root ? &ownStack_ : nullptr, &item, text.c_str());
}

HRESULT FArrayMemberInst::InvokeElement(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                        EXCEPINFO* excepInfo, UINT* argErr) {
  com::ComPtr<IDispatch> element;
  if (FAILED(GetElementDispatch(element.GetAddressOf())) || !element) return E_FAIL;
  // An element is given an empty argument block in place of a null pointer.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  return element->Invoke(id, IID_NULL, lcid, flags, params ? params : &none, result, excepInfo, argErr);
}

HRESULT FArrayMemberInst::Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                 EXCEPINFO* excepInfo, UINT* argErr) {
  return AnswerOutOfMemory(nullptr, excepInfo, [&]() -> HRESULT {
    const UINT count = params ? params->cArgs : 0;
    // Script engines often send the method and get flags together, so either of them counts as a
    // call.
    const bool call = (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) != 0;
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    // Tested before the switch, which relies on the instance's own ids all lying below
    // kElementBase.
    if (id >= member_id::kElementBase)
      return InvokeElement(id - member_id::kElementBase, lcid, flags, params, result, excepInfo, argErr);
    switch (id) {
      case DISPID_VALUE:
        // Without arguments the default member is the identifier's text.
        if (call && !put && count == 0) return ValueResult(result);
        // With arguments the default member belongs to the element. Reading member(3) passes on
        // one argument; assigning to member(3) arrives as a put with two, the index and the new
        // value. A put with a single argument fails.
        if ((call && count > 0) || (put && count == 2))
          return InvokeElement(DISPID_VALUE, lcid, flags, params, result, excepInfo, argErr);
        return E_FAIL;
      case member_id::kArray:
      case member_id::kObject: {
        if (!call || put) return E_FAIL;
        com::ComPtr<IDispatch> object;
        const HRESULT hr = id == member_id::kArray ? GetArrayDispatch(object.GetAddressOf())
                                                   : GetElementDispatch(object.GetAddressOf());
        if (FAILED(hr) || !object) return E_FAIL;
        return DispatchResult(object.Get(), result);
      }
      case member_id::kPathToArray:
        // A method call with one argument sets the path just as a put does, and this must come
        // before the read test because such a call also satisfies it.
        if (put || (flags & DISPATCH_METHOD && count == 1)) {
          const HRESULT hr = PutPath(flags, params, result);
          // A successful put is answered with S_FALSE, not S_OK; the record set instance returns
          // PutPath's own code.
          return FAILED(hr) ? hr : S_FALSE;
        }
        if (call) return BstrResult(PathText(), result);
        return E_FAIL;
      default:
        return E_FAIL;
    }
  });
}

HRESULT FArrayMemberInst::SaveAsText(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  // The identifier comes first and is written even when empty, because LoadAsText looks for it
  // before the properties.
  const HRESULT hr = ovobj::ovWriteLine(stream, ("ID = " + ValueText() + "\n").c_str());
  if (FAILED(hr)) return hr;
  return FInstance::SaveAsText(stream);
}

HRESULT FArrayMemberInst::LoadAsText(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  LARGE_INTEGER zero{};
  ULARGE_INTEGER start{};
  // The position is remembered so that a line which is not the identifier can be handed back
  // unread.
  stream->Seek(zero, STREAM_SEEK_CUR, &start);
  std::string line;
  ovobj::ovReadLineNoBlanks(stream, &line);
  std::string value;
  // An empty identifier's line may have lost its trailing blank to an editor.
  if (line.rfind("ID = ", 0) == 0 || line == "ID =") {
    // The prefix is five characters long: "ID = 42" yields 42, while the four characters "ID ="
    // yield an empty value.
    value = line.size() > 5 ? line.substr(5) : std::string();
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  } else {
    // Not an identifier line: it is the properties' to read.
    LARGE_INTEGER back{};
    back.QuadPart = static_cast<LONGLONG>(start.QuadPart);
    stream->Seek(back, STREAM_SEEK_SET, nullptr);
  }
  OvStackItem item = OwnItem();
  OvStack* stack = ownStack_.root ? &ownStack_ : nullptr;
  // Runs with or without an identifier line; without one, the value is set to empty text.
  if (FAILED(type_->StringToValue(stack, &item, value.c_str(), FALSE, 0))) return E_FAIL;
  // The properties follow the identifier, so the stream must by now stand just behind that line,
  // or back at the start if there was none.
  return FInstance::LoadAsText(stream);
}

// ---- FRecordSetMemberType -----------------------------------------------------------------------

HRESULT FRecordSetMemberType::GetClassID(CLSID* out) {
  if (!out) return E_POINTER;
  *out = kClsidRecordSetMember;
  return S_OK;
}

HRESULT FRecordSetMemberType::ResolvePath(OvStack* stack, const char* text, const char** end, DWORD) {
  if (end) *end = text;
  if (!text || !stack) return E_INVALIDARG;
  std::string name;
  const char* rest = ScanIdentifier(text, &name);
  if (!rest || name.empty()) return E_FAIL;
  // There is no Index step here. If the folder is missing, even the path property's own name falls
  // through and is reported as unknown.
  if (strcasecmp(name.c_str(), PathName()) == 0 && propertyFolder_)
    return propertyFolder_->ResolveName(PathName(), stack, rest, end) == S_OK ? S_OK : E_FAIL;
  ReportMessage(this, "Unknown path step %s\n", name.c_str());
  return E_FAIL;
}

FInstance* FRecordSetMemberType::NewInstance(OvStackItem* item) {
  return new (std::nothrow) FRecordSetMemberInst(this, item->data);
}

HRESULT FRecordSetMemberType::GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) {
  return FArrayMemberType::GetInstanceObject(stack, item, iid, out);
}

HRESULT FRecordSetMemberType::EditInstance(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR a, DWORD mode,
                                           DWORD_PTR b, DWORD_PTR* out) {
  if (out) *out = 0;
  // Only the value decides here: a member that has a path but no value opens the full dialog,
  // where the array kind would show the drop-down.
  if ((mode & kEditInPlace) && !ValueText(stack, item).empty()) {
    RunMemberDropDown(this, stack, item, parent, a, b);
    return S_OK;
  }
  RunRecordSetMemberDialog(this, stack, item);
  return S_OK;
}

// ---- FRecordSetMemberInst -----------------------------------------------------------------------

HRESULT FRecordSetMemberInst::GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) {
  if (!names || !names[0] || !ids) return E_INVALIDARG;
  const std::string name = com::Utf16ToUtf8(std::u16string_view(names[0], com::OleStrLen(names[0])));
  if (strcasecmp(name.c_str(), "PathToRecSet") == 0) {
    *ids = member_id::kPathToRecSet;
    return S_OK;
  }
  if (strcasecmp(name.c_str(), "RecSet") == 0) {
    *ids = member_id::kRecSet;
    return S_OK;
  }
  // Names other than these two are looked up on the element, which must be resolvable at that
  // moment.
  return ElementIdOf(names[0], ids);
}

HRESULT FRecordSetMemberInst::Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* excepInfo, UINT* argErr) {
  return AnswerOutOfMemory(nullptr, excepInfo, [&]() -> HRESULT {
    const UINT count = params ? params->cArgs : 0;
    const bool call = (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) != 0;
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    if (id >= member_id::kElementBase)
      return InvokeElement(id - member_id::kElementBase, lcid, flags, params, result, excepInfo, argErr);
    switch (id) {
      case DISPID_VALUE:
        // Unlike the array member, arguments on the default member are refused and not passed on
        // to the element.
        return call && !put && count == 0 ? ValueResult(result) : E_FAIL;
      case member_id::kPathToRecSet:
        // Tested before the read, since a method call with one argument would also count as one.
        // PutPath's result goes back unchanged.
        if (put || (flags & DISPATCH_METHOD && count == 1)) return PutPath(flags, params, result);
        if (call) return BstrResult(PathText(), result);
        return E_FAIL;
      case member_id::kRecSet: {
        if (!call || put) return E_FAIL;
        com::ComPtr<IDispatch> object;
        // RecSet gives the object reached by path and value together, not the collection at the
        // path alone, so it fails while either is empty.
        if (FAILED(GetElementDispatch(object.GetAddressOf())) || !object) return E_FAIL;
        return DispatchResult(object.Get(), result);
      }
      default:
        return E_FAIL;
    }
  });
}

}  // namespace qm::objdb::engine
