// The web-directory dialog over a web host configuration file: the sites and their trees, the
// virtual-path walk, the status texts, the permission question at Select, and the file's faults.
#include "editor/messages.h"
#include "editor/options/web_directory_select.h"
#include "editor/tests/other_user.h"
#include "platform/ui/scripted_ui_services.h"
#include "platform/web/config/web_config.h"
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace qm::editor::testing {
namespace {

namespace fs = std::filesystem;
using qm::ui::kIdCancel;
using qm::ui::kIdNo;
using qm::ui::kIdYes;

class WebDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = folder_.path();
    config_ = dir_ / "sites.conf";
    WriteSites();
  }
  void WriteSites() {
    Write("[site 1]\ncomment = Default Web Site\nroot = " + (dir_ / "www").string() +
          "\nfolder /a = " + (dir_ / "a").string() + "\nfolder /a/b = " + (dir_ / "b").string() +
          "\nfolder /vrws = " + (dir_ / "vrws").string() +
          "\nextensions /vrws = other.dll, quelmarvrws.DLL\n\n[site 2]\ncomment = Second\nroot = " +
          (dir_ / "two").string() + "\n");
  }
  void Write(const std::string& text) { std::ofstream(config_, std::ios::trunc) << text; }
  std::vector<std::string> Folder(const std::string& site, const std::string& path) const {
    std::string error;
    auto config = webconfig::LoadWebConfig(config_, error);
    return config->Site(site)->Folder(path)->extensions;
  }
  std::vector<qm::ui::UiCall> Messages() const { return ui->CallsOf(qm::ui::UiCallKind::MessageBox); }
  // Opens the dialog and clicks the tree node whose key is `key`.
  void Click(WebDirectorySelect& dialog, const std::string& key) {
    for (std::size_t i = 0; i < dialog.tvIISDirectory.nodes.size(); ++i)
      if (dialog.tvIISDirectory.nodes[i].key == key) dialog.tvIISDirectory.selected = static_cast<int>(i);
    dialog.tvIISDirectory_Click();
  }

  ::qm::testing::TempFolder folder_{"webdir"};
  fs::path dir_, config_;
  mutable qm::ui::ScopedScriptedUi ui;
  EditorState state;
};

TEST_F(WebDirectoryTest, ListsSitesAndTheTreeAndWalksVirtualPaths) {
  DirectoryService service(config_);
  WebDirectorySelect dialog(service, state);
  state.webDirectoryPicked = true;
  dialog.m_sInstallDir = "/caller";
  dialog.Form_Load();
  EXPECT_FALSE(state.webDirectoryPicked) << "cleared when the dialog loads";
  EXPECT_EQ(dialog.cboWebServer, (std::vector<std::string>{"Default Web Site", "Second"}));
  EXPECT_EQ(dialog.cboWebServerIndex, 0);
  // The first site's root is chosen at once: its folder, "/", and the root's name in the status bar.
  ASSERT_EQ(dialog.tvIISDirectory.nodes.size(), 4u);
  EXPECT_EQ(dialog.tvIISDirectory.nodes[0].key, "Root");
  EXPECT_EQ(dialog.tvIISDirectory.nodes[1].key, "a");
  EXPECT_EQ(dialog.tvIISDirectory.nodes[2].key, "b");
  EXPECT_EQ(dialog.tvIISDirectory.nodes[2].parent, 1) << "depth first, b under a";
  EXPECT_EQ(dialog.tvIISDirectory.nodes[3].key, "vrws");
  EXPECT_EQ(dialog.m_sInstallDir, (dir_ / "www").string());
  EXPECT_EQ(dialog.m_sVirtualPath, "/");
  EXPECT_EQ(dialog.StatusBar1, "Press 'Select' for Root");

  struct Case {
    const char* key;
    const char* folder;
    const char* virtualPath;
  };
  for (const Case& c :
       {Case{"a", "a", "/a/"}, Case{"b", "b", "/a/b/"}, Case{"vrws", "vrws", "/vrws/"}, Case{"Root", "www", "/"}}) {
    Click(dialog, c.key);
    EXPECT_EQ(dialog.m_sInstallDir, (dir_ / c.folder).string()) << c.key;
    EXPECT_EQ(dialog.m_sVirtualPath, c.virtualPath) << c.key;
    EXPECT_EQ(dialog.StatusBar1, "Press 'Select' for " + (dir_ / c.folder).string()) << c.key;
  }

  // A folder that may run the service closes at once on Select.
  Click(dialog, "vrws");
  EXPECT_TRUE(dialog.btnOK_Click());
  EXPECT_TRUE(state.webDirectoryPicked);
  EXPECT_FALSE(dialog.m_bCancel);
  EXPECT_TRUE(Messages().empty());

  // The second site.
  WebDirectorySelect again(service, state);
  again.Form_Load();
  again.cboWebServerIndex = 1;
  again.cboWebServer_Click();
  ASSERT_EQ(again.tvIISDirectory.nodes.size(), 1u);
  EXPECT_EQ(again.m_sInstallDir, (dir_ / "two").string());
  EXPECT_EQ(again.m_sVirtualPath, "/");
  // Cancel asks nothing even where the service may not run.
  EXPECT_TRUE(again.btnCancel_Click());
  EXPECT_TRUE(again.m_bCancel);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(WebDirectoryTest, SelectOnAFolderThatMayNotRunTheService) {
  DirectoryService service(config_);
  {  // Cancel keeps the dialog open; nothing is written.
    WebDirectorySelect dialog(service, state);
    dialog.Form_Load();
    Click(dialog, "b");
    ui->messageAnswers = {kIdCancel};
    EXPECT_FALSE(dialog.btnOK_Click());
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].message.title, "Execute permissions required");
    EXPECT_EQ(Messages()[0].message.buttons, qm::ui::Buttons::YesNoCancel);
    EXPECT_EQ(Messages()[0].message.defaultButton, kIdNo);
    EXPECT_TRUE(Folder("1", "/a/b").empty());
    EXPECT_FALSE(dialog.m_bAllowExecute);
    ui->ClearCalls();

    // No: "Reminder", and the dialog closes with the choice.
    ui->messageAnswers = {kIdNo, qm::ui::kIdOk};
    EXPECT_TRUE(dialog.btnOK_Click());
    ASSERT_EQ(Messages().size(), 2u);
    EXPECT_EQ(Messages()[1].message.title, "Reminder");
    EXPECT_EQ(Messages()[1].message.icon, qm::ui::Icon::Warning);
    EXPECT_EQ(dialog.m_sVirtualPath, "/a/b/");
    EXPECT_TRUE(Folder("1", "/a/b").empty());
    ui->ClearCalls();
  }
  // Yes grants, for the caller to commit: nothing is written yet. Committed, only the service library is
  // added, in that folder only.
  WebDirectorySelect dialog(service, state);
  dialog.Form_Load();
  Click(dialog, "b");
  ui->messageAnswers = {kIdYes};
  EXPECT_TRUE(dialog.btnOK_Click());
  EXPECT_EQ(Messages().size(), 1u);
  EXPECT_TRUE(dialog.m_bAllowExecute);
  EXPECT_TRUE(Folder("1", "/a/b").empty()) << "written only by the options dialog's OK";
  Directory chosen;
  chosen.ADSIObject = DirectoryService(config_).Bind("IIS://localhost/W3SVC/1/Root/a/b");
  chosen.AllowExecute();
  EXPECT_EQ(Folder("1", "/a/b"), std::vector<std::string>{"QuelmarVRWS.dll"});
  EXPECT_TRUE(Folder("1", "/a").empty());
  EXPECT_EQ(Folder("1", "/vrws"), (std::vector<std::string>{"other.dll", "quelmarvrws.DLL"}));
  EXPECT_TRUE(DirectoryService(config_).Bind("IIS://localhost/W3SVC/1/Root/a/b")->AccessExecute);
}

TEST_F(WebDirectoryTest, FaultsOfTheFileAndOfTheSites) {
  {  // No site: empty lists, and that is said; Select answers the caller's own directory and no
     // virtual path.
    Write("");
    DirectoryService service(config_);
    WebDirectorySelect dialog(service, state);
    dialog.m_sInstallDir = "/caller";
    dialog.Form_Load();
    EXPECT_TRUE(dialog.cboWebServer.empty());
    EXPECT_TRUE(dialog.tvIISDirectory.nodes.empty());
    EXPECT_TRUE(dialog.btnOK_Click());
    EXPECT_EQ(dialog.m_sInstallDir, "/caller");
    EXPECT_EQ(dialog.m_sVirtualPath, "");
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].message.title, "No web site configured");
    ui->ClearCalls();
  }
  {  // Two sites of one comment cannot both be keyed: the unexpected error.
    Write("[site 1]\ncomment = Same\nroot = /x\n[site 2]\ncomment = Same\nroot = /y\n");
    DirectoryService service(config_);
    WebDirectorySelect dialog(service, state);
    dialog.Form_Load();
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].message.title, "Unexpected error trying to load web directories form");
    EXPECT_EQ(Messages()[0].message.text,
              "Error This key is already associated with an element of this collection: 457\r\n\r\n"
              "Unexpected error trying to load web directories form");
    EXPECT_EQ(Messages()[0].message.icon, qm::ui::Icon::None);
    ui->ClearCalls();
  }
  {  // Two folders of one name in different branches: the tree refuses the second.
    Write("[site 1]\nroot = /x\nfolder /a = /y\nfolder /a/c = /z\nfolder /b = /w\nfolder /b/c = /v\n");
    DirectoryService service(config_);
    WebDirectorySelect dialog(service, state);
    dialog.Form_Load();
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].message.title, "Unable to display web directories");
    ui->ClearCalls();
  }
  // A file this account may not read gives the permission text; one it may not write is no matter
  // yet: the dialog closes with the choice and the grant, which the options dialog's OK commits.
  WriteSites();
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(config_.c_str(), 0600), 0);
  EXPECT_EQ(AsOtherUser([&] {
              DirectoryService service(config_);
              WebDirectorySelect dialog(service, state);
              dialog.Form_Load();
              auto boxes = Messages();
              if (boxes.size() != 1) return 1;
              if (boxes[0].message.title != text::kWebDirPermissionError) return 2;
              if (boxes[0].message.text.rfind("Error Permission denied: 70\r\n\r\n", 0) != 0) return 3;
              return 0;
            }),
            0);
  ASSERT_EQ(::chmod(config_.c_str(), 0644), 0);
  EXPECT_EQ(AsOtherUser([&] {
              DirectoryService service(config_);
              WebDirectorySelect dialog(service, state);
              dialog.Form_Load();
              Click(dialog, "a");
              ui->messageAnswers = {kIdYes};
              if (!dialog.btnOK_Click()) return 1;
              if (Messages().size() != 1) return 2;
              if (!dialog.m_bAllowExecute) return 3;
              if (dialog.m_sVirtualPath != "/a/") return 5;
              return 0;
            }),
            0);
  EXPECT_TRUE(Folder("1", "/a").empty());
}

}  // namespace
}  // namespace qm::editor::testing
