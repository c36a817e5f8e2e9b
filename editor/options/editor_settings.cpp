// The editor's own settings from the installation key.
#include "editor/options/editor_state.h"

#include "platform/registry/registry.h"

namespace qm::editor {

// Starts from the struct's defaults and replaces a field only when its value can be read from the
// local machine's installation key.
EditorSettings LoadEditorSettings() {
  EditorSettings settings;
  using qm::registry::Hive;
  // Unlike the other three values, an empty contact is skipped as well, so messages that name a
  // contact still have the default one.
  if (auto contact = qm::registry::readString(Hive::LocalMachine, kInstallKey, "supportContact");
      contact && !contact->empty())
    settings.supportContact = *contact;
  if (auto account = qm::registry::readString(Hive::LocalMachine, kInstallKey, "webHostAccount"))
    settings.webHostAccount = *account;
  if (auto config = qm::registry::readString(Hive::LocalMachine, kInstallKey, "webHostConfig"))
    settings.webHostConfig = *config;
  if (auto updater = qm::registry::readString(Hive::LocalMachine, kInstallKey, "updaterProgram"))
    settings.updaterProgram = *updater;
  return settings;
}

}  // namespace qm::editor
