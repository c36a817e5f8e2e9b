// The library's view services as the engine reaches them: installed over the headless stand-in,
// the sheets show nothing for the modes they never show, and window handles cross opaque.
#include "objdb/views/windows/ovview.h"

#include <gtest/gtest.h>

namespace qm::objdb::views {
namespace {

TEST(ViewServices, InstalledOverTheHeadlessStandIn) {
  engine::ViewServices* before = InstallViewServices();
  EXPECT_EQ(before, nullptr);
  engine::ViewServices& services = engine::GetViewServices();
  EXPECT_NE(dynamic_cast<QtViewServices*>(&services), nullptr);
  // The sheets answer 0 at once, showing nothing, for the modes they never show.
  OvRect rect{0, 0, 10, 10};
  // Without an object there is no browser.
  EXPECT_EQ(services.ovCreateTypeBrowser(nullptr, 0, &rect, 0, 0), 0u);
  EXPECT_EQ(services.ovCreateTypePropertySheet(nullptr, 0, 0, 1, 0, "Edit T"), 0u);
  EXPECT_EQ(services.ovCreateInstancePropertySheet(nullptr, nullptr, 0, 0, engine::kSheetModeEditType, 0, "x"), 0u);
  // The currency and date editors need the property's type record before any dialog.
  EXPECT_EQ(services.ovEditDateProperty(nullptr, nullptr), E_FAIL);
  EXPECT_EQ(services.ovEditCurrencyProperty(nullptr, nullptr), E_FAIL);
  // Without a window to place it in, the in-place editor makes nothing and still answers S_OK.
  EXPECT_EQ(services.ovInPlaceEditValue(nullptr, nullptr, 0, 0, engine::kEditInPlace, 0, nullptr), S_OK);
  EXPECT_EQ(engine::SetViewServices(before), &services);
}

TEST(ViewServices, WindowHandlesRoundTrip) {
  EXPECT_EQ(HandleOf(nullptr), 0u);
  EXPECT_EQ(WindowOf(0), nullptr);
  auto* fake = reinterpret_cast<QWidget*>(static_cast<DWORD_PTR>(0x1000));
  EXPECT_EQ(WindowOf(HandleOf(fake)), fake);
}

}  // namespace
}  // namespace qm::objdb::views
