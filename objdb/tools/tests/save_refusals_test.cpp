// Saving documents where saving is hard: names near the file system's 255-byte limit, a disk that
// fills during the save (a file size limit in the saving program stands in for it), and two documents
// that hold the same text file. Every refusal names the file and why, and a refused save under a new
// name leaves no file.
#include "objdb/engine/internal/documents/root.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/tools/process_kinds.h"
#include "objdb/tools/tests/message_sink.h"
#include "platform/storage/storage.h"
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qm::objdb::engine {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs a shell command; its output (standard error with it), and its exit status.
std::string Shell(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) {
    *status = -1;
    return output;
  }
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  *status = pclose(pipe);
  return output;
}

bool Contains(const std::vector<std::string>& messages, const std::string& part) {
  for (const std::string& message : messages)
    if (message.find(part) != std::string::npos) return true;
  return false;
}

std::string Joined(const std::vector<std::string>& messages) {
  std::string all;
  for (const std::string& message : messages) all += message;
  return all;
}

class SaveRefusals : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const qm::testing::RegistryStore registry("save_refusals_registry");
    ASSERT_EQ(tools::RegisterProcessKinds(), S_OK);
  }

  // A document with the system types and a type of its own, not registered as running.
  static com::ComPtr<FRootObjectType> NewDocument() {
    com::ComPtr<IFType> type;
    EXPECT_EQ(CreateRootObject(nullptr, IID_IFType, reinterpret_cast<void**>(type.GetAddressOf())), S_OK);
    com::ComPtr<FRootObjectType> root(AsRoot(type.Get()));
    EXPECT_EQ(root->InitDefaultValue(root->Null()), S_OK);
    EXPECT_EQ(root->CreateSystemTypes(), S_OK);
    com::ComPtr<IFTypeDescRecord> record;
    com::ComPtr<IFType> shape(new FObjectType(nullptr, 0));
    EXPECT_EQ(shape->Init(), S_OK);
    EXPECT_EQ(root->OwnPalette()->AddType(shape.Get(), "Shape", &record), S_OK);
    return root;
  }
  // A document read from `name` by its own load, not found running.
  static com::ComPtr<FRootObjectType> Load(const std::string& name, HRESULT* hr) {
    com::ComPtr<IFType> type;
    EXPECT_EQ(CreateRootObject(nullptr, IID_IFType, reinterpret_cast<void**>(type.GetAddressOf())), S_OK);
    com::ComPtr<FRootObjectType> root(AsRoot(type.Get()));
    *hr = root->LoadFile(name.c_str());
    return root;
  }
  static void Done(FRootObjectType* doc) {
    doc->RevokeFromROT(1);
    doc->Close();
  }
  std::vector<std::string> Messages() { return std::exchange(sink_.messages, {}); }

  qm::testing::TempFolder folder_{"save_refusals"};
  testing::Sink sink_;
};

// The longest names a file system takes (255 bytes) and a little less, in ASCII and in two-byte
// letters: the temporary file beside each still fits, and the document reads back.
TEST_F(SaveRefusals, NamesNearThe255ByteLimitAreSavedAndReadBack) {
  std::string letters;
  for (int i = 0; i < 124; ++i) letters += "\xc3\xa9";  // "é"
  const std::string names[] = {
      std::string(244, 'a') + ".dtl",
      std::string(251, 'b') + ".dtl",
      std::string(251, 'c') + ".dtx",
      std::string(244, 'd') + ".dtx",
      letters + ".dtl",
      letters + ".dtx",
  };
  for (const std::string& name : names) {
    ASSERT_LE(name.size(), 255u);
    const std::string path = folder_.file(name);
    com::ComPtr<FRootObjectType> doc = NewDocument();
    EXPECT_EQ(doc->SaveFile(path.c_str(), TRUE), S_OK) << name.size() << " bytes: " << Joined(Messages());
    Done(doc.Get());
    HRESULT hr = E_FAIL;
    com::ComPtr<FRootObjectType> back = Load(path, &hr);
    ASSERT_EQ(hr, S_OK) << name.size() << " bytes";
    com::ComPtr<IFTypeDescRecord> record;
    EXPECT_EQ(back->OwnPalette()->FindType("Shape", &record), S_OK) << name.size() << " bytes";
    Done(back.Get());
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), {}), 1) << "only the file itself";
    fs::remove(path);
  }
}

// A commit that fails after its temporary file was written (as a disk that fills then does): under a
// new name nothing is left, over an old file the old file stays; the message names the file.
TEST_F(SaveRefusals, ARefusedBinarySaveUnderANewNameLeavesNoFile) {
  const std::string fresh = folder_.file("fresh.dtl");
  const std::string old = folder_.file("old.dtl");
  com::ComPtr<FRootObjectType> doc = NewDocument();
  ASSERT_EQ(doc->SaveFile(old.c_str(), FALSE), S_OK);
  const std::string before = ReadAll(old);
  Messages();
  storage::testing::FailCommitAfterTempWrite(STG_E_MEDIUMFULL);
  const HRESULT toFresh = doc->SaveFile(fresh.c_str(), TRUE);
  const HRESULT toOld = doc->SaveFile(old.c_str(), TRUE);
  storage::testing::FailCommitAfterTempWrite(S_OK);
  EXPECT_EQ(toFresh, STG_E_MEDIUMFULL);
  EXPECT_EQ(toOld, STG_E_MEDIUMFULL);
  EXPECT_FALSE(fs::exists(fresh)) << "a refused save under a new name leaves nothing";
  EXPECT_EQ(ReadAll(old), before);
  const std::vector<std::string> messages = Messages();
  EXPECT_TRUE(Contains(messages, "Cannot save " + fresh + ": the disk is full")) << Joined(messages);
  EXPECT_TRUE(Contains(messages, "Cannot save " + old + ": the disk is full")) << Joined(messages);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), {}), 1) << "no temporary file left";
  Done(doc.Get());
}

// The same with a real write that fails for want of room: ovdoc saving under a file size limit.
TEST_F(SaveRefusals, AFullDiskIsSaidToBeFullAndLeavesNoFile) {
  const std::string ovdoc = std::string(QM_TEST_BINARY_DIR) + "/bin/ovdoc";
  const std::string env = "QM_REGISTRY_ROOT=" + Quote(folder_.file("registry")) + " ";
  int status = -1;
  // A first run, with no limit, fills the registry store the engine's classes are registered in.
  std::ofstream(folder_.file("first.txt")) << "new 1\n";
  Shell(env + Quote(ovdoc) + " run " + Quote(folder_.file("first.txt")), &status);
  ASSERT_EQ(status, 0);
  for (const char* name : {"full.dtl", "full.dtx"}) {
    const std::string target = folder_.file(name);
    std::ofstream(folder_.file("script.txt"))
        << "new 1\ncall doc addtype Greeting CLSID_String\nsave \"" << target << "\"\n";
    // The limit of 2 blocks (1 or 2 KiB) is less than any document. The program is started with the
    // default action of SIGXFSZ (ending the process): ovdoc itself ignores it, so that the write fails
    // with an error instead of ending the program.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_DFL);
    const std::string out =
        Shell(env + "bash -c " +
                  Quote("ulimit -f 2; exec " + Quote(ovdoc) + " --fixed-ids run " + Quote(folder_.file("script.txt"))),
              &status);
    std::signal(SIGXFSZ, previous);
    EXPECT_NE(status, 0) << name << ": " << out;
    EXPECT_NE(out.find("Cannot save " + target + ": the disk is full"), std::string::npos) << name << ": " << out;
    EXPECT_FALSE(fs::exists(target)) << name;
  }
  for (const auto& entry : fs::directory_iterator(folder_.path()))
    EXPECT_EQ(entry.path().string().find("full."), std::string::npos) << "left behind: " << entry.path();
}

// A text document holds its file as a compound file is held: a second document (here or in another
// program) neither opens it nor saves over it while the first has it; the first saves on.
TEST_F(SaveRefusals, ASecondDocumentCannotOpenOrSaveOverAHeldTextFile) {
  const std::string name = folder_.file("shared.dtx");
  {
    com::ComPtr<FRootObjectType> maker = NewDocument();
    ASSERT_EQ(maker->SaveFile(name.c_str(), FALSE), S_OK);
    Done(maker.Get());
  }
  HRESULT hr = E_FAIL;
  com::ComPtr<FRootObjectType> first = Load(name, &hr);
  ASSERT_EQ(hr, S_OK);
  Messages();

  com::ComPtr<FRootObjectType> second = Load(name, &hr);
  EXPECT_EQ(hr, STG_E_SHAREVIOLATION);
  EXPECT_TRUE(Contains(Messages(), name)) << "the refusal names the file";
  Done(second.Get());

  com::ComPtr<FRootObjectType> other = NewDocument();
  const std::string before = ReadAll(name);
  EXPECT_TRUE(FAILED(other->SaveFile(name.c_str(), TRUE)));
  EXPECT_EQ(ReadAll(name), before);
  EXPECT_TRUE(Contains(Messages(), name)) << "the refusal names the file";

  // Another program is refused the same way, to open the file and to save over it.
  const struct {
    const char* what;
    std::string script;
    std::string message;
  } programs[] = {
      {"open", "open \"" + name + "\"\n", "Cannot open " + name + ": it is open in another document"},
      {"save", "new 1\nsave \"" + name + "\"\n", "Cannot save " + name + ": it is open in another document"},
  };
  for (const auto& program : programs) {
    std::ofstream(folder_.file("script.txt")) << program.script;
    int status = -1;
    const std::string out =
        Shell("QM_REGISTRY_ROOT=" + Quote(folder_.file("registry")) + " " +
                  Quote(std::string(QM_TEST_BINARY_DIR) + "/bin/ovdoc") + " run " + Quote(folder_.file("script.txt")),
              &status);
    EXPECT_NE(status, 0) << program.what << ": " << out;
    EXPECT_NE(out.find(program.message), std::string::npos) << program.what << ": " << out;
    EXPECT_EQ(ReadAll(name), before) << program.what;
  }

  // The holder saves, also more than once (each save puts a new file in place and holds that one).
  EXPECT_EQ(first->SaveFile(nullptr, TRUE), S_OK) << Joined(Messages());
  EXPECT_EQ(first->SaveFile(nullptr, TRUE), S_OK) << Joined(Messages());
  std::ofstream(folder_.file("script.txt")) << programs[1].script;
  int status = -1;
  const std::string out =
      Shell("QM_REGISTRY_ROOT=" + Quote(folder_.file("registry")) + " " +
                Quote(std::string(QM_TEST_BINARY_DIR) + "/bin/ovdoc") + " run " + Quote(folder_.file("script.txt")),
            &status);
  EXPECT_NE(out.find(programs[1].message), std::string::npos) << "after the holder's saves: " << out;
  Done(first.Get());
  // Closed, the file is free again.
  EXPECT_EQ(other->SaveFile(name.c_str(), TRUE), S_OK) << Joined(Messages());
  Done(other.Get());
}

}  // namespace
}  // namespace qm::objdb::engine
