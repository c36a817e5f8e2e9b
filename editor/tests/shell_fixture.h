// The shell tests' fixture: an installation folder with the template intmpl.bdf and the internal data
// document, definition files written by the engine, scripted UI services, and the session, the
// window's models, the option values, the recent-file list and the controller over them.
#pragma once

#include "editor/documents/document_controller.h"
#include "editor/documents/recent_files.h"
#include "editor/tests/definitions_fixture.h"
#include "platform/ui/scripted_ui_services.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace qm::editor::testing {

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Writes a definition file made by `fill` (a document with the root template described) to `path`.
inline void WriteDefinitionFile(const std::string& path, const std::function<void(DefinitionsBuilder&)>& fill = {}) {
  DefinitionsBuilder builder;
  builder.SetVersion(1, 7, 3, "12/14/2026");
  builder.Document().DefaultBrowser().SetParamDefValue("i__description", com::Variant("Default Browser"));
  if (fill) fill(builder);
  builder.Document().Save(path);
  builder.Document().Close();
}

// Runs `body` without root's rights: file modes do not bind root, so as root it runs in a child
// process that gave them up. Answers what `body` answered (-1, -2: the child could not run or end).
inline int RunWithoutRootRights(const std::function<int()>& body) {
  if (::geteuid() != 0) return body();
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -2;
  return WEXITSTATUS(status);
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(objdb::tools::RegisterProcessKinds(), S_OK);
    std::filesystem::create_directories(base_);
    session_.shared.baseDir = base_;
    CreateInternalData(base_ + "/intdata.dtl");
    recent_.Attach(DefinitionDocument::Open(base_ + "/intdata.dtl"));
    WriteDefinitionFile(base_ + "/intmpl.bdf");
  }
  void TearDown() override {
    session_.CloseDocument();
    DefinitionDocument internalData = recent_.internalData();
    internalData.Close();
  }

  std::vector<ui::UiCall> Boxes() const { return ui_->CallsOf(ui::UiCallKind::MessageBox); }
  std::vector<std::string> BoxTitles() const {
    std::vector<std::string> titles;
    for (const ui::UiCall& call : Boxes()) titles.push_back(call.message.title);
    return titles;
  }
  // A file with its data file and merge file beside it, so that opening it asks nothing.
  std::string WriteWithSiblings(const std::string& name, const std::function<void(DefinitionsBuilder&)>& fill = {}) {
    const std::string path = folder_.file(name);
    WriteDefinitionFile(path, fill);
    WriteAll(path.substr(0, path.size() - 3) + "bdd", "old data file");
    WriteAll(path.substr(0, path.size() - 3) + "mrg", "old merge records\r\n");
    return path;
  }

  // The engine's kinds and the options go to a store of the test's own, never the machine's.
  ::qm::testing::RegistryStore store_{"editor-shell-registry"};
  TempFolder folder_{"editor_shell"};
  std::string base_ = folder_.file("install");
  mutable ui::ScopedScriptedUi ui_;
  MainWindowModel window_;
  EditorSession session_{&window_};
  OptionsControls options_;
  RecentFileList recent_{DefinitionDocument(), &window_};
  DocumentController controller_{session_, window_, options_, recent_, "support@example.com"};
};

}  // namespace qm::editor::testing
