// Resource values through automation, as a program that holds a document sees them: a document names
// a locale library and a common library (built by windres, beside the document), and in both file
// forms its Resource String values give the libraries' strings in the user's language and its
// Resource Picture values pictures of the bitmaps' sizes.
#include "platform/pe/resource_file.h"
#include "platform/pe/tests/fixture_libraries.h"
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// A file's text, whole.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The text's own line end (the text form writes CR LF).
std::string LineEnd(const std::string& text) {
  return text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
}

class ResourceValues : public ::testing::Test {
 protected:
  // Runs an ovdoc script under LANG; its output, with the exit status checked.
  std::string Ovdoc(const std::string& lang, const std::string& script) {
    int status = 0;
    const std::string out = OvdocStatus(lang, script, &status);
    EXPECT_EQ(status, 0) << out;
    return out;
  }
  std::string OvdocStatus(const std::string& lang, const std::string& script, int* status) {
    const std::string path = folder_.file("script.txt");
    std::ofstream(path) << script;
    return RunCommand("LC_ALL= LC_MESSAGES= LANG=" + lang +
                          " QM_REGISTRY_ROOT=" + ShellQuote(folder_.file("registry")) + " " +
                          ShellQuote(std::string(QM_TEST_BINARY_DIR) + "/bin/ovdoc") + " --fixed-ids run " +
                          ShellQuote(path) + " 2>&1",
                      status);
  }
  // A document beside the fixture libraries, with the given resource values, saved as `dtx`.
  void MakeDocument(const std::string& dtx, const std::string& puts) {
    const std::string libraries = FixtureLibraries();
    ASSERT_FALSE(libraries.empty());
    for (const char* name : {"locale.dll", "common.dll"})
      std::filesystem::copy_file(libraries + "/" + name, folder_.file(name),
                                 std::filesystem::copy_options::overwrite_existing);
    Ovdoc("C",
          "new 1\n"
          "call doc addtype Greeting CLSID_ResourceString\n"
          "call doc addtype Logo CLSID_ResourcePicture\n"
          "call doc addproperty Text Greeting\n"
          "call doc addproperty Picture Logo\n" +
              puts + "save \"" + dtx + "\"\n");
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
  std::string text = ReadText(dtx);
  const std::string n = LineEnd(text);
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

// A resource that is not there is an error to the program that reads it, not an empty text: the
// string's get answers what LoadString answered, the picture's E_FAIL when there is no bitmap.
TEST_F(ResourceValues, AMissingLibraryIdStringOrBitmapIsAnErrorNotAnEmptyValue) {
  const std::string dtx = folder_.file("doc.dtx");
  MakeDocument(dtx, "");
  std::string text = ReadText(dtx);
  const std::string n = LineEnd(text);
  Replace(text, "\tNext Common Resource Dll Id: 1" + n,
          "\tNext Common Resource Dll Id: 3" + n + "\tcommon.dll, 1" + n + "\tgone.dll, 2" + n);
  const std::string base = text;
  // common.rc: strings 3 and 4, bitmap 7; no string 5, no bitmap 8; gone.dll is not there.
  const struct {
    const char* what;
    const char* member;
    const char* id;
    bool found;
  } rows[] = {
      {"a string of the library", "Text", "0x10003", true},
      {"a string id the library lacks", "Text", "0x10005", false},
      {"a library that is not there", "Text", "0x20003", false},
      {"a library id the document lacks", "Text", "0x90003", false},
      {"a bitmap of the library", "Picture", "0x10007", true},
      {"a bitmap id the library lacks", "Picture", "0x10008", false},
      {"a bitmap of a library that is not there", "Picture", "0x20007", false},
  };
  for (const auto& row : rows) {
    // A string's id is written into the text; a picture's is put after the open.
    const std::string member = row.member;
    const bool picture = member == "Picture";
    text = base;
    if (!picture)
      Replace(text, "\tBegin Text" + n + "\t\tResourceId = 0x0" + n,
              "\tBegin Text" + n + "\t\tResourceId = " + row.id + n);
    std::ofstream(dtx, std::ios::binary | std::ios::trunc) << text;
    const std::string read = picture ? "put doc Picture #" + std::string(row.id) + "\nget doc Picture -> P\n"
                                     : std::string("get doc Text\n");
    int status = 0;
    const std::string out = OvdocStatus("en_US.UTF-8", "open \"" + dtx + "\"\n" + read, &status);
    if (row.found) {
      EXPECT_EQ(status, 0) << row.what << ": " << out;
    } else {
      EXPECT_NE(status, 0) << row.what << ": " << out;
      EXPECT_NE(out.find(member + " failed"), std::string::npos) << row.what << ": " << out;
    }
  }
}

// The .dtl form keeps a common library's name in 127 UTF-16 units: a text naming a longer one is
// refused at its line, so that no save can cut the name and the document name a library that is not there.
TEST_F(ResourceValues, ATextNamingACommonLibraryOfMoreThan127CharactersIsRefusedAtItsLine) {
  const std::string dtx = folder_.file("doc.dtx"), dtl = folder_.file("doc.dtl");
  MakeDocument(dtx, "");
  const std::string base = ReadText(dtx);
  const std::string n = LineEnd(base);
  for (const std::size_t length : {127u, 128u, 300u}) {
    const std::string name = "/" + std::string(length - 5, 'x') + ".dll";
    std::string text = base;
    Replace(text, "\tNext Common Resource Dll Id: 1" + n,
            "\tNext Common Resource Dll Id: 2" + n + "\t" + name + ", 1" + n);
    std::ofstream(dtx, std::ios::binary | std::ios::trunc) << text;
    // The line of the name in the file.
    const std::size_t at = text.find(name);
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(at), '\n');
    int status = 0;
    const std::string out = OvdocStatus(
        "C", "open \"" + dtx + "\"\nsave \"" + dtl + "\"\nclose\nopen \"" + dtl + "\"\nsave \"" + dtx + "\"\n",
        &status);
    if (length <= 127) {
      EXPECT_EQ(status, 0) << out;
      EXPECT_NE(ReadText(dtx).find(name + ", 1"), std::string::npos) << "the name went through .dtl whole";
    } else {
      EXPECT_NE(status, 0) << length << ": " << out;
      EXPECT_NE(out.find(dtx + ", line " + std::to_string(line)), std::string::npos) << length << ": " << out;
      EXPECT_FALSE(std::filesystem::exists(dtl)) << length;
    }
    std::filesystem::remove(dtl);
  }
}

// A library is read only once its headers hold and its size is within the limit: files of every size
// up to a sparse 64 GB one are read or refused with a message naming them, and the program reading
// them goes on (before, the reader took the file whole first, and a big one ended the program).
TEST_F(ResourceValues, ALibraryOfAnySizeIsReadOrRefusedNamingItAndTheProgramGoesOn) {
  const std::string dtx = folder_.file("doc.dtx");
  MakeDocument(dtx, "");
  std::string text = ReadText(dtx);
  const std::string n = LineEnd(text);
  Replace(text, "\tNext Common Resource Dll Id: 1" + n, "\tNext Common Resource Dll Id: 2" + n + "\tcommon.dll, 1" + n);
  Replace(text, "\tBegin Text" + n + "\t\tResourceId = 0x0" + n, "\tBegin Text" + n + "\t\tResourceId = 0x10003" + n);
  std::ofstream(dtx, std::ios::binary | std::ios::trunc) << text;
  const std::string library = folder_.file("common.dll");
  const std::string original = folder_.file("original.dll");
  std::filesystem::rename(library, original);
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  const struct {
    const char* what;
    bool fromLibrary;     // the file starts as the library does; else it is all zeros
    std::uint64_t size;   // made sparse by truncate
    const char* refusal;  // nullptr: the string is read
  } rows[] = {
      {"an empty file", false, 0, "no MZ header"},
      {"two bytes", false, 2, "no MZ header"},
      {"300 MB of zeros", false, 300u << 20, "no MZ header"},
      {"a sparse 64 GB file of zeros", false, 64 * kGiB, "no MZ header"},
      {"the library followed by zeros up to 4 MB", true, 4u << 20, nullptr},
      {"the library followed by zeros up to the limit and one byte", true, qm::pe::kMaxLibraryBytes + 1,
       "a resource library may have"},
      {"the library at the start of a sparse 64 GB file", true, 64 * kGiB, "a resource library may have"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove(library);
    if (row.fromLibrary)
      std::filesystem::copy_file(original, library);
    else
      std::ofstream(library, std::ios::binary).flush();
    ASSERT_EQ(::truncate(library.c_str(), static_cast<off_t>(row.size)), 0);
    int status = 0;
    const std::string out = OvdocStatus("en_US.UTF-8", "open \"" + dtx + "\"\nget doc Text\nget doc Text\n", &status);
    ASSERT_TRUE(WIFEXITED(status)) << "ovdoc ended by a signal: " << out;
    if (!row.refusal) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << out;
      EXPECT_EQ(out, "Common three\nCommon three\n");
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("Resource library " + library + ": "), std::string::npos) << out;
    EXPECT_NE(out.find(row.refusal), std::string::npos) << out;
    EXPECT_NE(out.find("Text failed"), std::string::npos) << out;
  }
  std::filesystem::remove(library);
}

}  // namespace
