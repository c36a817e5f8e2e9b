// What the pages of the edit sheets share.
#include "objdb/views/models/page_support.h"

#include <QCoreApplication>

namespace qm::objdb::views {

com::ComPtr<IUnknown> CollectionOf(IFType* type, DWORD kind) {
  com::ComPtr<IUnknown> collection;
  if (!type || FAILED(type->GetCollection(kind, &collection, 0, 0))) return {};
  return collection;
}

com::ComPtr<IFTypePalette> PaletteOf(IFType* type) {
  com::ComPtr<IUnknown> collection = CollectionOf(type, 1);
  com::ComPtr<IFTypePalette> palette;
  if (collection) collection->QueryInterface(IID_IFTypePalette, reinterpret_cast<void**>(palette.GetAddressOf()));
  return palette;
}

DWORD AdviseOn(IUnknown* object, DWORD mask, IFAdviseSink* sink) {
  com::ComPtr<IFAdvise> advise;
  if (!object || FAILED(object->QueryInterface(IID_IFAdvise, reinterpret_cast<void**>(advise.GetAddressOf()))) ||
      !advise)
    return 0;
  DWORD cookie = 0;
  if (FAILED(advise->Advise(mask, sink, &cookie))) return 0;
  return cookie;
}

void UnadviseOn(IUnknown* object, DWORD cookie) {
  if (!object || !cookie) return;
  com::ComPtr<IFAdvise> advise;
  if (SUCCEEDED(object->QueryInterface(IID_IFAdvise, reinterpret_cast<void**>(advise.GetAddressOf()))) && advise)
    advise->Unadvise(cookie);
}

int ShowAppMessage(const std::string& text, ui::Icon icon, ui::Buttons buttons, const std::string& title) {
  ui::MessageBoxRequest request;
  request.title = title;
  if (request.title.empty()) {
    const QByteArray name = QCoreApplication::applicationName().toUtf8();
    request.title = name.isEmpty() ? std::string("Object Browser") : std::string(name.constData());
  }
  request.text = text;
  request.icon = icon;
  request.buttons = buttons;
  return ui::GetUiServices().MessageBox(request);
}

}  // namespace qm::objdb::views
