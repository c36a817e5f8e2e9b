// What the pages of the edit sheets share: the notification sink a page owns, advising it on an
// engine object, the application's message box and the engine's collections by kind.
#pragma once

#include "objdb/interfaces.h"
#include "platform/com/core/unknown.h"
#include "platform/ui/ui_services.h"

#include <functional>
#include <string>

namespace qm::objdb::views {

// A page's notification sink: the page owns it, so AddRef and Release count nothing (answering
// 0xFFFFFFFF) and QueryInterface refuses everything; OnNotify hands the call to the page.
class PageSink final : public IFAdviseSink {
 public:
  using Handler = std::function<HRESULT(DWORD code, DWORD after, void* info, DWORD size)>;
  explicit PageSink(Handler handler) : handler_(std::move(handler)) {}
  virtual ~PageSink() = default;
  PageSink(const PageSink&) = delete;
  PageSink& operator=(const PageSink&) = delete;

  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_FAIL;
  }
  ULONG AddRef() override { return 0xFFFFFFFF; }
  ULONG Release() override { return 0xFFFFFFFF; }
  HRESULT OnNotify(DWORD code, DWORD after, DWORD, void* info, DWORD size) override {
    return handler_ ? handler_(code, after, info, size) : 1;
  }

 private:
  Handler handler_;
};

// The type's collection of `kind` (1 the palette, 2 the property folder), or none.
com::ComPtr<IUnknown> CollectionOf(IFType* type, DWORD kind);
// The type's palette, or none.
com::ComPtr<IFTypePalette> PaletteOf(IFType* type);

// Advises the sink on the object's IFAdvise with the mask: the cookie, or 0 when the object has no
// IFAdvise or the advise fails.
DWORD AdviseOn(IUnknown* object, DWORD mask, IFAdviseSink* sink);
// Withdraws the cookie from the object's IFAdvise (nothing for cookie 0 or no object).
void UnadviseOn(IUnknown* object, DWORD cookie);

// A message box titled with the application's name.
int ShowAppMessage(const std::string& text, ui::Icon icon = ui::Icon::None, ui::Buttons buttons = ui::Buttons::Ok,
                   const std::string& title = {});

}  // namespace qm::objdb::views
