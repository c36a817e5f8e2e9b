// The properties-to-log dialog without the detection component (its built-in list): loading from the
// Tag, the recommended sets, Select All, the per-entry confirmations, the country check against a
// stand-in component, and OK's Tag.
#include "editor/options/properties_select.h"
#include "platform/com/com.h"
#include "platform/registry/tests/registry_fixture.h"
#include "platform/ui/scripted_ui_services.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace qm::editor::testing {
namespace {

using qm::ui::kIdCancel;
using qm::ui::kIdNo;
using qm::ui::kIdOk;
using qm::ui::kIdYes;

class PropertiesSelectTest : public RegistryStoreTest {
 protected:
  std::vector<qm::ui::UiCall> Messages() const { return ui->CallsOf(qm::ui::UiCallKind::MessageBox); }
  std::vector<std::string> Checked(const PropertiesSelect& dialog) const {
    std::vector<std::string> names;
    for (const auto& e : dialog.lbProperties)
      if (e.checked) names.push_back(e.text);
    return names;
  }
  int IndexOf(const PropertiesSelect& dialog, std::string_view name) const {
    for (std::size_t i = 0; i < dialog.lbProperties.size(); ++i)
      if (dialog.lbProperties[i].text == name) return static_cast<int>(i);
    return -1;
  }
  bool IsChecked(const PropertiesSelect& dialog, std::string_view name) const {
    const int i = IndexOf(dialog, name);
    return i >= 0 && dialog.lbProperties[static_cast<std::size_t>(i)].checked;
  }

  mutable qm::ui::ScopedScriptedUi ui;
  std::string tag;
};

TEST_F(PropertiesSelectTest, WithoutTheComponentTheBuiltInListAndTheTag) {
  tag = "Browser,Majorver";
  PropertiesSelect dialog(tag);
  dialog.Form_Load();
  ASSERT_EQ(dialog.lbProperties.size(), 142u);
  EXPECT_EQ(dialog.lbProperties.front().text, "Majorver");
  EXPECT_EQ(dialog.lbProperties[5].text, "Browser");
  EXPECT_EQ(dialog.lbProperties[71].text, "Country");
  EXPECT_EQ(dialog.lbProperties.back().text, "OSBitSize");
  EXPECT_EQ(IndexOf(dialog, "Referrer"), -1);
  EXPECT_EQ(IndexOf(dialog, "Plugin_Flip4Mac"), -1);
  EXPECT_EQ(IndexOf(dialog, "ContainerFullVersion"), 125) << "spelled as the built-in list spells it";
  EXPECT_EQ(Checked(dialog), (std::vector<std::string>{"Majorver", "Browser"}));
  EXPECT_EQ(dialog.currentEntry, 0);
  EXPECT_TRUE(Messages().empty()) << "a Tag: no recommendation";
  // OK writes list order, not the Tag's.
  dialog.btnOk_Click();
  EXPECT_TRUE(dialog.closed());
  EXPECT_EQ(tag, "Majorver,Browser");

  struct Case {
    const char* tag;
    std::vector<std::string> checked;
  };
  for (const Case& c : {Case{"browser,MAJORVER", {"Majorver", "Browser"}}, Case{"Browser, Majorver", {"Browser"}},
                        Case{" Browser", {}}}) {
    tag = c.tag;
    PropertiesSelect again(tag);
    again.Form_Load();
    EXPECT_EQ(Checked(again), c.checked) << c.tag;
  }
}

TEST_F(PropertiesSelectTest, StoredNamesTheListLacksStayChosen) {
  tag = "Browser,Referrer";
  PropertiesSelect dialog(tag);
  dialog.Form_Load();
  EXPECT_EQ(Checked(dialog), std::vector<std::string>{"Browser"});
  dialog.btnOk_Click();
  EXPECT_EQ(tag, "Browser,Referrer");

  // Cancel keeps the Tag whatever was changed.
  PropertiesSelect other(tag);
  other.Form_Load();
  other.btnClearAll_Click();
  other.btnCancel_Click();
  EXPECT_TRUE(other.closed());
  EXPECT_EQ(tag, "Browser,Referrer");
  // Clear All and OK: only what the list cannot show.
  PropertiesSelect cleared(tag);
  cleared.Form_Load();
  cleared.btnClearAll_Click();
  cleared.btnOk_Click();
  EXPECT_EQ(tag, "Referrer");
}

TEST_F(PropertiesSelectTest, AnEmptyTagAsksForTheRecommendation) {
  {  // Cancel: nothing checked.
    ui->messageAnswers = {kIdCancel};
    PropertiesSelect dialog(tag);
    dialog.Form_Load();
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].message.title, "Property recommendation");
    EXPECT_EQ(Messages()[0].message.buttons, qm::ui::Buttons::YesNoCancel);
    EXPECT_EQ(Messages()[0].message.defaultButton, kIdYes);
    EXPECT_TRUE(Checked(dialog).empty());
    dialog.btnOk_Click();
    EXPECT_EQ(tag, "");
  }
  ui->ClearCalls();
  {  // No: the 67 popular names; Yes: 85. Neither holds Country or the Java-based names.
    ui->messageAnswers = {kIdNo};
    PropertiesSelect dialog(tag);
    dialog.Form_Load();
    EXPECT_EQ(Checked(dialog).size(), 67u);
    EXPECT_TRUE(IsChecked(dialog, "ContainerFullVersion")) << "the sets are compared without regard to case";
    EXPECT_FALSE(IsChecked(dialog, "CompressGZip"));
    dialog.lbProperties[static_cast<std::size_t>(IndexOf(dialog, "Country"))].checked = true;
    ui->messageAnswers = {kIdYes};
    dialog.btnRecommend_Click();
    EXPECT_EQ(Checked(dialog).size(), 85u);
    EXPECT_TRUE(IsChecked(dialog, "CompressGZip"));
    for (const char* outside : {"Country", "JavaVendor", "JavaVersion", "MSJVMBuild", "Plugin_JavaVer", "OSArch"})
      EXPECT_FALSE(IsChecked(dialog, outside)) << outside;
  }
}

TEST_F(PropertiesSelectTest, SelectAllAsksTwiceAndNothingPerEntry) {
  tag = "Browser";
  PropertiesSelect dialog(tag);
  dialog.Form_Load();
  dialog.currentEntry = IndexOf(dialog, "Country");
  ui->messageAnswers = {kIdYes, kIdYes};
  dialog.btnSelectAll_Click();
  ASSERT_EQ(Messages().size(), 2u) << "no country check, no Java question per entry";
  EXPECT_EQ(Messages()[0].message.title, "Storage intensive");
  EXPECT_EQ(Messages()[0].message.defaultButton, kIdNo);
  EXPECT_EQ(Messages()[1].message.title, "Are you sure?");
  EXPECT_NE(Messages()[1].message.text.find("MSJVMBuild, OSName, OSArch, and OSVersion."), std::string::npos);
  EXPECT_EQ(Checked(dialog).size(), 142u);
  ui->ClearCalls();

  // No to the storage question still asks the Java one; its No unchecks the five, not OSName.
  ui->messageAnswers = {kIdNo, kIdNo};
  dialog.btnSelectAll_Click();
  EXPECT_EQ(Messages().size(), 2u);
  EXPECT_EQ(Checked(dialog).size(), 137u);
  EXPECT_FALSE(IsChecked(dialog, "Plugin_JavaVer"));
  EXPECT_TRUE(IsChecked(dialog, "OSName"));
  EXPECT_TRUE(IsChecked(dialog, "OSVersion"));
}

TEST_F(PropertiesSelectTest, CheckingAJavaBasedEntryAsks) {
  tag = "Browser";
  PropertiesSelect dialog(tag);
  dialog.Form_Load();
  ui->messageAnswers = {kIdNo};
  dialog.ClickCheck(IndexOf(dialog, "JavaVendor"));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_NE(Messages()[0].message.text.find("MSJVMBuild, and OSArch. Therefore"), std::string::npos);
  EXPECT_FALSE(IsChecked(dialog, "JavaVendor"));
  ui->messageAnswers = {kIdYes};
  dialog.ClickCheck(IndexOf(dialog, "JavaVendor"));
  EXPECT_TRUE(IsChecked(dialog, "JavaVendor"));
  // Unchecking, or another name, asks nothing.
  ui->ClearCalls();
  dialog.ClickCheck(IndexOf(dialog, "JavaVendor"));
  dialog.ClickCheck(IndexOf(dialog, "OSName"));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(PropertiesSelectTest, TheCountryCheck) {
  tag = "Browser";
  const std::string base =
      "Tracking country information requires Quelmar's Landmora product (available separately from Vantora) to be "
      "installed.";
  const std::string keep =
      " Would you like to keep the option to log country information checked? If so, be sure to take corrective "
      "action prior to attempting to log country statistics from your web scripts.";
  auto clickCountry = [&](int answer) {
    ui->ClearCalls();
    ui->messageAnswers = {answer};
    PropertiesSelect dialog(tag);
    dialog.Form_Load();
    dialog.ClickCheck(IndexOf(dialog, "Country"));
    return std::make_pair(IsChecked(dialog, "Country"), Messages());
  };
  {  // Missing: the question; No unchecks, Yes keeps.
    auto [checked, boxes] = clickCountry(kIdNo);
    EXPECT_FALSE(checked);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message.title, "Landmora required");
    EXPECT_EQ(boxes[0].message.defaultButton, kIdNo);
    EXPECT_EQ(boxes[0].message.text,
              base +
                  " The Landmora object IS NOT installed (or has not been installed properly).  If you want to log "
                  "country information please download and install Landmora from the Quelmar web site at " +
                  kMakerSite + "." + keep);
    EXPECT_TRUE(clickCountry(kIdYes).first);
  }

  void* library = dlopen(QM_COUNTRY_STANDIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
  ASSERT_EQ(registerServer(), S_OK);
  struct Failing {
    const char* mode;
    const char* description;
  };
  for (const Failing& f :
       {Failing{"fail", "The country data file is missing"}, Failing{"fail-positive", "Licence expired"}}) {
    ::setenv("QM_COUNTRY_STANDIN", f.mode, 1);
    auto [checked, boxes] = clickCountry(kIdNo);
    EXPECT_FALSE(checked) << f.mode;
    ASSERT_EQ(boxes.size(), 1u) << f.mode;
    EXPECT_EQ(boxes[0].message.title, "Landmora required");
    EXPECT_EQ(boxes[0].message.text, base +
                                         " Although Landmora is installed, the following error was received just now "
                                         "while trying to test its operation for you:\r\n\r\n" +
                                         f.description + keep)
        << f.mode;
  }
  ::setenv("QM_COUNTRY_STANDIN", "working", 1);
  auto [checked, boxes] = clickCountry(kIdOk);
  ::unsetenv("QM_COUNTRY_STANDIN");
  EXPECT_TRUE(checked);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].message.title, "Landmora confirmation");
  EXPECT_EQ(boxes[0].message.icon, qm::ui::Icon::Information);
  EXPECT_EQ(boxes[0].message.text,
            base + " The Landmora object has just been verified for you as installed and working properly.");
}

}  // namespace
}  // namespace qm::editor::testing
