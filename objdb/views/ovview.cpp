// The view services on Qt and the window handles that cross to the engine.
#include "objdb/views/ovview.h"

#include <QWidget>

namespace qm::objdb::views {

namespace {

constexpr DWORD_PTR kNotBuilt = static_cast<DWORD_PTR>(static_cast<DWORD>(E_NOTIMPL));

}  // namespace

OvWindow HandleOf(QWidget* window) {
  return reinterpret_cast<OvWindow>(window);
}

QWidget* WindowOf(OvWindow handle) {
  return reinterpret_cast<QWidget*>(handle);
}

engine::ViewServices* InstallViewServices() {
  static QtViewServices services;
  return engine::SetViewServices(&services);
}

OvWindow QtViewServices::ovCreateTypeBrowser(IUnknown*, OvWindow, const OvRect*, DWORD_PTR, DWORD_PTR) {
  return 0;
}

DWORD_PTR QtViewServices::ovCreateTypePropertySheet(IFType*, OvWindow, DWORD_PTR, DWORD mode, DWORD_PTR, const char*) {
  if (mode != engine::kSheetModeEdit && mode != engine::kSheetModeEditType) return 0;
  return kNotBuilt;
}

DWORD_PTR QtViewServices::ovCreateInstancePropertySheet(OvStack*, OvStackItem*, OvWindow, DWORD_PTR, DWORD mode,
                                                        DWORD_PTR, const char*) {
  if (mode != engine::kSheetModeEdit) return 0;
  return kNotBuilt;
}

HRESULT QtViewServices::ovEditProperty(OvStack*, OvStackItem*) {
  return E_NOTIMPL;
}

DWORD_PTR QtViewServices::ovEditAnyType(IFPropertyDesc*, OvStack*, DWORD, IFTypeDescRecord** out) {
  if (out) *out = nullptr;
  return kNotBuilt;
}

DWORD_PTR QtViewServices::ovEditArrayProperty(IFPropertyDesc*, IFPropertyDesc*, OvStack*, LONG, DWORD) {
  return kNotBuilt;
}

DWORD_PTR QtViewServices::ovEditString(OvStack*, OvStackItem*) {
  return kNotBuilt;
}

HRESULT QtViewServices::ovEditDateProperty(OvStack*, OvStackItem*) {
  return E_NOTIMPL;
}

HRESULT QtViewServices::ovEditCurrencyProperty(OvStack*, OvStackItem*) {
  return E_NOTIMPL;
}

DWORD_PTR QtViewServices::ovEditResourceId(OvStack*, OvStackItem*) {
  return kNotBuilt;
}

HRESULT QtViewServices::ovInPlaceEditValue(OvStack*, OvStackItem*, OvWindow, DWORD_PTR, DWORD, DWORD_PTR, DWORD_PTR*) {
  return E_NOTIMPL;
}

// Not confirmed: the engine leaves the method text as it was.
DWORD_PTR QtViewServices::ovEditScript(OvStack*, OvStackItem*, char**, IFTypeDescRecord*, IFTypeDescRecord**, DWORD*,
                                       char**) {
  return kNotBuilt;
}

}  // namespace qm::objdb::views
