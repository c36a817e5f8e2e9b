// The method kinds and the Method type (see kinds_method.h).
#include "objdb/engine/internal/methods/kinds_method.h"

#include "objdb/engine/internal/types/names.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/values/instance_palette.h"
#include "objdb/engine/internal/values/value_storage.h"
#include "objdb/engine/messages.h"
#include "objdb/engine/view_services.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/ids.h"
#include "platform/com/core/bstr.h"
#include "platform/com/core/task_mem.h"
#include "platform/com/variant/variant.h"

#include <cstring>
#include <strings.h>

namespace qm::objdb::engine {

namespace {

// Runs methods written in VBScript, JScript or as library functions, in two forms. FMethodType is
// a type that is itself one method: its text and return type are properties on its own stack, and
// its parameters are properties in its folder. FScriptType keeps a whole method in each value's
// long string, with a header line for return type, language and parameters, parsed anew for a
// call. Both hand the parts to RunMethodOnce together with a library cache, and both resolve a
// path step through StepThroughMethod, which swaps the method on the stack for its result.
constexpr CLSID kClsidCFunction = *com::ParseGuid("{8EE981A3-61D6-11D0-AE2E-000000000000}");
constexpr CLSID kClsidVBScript = *com::ParseGuid("{8EE981A0-61D6-11D0-AE2E-000000000000}");
constexpr CLSID kClsidJScript = *com::ParseGuid("{8EE981A1-61D6-11D0-AE2E-000000000000}");
constexpr CLSID kClsidScriptType = *com::ParseGuid("{8FFAC1A9-61D6-11D0-AE2E-000000000000}");
// The kind numbers are derived from the class ids, so a mistyped id stops the build here.
static_assert(OvKindOf(kClsidCFunction) == 29 && OvKindOf(kClsidVBScript) == 30 && OvKindOf(kClsidJScript) == 31);
static_assert(OvKindOf(kClsidScriptType) == 39);

// A method type starts out Unitialized. In that state Call and ResolveMember refuse to run it and
// CheckPropertyAdd admits just its two system properties; OnPropertySet clears the flag once
// ReturnType is written.
constexpr DWORD kMethodTypeFlags = OvTypeFlags::Virtual | OvTypeFlags::Hidden | OvTypeFlags::Parameter |
                                   OvTypeFlags::Function | OvTypeFlags::Container | OvTypeFlags::Unitialized;
constexpr DWORD kReturnTypeFlags =
    OvPropFlags::Static | OvPropFlags::NotifyOnSet | OvPropFlags::System | OvPropFlags::Public;
constexpr DWORD kTextPropertyFlags = OvPropFlags::Static | OvPropFlags::System | OvPropFlags::Public;
// Upper limit in bytes for the return type name and, separately, for the parameter declaration
// that ParseMethodText takes from a header line. The body has no such limit.
constexpr std::size_t kMaxTextWord = 255;

HRESULT Clsid(CLSID* out, const CLSID& clsid) {
  if (!out) return E_POINTER;
  *out = clsid;
  return S_OK;
}

// Maps the kind stored in a method's text to the language to run. Kind 0 and unknown numbers give
// None, which FScriptType::Call refuses.
MethodLanguage LanguageOfKind(DWORD kind) {
  switch (kind) {
    case kScriptVBScript:
      return MethodLanguage::VBScript;
    case kScriptJScript:
      return MethodLanguage::JScript;
    case kScriptDllFunction:
      return MethodLanguage::CFunction;
    default:
      return MethodLanguage::None;
  }
}

// Finds the type palette reachable from `type`, asking for the collection a second time with a
// different last argument if the first request gives nothing. The returned pointer is borrowed
// from `holder`, so the caller must keep `holder` alive while using it.
IFTypePalette* DocumentPaletteOf(IFType* type, com::ComPtr<IFTypePalette>* holder) {
  if (!type) return nullptr;
  com::ComPtr<IUnknown> collection;
  if ((FAILED(type->GetCollection(1, collection.GetAddressOf(), 0, 1)) || !collection) &&
      (FAILED(type->GetCollection(1, collection.GetAddressOf(), 0, 0)) || !collection))
    return nullptr;
  if (FAILED(collection->QueryInterface(IID_IFTypePalette, reinterpret_cast<void**>(holder->GetAddressOf()))))
    return nullptr;
  return holder->Get();
}

}  // namespace

// ---- The path step -------------------------------------------------------------------------------

HRESULT StepThroughMethod(OvStack* stack, IFType* reporter,
                          const std::function<HRESULT(OvStack*, OvStackItem*, OvValue*, IFTypeDescRecord**)>& run) {
  // Takes the method item off the path stack, runs it, and pushes its result in its place. When
  // the run fails nothing is pushed, so the stack stays one item shorter.
  if (!stack || !stack->count || !stack->top) return E_FAIL;
  OvStackItem top = *stack->top;
  // The copied item needs its own reference, because popping may drop the one the stack held while
  // `run` and the message below still use the object. It is released on the way out, after success
  // and failure alike.
  if (top.object) top.object->AddRef();
  ovobj::ovPopStack(stack, FALSE);
  OvValue value = 0;
  com::ComPtr<IFTypeDescRecord> returnType;
  HRESULT hr = run(stack, &top, &value, returnType.GetAddressOf());
  // `run` uses E_NOINTERFACE to say that the method is not ready to be called. It becomes a
  // message naming the method, and the caller sees a plain E_FAIL.
  if (hr == E_NOINTERFACE) {
    ReportMessage(reporter, "Method %s may be unitialized or the return type is not set\n",
                  top.object && top.object->GetName() ? top.object->GetName() : "");
    hr = E_FAIL;
  }
  if (SUCCEEDED(hr)) {
    OvStackItem result{returnType.Get(), value, -1, 0, 0};
    hr = ovobj::ovPushStack(stack, &result);
  }
  if (top.object) top.object->Release();
  return hr;
}

// ---- Method types --------------------------------------------------------------------------------

struct FMethodType::PropertyFace final : IFProperty {
  // Lets a method type act as a property whose value is the result of a call. References are
  // counted on the type, which also owns this object, so a pointer to the face keeps the whole
  // type alive.
  FMethodType* self;
  explicit PropertyFace(FMethodType* s) : self(s) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  HRESULT GetVirtualType(OvStack*, IFPropertyDesc*, OvValue, IFTypeDescRecord** out) override {
    if (!out) return E_POINTER;
    com::ComPtr<IFTypeDescRecord> record = self->ReturnRecord();
    *out = record.Get();  // the record lives in its palette
    return record ? S_OK : E_FAIL;
  }
  HRESULT Reserved4() override { return E_FAIL; }
  HRESULT Reserved5() override { return 1; }
  HRESULT GetPropertyValue(OvStack* stack, IFPropertyDesc* property, OvValue stored, OvValue* out, INT element,
                           DWORD number) override {
    // Reading the value runs the method without arguments. GetPropertyValue asks for an engine
    // value, CallProperty below for a VARIANT.
    OvStackItem item{property, stored, element, number, 0};
    return self->Call(stack, &item, out, nullptr, nullptr);
  }
  // A method's result cannot be assigned, reset or released through this face.
  HRESULT SetPropertyValue(OvStack*, IFPropertyDesc*, OvValue, OvValue, INT, DWORD, BOOL) override { return E_FAIL; }
  HRESULT ResetPropertyValue(OvStack*, IFPropertyDesc*, OvValue, INT, DWORD) override { return E_FAIL; }
  HRESULT ReleasePropertyValue(OvStack*, OvValue) override { return E_FAIL; }
  HRESULT CallProperty(OvStack* stack, IFPropertyDesc* property, OvValue stored, VARIANT* out, INT element,
                       DWORD number) override {
    OvStackItem item{property, stored, element, number, 0};
    return self->Call(stack, &item, nullptr, nullptr, out);
  }
};

FMethodType::FMethodType(IFType* root, MethodLanguage language)
    : FValueType(root, kMethodTypeFlags), language_(language) {}

FMethodType::~FMethodType() = default;

HRESULT FMethodType::QueryFace(REFIID iid, void** out) {
  if (IsEqualIID(iid, IID_IFProperty)) {
    // The face is built on the first request and kept for later ones, so repeated queries give the
    // same pointer.
    if (!propertyFace_) propertyFace_ = std::make_unique<PropertyFace>(this);
    propertyFace_->AddRef();
    *out = static_cast<IFProperty*>(propertyFace_.get());
    return S_OK;
  }
  return FValueType::QueryFace(iid, out);
}

const char* FMethodType::TextPropertyName() const {
  // A library function is named by a short text, a script is a long one; InitDefaultValue picks
  // String or LongString to match.
  return language_ == MethodLanguage::CFunction ? "FunctionName" : "Script";
}

HRESULT FMethodType::GetDefaultValue(OvValue* out) {
  if (!out) return E_POINTER;
  *out = 1;
  return S_OK;
}

HRESULT FMethodType::NewValue(OvStack*, OvStackItem* item) {
  if (!item) return E_INVALIDARG;
  // A method value has no block of its own: the method lives in the type's properties, so there is
  // nothing to allocate.
  item->data = 0;
  return S_OK;
}

HRESULT FMethodType::GetVarType(VARTYPE* out) {
  if (!out) return E_POINTER;
  *out = VT_DISPATCH;
  return S_OK;
}

HRESULT FMethodType::GetClassID(CLSID* out) {
  switch (language_) {
    case MethodLanguage::VBScript:
      return Clsid(out, kClsidVBScript);
    case MethodLanguage::JScript:
      return Clsid(out, kClsidJScript);
    case MethodLanguage::CFunction:
      return Clsid(out, kClsidCFunction);
    default:
      return E_FAIL;
  }
}

HRESULT FMethodType::EditInstance(OvStack*, OvStackItem*, OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b,
                                  DWORD_PTR* out) {
  return EditType(parent, a, mode, b, out);
}

HRESULT FMethodType::InitDefaultValue(IStorage* storage) {
  HRESULT hr = FValueType::InitDefaultValue(storage);
  if (FAILED(hr)) return hr;
  com::ComPtr<IFTypePalette> holder;
  IFTypePalette* palette = DocumentPaletteOf(this, &holder);
  com::ComPtr<IFTypeDescRecord> anyType;
  // ReturnType is declared with AnyType, so a document without that type cannot hold a method type
  // and the call fails before a property is added.
  if (!palette || FAILED(palette->FindType("AnyType", anyType.GetAddressOf())) || !anyType) return E_FAIL;
  // Each property is added just when it is missing. A type that already has them keeps its return
  // type and text, and a second call makes no duplicates.
  if (!FindOwn("ReturnType")) AddSystemProperty(nullptr, "ReturnType", "AnyType", kReturnTypeFlags, nullptr);
  if (!FindOwn(TextPropertyName())) {
    const char* text = language_ == MethodLanguage::VBScript  ? "'Enter your VBScript"
                       : language_ == MethodLanguage::JScript ? "//Enter your JScript"
                                                              : nullptr;
    AddSystemProperty(nullptr, TextPropertyName(), language_ == MethodLanguage::CFunction ? "String" : "LongString",
                      kTextPropertyFlags, text);
  }
  return S_OK;
}

HRESULT FMethodType::CheckPropertyAdd(const char* name, DWORD flags) {
  // Two phases: while uninitialised, only ReturnType and the text property may be added, compared
  // without regard to case, and others are refused without a message. Afterwards only properties
  // flagged as parameters are accepted.
  if (flags_ & OvTypeFlags::Unitialized) {
    if (name && (strcasecmp(name, "ReturnType") == 0 || strcasecmp(name, TextPropertyName()) == 0)) return S_OK;
    return E_FAIL;
  }
  if (flags & OvPropFlags::Parameter) return S_OK;
  ReportText(this, "Can only add parameters to methods\n");
  return E_FAIL;
}

HRESULT FMethodType::SavePropertyDescs(IStream* stream) {
  const HRESULT hr = FValueType::SavePropertyDescs(stream);
  // Other success codes, such as S_FALSE, are folded into S_OK; failures pass through.
  return SUCCEEDED(hr) ? S_OK : hr;
}

HRESULT FMethodType::Close() {
  // The loaded libraries are let go before the base type closes.
  libraries_.FreeAll();
  return FValueType::Close();
}

IFPropertyDesc* FMethodType::FindOwn(const char* name) {
  if (!propertyFolder_) return nullptr;
  const INT index = propertyFolder_->FindByName(name);
  return index >= 0 ? propertyFolder_->GetAt(index) : nullptr;
}

// Reads the method's text from the type's own stack and lets the property's type turn the value
// into a string. A missing property, stack or value gives an empty text, not an error. The value
// is released only after the conversion, which still reads it.
std::string FMethodType::MethodText() {
  IFPropertyDesc* property = FindOwn(TextPropertyName());
  OvStack* own = OwnStack();
  IFType* type = property ? property->GetType() : nullptr;
  if (!property || !own || !type) return {};
  OvValue value = 0;
  if (FAILED(property->GetValue(own, &value, -1, 0)) || !value) return {};
  OvStackItem item{property, value, -1, 0, 0};
  std::string text;
  type->ValueToString(own, &item, &text, 0);
  property->ReleaseValue(own, value);
  return text;
}

com::ComPtr<IFTypeDescRecord> FMethodType::ReturnRecord() {
  IFPropertyDesc* property = FindOwn("ReturnType");
  OvStack* own = OwnStack();
  if (!property || !own) return {};
  OvValue value = 0;
  if (FAILED(property->GetValue(own, &value, -1, 0)) || !value) return {};
  // The value points to a cell holding the record pointer. The record is taken into `record`
  // before the value is released, since the cell may not outlive that release.
  com::ComPtr<IFTypeDescRecord> record(*reinterpret_cast<IFTypeDescRecord**>(value));
  property->ReleaseValue(own, value);
  return record;
}

// Builds the parameter list from the folder, in folder order, skipping properties that are unnamed
// or not flagged as parameters. A parameter `a` of type Long and a parameter `b` without a type
// record give "Long a, Variant b".
std::string FMethodType::Declaration() {
  std::string declaration;
  if (!propertyFolder_) return declaration;
  for (INT i = 0; i < propertyFolder_->GetCount(); ++i) {
    IFPropertyDesc* property = propertyFolder_->GetAt(i);
    if (!property || !(property->GetFlags() & OvPropFlags::Parameter) || !property->GetName()) continue;
    com::ComPtr<IFTypeDescRecord> record;
    property->GetTypeRef(nullptr, record.GetAddressOf());
    if (!declaration.empty()) declaration += ", ";
    declaration += std::string(record && record->GetName() ? record->GetName() : "Variant") + " " + property->GetName();
  }
  return declaration;
}

HRESULT FMethodType::Call(OvStack* stack, OvStackItem* item, OvValue* outValue, DISPPARAMS* params, VARIANT* result) {
  if (flags_ & OvTypeFlags::Unitialized) return E_FAIL;
  const std::string declaration = Declaration();
  com::ComPtr<IFTypeDescRecord> returnType = ReturnRecord();
  // The cache key is 0 because `libraries_` serves this one type with its single text. FScriptType
  // shares one cache among many values and needs a real key.
  return RunMethodOnce(language_, stack, item, this, MethodText(), returnType.Get(), declaration.c_str(), &libraries_,
                       0, outValue, params, result);
}

HRESULT FMethodType::GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (language_ == MethodLanguage::None) return E_FAIL;
  const std::string declaration = Declaration();
  com::ComPtr<IFTypeDescRecord> returnType = ReturnRecord();
  FMethodInst* instance = nullptr;
  HRESULT hr = NewMethodInstance(language_, stack, item, this, MethodText(), returnType.Get(), declaration.c_str(),
                                 &libraries_, 0, &instance);
  if (FAILED(hr)) return hr;
  // The caller's reference comes from QueryInterface; the one from NewMethodInstance is dropped
  // either way, so a refused interface leaks no instance.
  hr = instance->QueryInterface(iid, out);
  instance->Release();
  return hr;
}

HRESULT FMethodType::InvokeGet(OvStack* stack, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO*, UINT*) {
  return Call(stack, item, nullptr, params, result);
}

HRESULT FMethodType::OnPropertySet(DWORD flag, OvValue data) {
  // Only the notice that a value has been written matters; its `data` is then a pointer to a
  // ValueHookRecord, so it must not be cast before this check.
  if (flag != kHookValueWritten) return S_OK;
  auto* record = reinterpret_cast<ValueHookRecord*>(data);
  if (!record || !record->property || !record->property->GetName()) return S_OK;
  const char* name = record->property->GetName();
  if (strcasecmp(name, "ReturnType") == 0) {
    // The flag has to go before NewParamValue is called, and from here on Call accepts the method
    // and CheckPropertyAdd accepts parameters.
    SetRawFlags(flags_ & ~OvTypeFlags::Unitialized);
    // The parameter value the type could not make while uninitialised.
    FInstancePalette* palette = InstancePaletteFor(DocIdOf(this));
    if (palette && (!palette->Params() || !palette->Params()->SlotCount())) NewParamValue(OwnStack(), nullptr);
  } else if (strcasecmp(name, "FunctionName") == 0) {
    // A changed library-and-function text loads its library anew.
    libraries_.FreeAll();
  }
  return S_OK;
}

HRESULT FMethodType::ResolveMember(OvStack* stack, const char*, const char** end, DWORD) {
  if (end) *end = nullptr;
  return StepThroughMethod(stack, this, [&](OvStack* path, OvStackItem* item, OvValue* value, IFTypeDescRecord** rt) {
    // Both early returns lead to the "may be unitialized" message in StepThroughMethod. The return
    // type is checked before the call, so a method whose result could not be typed is not run for
    // nothing.
    if (flags_ & OvTypeFlags::Unitialized) return E_NOINTERFACE;
    com::ComPtr<IFTypeDescRecord> returnType = ReturnRecord();
    if (!returnType) return E_NOINTERFACE;
    const HRESULT hr = Call(path, item, value, nullptr, nullptr);
    // Detach hands the reference over to StepThroughMethod, which releases it after the push.
    if (SUCCEEDED(hr)) *rt = returnType.Detach();
    return hr;
  });
}

// ---- The Method type -------------------------------------------------------------------------------

struct FScriptType::PropertyFace final : IFProperty {
  // The same role as the face of FMethodType, but the return type belongs to the value, so it is
  // found by parsing the text of the item asked about.
  FScriptType* self;
  explicit PropertyFace(FScriptType* s) : self(s) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  HRESULT GetVirtualType(OvStack* stack, IFPropertyDesc* property, OvValue stored, IFTypeDescRecord** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    MethodText parts;
    OvStackItem item{property, stored, -1, 0, 0};
    if (FAILED(self->ParseMethodText(stack, &item, &parts)) || !parts.returnType) return E_FAIL;
    *out = parts.returnType;  // the record lives in its palette
    return S_OK;
  }
  HRESULT Reserved4() override { return S_OK; }
  HRESULT Reserved5() override { return 1; }
  HRESULT GetPropertyValue(OvStack*, IFPropertyDesc*, OvValue, OvValue*, INT, DWORD) override { return E_FAIL; }
  HRESULT SetPropertyValue(OvStack*, IFPropertyDesc*, OvValue, OvValue, INT, DWORD, BOOL) override { return E_FAIL; }
  HRESULT ResetPropertyValue(OvStack*, IFPropertyDesc*, OvValue, INT, DWORD) override { return E_FAIL; }
  HRESULT ReleasePropertyValue(OvStack*, OvValue) override { return E_FAIL; }
  HRESULT CallProperty(OvStack* stack, IFPropertyDesc* property, OvValue stored, VARIANT* out, INT element,
                       DWORD number) override {
    OvStackItem item{property, stored, element, number, 0};
    return self->Call(stack, &item, nullptr, nullptr, out);
  }
};

struct FScriptType::ScriptTextFace final : IFScriptText {
  // Forwards the script text interface to the type, with references counted on the type.
  FScriptType* self;
  explicit ScriptTextFace(FScriptType* s) : self(s) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  HRESULT GetScriptText(OvStack* stack, OvStackItem* item, BSTR* text) override {
    return self->GetScriptText(stack, item, text);
  }
  HRESULT SetScriptText(OvStack* stack, OvStackItem* item, BSTR text) override {
    return self->SetScriptText(stack, item, text);
  }
};

FScriptType::FScriptType(IFType* root, DWORD extraFlags) : FLongStringType(root) {
  constexpr DWORD kAdded =
      OvTypeFlags::Virtual | OvTypeFlags::Parameter | OvTypeFlags::Function | OvTypeFlags::Container;
  // System is masked out after `extraFlags` is merged in, so a caller cannot bring it back; the
  // method flags are added last and are set whatever was passed.
  SetRawFlags(((GetFlags() | extraFlags) & ~OvTypeFlags::System) | kAdded);
}

FScriptType::~FScriptType() = default;

HRESULT FScriptType::QueryFace(REFIID iid, void** out) {
  if (IsEqualIID(iid, IID_IFProperty)) {
    if (!propertyFace_) propertyFace_ = std::make_unique<PropertyFace>(this);
    propertyFace_->AddRef();
    *out = static_cast<IFProperty*>(propertyFace_.get());
    return S_OK;
  }
  if (IsEqualIID(iid, IID_IFScriptText)) {
    if (!scriptTextFace_) scriptTextFace_ = std::make_unique<ScriptTextFace>(this);
    scriptTextFace_->AddRef();
    *out = static_cast<IFScriptText*>(scriptTextFace_.get());
    return S_OK;
  }
  return FLongStringType::QueryFace(iid, out);
}

HRESULT FScriptType::GetClassID(CLSID* out) {
  return Clsid(out, kClsidScriptType);
}

HRESULT FScriptType::Init() {
  const HRESULT hr = FLongStringType::Init();
  if (FAILED(hr)) return hr;
  // String types have no property folder, but a method needs one for its parameters. So it is
  // created here after the string Init, through the override below that goes back to the FTypeBase
  // version.
  IUnknown* folder = CreatePropertyFolder();
  if (!folder) return E_OUTOFMEMORY;
  propertyFolder_ = AsPropertyFolder(folder);
  propertyFolder_->AddRef();
  return S_OK;
}

IUnknown* FScriptType::CreatePropertyFolder() {
  return FTypeBase::CreatePropertyFolder();
}

HRESULT FScriptType::CheckPropertyAdd(const char*, DWORD flags) {
  if (flags & OvPropFlags::Parameter) return S_OK;
  ReportText(this, "Only parameter properties can be added to methods\n");
  return E_FAIL;
}

HRESULT FScriptType::Close() {
  dllCache_.FreeAll();
  return FLongStringType::Close();
}

// The document id fills the high 32 bits and the value number the low 32, so equal numbers in two
// documents do not collide: document 2, value 5 gives 0x200000005. An item whose value cannot be
// found gives 0.
unsigned long long FScriptType::CacheKey(OvStackItem* item) {
  OvValue word = 0;
  DWORD docId = 0;
  if (FAILED(ValueWord(item, &word, &docId, nullptr))) return 0;
  return (static_cast<unsigned long long>(docId) << 32) | static_cast<DWORD>(word);
}

bool FScriptType::HoldsLibrary(OvStack*, OvStackItem* item) {
  return dllCache_.Holds(CacheKey(item));
}

HRESULT FScriptType::FreeValue(OvStack* stack, OvStackItem* item) {
  // The key is taken before the base call, which may change the item. The library is dropped after
  // the value itself, and a zero key is skipped.
  const unsigned long long key = item ? (static_cast<unsigned long long>(item->docId) << 32) | item->data : 0;
  const HRESULT hr = FLongStringType::FreeValue(stack, item);
  if (key) dllCache_.Free(key);
  return hr;
}

// Finds where the text of a method property really lives. While the value is marked as default,
// the search moves to the property of the same name in the base type, so an inherited method is
// read, and its library cached, under the base's value. `word` and `docId` must not be null;
// `holder` is optional and receives the property found.
HRESULT FScriptType::ValueWord(OvStackItem* item, OvValue* word, DWORD* docId, IFPropertyDesc** holder) {
  IFPropertyDesc* property = item ? item->object : nullptr;
  // The limit of 64 steps ends the walk if the chain of base types is very long or loops; the
  // answer is then E_FAIL.
  for (int guard = 0; property && guard < 64; ++guard) {
    FTypeBase* owner = AsTypeBase(property->GetOwner());
    OvStack* own = owner ? owner->OwnStack() : nullptr;
    if (!own) return E_FAIL;
    DWORD status = 0;
    property->GetValueStatus(own, &status, -1, 0);
    FTypeBase* base = owner->BaseTypeObject();
    if ((status & OvValueFlags::Default) && base && base->Folder() && property->GetName()) {
      const INT index = base->Folder()->FindByName(property->GetName());
      IFPropertyDesc* up = index >= 0 ? base->Folder()->GetAt(index) : nullptr;
      // Without a property of that name in the base type, the walk stops and the current
      // property's value is used.
      if (up && up != property) {
        property = up;
        continue;
      }
    }
    OvValue value = 0;
    HRESULT hr = property->GetValueDirect(own, &value, -1, 0);
    if (FAILED(hr)) return hr;
    *word = value;
    DWORD id = 0;
    owner->GetDocId(&id);
    *docId = id;
    if (holder) *holder = property;
    return value ? S_OK : E_FAIL;
  }
  return E_FAIL;
}

HRESULT FScriptType::ReadMethodText(OvStack*, OvStackItem* item, std::string* text) {
  text->clear();
  OvValue word = 0;
  DWORD docId = 0;
  IFPropertyDesc* holder = nullptr;
  if (FAILED(ValueWord(item, &word, &docId, &holder))) return E_FAIL;
  // The lookup uses the holder and its document, not the caller's item, because an inherited value
  // number is valid only in the document that stores it.
  OvStackItem at{holder, word, -1, 0, docId};
  const std::string* stored = TextOf(nullptr, &at);
  if (!stored) return E_FAIL;
  *text = *stored;
  return S_OK;
}

// Splits a text such as "Long VBInteger a\nx = 1": the space at 4 ends the type name, `V` at 5
// moves `at` to 7, the line feed is at 16, so the declaration is "Integer a" and the body "x = 1".
// Parts found before a failure stay in `parts`, which EditInstance relies on to open an incomplete
// method.
HRESULT FScriptType::ParseMethodText(OvStack* stack, OvStackItem* item, MethodText* parts) {
  std::string text;
  if (FAILED(ReadMethodText(stack, item, &text)) || text.empty()) return E_FAIL;
  std::size_t at = text.find(' ');
  const std::size_t lineEnd = text.find('\n');
  std::string word = text.substr(0, std::min({at, lineEnd, text.size()}));
  if (word.size() > kMaxTextWord) word.resize(kMaxTextWord);
  parts->returnTypeName = word;
  IFType* owner = item && item->object ? item->object->GetOwner() : nullptr;
  com::ComPtr<IFTypePalette> holder;
  IFTypePalette* palette = DocumentPaletteOf(owner, &holder);
  if (!palette) {
    ReportMessage(this, "Function has an invalid return type, %s\n", word.c_str());
    return E_FAIL;
  }
  // `parts` may be reused, so the record from an earlier parse is released before a new one is
  // stored. A name the palette does not know leaves the record null without failing here;
  // GetVirtualType and ResolveMember check for that themselves.
  if (parts->returnType) std::exchange(parts->returnType, nullptr)->Release();
  palette->FindType(word.c_str(), &parts->returnType);
  // The language must follow a space on the header line. In "Long\nx = 1" the first space is at 6,
  // past the line feed at 4, so it belongs to the body and the header is incomplete.
  if (at == std::string::npos || (lineEnd != std::string::npos && at > lineEnd)) return E_FAIL;
  ++at;
  const char letter = at < text.size() ? text[at] : '\0';
  switch (letter) {
    case 'V':
    case 'v':
      parts->kind = kScriptVBScript;
      // VBScript is written as two letters, "VB", the other languages as one. The declaration
      // follows with no separator, so the step must match what UpdateMethodValue writes.
      at += 2;
      break;
    case 'J':
    case 'j':
      parts->kind = kScriptJScript;
      ++at;
      break;
    case 'C':
    case 'c':
      parts->kind = kScriptDllFunction;
      ++at;
      break;
    default:
      parts->kind = 0;
      ++at;
      break;
  }
  if (lineEnd == std::string::npos) return E_FAIL;
  // A header may end right after the language: in "Long J\n" both `at` and `lineEnd` are 6 and the
  // declaration is empty. The test also keeps `lineEnd - at` from wrapping around.
  parts->declaration = at < lineEnd ? text.substr(at, std::min(lineEnd - at, kMaxTextWord)) : std::string();
  // Control characters at the start of the body, such as blank lines and carriage returns, are
  // skipped; tabs stay, since they can be indentation.
  std::size_t bodyAt = lineEnd + 1;
  while (bodyAt < text.size() && static_cast<unsigned char>(text[bodyAt]) < 0x20 && text[bodyAt] != '\t') ++bodyAt;
  parts->body = text.substr(bodyAt);
  return S_OK;
}

// Writes a method back in the layout ParseMethodText reads. Return type Long, kind JScript,
// declaration "Long a" and body "x" become "Long JLong a\nx". Unlike reading, it does not follow
// inheritance: the text goes into the property's own value, and a property without one answers
// E_FAIL.
HRESULT FScriptType::UpdateMethodValue(OvStack*, OvStackItem* item, const std::string& body,
                                       IFTypeDescRecord* returnType, DWORD kind, const char* declaration) {
  OvValue word = 0;
  DWORD docId = 0;
  IFPropertyDesc* property = item ? item->object : nullptr;
  FTypeBase* owner = property ? AsTypeBase(property->GetOwner()) : nullptr;
  OvStack* own = owner ? owner->OwnStack() : nullptr;
  if (!own || FAILED(property->GetValueDirect(own, &word, -1, 0)) || !word) return E_FAIL;
  owner->GetDocId(&docId);
  OvStackItem at{property, word, -1, 0, docId};
  std::string* stored = TextOf(nullptr, &at);
  if (!stored) return E_FAIL;
  // Kind 0 stands for no method, so the stored text is emptied and return type, declaration and
  // body are ignored.
  if (kind == 0) {
    stored->clear();
  } else {
    std::string text = returnType && returnType->GetName() ? returnType->GetName() : "";
    text += kind == kScriptVBScript ? " VB" : kind == kScriptJScript ? " J" : " C";
    if (declaration) text += declaration;
    text += "\n";
    text += body;
    *stored = std::move(text);
  }
  // The value is now this property's own, no longer the inherited one.
  DWORD status = 0;
  if (SUCCEEDED(property->GetValueStatus(own, &status, -1, 0)) && (status & OvValueFlags::Default))
    property->SetValueStatus(own, status & ~static_cast<DWORD>(OvValueFlags::Default), -1, 0);
  // The library cached for this value may belong to the old text, so it is dropped and the next
  // call has to load again.
  dllCache_.Free((static_cast<unsigned long long>(docId) << 32) | static_cast<DWORD>(word));
  return S_OK;
}

HRESULT FScriptType::Call(OvStack* stack, OvStackItem* item, OvValue* outValue, DISPPARAMS* params, VARIANT* result) {
  MethodText parts;
  if (FAILED(ParseMethodText(stack, item, &parts))) return E_FAIL;
  const MethodLanguage language = LanguageOfKind(parts.kind);
  if (language == MethodLanguage::None) return E_FAIL;
  // The key comes from CacheKey, which follows inheritance, so types that inherit the same method
  // share one cache entry.
  return RunMethodOnce(language, stack, item, this, parts.body, parts.returnType, parts.declaration.c_str(), &dllCache_,
                       CacheKey(item), outValue, params, result);
}

HRESULT FScriptType::InvokeGet(OvStack* stack, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO*, UINT*) {
  return Call(stack, item, nullptr, params, result);
}

HRESULT FScriptType::ResolveMember(OvStack* stack, const char*, const char** end, DWORD) {
  if (end) *end = nullptr;
  return StepThroughMethod(stack, this, [&](OvStack* path, OvStackItem* item, OvValue* value, IFTypeDescRecord** rt) {
    MethodText parts;
    // An unreadable text, an unknown return type and an unknown language are all reported as a
    // method that is not ready, before anything runs.
    if (FAILED(ParseMethodText(path, item, &parts)) || !parts.returnType || !parts.kind) return E_NOINTERFACE;
    const HRESULT hr = Call(path, item, value, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
      // `parts` keeps its own reference to the record, so the caller is given an extra one.
      parts.returnType->AddRef();
      *rt = parts.returnType;
    }
    return hr;
  });
}

HRESULT FScriptType::GetScriptText(OvStack* stack, OvStackItem* item, BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  MethodText parts;
  if (FAILED(ParseMethodText(stack, item, &parts))) return E_FAIL;
  *text = com::SysAllocStringUtf8(parts.body);
  return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT FScriptType::SetScriptText(OvStack* stack, OvStackItem* item, BSTR text) {
  MethodText parts;
  // The current text is parsed first to keep its return type, language and parameters while the
  // body is replaced. A value whose header cannot be read is therefore refused.
  if (FAILED(ParseMethodText(stack, item, &parts))) return E_FAIL;
  return UpdateMethodValue(stack, item, com::Utf16ToUtf8(com::BstrView(text)), parts.returnType, parts.kind,
                           parts.declaration.c_str());
}

HRESULT FScriptType::EditType(OvWindow parent, DWORD_PTR a, DWORD mode, DWORD_PTR b, DWORD_PTR* out) {
  // Editing the type means editing its default value. A temporary stack on the root gives
  // EditInstance a context and is cleared again whatever the edit answered.
  OvStack stack{};
  if (FAILED(ovobj::ovInitStack(&stack, root_, 1, 0))) return E_FAIL;
  OvStackItem item{GetTypeDesc(), defaultValue_, -1, 0, 0};
  const HRESULT hr = EditInstance(&stack, &item, parent, a, mode, b, out);
  ovobj::ovClearStack(&stack);
  return hr;
}

HRESULT FScriptType::EditInstance(OvStack* stack, OvStackItem* item, OvWindow, DWORD_PTR, DWORD, DWORD_PTR,
                                  DWORD_PTR* out) {
  MethodText parts;
  static_cast<void>(ParseMethodText(stack, item, &parts));  // a method without text opens empty
  // The editor gets the addresses of both buffers and may replace them, so they have to come from
  // the task allocator that frees them below.
  auto copy = [](const std::string& text) {
    char* buffer = static_cast<char*>(CoTaskMemAlloc(text.size() + 1));
    if (buffer) std::memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
  };
  char* body = copy(parts.body);
  char* declaration = copy(parts.declaration);
  IFTypeDescRecord* chosen = nullptr;
  DWORD kind = parts.kind;
  const DWORD_PTR answer =
      GetViewServices().ovEditScript(stack, item, &body, parts.returnType, &chosen, &kind, &declaration);
  HRESULT hr = S_OK;
  if (answer == kScriptConfirmed) {
    // When the editor chose no new type, the parsed one stays in use.
    IFTypeDescRecord* returnType = chosen ? chosen : parts.returnType;
    // A value that cannot take the text keeps the one it had and the edit answers the failure; the
    // editor's answer goes back either way.
    hr = UpdateMethodValue(stack, item, body ? body : "", returnType, kind, declaration);
    if (FAILED(hr)) ReportMessage(this, "Unable to store the text of method %s\n", GetTypeName());
    // The text was changed inside the stored string without a normal property write, so the
    // property is told afterwards, and only when the store succeeded.
    if (SUCCEEDED(hr) && item && item->object)
      if (auto* property = dynamic_cast<FPropertyDesc*>(item->object)) property->AfterStore(stack, item->data);
  }
  // Both texts go back to the task allocator whichever way the editor ended, and the chosen type
  // record, which the editor hands over with a reference of its own, is released.
  CoTaskMemFree(body);
  CoTaskMemFree(declaration);
  if (chosen) chosen->Release();
  if (out) *out = answer;
  return hr;
}

}  // namespace qm::objdb::engine
