// The OLE object type (see kinds_more.h): `Filename` and `Object`, its file face, its value object
// and the "Filename = name" text of its values.
#include "objdb/engine/internal/kinds/kinds_more.h"

#include "objdb/engine/internal/kinds/kinds_helpers.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/values/instance.h"
#include "objdb/engine/messages.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/ids.h"
#include "platform/com/variant/variant.h"

#include <new>
#include <string>
#include <string_view>
#include <strings.h>

namespace qm::objdb::engine {

using kinds_helpers::Clsid;
using kinds_helpers::Utf8Of;

namespace {

constexpr CLSID kClsidOleObject = *com::ParseGuid("{8EE981A6-BDBD-11D0-AE2E-000000000000}");
static_assert(OvKindOf(kClsidOleObject) == 36);

}  // namespace

// ---- OLE object ---------------------------------------------------------------------------------------------

struct FOleObjectType::FileFace final : IFOleObject {
  FOleObjectType* self;
  explicit FileFace(FOleObjectType* s) : self(s) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return self->QueryInterface(iid, out); }
  ULONG AddRef() override { return self->AddRef(); }
  ULONG Release() override { return self->Release(); }
  HRESULT Unused1() override { return E_FAIL; }
  HRESULT Unused2() override { return E_FAIL; }
  HRESULT GetFileName(OvStack* stack, DWORD_PTR a, DWORD_PTR b, std::string* out) override {
    return self->GetFileName(stack, a, b, out);
  }
};

FOleObjectType::FOleObjectType(IFType* root)
    : FParamObjectType(root, OvTypeFlags::OLE), fileFace_(std::make_unique<FileFace>(this)) {}

FOleObjectType::~FOleObjectType() = default;

HRESULT FOleObjectType::QueryFace(REFIID iid, void** out) {
  if (IsEqualIID(iid, IID_IFOleObject)) {
    AddRef();
    *out = static_cast<IFOleObject*>(fileFace_.get());
    return S_OK;
  }
  return FParamObjectType::QueryFace(iid, out);
}

HRESULT FOleObjectType::GetFileName(OvStack* stack, DWORD_PTR, DWORD_PTR, std::string* out) {
  if (!out) return E_POINTER;
  out->clear();
  com::ComPtr<IFPropertyDesc> property;
  if (FAILED(FindProperty(property.GetAddressOf(), "Filename")) || !property) return S_OK;
  OvValue value = 0;
  if (SUCCEEDED(property->GetValue(stack, &value, -1, 0))) {
    OvStackItem item{property.Get(), value, -1, 0, 0};
    if (IFType* type = property->GetType()) type->ValueToString(stack, &item, out, 0);
    property->ReleaseValue(stack, value);
  }
  return S_OK;
}

HRESULT FOleObjectType::GetClassID(CLSID* out) {
  return Clsid(out, kClsidOleObject);
}

HRESULT FOleObjectType::DeriveType(const char*, DWORD, IFTypePalette*, IFType** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

HRESULT FOleObjectType::InitDefaultValue(IStorage* storage) {
  HRESULT hr = FParamObjectType::InitDefaultValue(storage);
  if (FAILED(hr)) return hr;
  SetRawFlags(flags_ & ~OvTypeFlags::System);
  // The file name is a File when the document has that kind, else a String.
  com::ComPtr<IUnknown> collection;
  com::ComPtr<IFTypePalette> palette;
  com::ComPtr<IFTypeDescRecord> file;
  if (SUCCEEDED(GetCollection(1, collection.GetAddressOf(), 0, 1)) && collection &&
      SUCCEEDED(collection->QueryInterface(IID_IFTypePalette, reinterpret_cast<void**>(palette.GetAddressOf()))))
    palette->FindType("File", file.GetAddressOf());
  constexpr DWORD kPublicSystem = OvPropFlags::Public | OvPropFlags::System;
  AddSystemProperty(nullptr, "Filename", file ? "File" : "String", kPublicSystem, nullptr);
  AddSystemProperty(nullptr, "Object", "OleType", kPublicSystem, nullptr);
  SetRawFlags(flags_ | OvTypeFlags::System | OvTypeFlags::Locked);
  return S_OK;
}

HRESULT FOleObjectType::InvokePutImpl(OvStack*, OvStackItem*, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                      UINT*, DWORD) {
  return E_FAIL;
}

HRESULT FOleObjectType::LoadPropertyDescs(IStream* stream) {
  const HRESULT hr = FParamObjectType::LoadPropertyDescs(stream);
  SetRawFlags(flags_ | OvTypeFlags::Object);
  return hr;
}

FObjectType* FOleObjectType::NewDerivedObject(DWORD) {
  return nullptr;
}

HRESULT SaveOleObjectText(IStream* stream, const std::string& fileName) {
  if (!stream) return E_INVALIDARG;
  if (fileName.find_first_of("\r\n") != std::string::npos) return E_INVALIDARG;
  return ovobj::ovWriteLine(stream, ("Filename = " + fileName + "\n").c_str());
}

HRESULT LoadOleObjectText(IStream* stream, std::string* fileName) {
  if (!stream || !fileName) return E_INVALIDARG;
  std::string line;
  ovobj::ovReadLineNoBlanks(stream, &line);
  if (strncasecmp(line.c_str(), "ProgId", 6) == 0) {
    ovobj::ovReadLineNoBlanks(stream, &line);
    ovobj::ovReadLineNoBlanks(stream, &line);
  }
  // The name runs to the end of the line, blanks and all, after the blank that follows "=". An
  // empty name's line may have lost that blank to an editor that strips trailing blanks.
  constexpr std::string_view kHead = "Filename =";
  if (line.rfind(kHead, 0) != 0) return E_FAIL;
  if (line.size() == kHead.size()) {
    fileName->clear();
    return S_OK;
  }
  if (line[kHead.size()] != ' ') return E_FAIL;
  *fileName = line.substr(kHead.size() + 1);
  return S_OK;
}

namespace {

// The OLE object's value object: an instance whose text is its file name.
class FOleObjectInst final : public FInstance {
 public:
  using FInstance::FInstance;
  HRESULT SaveAsText(IStream* stream) override {
    com::Variant name;
    const HRESULT hr = GetPropertyByName("Filename", name.Get());
    if (FAILED(hr)) return hr;
    std::string text;
    if (name.Type() == VT_BSTR) {
      text = Utf8Of(name->bstrVal);
    } else if (!NameText(&text)) {
      // The name's type may be a document's own kind (a File type the text redefined): its value
      // goes as the text a put of the name takes back, the type's own text of it (an enumeration's
      // element name, not its number) where the type has one.
      com::Variant asText;
      if (SUCCEEDED(VariantChangeType(asText.Get(), name.Get(), 0, VT_BSTR)) && asText.Type() == VT_BSTR)
        text = Utf8Of(asText->bstrVal);
    }
    return SaveOleObjectText(stream, text);
  }
  HRESULT LoadAsText(IStream* stream) override {
    std::string text;
    const HRESULT hr = LoadOleObjectText(stream, &text);
    if (FAILED(hr)) return hr;
    com::Variant name(text);
    // A text the name's type does not take (a File type of another kind) keeps the value, as a value
    // line that does not convert does.
    if (FAILED(SetPropertyByName("Filename", *name.Get())))
      ReportMessage(GetType(), "Invalid string \"%s\" for property %s\n", text.c_str(), "Filename");
    return S_OK;
  }

 private:
  // The Filename value as its type writes it.
  bool NameText(std::string* text) {
    PropertyFolder* folder = Folder();
    const INT index = folder ? folder->FindByName("Filename") : -1;
    IFPropertyDesc* property = index >= 0 ? folder->GetAt(index) : nullptr;
    IFType* type = property ? property->GetType() : nullptr;
    if (!type) return false;
    FullPath path(this);
    if (!path.ok()) return false;
    OvValue value = 0;
    if (FAILED(property->GetValue(path.stack(), &value, -1, 0))) return false;
    OvStackItem item{property, value, -1, 0, 0};
    const HRESULT hr = value ? type->ValueToString(path.stack(), &item, text, 0) : E_FAIL;
    property->ReleaseValue(path.stack(), value);
    return SUCCEEDED(hr);
  }
};

}  // namespace

HRESULT FOleObjectType::GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!item) return E_INVALIDARG;
  com::ComPtr<FInstance> instance(new (std::nothrow) FOleObjectInst(this, item->data));
  if (!instance) return E_OUTOFMEMORY;
  const HRESULT hr = instance->QueryInterface(iid, out);
  if (FAILED(hr)) return hr;
  instance->SetParentItem(stack, item);
  return S_OK;
}

}  // namespace qm::objdb::engine
