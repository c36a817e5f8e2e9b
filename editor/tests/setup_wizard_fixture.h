// The Setup Wizard tests' fixture: a registry store private to the test program, an installation folder
// with the internal data, the template and the shipped definition file, scripted UI services, and the
// session, window model, options model, controller and wizard over them; updater scripts written into
// the installation folder.
#pragma once

#include "editor/options/setup_wizard.h"
#include "editor/tests/shell_fixture.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_folder.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdlib>
#include <exception>

namespace qm::editor::testing {

// The engine's class names and the editor's keys go to a registry store of this test program, made
// before any test runs and removed when it ends.
inline const bool kWizardPrivateRegistry = [] {
  try {
    static const ::qm::testing::RegistryStore store("qmreg-wizard");
  } catch (const std::exception&) {
    return false;
  }
  return true;
}();

// The names of the values of a key, in the store's order; empty when the key is missing.
inline std::vector<std::string> ValueNames(const char* keyPath) {
  auto key = registry::Key::open(registry::Hive::LocalMachine, keyPath);
  return key ? key->valueNames() : std::vector<std::string>{};
}

class SetupWizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kWizardPrivateRegistry);
    ASSERT_EQ(objdb::tools::RegisterProcessKinds(), S_OK);
    fs::create_directories(base_);
    session_.shared.baseDir = base_;
    CreateInternalData(base_ + "/intdata.dtl");
    WriteDefinitionFile(base_ + "/intmpl.bdf");
    WriteDefinitionFile(base_ + "/maindefs.bdf");
    WriteAll(base_ + "/maindefs.bdd", "old data file");
    WriteAll(base_ + "/maindefs.mrg", "old merge records\r\n");
    ASSERT_EQ(registry::writeString(registry::Hive::LocalMachine, kInstallKey, "basedir", base_), ERROR_SUCCESS);
    recent_.Attach(DefinitionDocument::Open(base_ + "/intdata.dtl"));
    hiveMode_ = Mode(registry::hiveFile(registry::Hive::LocalMachine));
    options_.Load();
  }
  void TearDown() override {
    ::chmod(registry::hiveFile(registry::Hive::LocalMachine).c_str(), hiveMode_);
    session_.CloseDocument();
    DefinitionDocument internalData = recent_.internalData();
    internalData.Close();
    if (auto software = registry::Key::open(registry::Hive::LocalMachine, "SOFTWARE")) software->deleteTree("Quelmar");
  }

  // The editor is not running yet: its start-up binds the internal data.
  void LetInternalDataGo() {
    DefinitionDocument internalData = recent_.internalData();
    internalData.Close();
    recent_.Attach(DefinitionDocument());
  }
  static mode_t Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  std::vector<ui::UiCall> Boxes() const { return ui_->CallsOf(ui::UiCallKind::MessageBox); }
  std::vector<std::string> BoxTitles() const {
    std::vector<std::string> titles;
    for (const ui::UiCall& call : Boxes()) titles.push_back(call.message.title);
    return titles;
  }
  void Answer(std::initializer_list<int> answers) { ui_->messageAnswers.assign(answers); }
  std::optional<DWORD> OptionNumber(const char* name) const {
    return registry::readDword(registry::Hive::LocalMachine, kOptionsKey, name);
  }
  std::optional<std::string> OptionText(const char* name) const {
    return registry::readString(registry::Hive::LocalMachine, kOptionsKey, name);
  }
  void StoreOption(const char* name, const std::string& text) {
    ASSERT_EQ(registry::writeString(registry::Hive::LocalMachine, kOptionsKey, name, text), ERROR_SUCCESS);
  }
  // An updater script at `path` running `body`, with `mode`.
  static void WriteUpdater(const std::string& path, const std::string& body, mode_t mode = 0755) {
    WriteAll(path, "#!/bin/sh\n" + body + "\n");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  // A pipe in the file system that an updater script reads its go-ahead from.
  std::string MakeFifo(const std::string& name) {
    const std::string path = base_ + "/" + name;
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
  }

  TempFolder folder_{"editor_wizard"};
  std::string base_ = folder_.file("install");
  mutable ui::ScopedScriptedUi ui_;
  MdlRegistry registry_{"support@example.com"};
  EditorSettings settings_;
  MainWindowModel window_;
  EditorSession session_{&window_};
  OptionsModel options_{registry_, session_.shared, settings_, nullptr};
  RecentFileList recent_{DefinitionDocument(), &window_};
  DocumentController controller_{session_, window_, options_.controls(), recent_, "support@example.com"};
  SetupWizard wizard_{registry_, session_, options_, controller_, settings_};
  mode_t hiveMode_ = 0;
};

}  // namespace qm::editor::testing
