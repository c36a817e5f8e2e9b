// The type's text body through IDataObject (see type_persist.h).
#include "objdb/engine/type_persist.h"

namespace qm::objdb::engine {

HRESULT TypePersistence::GetData(FTypeBase*, FORMATETC*, STGMEDIUM*) {
  return E_NOTIMPL;
}
HRESULT TypePersistence::GetDataHere(FTypeBase*, FORMATETC*, STGMEDIUM*) {
  return E_NOTIMPL;
}
HRESULT TypePersistence::QueryGetData(FORMATETC*) {
  return E_NOTIMPL;
}
HRESULT TypePersistence::GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) {
  return E_NOTIMPL;
}
HRESULT TypePersistence::SetData(FTypeBase*, FORMATETC*, STGMEDIUM*, BOOL) {
  return E_NOTIMPL;
}
HRESULT TypePersistence::EnumFormatEtc(DWORD, IEnumFORMATETC**) {
  return E_NOTIMPL;
}

}  // namespace qm::objdb::engine
