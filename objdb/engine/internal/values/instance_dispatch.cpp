// Automation of an instance by member name: the system members (which inspect and change the type
// itself), the type's properties and the types of the type's palette, in that order of lookup.
#include "objdb/engine/internal/values/instance.h"

#include "objdb/engine/internal/values/automation_guard.h"

#include "objdb/engine/messages.h"
#include "objdb/engine/internal/types/method_calls.h"
#include "objdb/engine/internal/types/names.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_desc_record.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/engine/internal/values/automation_args.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "platform/base/utf8.h"
#include "platform/base/ascii.h"
#include "platform/com/runtime/activation.h"
#include "platform/com/runtime/storage.h"
#include "platform/com/core/bstr.h"
#include "platform/com/dispatch/dispatch_table.h"
#include "platform/com/dispatch/enum_variant.h"
#include "platform/com/variant/safearray.h"
#include "platform/com/core/task_mem.h"
#include "platform/com/variant/variant.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace qm::objdb::engine {

namespace {

// The length is counted in chars of the narrow string. A text of 511 goes out as it is, and one of
// 512 is replaced by a warning and not cut. The warning's text repeats the number as a literal, so
// the two have to change together.
constexpr std::size_t kMaxMessage = 511;

// The maker of AddArrayType's array types (see SetArrayTypeMaker): set once as the engine loads.
ArrayTypeMaker arrayTypeMaker = nullptr;

// ---- Arguments ----------------------------------------------------------------------------------
// Arguments in call order: the first argument is the last element of the array.

UINT ArgCount(const DISPPARAMS* params) {
  // A null params counts as a call without arguments. Callers test the count first, since Arg
  // reads through params without a check.
  return params ? params->cArgs : 0;
}

VARIANT* Arg(DISPPARAMS* params, UINT index) {
  // The index must be below cArgs. With three arguments, index 0 is rgvarg[2] and index 2 is
  // rgvarg[0].
  return &params->rgvarg[params->cArgs - 1 - index];
}

// The pointer is borrowed from the argument: no reference is added, so it holds only as long as
// the argument does. A by-reference variant is followed one level. Null stands both for an
// argument of another type and for an object argument that is itself null, and callers treat the
// two alike.
IDispatch* ReadObject(const VARIANT* argument) {
  if (!argument) return nullptr;
  if (argument->vt == VT_DISPATCH) return argument->pdispVal;
  if (argument->vt == (VT_DISPATCH | VT_BYREF)) return argument->ppdispVal ? *argument->ppdispVal : nullptr;
  if (argument->vt == (VT_VARIANT | VT_BYREF) && argument->pvarVal && argument->pvarVal->vt == VT_DISPATCH)
    return argument->pvarVal->pdispVal;
  return nullptr;
}

void WriteBool(VARIANT* result, bool value) {
  // VariantInit only marks the variant empty and frees nothing, so the result must not own
  // anything when it gets here. The same holds for WriteText.
  VariantInit(result);
  result->vt = VT_BOOL;
  result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

void WriteText(VARIANT* result, const char* text) {
  VariantInit(result);
  result->vt = VT_BSTR;
  // A null text becomes an empty string. The new BSTR belongs to the result, and whoever clears
  // the result frees it.
  result->bstrVal = com::SysAllocStringUtf8(text ? text : "");
}

bool IsMethod(WORD flags) {
  // The flags are a bit set. A call that may be either a method or a property read carries both
  // bits (1 | 2 = 3) and has to pass as a method too, so the bit is tested and not the whole word.
  return (flags & DISPATCH_METHOD) != 0;
}

// The count rule of members that take an exact number of arguments or a range.
HRESULT CheckCount(const DISPPARAMS* params, UINT least, UINT most) {
  // Too few and too many arguments get different codes. With bounds 2 and 3, one argument answers
  // DISP_E_PARAMNOTOPTIONAL and four answer DISP_E_BADPARAMCOUNT. Equal bounds ask for an exact
  // number.
  const UINT count = ArgCount(params);
  if (count < least) return DISP_E_PARAMNOTOPTIONAL;
  if (count > most) return DISP_E_BADPARAMCOUNT;
  return S_OK;
}

// The sum's addition: both values brought to the greater of the two variant types, then added
// when that type is a number or currency.
void AddToSum(VARIANT* sum, const VARIANT* value) {
  // The choice rests on the numeric order of the type codes: VT_I4 is 3, VT_R4 4, VT_R8 5 and
  // VT_CY 6. A sum of 2 in VT_I4 that meets a VT_R8 of 1.5 is first turned into 2.0 and then
  // becomes 3.5. The type of the sum can rise from value to value but does not fall back.
  const VARTYPE target = sum->vt > value->vt ? sum->vt : value->vt;
  VARIANT operand;
  VariantInit(&operand);
  // The sum is converted in place and the value into a local copy, so the value passed in stays
  // untouched. A value that cannot be converted is left out without failing the whole sum.
  if (FAILED(VariantChangeType(sum, sum, 0, target)) ||
      FAILED(VariantChangeType(&operand, const_cast<VARIANT*>(value), 0, target))) {
    VariantClear(&operand);
    return;
  }
  switch (target) {
    case VT_I4:
      // The addition is done unsigned because signed overflow is undefined in C++. Past the range
      // the sum wraps: 2147483647 plus 1 gives -2147483648.
      sum->lVal = static_cast<LONG>(static_cast<unsigned long>(sum->lVal) + static_cast<unsigned long>(operand.lVal));
      break;
    case VT_R4:
      sum->fltVal += operand.fltVal;
      break;
    case VT_R8:
      sum->dblVal += operand.dblVal;
      break;
    case VT_CY:
      // Currency is an integer scaled by 10000, so adding the raw integers is exact: 1.50 is 15000
      // and 2.25 is 22500, which makes 37500 or 3.75.
      sum->cyVal.int64 = static_cast<LONGLONG>(static_cast<unsigned long long>(sum->cyVal.int64) + operand.cyVal.int64);
      break;
    default:
      break;
  }
  VariantClear(&operand);
}

}  // namespace

DISPID FInstance::GetSystemDispId(const char* name) {
  // GetIDsOfNames comes through this virtual method before it tries anything else, so an override
  // can change which names count as system members. The answer 0 means "not one of them".
  return SystemDispIdOf(name);
}

// Turns the first name into a DISPID that Invoke accepts later. The first hit wins, so a system
// member hides a property of the same name, and a property hides a palette type. The number ranges
// of the three sources have to stay apart, because Invoke tells them apart by the id alone.
HRESULT FInstance::GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) {
  if (!IsAttached()) return E_FAIL;
  if (!names || !names[0] || !ids) return E_INVALIDARG;
  const std::string name = com::Utf16ToUtf8(std::u16string_view(names[0], com::OleStrLen(names[0])));
  *ids = GetSystemDispId(name.c_str());
  if (*ids) return S_OK;
  PropertyFolder* folder = Folder();
  if (!folder) return DISP_E_UNKNOWNNAME;
  DISPID id = 0;
  HRESULT hr = folder->GetIdOfName(name.c_str(), &id);
  // The folder answers through a local id, so a failed look-up leaves *ids alone until the palette
  // has been tried. The folder's own success code is passed on unchanged.
  if (SUCCEEDED(hr)) {
    *ids = id;
    return hr;
  }
  com::ComPtr<IFTypePalette> holder;
  if (IFTypePalette* palette = Palette(&holder)) {
    com::ComPtr<IFTypeDescRecord> record;
    DWORD typeId = 0;
    // Both steps have to succeed: the name must lead to a record, and the record to its palette
    // id. A palette id of 7 is answered as 2007, and Invoke subtracts the base again to find the
    // record.
    if (SUCCEEDED(palette->FindType(name.c_str(), &record)) && record &&
        SUCCEEDED(palette->DescToId(record.Get(), &typeId))) {
      *ids = kPaletteTypeIdBase + static_cast<DISPID>(typeId);
      return S_OK;
    }
  }
  *ids = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

HRESULT FInstance::Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO* excepInfo, UINT* argErr) {
  // The whole dispatch runs in the lambda given to AnswerOutOfMemory, so each return below leaves
  // the lambda, and its code passes through that helper before the caller sees it.
  return AnswerOutOfMemory(GetType(), excepInfo, [&]() -> HRESULT {
    if (!IsAttached()) return E_FAIL;
    if (id == DISPID_NEWENUM) return NewEnum(result);
    if (id == DISPID_VALUE) return InvokeDefault(lcid, flags, params, result, excepInfo, argErr);
    // The system ids run from 0x7FE1 to 0x7FFF and are taken out first. They lie above the palette
    // base, so the order of the tests matters: what is left over at the end goes to the property
    // folder.
    if (id >= kDispIsAdvisePending && id <= kDispPath)
      return InvokeSystem(id, lcid, flags, params, result, excepInfo, argErr);
    // Palette types below the wide property ids (folder numbers above 999 are answered there).
    if (id >= kPaletteTypeIdBase && id < kWidePropertyIdBase) {
      com::ComPtr<IFTypePalette> holder;
      IFTypePalette* palette = Palette(&holder);
      com::ComPtr<IFTypeDescRecord> record;
      // This undoes the sum made in GetIDsOfNames: id 2007 asks the palette for type 7. The record
      // may have gone since the id was handed out, so a failed look-up answers that there is no
      // such member.
      if (!palette || FAILED(palette->IdToDesc(&record, static_cast<DWORD>(id - kPaletteTypeIdBase))) || !record)
        return DISP_E_MEMBERNOTFOUND;
      // A palette type can be called or read but not assigned, so a call with only a put flag is
      // refused here.
      if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return E_FAIL;
      IFType* type = record->GetType();
      if (!type) return DISP_E_MEMBERNOTFOUND;
      FullPath path(this);
      if (!path.ok()) return E_FAIL;
      OvStackItem item{record.Get(), 0, 0, 0, 0};
      return type->InvokeGet(path.stack(), &item, 1, lcid, flags, params, result, excepInfo, argErr);
    }
    PropertyFolder* folder = Folder();
    if (!folder) return DISP_E_MEMBERNOTFOUND;
    // A read of a property of a type object (a template) answers as the path of the property's name
    // does: the value the type gives it, a parameter's or an inherited one included.
    const bool read = !(flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && result && ArgCount(params) == 0;
    // Only plain property numbers from 1 up to the folder base take this way, and only when the
    // instance hangs on a type record or on a property marked TypeProperty. Ordinary instances go
    // straight to the folder below.
    if (read && id >= 1 && id < kFolderIdBase && parent_ &&
        (AsTypeDescRecord(parent_) || (parent_->GetFlags() & OvPropFlags::TypeProperty))) {
      com::ComPtr<IFPropertyDesc> property;
      if (SUCCEEDED(folder->GetByNumber(property.GetAddressOf(), static_cast<DWORD>(id))) && property &&
          property->GetName()) {
        // The read is made again as a path call with the property's name as its one argument, just
        // as if a script had asked for path("Width"). The BSTR is owned here and freed after the
        // call.
        VARIANT name;
        VariantInit(&name);
        name.vt = VT_BSTR;
        name.bstrVal = com::SysAllocStringUtf8(property->GetName());
        DISPPARAMS one{&name, nullptr, 1, 0};
        // The count is taken before the walk, so comparing it afterwards shows whether some method
        // began in between. If the walk failed and the count is unchanged, nothing has run yet and
        // the normal read below is still allowed.
        const std::uint64_t methodsBefore = MethodCallsBegun();
        const HRESULT byPath = InvokePath(lcid, DISPATCH_PROPERTYGET, &one, result, excepInfo, argErr);
        VariantClear(&name);
        // A method the path reached has run: the read is not made again another way, which would
        // run it once more (and a method reading itself would run twice at every level).
        if (SUCCEEDED(byPath) || MethodCallsBegun() != methodsBefore) return byPath;
      }
    }
    // The full path ends at the instance's own item already; handing the item on as well would push
    // it twice, and whatever looks below the top (write checks of LocalStatic values, inherited reads)
    // would take the instance's item for its holder's.
    FullPath path(this);
    if (!path.ok()) return E_FAIL;
    OvStackItem none{};
    return folder->InvokeId(path.stack(), &none, id, lcid, flags, params, result, excepInfo, argErr);
  });
}

// Enumerates the names of the type's properties as strings, not their values. Hidden properties
// and method members are left out, and an instance without a folder gives an empty enumeration.
HRESULT FInstance::NewEnum(VARIANT* result) {
  if (!result) return E_INVALIDARG;
  std::vector<VARIANT> names;
  if (PropertyFolder* folder = Folder())
    for (INT i = 0; i < folder->GetCount(); ++i) {
      IFPropertyDesc* property = folder->GetAt(i);
      if (!property || (property->GetFlags() & (OvPropFlags::Hidden | OvPropFlags::MethodMember))) continue;
      VARIANT name;
      VariantInit(&name);
      name.vt = VT_BSTR;
      name.bstrVal = com::SysAllocStringUtf8(property->GetName());
      // The variant is copied bit by bit, so the BSTR now belongs to the vector's element. The
      // local one must not be cleared as well, or the string would be freed twice.
      names.push_back(name);
    }
  IEnumVARIANT* enumerator = nullptr;
  HRESULT hr = com::CreateEnumVariant(names, nullptr, &enumerator);
  // The names are cleared whether or not the enumerator was made, so the enumerator has to work on
  // copies of its own.
  for (VARIANT& name : names) VariantClear(&name);
  if (FAILED(hr) || !enumerator) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  VariantInit(result);
  result->vt = VT_UNKNOWN;
  // The reference that came with the enumerator passes to the result, so it is neither added to
  // nor released here.
  result->punkVal = enumerator;
  return S_OK;
}

HRESULT FInstance::InvokeDefault(LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                                 UINT* argErr) {
  // A default call with arguments is a path call, so obj("Size.Width") reads the same value as
  // obj.path("Size.Width").
  if (ArgCount(params) > 0) return InvokePath(lcid, flags, params, result, excepInfo, argErr);
  if (!result) return E_FAIL;
  // The type already set in the result is an input: it says in which form the caller wants the
  // value. Empty or VT_DISPATCH asks for the object, VT_BSTR for the value as text, and other
  // types are refused. A caller therefore has to initialise the result before the call.
  switch (result->vt) {
    case VT_EMPTY:
    case VT_DISPATCH: {
      IDispatch* self = SelfDispatch();
      // SelfDispatch hands out the face without a reference, so the one the caller will release
      // has to be added here.
      self->AddRef();
      result->vt = VT_DISPATCH;
      result->pdispVal = self;
      return S_OK;
    }
    case VT_DISPATCH | VT_BYREF: {
      if (!result->ppdispVal) return E_FAIL;
      IDispatch* self = SelfDispatch();
      self->AddRef();
      *result->ppdispVal = self;
      return S_OK;
    }
    case VT_BSTR:
    case VT_BSTR | VT_BYREF: {
      if (!parent_ || !type_) return E_FAIL;
      // The text is made from the value itself, seen as an item of its parent property. The
      // holder's stack goes along as the path, or null when the instance has no root.
      OvStackItem item{parent_, valueHandle_, -1, 0, 0};
      std::string text;
      if (FAILED(type_->ValueToString(ownStack_.root ? &ownStack_ : nullptr, &item, &text, 0))) return E_FAIL;
      // The limit is applied to the narrow text before it is widened: a text of 1500 chars is
      // answered as its first 1023.
      if (text.size() > 1023) text.resize(1023);
      const std::u16string wide = qm::text::narrowToUtf16(text);
      if (result->vt == VT_BSTR) {
        // The old string is freed before the new one takes its place, so a caller asking for
        // VT_BSTR must pass null or a valid BSTR. SysFreeString accepts null.
        SysFreeString(result->bstrVal);
        result->bstrVal = com::SysAllocStringView(wide);
      } else {
        if (!result->pbstrVal) return E_FAIL;
        SysFreeString(*result->pbstrVal);
        *result->pbstrVal = com::SysAllocStringView(wide);
      }
      return S_OK;
    }
    default:
      return E_FAIL;
  }
}

// Follows the path named by the first argument, starting at this instance, and reads or puts the
// value at its end. The walk leaves the target on top of a private stack. It is then taken off
// again, so that the target's type gets the holder's path and the target item separately.
HRESULT FInstance::InvokePath(LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                              UINT* argErr) {
  if (ArgCount(params) == 0 || !type_) return E_FAIL;
  std::string text;
  HRESULT hr = ArgumentText(*Arg(params, 0), &text);
  if (FAILED(hr)) return hr;
  // The path is followed on a copy of the full path.
  OvStack path{};
  {
    // The full path is needed only while it is copied. The block ends its use before the walk
    // starts, so the walk and the call it leads to work on the copy and leave the instance's own
    // stack as it was.
    FullPath full(this);
    if (!full.ok() || FAILED(ovobj::ovCopyStack(full.stack(), &path))) {
      if (path.root) ovobj::ovClearStack(&path);
      return E_FAIL;
    }
  }
  // The walk starts from the type of the item on top, or from the root type when the stack holds
  // no item.
  IFType* from = path.top && path.top->object ? path.top->object->GetType() : path.root;
  const char* end = nullptr;
  const WORD startCount = path.count;
  const HRESULT walked = from ? from->ResolvePath(&path, text.c_str(), &end, 0) : E_FAIL;
  // The walk must end deeper than it began. With two items at the start, at least three are
  // needed: otherwise the item taken off below would be one that belongs to the instance's own
  // path and not a member the text named.
  if (FAILED(walked) || !path.top || path.count <= startCount) {
    ovobj::ovClearStack(&path);
    return FAILED(walked) ? walked : E_FAIL;
  }
  OvStackItem item = *path.top;
  IFPropertyDesc* property = item.object;
  // This reference keeps the property alive after its item has left the stack. It is given back
  // only after the value has been released through the property.
  property->AddRef();
  item.data = 0;
  // The value the walk reached stays with the property; the item carries its word for the call.
  item.data = path.top->data;
  // The value word moves from the stack to the local item. With the stack's copy zeroed, the pop
  // has no value to deal with, and ReleaseValue further down gives it back once.
  path.top->data = 0;
  ovobj::ovPopStack(&path, FALSE);
  IFType* type = property->GetType();
  hr = S_OK;
  if (!type) {
    hr = E_FAIL;
  } else if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    // The value put is the last argument.
    VARIANT* value = Arg(params, ArgCount(params) - 1);
    // Automation hands over a put's value as a named argument with the id DISPID_PROPERTYPUT. For
    // path("a.b") = 5 the path is argument 0 and the 5 is argument 1, and only the 5 is passed on
    // to the target's type.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS one{value, &named, 1, 1};
    OvStackItem put = item;
    hr = type->InvokePut(&path, &put, 0, lcid, flags, &one, result, excepInfo, argErr);
    // The put works on a copy of the item and may leave another value word in it. Taking that word
    // back makes the release below act on the current value and not on the one from before the
    // put.
    item.data = put.data;
  } else if (result) {
    hr = type->InvokeGet(&path, &item, 0, lcid, flags, nullptr, result, excepInfo, argErr);
  }
  // The order matters here: the value is released through the property and the holder's path, so
  // both must still exist. The property's reference and the stack go after it.
  if (item.data) property->ReleaseValue(&path, item.data);
  property->Release();
  ovobj::ovClearStack(&path);
  return hr;
}

// There are three cases. An instance with items on its holder's stack answers the object those
// items lead to, one directly below a root answers the root's default instance, and one without
// either answers itself.
HRESULT FInstance::InvokeParent(VARIANT* result) {
  if (!result) return S_OK;
  IDispatch* object = nullptr;
  auto rootObject = [&](OvStack* stack) {
    // A root type without an instance object leaves `object` null: the parent is answered as Null.
    if (stack->root)
      static_cast<void>(ovobj::ovGetDefaultInstance(stack->root, 0, IID_IDispatch, reinterpret_cast<void**>(&object)));
  };
  if (ownStack_.root && ownStack_.top) {
    // The items are taken off a copy, because ownStack_ must go on describing where this instance
    // lives.
    OvStack copy{};
    if (const HRESULT hr = ovobj::ovCopyStack(&ownStack_, &copy); FAILED(hr)) {
      ovobj::ovClearStack(&copy);
      return hr;
    }
    IFType* topType = copy.top && copy.top->object ? copy.top->object->GetType() : nullptr;
    // For root, Form, List with this instance as an element of List, the array List is taken off
    // first and the object of Form is answered. If the array was the only item, the root's object
    // is the parent.
    if (topType && (topType->GetFlags() & OvTypeFlags::Array)) {
      // An element of an array answers the object that holds the array.
      ovobj::ovPopStack(&copy, FALSE);
      if (copy.top) {
        OvStackItem lower = *copy.top;
        lower.object->AddRef();
        ovobj::ovPopStack(&copy, FALSE);
        if (IFType* type = lower.object->GetType())
          type->GetInstanceObject(&copy, &lower, IID_IDispatch, reinterpret_cast<void**>(&object));
        lower.object->Release();
      } else {
        rootObject(&copy);
      }
    } else if (copy.top) {
      OvStackItem top = *copy.top;
      // The item is a plain copy without a reference of its own. Without this one, the property
      // could go away with the pop before its type is asked for the object.
      top.object->AddRef();
      ovobj::ovPopStack(&copy, FALSE);
      if (IFType* type = top.object->GetType())
        type->GetInstanceObject(&copy, &top, IID_IDispatch, reinterpret_cast<void**>(&object));
      top.object->Release();
    }
    ovobj::ovClearStack(&copy);
  } else if (parent_ && ownStack_.root) {
    rootObject(&ownStack_);
  } else {
    object = SelfDispatch();
    // An instance without a holder is its own parent, so a script that climbs through Parent meets
    // an object that answers itself and not an error.
    object->AddRef();
  }
  // The old content is released only now, after the parent has been found, and unlike in
  // VariantInit it really is freed. The result must therefore be a valid variant on entry. The
  // object's reference moves into it.
  VariantClear(result);
  if (object) {
    result->vt = VT_DISPATCH;
    result->pdispVal = object;
  } else {
    result->vt = VT_NULL;
  }
  return S_OK;
}

// Without an argument the instance's own value is reset, through its parent property and with its
// own element index. With a name, the member of that name is reset, with -1 as the element. So
// reset() acts on the object, and reset("Width") only on its Width.
HRESULT FInstance::InvokeReset(DISPPARAMS* params) {
  if (ArgCount(params) == 0) {
    if (!parent_ || !ownStack_.root) return E_FAIL;
    OvStack copy{};
    HRESULT hr = ovobj::ovCopyStack(&ownStack_, &copy);
    if (SUCCEEDED(hr)) hr = parent_->ResetValue(&copy, element_, 0);
    // The copy is cleared on failure too. It starts zeroed, so clearing works for a copy that was
    // never filled.
    ovobj::ovClearStack(&copy);
    return hr;
  }
  std::string name;
  HRESULT hr = ArgumentText(*Arg(params, 0), &name);
  if (FAILED(hr)) return hr;
  PropertyFolder* folder = Folder();
  if (!folder) return DISP_E_MEMBERNOTFOUND;
  const INT index = folder->FindByName(name.c_str());
  IFPropertyDesc* property = index >= 0 ? folder->GetAt(index) : nullptr;
  if (!property) return E_FAIL;
  FullPath path(this);
  if (!path.ok()) return E_FAIL;
  return property->ResetValue(path.stack(), -1, 0);
}

HRESULT FInstance::InvokeAdvise(DISPPARAMS* params, VARIANT* result) {
  const UINT count = ArgCount(params);
  if (count < 2) return DISP_E_PARAMNOTOPTIONAL;
  // With three arguments the third is ignored; otherwise the last two are sink and method name.
  const UINT first = count == 3 ? 0 : count - 2;
  // With two arguments the sink is argument 0 and the method name argument 1. Three give the same
  // positions, and four make them 2 and 3.
  IDispatch* sink = ReadObject(Arg(params, first));
  std::string method;
  HRESULT hr = ArgumentText(*Arg(params, first + 1), &method);
  if (FAILED(hr)) return hr;
  if (!sink) return E_INVALIDARG;
  // The cookie has nowhere to go without a result location: refused before a sink is registered.
  if (!result) return E_INVALIDARG;
  LONG cookie = 0;
  hr = AdviseDispatch(sink, 0x10000001, method.c_str(), &cookie);
  // The result is written even when the registration failed. The cookie then keeps its starting
  // value 0 unless AdviseDispatch set it, and the returned code tells the caller whether it
  // counts.
  VariantInit(result);
  result->vt = VT_I4;
  result->lVal = cookie;
  return hr;
}

HRESULT FInstance::ObjectOfDefault(IFType* type, VARIANT* result) {
  IDispatch* object = nullptr;
  // A type without an instance object leaves the result as it was.
  static_cast<void>(ovobj::ovGetDefaultInstance(type, 1, IID_IDispatch, reinterpret_cast<void**>(&object)));
  // The callers empty the result beforehand, so a type without an instance object comes out as an
  // empty result with S_OK. The object's reference passes to the result.
  if (object) {
    result->vt = VT_DISPATCH;
    result->pdispVal = object;
  }
  return S_OK;
}

// Turns a text into a value of the parameter's type and stores it as the parameter's default. The
// current value is fetched first, the text is read into its item, and the outcome goes back
// through SetParameter. A failure before that point is returned as a code, while a refused store
// is answered as False.
HRESULT FInstance::InvokeSetParamDefValue(DISPPARAMS* params, VARIANT* result) {
  HRESULT hr = CheckCount(params, 2, 2);
  if (FAILED(hr)) return hr;
  std::string name, text;
  if (FAILED(hr = ArgumentText(*Arg(params, 0), &name)) || FAILED(hr = ArgumentText(*Arg(params, 1), &text))) return hr;
  if (result) VariantInit(result);
  PropertyFolder* folder = Folder();
  if (!folder) return DISP_E_MEMBERNOTFOUND;
  const INT index = folder->FindByName(name.c_str());
  IFPropertyDesc* property = index >= 0 ? folder->GetAt(index) : nullptr;
  if (!property) return DISP_E_MEMBERNOTFOUND;
  OvStack stack{};
  // The stack is rooted at the type itself and not at this instance's path, because the default
  // belongs to the type and not to one value.
  if (FAILED(ovobj::ovInitStack(&stack, type_, 1, 0))) return E_FAIL;
  com::ComPtr<IFTypeDescRecord> record;
  IFType* valueType = nullptr;
  if (FAILED(property->GetTypeRef(&stack, &record)) || !record || !(valueType = record->GetType())) {
    ovobj::ovClearStack(&stack);
    return E_INVALIDARG;
  }
  BOOL direct = FALSE;
  OvValue value = 0;
  IFPropertyDesc* bound = nullptr;
  property->GetParameter(&stack, nullptr, &direct, &value, &bound);
  // Only the value word is of interest. The property that GetParameter may name along with it
  // comes with a reference, which is given back at once.
  if (bound) bound->Release();
  const DWORD flags = property->GetFlags();
  // A pointer parameter with no value yet has nothing the text could be read into, so the call is
  // refused with a message to the user.
  if ((flags & OvPropFlags::Pointer) && !value) {
    ReportText(type_, "Can't use SetParamDefValue to set value of pointer parameter\n");
    ovobj::ovClearStack(&stack);
    return E_FAIL;
  }
  OvStackItem item{property, value, -1, 0, 0};
  // The item starts with the current value word and is changed in place, so SetParameter has to
  // take item.data and not the earlier value.
  valueType->StringToValue(&stack, &item, text.c_str(), FALSE, 0);
  hr = property->SetParameter(&stack, nullptr, TRUE, item.data, nullptr);
  // For an inline parameter the word is the address of a block from the stack's allocator. It is
  // freed after SetParameter has used it and before the stack is cleared, because the allocator is
  // reached through the stack.
  if ((flags & OvPropFlags::Inline) && item.data && stack.allocator)
    stack.allocator->Free(reinterpret_cast<void*>(item.data));
  ovobj::ovClearStack(&stack);
  // Only S_OK itself counts as True; another success code such as S_FALSE answers False. The call
  // succeeds either way.
  if (result) WriteBool(result, hr == S_OK);
  return S_OK;
}

HRESULT FInstance::InvokeScriptText(bool set, DISPPARAMS* params, VARIANT* result) {
  // Reading a text with nowhere to put it is no error: there is nothing to do.
  if (!set && !result) return S_OK;
  HRESULT hr = CheckCount(params, set ? 2 : 1, set ? 2 : 1);
  if (FAILED(hr)) return hr;
  std::string name;
  if (FAILED(hr = ArgumentText(*Arg(params, 0), &name))) return hr;
  PropertyFolder* folder = Folder();
  if (!folder) return DISP_E_UNKNOWNNAME;
  const INT index = folder->FindByName(name.c_str());
  IFPropertyDesc* property = index >= 0 ? folder->GetAt(index) : nullptr;
  if (!property) return DISP_E_UNKNOWNNAME;
  com::ComPtr<IFTypeDescRecord> record;
  if (FAILED(property->GetTypeRef(ownStack_.root ? &ownStack_ : nullptr, &record)) || !record) return E_INVALIDARG;
  IFType* type = property->GetType();
  com::ComPtr<IFScriptText> script;
  // The property's type must offer the script text interface. One that does not is answered like
  // an unknown name, so a caller cannot tell a missing member from one that is no script method.
  if (!type || FAILED(type->QueryInterface(IID_IFScriptText, reinterpret_cast<void**>(script.GetAddressOf()))))
    return DISP_E_UNKNOWNNAME;
  FullPath path(this);
  if (!path.ok()) return E_FAIL;
  OvValue value = 0;
  // From here on the value is held, and each way out has to release it through the same property
  // and path, the failed conversion below included.
  if (FAILED(property->GetValueDirect(path.stack(), &value, -1, 0))) return E_FAIL;
  OvStackItem item{property, value, -1, 0, 0};
  if (set) {
    VARIANT text;
    VariantInit(&text);
    // The text is converted into a variant of its own, so the caller's argument keeps its type.
    // Its BSTR stays valid during SetScriptText and is freed right after.
    if (FAILED(VariantChangeType(&text, Arg(params, 1), 0, VT_BSTR))) {
      property->ReleaseValue(path.stack(), value);
      return DISP_E_BADVARTYPE;
    }
    hr = script->SetScriptText(path.stack(), &item, text.bstrVal);
    VariantClear(&text);
  } else {
    BSTR text = nullptr;
    script->GetScriptText(path.stack(), &item, &text);
    // The text pointer decides and not the returned code: a non-null text is a success, and its
    // ownership passes to the result.
    if (text) {
      VariantInit(result);
      result->vt = VT_BSTR;
      result->bstrVal = text;
      hr = S_OK;
    } else {
      hr = E_FAIL;
    }
  }
  property->ReleaseValue(path.stack(), value);
  return hr;
}

HRESULT FInstance::InvokeIsAdvisePending(DISPPARAMS* params, VARIANT* result, const ArgumentForms& forms) {
  if (!params) return DISP_E_BADPARAMCOUNT;
  LONG reset = 1;
  // The reset flag is optional and starts as 1. One that cannot be read falls back to 1, while an
  // unreadable cookie fails the call.
  if (ArgCount(params) >= 2 && FAILED(ArgumentNumber(*Arg(params, 1), forms.flag, &reset))) reset = 1;
  LONG cookie = 0;
  if (ArgCount(params) >= 1 && FAILED(ArgumentNumber(*Arg(params, 0), forms.number, &cookie))) return DISP_E_BADVARTYPE;
  if (cookie == 0 || ArgCount(params) == 0 || !result) return DISP_E_BADPARAMCOUNT;
  FAdviseHolder* holder = AdviseHolder();
  // The holder's answer is read as a number: S_OK is 0 and means nothing is pending, S_FALSE is 1
  // and means something is. An instance without a holder counts as 1, so the script gets True.
  const HRESULT pending = holder ? holder->IsAdvisePending(cookie, reset) : 1;
  WriteBool(result, pending != 0);
  return S_OK;
}

// The argument picks what is added. "*" adds the instance's own simple and function properties.
// "*.Price" goes into each object property and adds that object's Price. The shape is checked
// completely before a value is read.
HRESULT FInstance::InvokeSum(LCID lcid, WORD flags, DISPPARAMS* params, const std::string& argument, VARIANT* result,
                             EXCEPINFO* excepInfo, UINT* argErr) {
  std::size_t at = 0;
  while (at < argument.size() && (argument[at] == ' ' || argument[at] == '\t')) ++at;
  // Leading blanks are allowed, but only a dot may follow the star: "*" is accepted, and "* " is
  // refused.
  if (at >= argument.size() || argument[at] != '*') return DISP_E_MEMBERNOTFOUND;
  ++at;
  std::string member;
  const bool named = at < argument.size();
  if (named) {
    if (argument[at] != '.') return DISP_E_MEMBERNOTFOUND;
    ++at;
    std::size_t end = at;
    while (end < argument.size() && argument[end] != ' ' && end - at < 256) ++end;
    // The name ends at the first blank or after 256 chars, so "*.Price x" asks for Price. A bare
    // "*." names nothing and is refused.
    member = argument.substr(at, end - at);
    if (member.empty()) return DISP_E_MEMBERNOTFOUND;
  }
  PropertyFolder* folder = Folder();
  if (!folder) return DISP_E_MEMBERNOTFOUND;
  VARIANT sum;
  VariantInit(&sum);
  // Starting as a VT_I4 of 0 gives an empty folder the answer 0 and makes VT_I4 the lowest type
  // the sum can have.
  sum.vt = VT_I4;
  sum.lVal = 0;
  OvStack path{};
  {
    FullPath full(this);
    if (!full.ok() || FAILED(ovobj::ovCopyStack(full.stack(), &path))) {
      if (path.root) ovobj::ovClearStack(&path);
      return E_FAIL;
    }
  }
  for (INT i = 0; i < folder->GetCount(); ++i) {
    IFPropertyDesc* property = folder->GetAt(i);
    IFType* type = property ? property->GetType() : nullptr;
    if (!type) continue;
    VARIANT value;
    VariantInit(&value);
    HRESULT hr = S_OK;
    bool counted = false;
    if (!named) {
      if (!(type->GetFlags() & (OvTypeFlags::Simple | OvTypeFlags::Function))) continue;
      OvStackItem item{property, 0, -1, 0, 0};
      hr = type->InvokeGet(&path, &item, 1, lcid, flags, params, &value, excepInfo, argErr);
      counted = true;
    } else {
      // Properties that are no objects, and objects without the named member, are passed over. The
      // sum then covers the ones that have it and does not fail on the rest.
      if (!(type->GetFlags() & OvTypeFlags::Object)) continue;
      FTypeBase* outerType = AsTypeBase(type);
      PropertyFolder* inner = outerType ? outerType->Folder() : nullptr;
      const INT index = inner ? inner->FindByName(member.c_str()) : -1;
      IFPropertyDesc* target = index >= 0 ? inner->GetAt(index) : nullptr;
      IFType* targetType = target ? target->GetType() : nullptr;
      if (!targetType) continue;
      OvValue outer = 0;
      hr = property->GetValue(&path, &outer, -1, 0);
      if (FAILED(hr)) break;
      OvStackItem holder{property, outer, -1, 0, 0};
      // The outer object has to be on top of the path while its member is read, because the member
      // finds its value through the item below it. If the push fails, the value just fetched is
      // released here, since the normal release further down is skipped.
      if (FAILED(hr = ovobj::ovPushStackEx(&path, &holder, FALSE))) {
        property->ReleaseValue(&path, outer);
        break;
      }
      // A method member is called without arguments, and what it returns is added. A member of a
      // simple type is read. Any other kind leaves counted false and adds nothing.
      if (target->GetFlags() & OvPropFlags::MethodMember) {
        OvValue direct = 0;
        hr = target->GetValueDirect(&path, &direct, -1, 0);
        if (SUCCEEDED(hr)) {
          ownStack_.reserved1 = 1;
          OvStackItem item{target, 0, -1, 0, 0};
          hr = targetType->InvokeGet(&path, &item, 1, 0, DISPATCH_METHOD, nullptr, &value, excepInfo, argErr);
          target->ReleaseValue(&path, direct);
          counted = true;
        }
      } else if (targetType->GetFlags() & OvTypeFlags::Simple) {
        OvStackItem item{target, 0, -1, 0, 0};
        hr = targetType->InvokeGet(&path, &item, 1, lcid, flags, params, &value, excepInfo, argErr);
        counted = true;
      }
      // The push and the fetch are undone in reverse order, also when the member's read failed.
      // The path then ends at this instance again, as the next property expects.
      ovobj::ovPopStack(&path, FALSE);
      property->ReleaseValue(&path, outer);
    }
    // The first failure ends the loop. What was added up to then is still answered, with S_OK.
    if (FAILED(hr)) {
      VariantClear(&value);
      break;
    }
    if (counted) AddToSum(&sum, &value);
    VariantClear(&value);
  }
  ovobj::ovClearStack(&path);
  if (result) {
    *result = sum;  // handed over whole: a copy could fail and leave the caller an empty result
  } else {
    VariantClear(&sum);
  }
  return S_OK;
}

// ---- System members -----------------------------------------------------------------------------
// One row per member: name, DISPID, what a call other than a method answers, handler. Name look-up
// (SystemDispIdOf) and dispatch (InvokeSystem) both read the rows, which stand in the order of the
// DISPIDs from kDispPath down.

struct SystemMemberHandlers {
  static HRESULT Path(FInstance& self, SystemCall& call) {
    return self.InvokePath(call.lcid, call.flags, call.params, call.result, call.excepInfo, call.argErr);
  }

  static HRESULT Reset(FInstance& self, SystemCall& call) { return self.InvokeReset(call.params); }

  static HRESULT Name(FInstance& self, SystemCall& call) {
    if (!call.result) return E_FAIL;
    // The name of the parent property comes first. An instance without one takes the name of its
    // root type, and "Root" stands in when neither is there.
    const char* name = nullptr;
    if (self.parent_) {
      name = self.parent_->GetName();
    } else if (self.ownStack_.root && self.ownStack_.root->GetTypeDesc()) {
      name = self.ownStack_.root->GetTypeDesc()->GetName();
    }
    WriteText(call.result, name ? name : "Root");
    return S_OK;
  }

  static HRESULT Parent(FInstance& self, SystemCall& call) { return self.InvokeParent(call.result); }

  // AddProperty(name, type[, flags]) and AddParameter(name, type).
  static HRESULT AddProperty(FInstance& self, SystemCall& call) {
    // Two members share this handler, and the id tells them apart. AddParameter allows no third
    // argument and sets the flags itself, which is why its row in the table needs no number form.
    const bool parameter = call.id == kDispAddParameter;
    DISPPARAMS* params = call.params;
    VARIANT* result = call.result;
    HRESULT hr = CheckCount(params, 2, parameter ? 2 : 3);
    if (FAILED(hr)) return hr;
    std::string name, typeName;
    if (FAILED(hr = ArgumentText(*Arg(params, 0), &name)) || FAILED(hr = ArgumentText(*Arg(params, 1), &typeName)))
      return hr;
    LONG propertyFlags = 0;
    if (ArgCount(params) == 3 && FAILED(ArgumentNumber(*Arg(params, 2), call.forms.number, &propertyFlags)))
      return E_INVALIDARG;
    if (parameter) propertyFlags = static_cast<LONG>(OvPropFlags::Parameter);
    if (result) VariantInit(result);
    com::ComPtr<IFTypePalette> holder;
    IFTypePalette* palette = self.Palette(&holder);
    com::ComPtr<IFTypeDescRecord> record;
    if (!palette || FAILED(palette->FindType(typeName.c_str(), &record)) || !record) return DISP_E_MEMBERNOTFOUND;
    PropertyFolder* folder = self.Folder();
    if (!folder) return DISP_E_MEMBERNOTFOUND;
    IFPropertyDesc* added = nullptr;
    hr = folder->AddProperty(&added, name.c_str(), record.Get(), static_cast<DWORD>(propertyFlags), 0);
    // The new property comes with a reference that is not needed here. Afterwards the pointer
    // serves only as a sign that something was made and is not read through.
    if (added) added->Release();
    // A refused name or type answers False; a document that cannot hold the new member's values
    // fails the call (the folder and every value are left as they were).
    if (hr == STG_E_DOCFILETOOLARGE) return hr;
    if (result) WriteBool(result, SUCCEEDED(hr) && added);
    return S_OK;
  }

  static HRESULT DeleteProperty(FInstance& self, SystemCall& call) {
    DISPPARAMS* params = call.params;
    if (ArgCount(params) != 1) return E_FAIL;
    std::string name;
    HRESULT hr = ArgumentText(*Arg(params, 0), &name);
    if (FAILED(hr)) return hr;
    if (call.result) VariantInit(call.result);
    PropertyFolder* folder = self.Folder();
    if (!folder) return DISP_E_MEMBERNOTFOUND;
    const INT index = folder->FindByName(name.c_str());
    // A name that does not exist fails the call, while a deletion the folder refuses is answered
    // as False with S_OK.
    if (index < 0) return E_FAIL;
    hr = folder->DeleteProperty(index);
    if (call.result) WriteBool(call.result, SUCCEEDED(hr));
    return S_OK;
  }

  static HRESULT Advise(FInstance& self, SystemCall& call) { return self.InvokeAdvise(call.params, call.result); }

  // Unadvise, DisableAdvise and EnableAdvise: the action on the cookie Advise answered.
  template <HRESULT (FInstance::*kAction)(LONG cookie)>
  static HRESULT WithCookie(FInstance& self, SystemCall& call) {
    // The action is a template argument, so each of the three members gets a plain function of its
    // own that fits the handler column of the table.
    if (!call.params || ArgCount(call.params) != 1) return E_FAIL;
    LONG cookie = 0;
    if (FAILED(ArgumentNumber(*Arg(call.params, 0), call.forms.number, &cookie))) return DISP_E_BADVARTYPE;
    (self.*kAction)(cookie);
    // The action's own code is not passed on: S_OK here says only that a readable cookie was
    // given.
    return S_OK;
  }

  static HRESULT ValueArray(FInstance& self, SystemCall& call) {
    if (!call.result) return E_FAIL;
    VariantInit(call.result);
    return self.GetValueArray(IID_NULL, call.lcid, call.flags, call.result, call.excepInfo, call.argErr);
  }

  static HRESULT CopyObject(FInstance& self, SystemCall& call) {
    if (ArgCount(call.params) != 1) return DISP_E_PARAMNOTOPTIONAL;
    IDispatch* object = ReadObject(Arg(call.params, 0));
    if (!object) return DISP_E_BADVARTYPE;
    return self.CopyTo(object);
  }

  static HRESULT Types(FInstance& self, SystemCall& call) {
    if (!call.result) return E_FAIL;
    // The mask stays at 7 unless the call has exactly one argument.
    LONG mask = 7;
    if (ArgCount(call.params) == 1 && FAILED(ArgumentNumber(*Arg(call.params, 0), call.forms.number, &mask)))
      return DISP_E_BADVARTYPE;
    VariantInit(call.result);
    com::ComPtr<IFTypePalette> holder;
    IFTypePalette* palette = self.Palette(&holder);
    if (!palette) return E_FAIL;
    com::ComPtr<IUnknown> list;
    const HRESULT hr = palette->EnumTypeDescs(static_cast<DWORD>(mask), &list);
    if (FAILED(hr)) return hr;
    // The palette hands the list out as IUnknown, and the names are reached by a cast to the
    // enumerator class. The pointer is borrowed from list, which must outlive its use.
    auto* names = dynamic_cast<IFEnumTypeDescs*>(list.Get());
    return names ? names->GetNames(call.result) : E_FAIL;
  }

  // The answer of a type just made: nothing for a new method (it has no return type yet, so its
  // value would be a run of code that cannot run), else the type's value read at the instance. The
  // type is made either way: a default value that reads as an error (a resource id that names no
  // resource yet) gives an empty answer, not a failed AddType.
  static HRESULT NewTypeResult(FInstance& self, SystemCall& call, IFTypeDescRecord* record, HRESULT made) {
    IFType* type = record->GetType();
    if (!type) return made;
    constexpr DWORD kNewMethod = OvTypeFlags::Function | OvTypeFlags::Unitialized;
    // Both bits must be set. A method type that has already been set up carries only the Function
    // bit, so the comparison fails and it is read like other types.
    if ((type->GetFlags() & kNewMethod) == kNewMethod) {
      VariantInit(call.result);
      return made;
    }
    FInstance::FullPath path(&self);
    if (!path.ok()) return E_FAIL;
    OvStackItem item{record, 0, 0, 0, 0};
    VariantInit(call.result);
    const HRESULT read = type->InvokeGet(path.stack(), &item, 1, call.lcid, DISPATCH_PROPERTYGET, nullptr, call.result,
                                         call.excepInfo, call.argErr);
    // On failure the result is cleared again, so no half-written value reaches the caller, and the
    // code of the type's creation is answered in place of the read's.
    if (SUCCEEDED(read)) return read;
    VariantClear(call.result);
    return made;
  }

  static HRESULT AddType(FInstance& self, SystemCall& call) {
    DISPPARAMS* params = call.params;
    if (ArgCount(params) < 2 || ArgCount(params) > 3) return E_FAIL;
    std::string name, progId;
    HRESULT hr = S_OK;
    if (FAILED(hr = ArgumentText(*Arg(params, 0), &name)) || FAILED(hr = ArgumentText(*Arg(params, 1), &progId)))
      return hr;
    // A third argument must be readable as a number, or the call is refused. Its value is not used
    // after that.
    LONG ignored = 0;
    if (ArgCount(params) == 3 && FAILED(ArgumentNumber(*Arg(params, 2), call.forms.number, &ignored)))
      return DISP_E_BADVARTYPE;
    CLSID clsid{};
    (void)com::CLSIDFromProgIDUtf8(progId, &clsid);
    com::ComPtr<IFTypeDescRecord> record;
    hr = ovobj::ovCreateType(clsid, name.c_str(), self.type_, &record);
    if (!record || !call.result) return hr;
    return NewTypeResult(self, call, record.Get(), hr);
  }

  static HRESULT DeleteType(FInstance& self, SystemCall& call) {
    HRESULT hr = CheckCount(call.params, 1, 1);
    if (FAILED(hr)) return hr;
    std::string name;
    if (FAILED(hr = ArgumentText(*Arg(call.params, 0), &name))) return hr;
    if (call.result) VariantInit(call.result);
    com::ComPtr<IFTypePalette> holder;
    IFTypePalette* palette = self.Palette(&holder);
    if (!palette) return DISP_E_MEMBERNOTFOUND;
    com::ComPtr<IFTypeDescRecord> record;
    bool deleted = false;
    // CanDeleteType must answer exactly S_OK; S_FALSE is a success code but means no here. An
    // unknown name and a type that may not be deleted are both answered as False.
    if (SUCCEEDED(palette->FindType(name.c_str(), &record)) && record && palette->CanDeleteType(record.Get()) == S_OK) {
      palette->DeleteType(record.Get());
      deleted = true;
    }
    if (call.result) WriteBool(call.result, deleted);
    return S_OK;
  }

  static HRESULT Message(FInstance& self, SystemCall& call) {
    if (ArgCount(call.params) < 1) return DISP_E_PARAMNOTOPTIONAL;
    std::string text;
    const HRESULT hr = ArgumentText(*Arg(call.params, 0), &text);
    if (FAILED(hr)) return hr;
    if (text.size() > kMaxMessage)
      ReportText(self.type_, "Warning: Ignoring long message. Max: 511 chars");
    else
      ReportText(self.type_, text.c_str());
    return S_OK;
  }

  static HRESULT AddInheritedType(FInstance& self, SystemCall& call) {
    DISPPARAMS* params = call.params;
    if (ArgCount(params) < 2 || ArgCount(params) > 3) return E_FAIL;
    std::string name, baseName;
    HRESULT hr = S_OK;
    if (FAILED(hr = ArgumentText(*Arg(params, 0), &name)) || FAILED(hr = ArgumentText(*Arg(params, 1), &baseName)))
      return hr;
    LONG typeFlags = 0;
    if (ArgCount(params) == 3 && FAILED(ArgumentNumber(*Arg(params, 2), call.forms.number, &typeFlags)))
      return DISP_E_BADVARTYPE;
    if (call.result) VariantInit(call.result);
    com::ComPtr<IFTypePalette> holder;
    IFTypePalette* palette = self.Palette(&holder);
    com::ComPtr<IFTypeDescRecord> base;
    if (!palette || FAILED(palette->FindType(baseName.c_str(), &base)) || !base || !base->GetType()) return E_FAIL;
    IFType* derived = nullptr;
    hr = base->GetType()->DeriveType(name.c_str(), static_cast<DWORD>(typeFlags), palette, &derived);
    if (FAILED(hr) || !derived) return E_FAIL;
    hr = call.result ? self.ObjectOfDefault(derived, call.result) : S_OK;
    // The derived type is held until its object has been asked for, and the reference from
    // DeriveType goes only then.
    derived->Release();
    return hr;
  }

  static HRESULT GetBaseType(FInstance& self, SystemCall& call) {
    if (!call.result) return E_FAIL;
    VariantInit(call.result);
    IFTypeDescRecord* base = self.type_ ? self.type_->GetBaseType() : nullptr;
    if (base && base->GetType()) return self.ObjectOfDefault(base->GetType(), call.result);
    return S_OK;
  }

  static HRESULT GetDefault(FInstance& self, SystemCall& call) {
    if (!call.result) return E_FAIL;
    VariantInit(call.result);
    return self.ObjectOfDefault(self.type_, call.result);
  }

  static HRESULT Rename(FInstance& self, SystemCall& call) {
    DISPPARAMS* params = call.params;
    if (ArgCount(params) < 2) return DISP_E_PARAMNOTOPTIONAL;
    if (ArgCount(params) > 2) return E_INVALIDARG;
    std::string oldName, newName;
    HRESULT hr = S_OK;
    if (FAILED(hr = ArgumentText(*Arg(params, 0), &oldName)) || FAILED(hr = ArgumentText(*Arg(params, 1), &newName)))
      return hr;
    const BOOL renamed = self.Rename(oldName.c_str(), newName.c_str());
    // With a result the outcome is a True or False in it and the call succeeds. Without one the
    // returned code has to carry it: S_OK for renamed, S_FALSE for not. IsArray answers in the
    // same way.
    if (call.result) {
      WriteBool(call.result, renamed != 0);
      return S_OK;
    }
    return renamed ? S_OK : S_FALSE;
  }

  static HRESULT GetPropertyType(FInstance& self, SystemCall& call) {
    if (!call.result) return S_OK;
    HRESULT hr = CheckCount(call.params, 1, 1);
    if (FAILED(hr)) return hr;
    std::string name;
    if (FAILED(hr = ArgumentText(*Arg(call.params, 0), &name))) return hr;
    VariantInit(call.result);
    PropertyFolder* folder = self.Folder();
    if (!folder) return DISP_E_MEMBERNOTFOUND;
    const INT index = folder->FindByName(name.c_str());
    IFPropertyDesc* property = index >= 0 ? folder->GetAt(index) : nullptr;
    if (!property) return DISP_E_MEMBERNOTFOUND;
    com::ComPtr<IFTypeDescRecord> record;
    if (FAILED(property->GetTypeRef(self.ownStack_.root ? &self.ownStack_ : nullptr, &record)) || !record)
      return DISP_E_MEMBERNOTFOUND;
    WriteText(call.result, record->GetName());
    return S_OK;
  }

  static HRESULT Parameters(FInstance& self, SystemCall& call) {
    if (!call.result) return DISP_E_MEMBERNOTFOUND;
    VariantInit(call.result);
    return self.GetParameterNames(call.result);
  }

  static HRESULT SetParamDefValue(FInstance& self, SystemCall& call) {
    return self.InvokeSetParamDefValue(call.params, call.result);
  }

  // ov(operation, argument): "sum" is the one operation.
  static HRESULT Ov(FInstance& self, SystemCall& call) {
    HRESULT hr = CheckCount(call.params, 2, 2);
    if (FAILED(hr)) return hr;
    std::string operation, argument;
    if (FAILED(hr = ArgumentText(*Arg(call.params, 0), &operation)) ||
        FAILED(hr = ArgumentText(*Arg(call.params, 1), &argument)))
      return hr;
    if (!NamesEqual(operation, "sum")) return DISP_E_MEMBERNOTFOUND;
    return self.InvokeSum(call.lcid, call.flags, call.params, argument, call.result, call.excepInfo, call.argErr);
  }

  static HRESULT IsArray(FInstance& self, SystemCall& call) {
    const bool isArray = self.type_ && (self.type_->GetFlags() & OvTypeFlags::Array);
    if (call.result) {
      WriteBool(call.result, isArray);
      return S_OK;
    }
    return isArray ? S_OK : S_FALSE;
  }

  static HRESULT Contents(FInstance& self, SystemCall& call) {
    HRESULT hr = CheckCount(call.params, 1, 1);
    if (FAILED(hr)) return hr;
    if (!call.result) return S_OK;
    VARIANT* which = Arg(call.params, 0);
    // The conversion is done on the argument itself, so the caller's variant is a VT_I4 afterwards
    // and lVal may be read.
    if (FAILED(hr = VariantChangeType(which, which, 0, VT_I4))) return hr;
    VariantInit(call.result);
    return self.GetContents(static_cast<DWORD>(which->lVal), call.result);
  }

  static HRESULT AddArrayType(FInstance& self, SystemCall& call) {
    HRESULT hr = CheckCount(call.params, 2, 2);
    if (FAILED(hr)) return hr;
    std::string name, elementName;
    if (FAILED(hr = ArgumentText(*Arg(call.params, 0), &name)) ||
        FAILED(hr = ArgumentText(*Arg(call.params, 1), &elementName)))
      return hr;
    com::ComPtr<IFTypePalette> holder;
    IFTypePalette* palette = self.Palette(&holder);
    com::ComPtr<IFTypeDescRecord> element;
    if (!palette || FAILED(palette->FindType(elementName.c_str(), &element)) || !element) return E_FAIL;
    if (!arrayTypeMaker) return E_FAIL;
    com::ComPtr<IFTypeDescRecord> record;
    hr = arrayTypeMaker(palette, name.c_str(), 0, element.Get(), FALSE, &record);
    if (FAILED(hr) || !record || !call.result) return hr;
    return NewTypeResult(self, call, record.Get(), hr);
  }

  static HRESULT GetScriptText(FInstance& self, SystemCall& call) {
    return self.InvokeScriptText(false, call.params, call.result);
  }
  static HRESULT SetScriptText(FInstance& self, SystemCall& call) {
    return self.InvokeScriptText(true, call.params, call.result);
  }

  static HRESULT IsAdvisePending(FInstance& self, SystemCall& call) {
    return self.InvokeIsAdvisePending(call.params, call.result, call.forms);
  }
};

namespace {

using H = SystemMemberHandlers;
// In the table S_OK means "no restriction" and is not an answer: InvokeSystem compares against it
// to decide whether the method flag is needed at all.
constexpr HRESULT kAnyCall = S_OK;
// Numbers (flags, cookies, masks) in every number type, decimal text included, by value, by
// reference or in a script's variable; IsAdvisePending's reset flag as the first 16 bits of any
// value whose type has one of the bits 0xB.
constexpr ArgumentForms kNumber{number_form::kAnyNumber, 0};
constexpr ArgumentForms kCookieAndReset{number_form::kAnyNumber, number_form::kFirst16BitsOfValue};

// A new member needs an id just below the last one in the enum and a row at the end. The bound
// kDispIsAdvisePending, used in Invoke, SystemMemberOf and RowsFollowIds, then has to move to that
// id.
constexpr SystemMember kSystemMembers[] = {
    {"path", kDispPath, kAnyCall, &H::Path, kNoNumbers},
    {"reset", kDispReset, kAnyCall, &H::Reset, kNoNumbers},
    {"Name", kDispName, kAnyCall, &H::Name, kNoNumbers},
    {"Parent", kDispParent, kAnyCall, &H::Parent, kNoNumbers},
    {"addproperty", kDispAddProperty, E_FAIL, &H::AddProperty, kNumber},
    {"deleteproperty", kDispDeleteProperty, E_FAIL, &H::DeleteProperty, kNoNumbers},
    {"Advise", kDispAdvise, kAnyCall, &H::Advise, kNoNumbers},
    {"Unadvise", kDispUnadvise, kAnyCall, &H::WithCookie<&FInstance::UnadviseDispatch>, kNumber},
    {"DisableAdvise", kDispDisableAdvise, kAnyCall, &H::WithCookie<&FInstance::DisableAdvise>, kNumber},
    {"EnableAdvise", kDispEnableAdvise, kAnyCall, &H::WithCookie<&FInstance::EnableAdvise>, kNumber},
    {"ValueArray", kDispValueArray, kAnyCall, &H::ValueArray, kNoNumbers},
    {"CopyObject", kDispCopyObject, kAnyCall, &H::CopyObject, kNoNumbers},
    {"Types", kDispTypes, kAnyCall, &H::Types, kNumber},
    {"addtype", kDispAddType, E_FAIL, &H::AddType, kNumber},
    {"deletetype", kDispDeleteType, E_FAIL, &H::DeleteType, kNoNumbers},
    {"message", kDispMessage, kAnyCall, &H::Message, kNoNumbers},
    {"addinheritedtype", kDispAddInheritedType, DISP_E_MEMBERNOTFOUND, &H::AddInheritedType, kNumber},
    {"getbasetype", kDispGetBaseType, kAnyCall, &H::GetBaseType, kNoNumbers},
    {"getdefault", kDispGetDefault, kAnyCall, &H::GetDefault, kNoNumbers},
    {"rename", kDispRename, DISP_E_MEMBERNOTFOUND, &H::Rename, kNoNumbers},
    {"AddParameter", kDispAddParameter, E_FAIL, &H::AddProperty, kNoNumbers},
    {"GetPropertyType", kDispGetPropertyType, E_FAIL, &H::GetPropertyType, kNoNumbers},
    {"Parameters", kDispParameters, DISP_E_MEMBERNOTFOUND, &H::Parameters, kNoNumbers},
    {"SetParamDefValue", kDispSetParamDefValue, DISP_E_MEMBERNOTFOUND, &H::SetParamDefValue, kNoNumbers},
    {"ov", kDispOv, DISP_E_MEMBERNOTFOUND, &H::Ov, kNoNumbers},
    {"IsArray", kDispIsArray, DISP_E_MEMBERNOTFOUND, &H::IsArray, kNoNumbers},
    {"Contents", kDispContents, DISP_E_MEMBERNOTFOUND, &H::Contents, kNoNumbers},
    {"AddArrayType", kDispAddArrayType, DISP_E_MEMBERNOTFOUND, &H::AddArrayType, kNoNumbers},
    {"GetScriptText", kDispGetScriptText, DISP_E_MEMBERNOTFOUND, &H::GetScriptText, kNoNumbers},
    {"SetScriptText", kDispSetScriptText, DISP_E_MEMBERNOTFOUND, &H::SetScriptText, kNoNumbers},
    {"IsAdvisePending", kDispIsAdvisePending, E_FAIL, &H::IsAdvisePending, kCookieAndReset},
};

// Row i holds DISPID kDispPath - i, so every id of the enum has exactly one row and InvokeSystem
// finds a row without a search. (That every row has a handler is checked by the engine's tests: a
// function's address is not a constant in every build, sanitized ones included.)
constexpr bool RowsFollowIds() {
  // 0x7FFF - 0x7FE1 + 1 makes 31 rows. The count is checked before the ids, so a row left out at
  // the end is noticed too.
  if (std::size(kSystemMembers) != static_cast<std::size_t>(kDispPath - kDispIsAdvisePending + 1)) return false;
  for (std::size_t i = 0; i < std::size(kSystemMembers); ++i)
    if (kSystemMembers[i].id != kDispPath - static_cast<DISPID>(i)) return false;
  return true;
}
// A row that is missing, doubled or out of order stops the build. Otherwise SystemMemberOf would
// silently hand a call to a neighbouring member's handler.
static_assert(RowsFollowIds(), "one system member row per DISPID, from kDispPath down");

const SystemMember* SystemMemberOf(DISPID id) {
  if (id < kDispIsAdvisePending || id > kDispPath) return nullptr;
  // The distance from the top id is the row: kDispName, 0x7FFD, is row 2. The range test above
  // keeps the index inside the table.
  return &kSystemMembers[kDispPath - id];
}

// The names as the platform's dispatch index looks them up (without regard to ASCII case).
const com::DispatchIndex& SystemNameIndex() {
  // The rows keep the address of this object, so it is static like the index and is made before
  // it.
  static const com::DispParamList kNoParams;
  // Built once, on the first look-up; C++ guarantees that one thread does it while others wait.
  static const com::DispatchIndex index = [] {
    std::vector<com::DispMemberInfo> rows;
    for (const SystemMember& member : kSystemMembers)
      rows.push_back({member.name, member.id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &kNoParams});
    return com::DispatchIndex(std::move(rows));
  }();
  return index;
}

// The longest system member name, for the look-up's buffer.
constexpr std::size_t kLongestName = [] {
  // Worked out by the compiler from the table, so a longer name added later makes the look-up's
  // buffer grow with it. At present the longest names have 16 chars.
  std::size_t longest = 0;
  for (const SystemMember& member : kSystemMembers)
    longest = std::max(longest, std::char_traits<char>::length(member.name));
  return longest;
}();

}  // namespace

std::span<const SystemMember> SystemMembers() {
  // The span refers to the constant table itself, so it stays valid for the whole run.
  return kSystemMembers;
}

void SetArrayTypeMaker(ArrayTypeMaker maker) {
  // A plain global without a lock: it has to be set before other threads can call AddArrayType. A
  // later call replaces the maker, and null makes the member fail again.
  arrayTypeMaker = maker;
}

DISPID SystemDispIdOf(const char* name) {
  if (!name || !*name) return 0;
  // Every member name is ASCII: a name with other characters or longer than all of them is none.
  char16_t wide[kLongestName + 1];
  std::size_t length = 0;
  for (; name[length]; ++length) {
    // The length is tested before the write. With a limit of 16, a 17th char ends the look-up,
    // which leaves the last place of the buffer for the terminating zero. The cast to unsigned
    // matters where char is signed, because bytes from 0x80 up would otherwise be negative and
    // pass the test.
    if (length == kLongestName || static_cast<unsigned char>(name[length]) >= 0x80) return 0;
    wide[length] = static_cast<char16_t>(name[length]);
  }
  wide[length] = 0;
  LPOLESTR names[] = {reinterpret_cast<LPOLESTR>(wide)};
  DISPID id = DISPID_UNKNOWN;
  // The index reports a miss by a failure code, while callers here expect 0. No system member has
  // the id 0, so the two cannot be mixed up.
  return SUCCEEDED(SystemNameIndex().GetIDsOfNames(names, 1, &id)) ? id : 0;
}

HRESULT FInstance::InvokeSystem(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                EXCEPINFO* excepInfo, UINT* argErr) {
  const SystemMember* member = SystemMemberOf(id);
  if (!member) return DISP_E_MEMBERNOTFOUND;
  // The table's answer for calls without the method flag is given before the handler runs, so
  // nothing has changed by then. Reading addproperty like a property, for example, answers E_FAIL,
  // and reading IsArray that way answers DISP_E_MEMBERNOTFOUND.
  if (member->notMethod != kAnyCall && !IsMethod(flags)) return member->notMethod;
  SystemCall call{id, lcid, flags, params, result, excepInfo, argErr, member->forms};
  return member->handler(*this, call);
}

}  // namespace qm::objdb::engine
