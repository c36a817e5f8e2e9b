// The resource id editor and the resource library list on a real document, opened through the
// engine's resource-string type and driven as a user would (offscreen).
#include "objdb/views/windows/resource_dialogs.h"
#include "objdb/views/tests/sheet_document.h"
#include "platform/base/utf8.h"
#include "platform/com/core/task_mem.h"
#include "platform/pe/tests/fixture_libraries.h"
#include "platform/ui/qt/testing/modal_driver.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QCompleter>
#include <QLineEdit>

#include <algorithm>
#include <cstdlib>

namespace qm::objdb::views {
namespace {

namespace drive = ui::testing;
using testing::SheetDocument;

constexpr int kResourceStringKind = 33;

class ResourceEditors : public SheetDocument {
 protected:
  void SetUp() override {
    SheetDocument::SetUp();
    AddKind(kResourceStringKind, "ResString");
    labels = AddObjectType("Labels");
    ASSERT_EQ(AddProperty(labels.Get(), "Caption", "ResString"), S_OK);
    ASSERT_EQ(doc->QueryInterface(IID_IFResourceDlls, reinterpret_cast<void**>(dlls.GetAddressOf())), S_OK);
    for (const char16_t* name : {u"first.dll", u"second.dll", u"third.dll"}) {
      DWORD id = 0;
      ASSERT_EQ(dlls->AddCommonDll(name, &id), S_OK);
    }
    IFType* type = labels->GetType();
    type->GetDefaultValue(&rootValue_);
    ASSERT_EQ(ovobj::ovInitStack(&path_, type, 1, rootValue_), S_OK);
  }
  void TearDown() override {
    ovobj::ovClearStack(&path_);
    dlls.Reset();
    SheetDocument::TearDown();
  }
  IFPropertyDesc* Caption() {
    auto* folder = engine::AsTypeBase(labels->GetType())->Folder();
    return folder->GetAt(folder->FindByName("Caption"));
  }
  DWORD Stored() {
    OvValue value = 0;
    EXPECT_EQ(Caption()->GetValue(&path_, &value, -1, 0), S_OK);
    const DWORD reference = value ? *reinterpret_cast<const DWORD*>(value) : 0xFFFFFFFF;
    if (value) Caption()->ReleaseValue(&path_, value);
    return reference;
  }
  void Store(DWORD reference) {
    ASSERT_EQ(Caption()->SetValue(&path_, reinterpret_cast<OvValue>(&reference), -1, 0, TRUE), S_OK);
  }
  // What the engine's type runs for an edit request on the value.
  void Edit() {
    OvValue value = 0;
    ASSERT_EQ(Caption()->GetValue(&path_, &value, -1, 0), S_OK);
    OvStackItem item{Caption(), value, -1, 0, 0};
    DWORD_PTR out = 0;
    EXPECT_EQ(Caption()->GetType()->EditInstance(&path_, &item, 0, 0, 2, 0, &out), S_OK);
    Caption()->ReleaseValue(&path_, value);
  }

  com::ComPtr<IFTypeDescRecord> labels;
  com::ComPtr<IFResourceDlls> dlls;

 private:
  OvStack path_{};
  OvValue rootValue_ = 0;
};

TEST_F(ResourceEditors, OkWithoutAChangeKeepsACommonReference) {
  Store(0x00030010);
  bool driven = false;
  drive::WhenModal([&](QWidget* dialog) {
    driven = true;
    EXPECT_EQ(dialog->objectName().toStdString(), "id185");
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Resource ID");
    EXPECT_EQ(drive::TextOf(dialog, "id1138"), "16");
    EXPECT_TRUE(drive::IsChecked(dialog, "id1135"));
    EXPECT_FALSE(drive::IsChecked(dialog, "id1134"));
    EXPECT_TRUE(drive::IsEnabled(dialog, "id1136"));
    EXPECT_EQ(drive::EntriesOf(dialog, "id1136"), (std::vector<std::string>{"first.dll", "second.dll", "third.dll"}));
    EXPECT_EQ(drive::TextOf(dialog, "id1136"), "third.dll");
    drive::Click(dialog, "id1");
  });
  Edit();
  EXPECT_TRUE(driven);
  EXPECT_EQ(Stored(), 0x00030010u);
}

// The rows the id edit offers, as the list shows them.
std::vector<std::string> Offered(QWidget* dialog) {
  auto* edit = dialog->findChild<QLineEdit*>("id1138");
  std::vector<std::string> rows;
  if (!edit || !edit->completer()) return rows;
  const QAbstractItemModel* model = edit->completer()->model();
  for (int i = 0; i < model->rowCount(); ++i) rows.push_back(model->index(i, 0).data().toString().toStdString());
  return rows;
}

TEST_F(ResourceEditors, TheIdEditOffersTheIdsOfTheChosenLibrary) {
  const std::string libraries = pe::testing::FixtureLibraries();
  ASSERT_FALSE(libraries.empty());
  const qm::testing::ScopedEnvironment lang("LANG", "en_US.UTF-8");
  const qm::testing::ScopedEnvironment noLcAll("LC_ALL", ""), noLcMessages("LC_MESSAGES", "");
  DWORD common = 0;
  ASSERT_EQ(dlls->AddCommonDll(text::utf8ToUtf16(libraries + "/common.dll").c_str(), &common), S_OK);
  ASSERT_EQ(dlls->SetLocaleDll(0x409, text::utf8ToUtf16(libraries + "/locale.dll").c_str()), S_OK);
  Store(common << 16 | 3);
  bool driven = false;
  drive::WhenModal([&](QWidget* dialog) {
    driven = true;
    // The strings of common.rc and locale.rc (US English, with the neutral block of string 300).
    EXPECT_EQ(Offered(dialog), (std::vector<std::string>{"3 - Common three", "4 - Ça marche"}));
    drive::Click(dialog, "id1134");
    EXPECT_EQ(Offered(dialog), (std::vector<std::string>{"1 - Hello", "5 - Grüße, € and 日本", "17 - seventeen",
                                                         "40 - forty", "300 - only neutral"}));
    drive::Click(dialog, "id1135");
    EXPECT_TRUE(drive::Choose(dialog, "id1136", "first.dll"));
    EXPECT_TRUE(Offered(dialog).empty()) << "a library that cannot be found offers nothing";
    drive::Click(dialog, "id2");
  });
  Edit();
  EXPECT_TRUE(driven);
}

TEST_F(ResourceEditors, IdsAboveSixteenBitsAreRefusedAndTheRestStored) {
  struct Case {
    const char* text;
    bool common;
    const char* library;
    bool closes;
    DWORD stored;
  };
  const Case cases[] = {
      {"70000", false, nullptr, false, 0x00000005}, {"65536", true, "second.dll", false, 0x00000005},
      {"65535", false, nullptr, true, 0x0000FFFF},  {"12", true, "second.dll", true, 0x0002000C},
      {"7", true, nullptr, true, 0x00000007},  // Common without a library: a locale reference
      {"", false, nullptr, false, 0x00000005},      {"abc", false, nullptr, true, 0x00000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Store(5);
    bool closed = true;
    drive::WhenModal([&](QWidget* dialog) {
      EXPECT_TRUE(drive::IsChecked(dialog, "id1134"));
      EXPECT_FALSE(drive::IsEnabled(dialog, "id1136"));
      EXPECT_EQ(drive::TextOf(dialog, "id1136"), "") << "no library chosen for a locale reference";
      drive::Type(dialog, "id1138", c.text);
      if (c.common) drive::Click(dialog, "id1135");
      if (c.library) {
        EXPECT_TRUE(drive::Choose(dialog, "id1136", c.library));
      }
      drive::Click(dialog, "id1");
      closed = !dialog->isVisible();
      if (!closed) {
        if (*c.text) {
          EXPECT_EQ(drive::TextOf(dialog, "status"), kResourceIdRangeText);
        }
        drive::Click(dialog, "id2");
      }
    });
    Edit();
    EXPECT_EQ(closed, c.closes);
    EXPECT_EQ(Stored(), c.stored);
  }
}

TEST_F(ResourceEditors, TheLibraryListSharesALanguageIdAndNeverStoresBlanks) {
  const std::string path = "/opt/lib/english.dll";
  drive::WhenModal([&](QWidget* dialog) {
    EXPECT_EQ(dialog->objectName().toStdString(), "id184");
    const auto locales = drive::EntriesOf(dialog, "id1145");
    EXPECT_EQ(locales.size(), 60u);
    EXPECT_NE(std::find(locales.begin(), locales.end(), "ENGLISH_US"), locales.end());
    ASSERT_TRUE(drive::Choose(dialog, "id1145", "ENGLISH_US"));
    EXPECT_EQ(drive::TextOf(dialog, "id1143"), " ");
    // A name of blanks is not stored.
    drive::Click(dialog, "id4");
    drive::Type(dialog, "id1143", path);
    drive::Click(dialog, "id4");
    const auto after = drive::EntriesOf(dialog, "id1145");
    EXPECT_NE(std::find(after.begin(), after.end(), "ENGLISH_US - " + path), after.end());
    EXPECT_NE(std::find(after.begin(), after.end(), "ENGLISH - " + path), after.end()) << "the same language id";

    // Common libraries: Add keeps one entry per name, Remove leaves a blank that Add refuses.
    drive::Type(dialog, "id1140", "second.dll");
    drive::Click(dialog, "id3");
    EXPECT_EQ(drive::EntriesOf(dialog, "id1136"), (std::vector<std::string>{"first.dll", "second.dll", "third.dll"}));
    ASSERT_TRUE(drive::Choose(dialog, "id1136", "first.dll"));
    drive::Click(dialog, "id5");
    EXPECT_EQ(drive::TextOf(dialog, "id1140"), " ");
    drive::Click(dialog, "id3");
    EXPECT_EQ(drive::EntriesOf(dialog, "id1136"), (std::vector<std::string>{"second.dll", "third.dll"}));
    drive::Click(dialog, "id1");
  });
  EXPECT_EQ(EditResourceDllList(dlls.Get()), kIdOk);
  for (WORD language : {WORD(0x0409)}) {
    LPOLESTR name = nullptr;
    ASSERT_EQ(dlls->GetLocaleDll(language, &name), S_OK);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(text::utf16ToUtf8(name), path);
    CoTaskMemFree(name);
  }
  EXPECT_EQ(CommonDllNames(dlls.Get()), (std::vector<std::string>{"second.dll", "third.dll"}));

  // The list reaches the document's file when it is saved.
  const std::string text = SaveText();
  EXPECT_NE(text.find(path), std::string::npos) << text;
}

TEST(ResourceIdText, LeadingDigitsUpToSixteenBits) {
  struct Case {
    const char* text;
    std::optional<WORD> id;
  };
  const Case cases[] = {
      {"0", WORD(0)},
      {"65535", WORD(65535)},
      {"65536", std::nullopt},
      {"70000", std::nullopt},
      {"12ab", WORD(12)},
      {"x", WORD(0)},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ResourceIdOf(c.text), c.id) << c.text;
  EXPECT_EQ(LibraryName("   "), std::nullopt);
  EXPECT_EQ(LibraryName(""), std::nullopt);
  EXPECT_EQ(LibraryName(" a.dll"), std::optional<std::string>(" a.dll"));
}

}  // namespace
}  // namespace qm::objdb::views
