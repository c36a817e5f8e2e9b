// The model of Add Inherited Type.
#include "objdb/views/models/type_dialogs_model.h"

#include "objdb/engine/messages.h"
#include "platform/base/ascii.h"

namespace qm::objdb::views {

AddInheritedOutcome AddInheritedType(IFType* owner, const std::string& name, IFTypeDescRecord* base,
                                     com::ComPtr<IFType>* made) {
  if (name.empty()) return {false, kEnterTypeNameText};
  if (!owner) return {};
  com::ComPtr<IUnknown> collection;
  if (FAILED(owner->GetCollection(1, &collection, 0, 0))) return {};
  com::ComPtr<IFTypePalette> palette;
  if (collection) collection->QueryInterface(IID_IFTypePalette, reinterpret_cast<void**>(palette.GetAddressOf()));
  if (!palette) return {true, {}};
  com::ComPtr<IFTypeDescRecord> existing;
  if (SUCCEEDED(palette->FindType(name.c_str(), &existing)) && existing) return {false, kTypeExistsText};
  if (!base) return {true, {}};
  IFType* baseType = base->GetType();
  IFType* derived = nullptr;
  const HRESULT hr = baseType ? baseType->DeriveType(name.c_str(), 0, palette.Get(), &derived) : E_FAIL;
  if (FAILED(hr) || !derived) {
    if (derived) derived->Release();
    engine::ReportText(baseType ? baseType : owner, kCannotInheritText);
    return {true, {}};
  }
  if (made)
    *made = com::ComPtr<IFType>::Adopt(derived);
  else
    derived->Release();
  return {true, {}};
}

}  // namespace qm::objdb::views
