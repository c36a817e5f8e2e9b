// Resource values through automation, as a program that holds a document sees them: a document names
// a locale library and a common library (built by windres, beside the document), and in both file
// forms its Resource String values give the libraries' strings in the user's language and its
// Resource Picture values pictures of the bitmaps' sizes.
#include "platform/pe/tests/fixture_libraries.h"
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using qm::pe::testing::FixtureLibraries;
using qm::pe::testing::RunCommand;
using qm::pe::testing::ShellQuote;

void Replace(std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

class ResourceValues : public ::testing::Test {
 protected:
  // Runs an ovdoc script under LANG; its output, with the exit status checked.
  std::string Ovdoc(const std::string& lang, const std::string& script) {
    const std::string path = folder_.file("script.txt");
    std::ofstream(path) << script;
    int status = 0;
    const std::string out = RunCommand("LANG=" + lang + " QM_REGISTRY_ROOT=" + ShellQuote(folder_.file("registry")) +
                                           " " + ShellQuote(std::string(QM_TEST_BINARY_DIR) + "/bin/ovdoc") +
                                           " --fixed-ids run " + ShellQuote(path) + " 2>&1",
                                       &status);
    EXPECT_EQ(status, 0) << out;
    return out;
  }
  qm::testing::TempFolder folder_{"qm-resource-values"};
};

TEST_F(ResourceValues, StringsAndPicturesComeFromTheLibrariesInBothFileForms) {
  const std::string libraries = FixtureLibraries();
  ASSERT_FALSE(libraries.empty());
  for (const char* name : {"locale.dll", "common.dll"})
    std::filesystem::copy_file(libraries + "/" + name, folder_.file(name));
  const std::string dtx = folder_.file("doc.dtx"), dtl = folder_.file("doc.dtl");
  Ovdoc("C",
        "new 1\n"
        "call doc addtype Greeting CLSID_ResourceString\n"
        "call doc addtype Logo CLSID_ResourcePicture\n"
        "call doc addproperty Hello Greeting\n"
        "call doc addproperty Shared Greeting\n"
        "call doc addproperty Picture Logo\n"
        "call doc addproperty SharedPicture Logo\n"
        "put doc Picture #100\n"
        "put doc SharedPicture #0x10007\n"
        "save \"" +
            dtx + "\"\n");
  // The library lists and the string ids, as a maintainer writes them into the text form: the locale
  // library for US English and German, the common library as library 1; Hello is string 5 of the
  // locale library, Shared string 4 of library 1. Relative names: found beside the document.
  std::ifstream in(dtx);
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  // The file's own line ends (the text form writes CR LF).
  const std::string n = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  Replace(text, "Begin Locale Resource Dlls" + n,
          "Begin Locale Resource Dlls" + n + "\tlocale.dll, 1033" + n + "\tlocale.dll, 1031" + n);
  Replace(text, "\tNext Common Resource Dll Id: 1" + n, "\tNext Common Resource Dll Id: 2" + n + "\tcommon.dll, 1" + n);
  Replace(text, "\tBegin Hello" + n + "\t\tResourceId = 0x0" + n, "\tBegin Hello" + n + "\t\tResourceId = 0x5" + n);
  Replace(text, "\tBegin Shared" + n + "\t\tResourceId = 0x0" + n,
          "\tBegin Shared" + n + "\t\tResourceId = 0x10004" + n);
  std::ofstream(dtx, std::ios::binary | std::ios::trunc) << text;

  const std::string reads =
      "get doc Hello\n"
      "get doc Shared\n"
      "get doc Picture -> P\n"
      "get P Width\n"
      "get P Height\n"
      "get doc SharedPicture -> Q\n"
      "get Q Width\n"
      "get Q Height\n";
  // Pictures: logo.bmp is 32 x 16 pixels, small.bmp 24 x 12; in HIMETRIC at 96 pixels to the inch
  // 847 x 423 and 635 x 318.
  const std::string pictures = "Ça marche\n847\n423\n635\n318\n";
  EXPECT_EQ(Ovdoc("en_US.UTF-8", "open \"" + dtx + "\"\n" + reads + "save \"" + dtl + "\"\n"),
            "Grüße, € and 日本\n" + pictures);
  EXPECT_EQ(Ovdoc("de_DE.UTF-8", "open \"" + dtx + "\"\n" + reads), "Straße\n" + pictures);
  EXPECT_EQ(Ovdoc("en_US.UTF-8", "open \"" + dtl + "\"\n" + reads), "Grüße, € and 日本\n" + pictures);
  EXPECT_EQ(Ovdoc("de_DE.UTF-8", "open \"" + dtl + "\"\n" + reads), "Straße\n" + pictures);
}

}  // namespace
