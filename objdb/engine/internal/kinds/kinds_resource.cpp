// The resource kinds (see kinds_more.h): a resource string or picture named by an id in one of the
// document's resource libraries, and the "ResourceId" text line of a resource instance.
#include "objdb/engine/internal/kinds/kinds_more.h"

#include "objdb/engine/internal/kinds/kinds_helpers.h"
#include "objdb/engine/internal/kinds/kinds_inst.h"
#include "objdb/engine/view_services.h"
#include "objdb/engine_faces.h"
#include "objdb/flags.h"
#include "objdb/ids.h"
#include "platform/pe/picture.h"
#include "platform/com/variant/variant.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace qm::objdb::engine {

using kinds_helpers::Clsid;

namespace {

// Implements two value types that store a 32-bit resource reference: the high 16 bits select the
// library, the low 16 bits the resource in it. Reads through InvokeGet go to ResourceGet, which
// can fetch the stored value first and then calls the kind's InvokeGetImpl. That finds the
// document's library list with ResourceListOf and loads the string or picture. The reference
// itself is read and written as integer text through FIntType. The two functions at the end write
// and read the id as a hex text line.
constexpr CLSID kClsidResourceString = *com::ParseGuid("{8FFAC1A5-61D6-11D0-AE2E-000000000000}");
static_assert(OvKindOf(kClsidResourceString) == 33);
constexpr CLSID kClsidResourcePicture = *com::ParseGuid("{8FFAC1A6-61D6-11D0-AE2E-000000000000}");
static_assert(OvKindOf(kClsidResourcePicture) == 34);

}  // namespace

// ---- Resources ------------------------------------------------------------------------------------------

namespace {

// The resource library list of the document that declares the item's property: from the declaring
// type up its roots while they belong to the same document, to the outermost one.
com::ComPtr<IFResourceDlls> ResourceListOf(OvStackItem* item) {
  // An empty pointer stands for every failure here, and callers turn it into E_FAIL.
  if (!item || !item->object) return {};
  IFType* type = item->object->GetOwner();
  if (!type) return {};
  DWORD docId = 0;
  if (FAILED(type->GetDocId(&docId))) return {};
  // The walk ends at a missing root, at a type that is its own root (which would otherwise loop
  // forever), or where the document changes. If A and its root B are in document 1 and B's root C
  // is in document 2, the list is asked of B.
  for (IFType* root = type->GetRoot(); root && root != type; root = type->GetRoot()) {
    DWORD rootId = 0;
    if (FAILED(root->GetDocId(&rootId)) || rootId != docId) break;
    type = root;
  }
  com::ComPtr<IFResourceDlls> list;
  if (FAILED(type->QueryInterface(IID_IFResourceDlls, reinterpret_cast<void**>(list.GetAddressOf())))) return {};
  return list;
}

// The resource kinds' get: the value fetched when `fetch` asks, the kind's own get, and its answer
// (the base type's get answers S_OK whatever its own part found).
template <class Kind>
HRESULT ResourceGet(Kind* type, OvStack* stack, OvStackItem* item, DISPID fetch, LCID lcid, WORD flags,
                    DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo) {
  // Works on a copy of the item, so the fetched value's pointer never reaches the caller's item.
  // With no item, an empty one is passed on and the kind's get decides the answer.
  OvStackItem local = item ? *item : OvStackItem{nullptr, 0, -1, 0, 0};
  bool fetched = false;
  if (fetch && item && item->object &&
      SUCCEEDED(item->object->GetValue(stack, &local.data, item->element, item->valueNo)))
    fetched = true;
  const HRESULT hr = type->InvokeGetImpl(stack, &local, 0, lcid, flags, params, result, excepInfo);
  // The fetched bytes are released only after the get has read them, and only if the fetch
  // succeeded; otherwise the data isn't this function's to give back.
  if (fetched) item->object->ReleaseValue(stack, local.data);
  return hr;
}

// The item must have data; callers check that first.
DWORD ResourceValue(const OvStackItem* item) {
  DWORD value = 0;
  std::memcpy(&value, reinterpret_cast<const void*>(item->data), sizeof value);
  return value;
}

}  // namespace

HRESULT FResourceStringType::GetClassID(CLSID* out) {
  return Clsid(out, kClsidResourceString);
}

// With the flag, the text is the reference as a decimal integer: "131173" is 0x00020065, library 2
// and resource 101. Without it, the text would be the loaded string, from which no id can be
// found, so it is refused.
HRESULT FResourceStringType::StringToValue(OvStack* stack, OvStackItem* item, const char* text, BOOL newBlock,
                                           DWORD flag) {
  return flag ? FIntType::StringToValue(stack, item, text, newBlock, flag) : E_FAIL;
}

// The flag chooses between the reference's integer text and the string it refers to. Integer text
// is signed, so references from 0x80000000 up appear as negative numbers.
HRESULT FResourceStringType::ValueToString(OvStack* stack, OvStackItem* item, std::string* text, DWORD flag) {
  if (!text) return E_INVALIDARG;
  text->clear();
  if (!item || !item->data) return E_FAIL;
  if (flag) return FIntType::ValueToString(stack, item, text, flag);
  const com::ComPtr<IFResourceDlls> list = ResourceListOf(item);
  if (!list) return E_FAIL;
  const DWORD value = ResourceValue(item);
  char buffer[1024] = {};
  // For 0x00020065 this asks library 2 for string 101. The buffer starts zeroed, and its content
  // becomes the text even when the load reports a failure.
  const HRESULT hr = list->LoadString(value >> 16, value & 0xFFFF, buffer, sizeof buffer);
  *text = buffer;
  return hr;
}

HRESULT FResourceStringType::InvokeGet(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags,
                                       DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT*) {
  return ResourceGet(this, stack, item, id, lcid, flags, params, result, excepInfo);
}

// The result is filled whether or not the string could be loaded, so after a failure the caller
// finds whatever text ValueToString left, next to the error code.
HRESULT FResourceStringType::InvokeGetImpl(OvStack* stack, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS*,
                                           VARIANT* result, EXCEPINFO*) {
  if (!result) return E_FAIL;
  std::string text;
  const HRESULT hr = ValueToString(stack, item, &text, 0);
  VariantClear(result);
  com::Variant(text).Detach(result);
  return hr;
}

// Automation can't change the reference, as a put would supply a string and not an id.
// StringToValue with its flag set can.
HRESULT FResourceStringType::InvokePutImpl(OvStack*, OvStackItem*, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*,
                                           EXCEPINFO*, UINT*, DWORD) {
  return E_FAIL;
}

HRESULT FResourceStringType::GetVarType(VARTYPE* out) {
  if (!out) return E_POINTER;
  *out = VT_BSTR;
  return S_OK;
}

// The editor's answer goes to `out`; the return value is S_OK whatever that answer was.
HRESULT FResourceStringType::EditInstance(OvStack* stack, OvStackItem* item, OvWindow, DWORD_PTR, DWORD, DWORD_PTR,
                                          DWORD_PTR* out) {
  const DWORD_PTR result = GetViewServices().ovEditResourceId(stack, item);
  if (out) *out = result;
  return S_OK;
}

// The creation reference is dropped after QueryInterface, so the caller's reference alone keeps
// the object, and a refused interface leaves no object behind.
HRESULT FResourceStringType::GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!item || !item->object) return E_FAIL;
  auto* instance = new FResourceInst(this, stack, item);
  const HRESULT hr = instance->QueryInterface(iid, out);
  instance->Release();
  return hr;
}

HRESULT FResourcePictureType::GetClassID(CLSID* out) {
  return Clsid(out, kClsidResourcePicture);
}

// A picture's text is its id's integer text with or without the flag, so what a type's default value
// line holds reads back.
HRESULT FResourcePictureType::StringToValue(OvStack* stack, OvStackItem* item, const char* text, BOOL newBlock,
                                            DWORD flag) {
  return FIntType::StringToValue(stack, item, text, newBlock, flag);
}

HRESULT FResourcePictureType::InvokeGet(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags,
                                        DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT*) {
  return ResourceGet(this, stack, item, id, lcid, flags, params, result, excepInfo);
}

// Each failure returns before the result is touched, so the caller's variant keeps its content
// unless a picture was made.
HRESULT FResourcePictureType::InvokeGetImpl(OvStack*, OvStackItem* item, DISPID, LCID, WORD, DISPPARAMS*,
                                            VARIANT* result, EXCEPINFO*) {
  if (!result || !item || !item->data) return E_FAIL;
  const com::ComPtr<IFResourceDlls> list = ResourceListOf(item);
  if (!list) return E_FAIL;
  const DWORD value = ResourceValue(item);
  void* bitmap = nullptr;
  // The resource id goes as an integer resource name, as MAKEINTRESOURCE makes it.
  const char* name = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(value & 0xFFFF));
  (void)list->LoadImage(value >> 16, name, 2, &bitmap);  // S_OK also when nothing was found
  // The bitmap, not the return code, tells whether the image was found.
  if (!bitmap) return E_FAIL;
  com::ComPtr<IDispatch> picture;
  const HRESULT hr = pe::CreatePicture(bitmap, true, picture.GetAddressOf());
  if (FAILED(hr)) {
    // Until a picture has been created, the bitmap must be deleted here. After success this
    // function leaves it alone and passes the picture's reference to the variant.
    pe::DeleteImage(bitmap);
    return hr;
  }
  VariantClear(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = picture.Detach();
  return hr;
}

HRESULT FResourcePictureType::GetVarType(VARTYPE* out) {
  if (!out) return E_POINTER;
  *out = VT_DISPATCH;
  return S_OK;
}

HRESULT FResourcePictureType::EditInstance(OvStack* stack, OvStackItem* item, OvWindow, DWORD_PTR, DWORD, DWORD_PTR,
                                           DWORD_PTR* out) {
  const DWORD_PTR result = GetViewServices().ovEditResourceId(stack, item);
  if (out) *out = result;
  return S_OK;
}

// The longest line, with eight hex digits, takes 24 characters and a terminator, so 32 bytes are
// enough. The id 0x20065 gives "ResourceId = 0x20065" and a newline.
std::string ResourceIdLine(DWORD id) {
  char line[32];
  std::snprintf(line, sizeof line, "ResourceId = 0x%x\n", static_cast<unsigned>(id));
  return line;
}

// Reads what ResourceIdLine writes, in either letter case. A line with another head gives 0, which
// is also what a stored id of 0 gives, so callers can't tell the two apart.
DWORD ParseResourceIdLine(const std::string& line) {
  constexpr std::string_view kHead = "ResourceId = 0x";
  if (line.rfind(kHead, 0) != 0) return 0;
  DWORD id = 0;
  std::size_t i = kHead.size();
  // Stopping after eight digits keeps the id within 32 bits. The newline or another character that
  // isn't a hex digit ends the number sooner. For "1F" the id goes from 1 to 1 * 16 + 15 = 31.
  for (int digits = 0; i < line.size() && digits < 8; ++i, ++digits) {
    const char c = line[i];
    const int v = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
    if (v < 0) break;
    id = id * 16 + static_cast<DWORD>(v);
  }
  return id;
}

}  // namespace qm::objdb::engine
