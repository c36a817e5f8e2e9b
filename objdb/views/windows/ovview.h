// OVVIEW, the object browser library: the engine's editing windows on Qt Widgets. The engine reaches
// them only through its view services (objdb/engine/view_services.h), which this library installs;
// windows cross that boundary as opaque handles (OvWindow), made and read here.
#pragma once

#include "objdb/engine/view_services.h"

class QWidget;

namespace qm::objdb::views {

using engine::OvRect;

// The view services on Qt: the edit sheets, the value editors, the type browser (a child window of
// the caller's) and the engine's own dialogs.
class QtViewServices : public engine::ViewServices {
 public:
  int RunModalDialog(engine::EngineDialog& dialog, OvWindow parent) override;
  OvWindow ovCreateTypeBrowser(IUnknown* object, OvWindow parent, const OvRect* rect, DWORD_PTR unused4,
                               DWORD_PTR unused5) override;
  DWORD_PTR ovCreateTypePropertySheet(IFType* type, OvWindow parent, DWORD_PTR unused3, DWORD mode, DWORD_PTR unused5,
                                      const char* title) override;
  DWORD_PTR ovCreateInstancePropertySheet(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR unused4,
                                          DWORD mode, DWORD_PTR unused6, const char* title) override;
  HRESULT ovEditProperty(OvStack* stack, OvStackItem* item) override;
  DWORD_PTR ovEditAnyType(IFPropertyDesc* property, OvStack* stack, DWORD mode, IFTypeDescRecord** out) override;
  DWORD_PTR ovEditArrayProperty(IFPropertyDesc* arrayProperty, IFPropertyDesc* elementDesc, OvStack* stack,
                                LONG elementIndex, DWORD valueNo) override;
  DWORD_PTR ovEditString(OvStack* stack, OvStackItem* item) override;
  HRESULT ovEditDateProperty(OvStack* stack, OvStackItem* item) override;
  HRESULT ovEditCurrencyProperty(OvStack* stack, OvStackItem* item) override;
  DWORD_PTR ovEditResourceId(OvStack* stack, OvStackItem* item) override;
  HRESULT ovInPlaceEditValue(OvStack* stack, OvStackItem* item, OvWindow parent, DWORD_PTR cellRect, DWORD editFlags,
                             DWORD_PTR word6, DWORD_PTR* word7) override;
  DWORD_PTR ovEditScript(OvStack* stack, OvStackItem* item, char** body, IFTypeDescRecord* currentReturnType,
                         IFTypeDescRecord** chosenReturnType, DWORD* kind, char** declaration) override;
};

// Makes this library's services the engine's (a program calls it once it has its QApplication);
// answers the services installed before.
engine::ViewServices* InstallViewServices();

// The handle of a window as it crosses to the engine, and back; 0 and null stand for no window.
OvWindow HandleOf(QWidget* window);
QWidget* WindowOf(OvWindow handle);

}  // namespace qm::objdb::views
