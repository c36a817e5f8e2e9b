// A document made, reopened, changed and converted by the ovdoc tool in separate processes: the
// compound file's element tree as olefile lists it, the text file against a reviewed golden file,
// and a text file turned back into a compound file giving the same dump.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteAll(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

struct Outcome {
  int status;
  std::string out;
};

Outcome Command(const std::string& command) {
  Outcome run{-1, {}};
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
  run.status = ::pclose(pipe);
  return run;
}

class DocumentFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ovdoc_e2e_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    env_ = "QM_REGISTRY_ROOT='" + (dir_ / "registry").string() + "' ";
  }
  void TearDown() override { fs::remove_all(dir_); }

  Outcome Ovdoc(const std::string& args) {
    return Command(env_ + "'" + std::string(QM_TEST_BINARY_DIR) + "/bin/ovdoc' --fixed-ids " + args + " 2>/dev/null");
  }
  Outcome Script(const std::string& name, const std::string& text) {
    WriteAll(dir_ / name, text);
    return Ovdoc("run '" + (dir_ / name).string() + "'");
  }
  std::string Path(const char* name) const { return (dir_ / name).string(); }

  fs::path dir_;
  std::string env_;
};

TEST_F(DocumentFilesTest, MadeReopenedChangedAndConvertedByMemberName) {
  const std::string dtl = Path("doc.dtl"), dtx = Path("doc.dtx"), copy = Path("copy.dtl");
  ASSERT_EQ(Script("make.txt",
                   "new 1\n"
                   "call doc addtype Browser CLSID_ParamObjType -> B\n"
                   "call B addproperty Version String\n"
                   "call B addproperty Major Integer\n"
                   "call doc addinheritedtype IEBrowser Browser\n"
                   "call doc addproperty DefaultBrowser Browser\n"
                   "call doc addproperty Title String\n"
                   "get doc DefaultBrowser -> D\n"
                   "put D Major #11\n"
                   "put doc Title \"Browsers\"\n"
                   "save \"" +
                       dtl + "\"\n")
                .status,
            0);

  // The element tree: the type storage Root with its stream Root, the instance data storage and the
  // externs storage (both named with cookie 0 and the fixed clock 0x1000); inside them what the
  // palette keeps per object type with nested types, and the instance data by type name.
  const Outcome listing = Command(
      "/usr/bin/python3 -c \"import olefile,sys\n"
      "o = olefile.OleFileIO(sys.argv[1])\n"
      "for e in o.listdir(streams=True, storages=True): print('/'.join(e))\" '" +
      dtl + "'");
  ASSERT_EQ(listing.status, 0);
  EXPECT_EQ(listing.out,
            "Externs_0_1000\n"
            "InstanceData_0_1000\n"
            "InstanceData_0_1000/Browser\n"
            "InstanceData_0_1000/Browser/Browser\n"
            "InstanceData_0_1000/Database\n"
            "InstanceData_0_1000/File\n"
            "InstanceData_0_1000/IEBrowser\n"
            "InstanceData_0_1000/IEBrowser/IEBrowser\n"
            "InstanceData_0_1000/LongString\n"
            "InstanceData_0_1000/Method\n"
            "InstanceData_0_1000/OleObject\n"
            "InstanceData_0_1000/OleObject/OleObject\n"
            "InstanceData_0_1000/PathToProperty\n"
            "InstanceData_0_1000/RecordSet\n"
            "InstanceData_0_1000/RecordSet/RecordSet\n"
            "InstanceData_0_1000/Root\n"
            "InstanceData_0_1000/Root/Root\n"
            "InstanceData_0_1000/String\n"
            "Root\n"
            "Root/Browser\n"
            "Root/Browser/Browser\n"
            "Root/IEBrowser\n"
            "Root/IEBrowser/IEBrowser\n"
            "Root/OleObject\n"
            "Root/OleObject/OleObject\n"
            "Root/RecordSet\n"
            "Root/RecordSet/RecordSet\n"
            "Root/Root\n");

  // A fresh process finds the values, changes them and writes the text file.
  const Outcome changed = Script("change.txt", "open \"" + dtl +
                                                   "\"\n"
                                                   "get doc DefaultBrowser -> D\n"
                                                   "get D Major\n"
                                                   "get doc Title\n"
                                                   "put D Major #12\n"
                                                   "put doc Title \"Known browsers\"\n"
                                                   "save \"" +
                                                   dtx + "\"\n");
  ASSERT_EQ(changed.status, 0);
  EXPECT_EQ(changed.out, "11\nBrowsers\n");
  const std::string text = ReadAll(dtx);
  EXPECT_EQ(text, ReadAll(fs::path(QM_TEST_SOURCE_DIR) / "objdb/tools/tests/golden/changed.dtx"));
  EXPECT_NE(text.find("\tTitle  = Known browsers\r\n"), std::string::npos);

  // The text read into a new document and saved as a compound file dumps as the text file does.
  const Outcome first = Ovdoc("dump '" + dtx + "'");
  ASSERT_EQ(first.status, 0);
  EXPECT_NE(first.out.find("    Major = 12\n"), std::string::npos);
  EXPECT_NE(first.out.find("  Title = Known browsers\n"), std::string::npos);
  ASSERT_EQ(Script("convert.txt", "initfrom \"" + dtx + "\"\nsave \"" + copy + "\"\n").status, 0);
  const Outcome second = Ovdoc("dump '" + copy + "'");
  ASSERT_EQ(second.status, 0);
  EXPECT_EQ(second.out, first.out);
}

TEST_F(DocumentFilesTest, ToolRefusesWhatItCannotDo) {
  EXPECT_NE(Ovdoc("dump '" + Path("missing.dtl") + "'").status, 0);
  EXPECT_NE(Script("bad.txt", "new 0\nfrobnicate\n").status, 0);
  EXPECT_NE(Script("noext.txt", "new 0\nsave \"" + Path("readme") + "\"\n").status, 0);
  EXPECT_FALSE(fs::exists(Path("readme")));
}

}  // namespace
