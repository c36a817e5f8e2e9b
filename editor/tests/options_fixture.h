// The options tests' fixture: a private registry store, scripted UI services, an installation folder,
// the stand-in shell and the options model over them; and the options key's values as the store holds
// them (name and type, in the order they were first written).
#pragma once

#include "editor/options/options_model.h"
#include "editor/tests/stand_in_host.h"
#include "platform/registry/tests/registry_fixture.h"
#include "platform/ui/scripted_ui_services.h"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qm::editor::testing {

class OptionsTest : public RegistryStoreTest {
 public:
  void SetUp() override {
    RegistryStoreTest::SetUp();
    state.baseDir = root() + "/install";
    std::filesystem::create_directories(state.baseDir);
    // The properties-to-log reminder counts as asked already this run; its own tests clear this.
    state.propertiesReminderShown = true;
    model = std::make_unique<OptionsModel>(registry, state, settings, &host);
  }
  void TearDown() override {
    model.reset();
    RegistryStoreTest::TearDown();
  }

  // Makes a new model, as the next run of the editor would (after the settings changed).
  void NewModel() { model = std::make_unique<OptionsModel>(registry, state, settings, &host); }

  std::vector<std::pair<std::string, DWORD>> StoredValues() const {
    std::vector<std::pair<std::string, DWORD>> values;
    auto key = qm::registry::Key::open(qm::registry::Hive::LocalMachine, kOptionsKey);
    if (!key) return values;
    for (const std::string& name : key->valueNames()) values.emplace_back(name, key->value(name)->type);
    return values;
  }
  std::optional<std::string> StoredText(const char* name) const {
    return qm::registry::readString(qm::registry::Hive::LocalMachine, kOptionsKey, name);
  }
  std::optional<DWORD> StoredNumber(const char* name) const {
    return qm::registry::readDword(qm::registry::Hive::LocalMachine, kOptionsKey, name);
  }
  void Store(const char* name, DWORD number) {
    ASSERT_EQ(qm::registry::writeDword(qm::registry::Hive::LocalMachine, kOptionsKey, name, number), ERROR_SUCCESS);
  }
  void Store(const char* name, const std::string& text) {
    ASSERT_EQ(qm::registry::writeString(qm::registry::Hive::LocalMachine, kOptionsKey, name, text), ERROR_SUCCESS);
  }
  std::vector<qm::ui::UiCall> Messages() const { return ui->CallsOf(qm::ui::UiCallKind::MessageBox); }

  mutable qm::ui::ScopedScriptedUi ui;
  MdlRegistry registry{"support@example.com"};
  EditorState state;
  EditorSettings settings;
  StandInHost host;
  std::unique_ptr<OptionsModel> model;
};

}  // namespace qm::editor::testing
