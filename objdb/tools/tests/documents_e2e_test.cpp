// A document made, reopened, changed and converted by the ovdoc tool in separate processes: the
// compound file's element tree as olefile lists it, the text file against a reviewed golden file,
// and a text file turned back into a compound file giving the same dump.
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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
    folder_.emplace("ovdoc_e2e");
    dir_ = folder_->path();
    env_ = "QM_REGISTRY_ROOT='" + (dir_ / "registry").string() + "' ";
  }
  void TearDown() override { folder_.reset(); }

  Outcome Ovdoc(const std::string& args) {
    return Command(env_ + "'" + std::string(QM_TEST_BINARY_DIR) + "/bin/ovdoc' --fixed-ids " + args + " 2>/dev/null");
  }
  Outcome Script(const std::string& name, const std::string& text) {
    WriteAll(dir_ / name, text);
    return Ovdoc("run '" + (dir_ / name).string() + "'");
  }
  std::string Path(const char* name) const { return (dir_ / name).string(); }

  std::optional<qm::testing::TempFolder> folder_;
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
            "InstanceData_0_1000/ArrayMember\n"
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
            "InstanceData_0_1000/RecordSetMember\n"
            "InstanceData_0_1000/Root\n"
            "InstanceData_0_1000/Root/Root\n"
            "InstanceData_0_1000/String\n"
            "InstanceData_0_1000/Variant\n"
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

// A definitions document as the editor builds and keeps it: the version type Internals, the filter
// row type Filters with its seven columns, the array type FiltersArray of Filters rows, and the
// browser templates below DefaultBrowser. Made by member name, saved as a compound file, reopened
// in a new process, read, changed and saved as text; the text and its compound copy read back
// value for value.
TEST_F(DocumentFilesTest, DefinitionsDocumentWithFilterRowsRoundTrips) {
  const std::string dtl = Path("defs.dtl"), dtx = Path("defs.dtx"), copy = Path("copy.dtl");
  const Outcome made = Script("make.txt",
                              "new 1\n"
                              "call doc AddType Internals CLSID_ParamObjType\n"
                              "get doc Internals -> I\n"
                              "call I AddProperty BDFMajorver integer\n"
                              "call I AddProperty BDFMinorver integer\n"
                              "call I AddProperty BDFStructure integer\n"
                              "call I AddProperty BDFLastUpdate datetime\n"
                              "get doc Internals -> I\n"
                              "put I BDFMajorVer #1\n"
                              "put I BDFMinorver #0\n"
                              "put I BDFStructure #3\n"
                              "put I BDFLastUpdate \"2026-12-15 09:30:00\"\n"
                              "call doc AddType Filters CLSID_ParamObjType\n"
                              "get doc Filters -> F\n"
                              "call F AddProperty PropToSet string\n"
                              "call F AddProperty MatchStr string\n"
                              "call F AddProperty ValToSet string\n"
                              "call F AddProperty Priority integer\n"
                              "call F AddProperty uid integer\n"
                              "call F AddProperty filterType integer\n"
                              "call F AddProperty dataField string\n"
                              "call doc addArrayType FiltersArray Filters\n"
                              "get doc FiltersArray -> A\n"
                              "get A Add\n"
                              "get A Add\n"
                              "get doc FiltersArray #1 -> R\n"
                              "put R propToSet \"Browser\"\n"
                              "put R matchStr \"*MSIE*\"\n"
                              "put R valToSet \"IE\"\n"
                              "put R priority #5\n"
                              "put R uId #1234\n"
                              "get doc FiltersArray #2 -> R\n"
                              "put R propToSet \"Cookies\"\n"
                              "put R matchStr \"on\"\n"
                              "put R valToSet \"True\"\n"
                              "put R priority #3\n"
                              "put R uId #77\n"
                              "put R filterType #1\n"
                              "put R DataField \"session\"\n"
                              "call doc AddType DefaultBrowser CLSID_ParamObjType\n"
                              "get doc DefaultBrowser -> D\n"
                              "get D AddParameter i__type Integer\n"
                              "get D AddParameter i__description String\n"
                              "get D AddParameter Browser String\n"
                              "get D AddParameter Version Single\n"
                              "get D AddParameter Cookies Boolean\n"
                              "get D AddParameter Cookies String\n"
                              "get D SetParamDefValue i__type #0\n"
                              "get D SetParamDefValue Browser \"Default\"\n"
                              "get D SetParamDefValue Cookies \"False\"\n"
                              "get doc AddInheritedType IE DefaultBrowser -> T\n"
                              "get T SetParamDefValue Browser \"IE\"\n"
                              "get T SetParamDefValue Version \"6.5\"\n"
                              "get T SetParamDefValue Cookies \"True\"\n"
                              "get doc AddInheritedType Robots DefaultBrowser -> T\n"
                              "get T SetParamDefValue i__type #2\n"
                              "get T SetParamDefValue i__description \"Crawlers\"\n"
                              "save \"" +
                                  dtl + "\"\n");
  ASSERT_EQ(made.status, 0);
  // Add answers the new row's number; a parameter name used twice is refused without an error.
  EXPECT_EQ(made.out, "1\n2\nTrue\nTrue\nTrue\nTrue\nTrue\nFalse\nTrue\nTrue\nTrue\nTrue\nTrue\nTrue\nTrue\nTrue\n");

  const Outcome listing = Command(
      "/usr/bin/python3 -c \"import olefile,sys\n"
      "o = olefile.OleFileIO(sys.argv[1])\n"
      "for e in o.listdir(streams=True, storages=True): print('/'.join(e))\" '" +
      dtl + "'");
  ASSERT_EQ(listing.status, 0);
  // Every object type, derived ones included, has a storage with its stream in both trees; the
  // array type has its instance data storage only, its type data is in the stream Root/Root.
  EXPECT_EQ(listing.out,
            "Externs_0_1000\n"
            "InstanceData_0_1000\n"
            "InstanceData_0_1000/ArrayMember\n"
            "InstanceData_0_1000/Database\n"
            "InstanceData_0_1000/DefaultBrowser\n"
            "InstanceData_0_1000/DefaultBrowser/DefaultBrowser\n"
            "InstanceData_0_1000/File\n"
            "InstanceData_0_1000/Filters\n"
            "InstanceData_0_1000/Filters/Filters\n"
            "InstanceData_0_1000/FiltersArray\n"
            "InstanceData_0_1000/IE\n"
            "InstanceData_0_1000/IE/IE\n"
            "InstanceData_0_1000/Internals\n"
            "InstanceData_0_1000/Internals/Internals\n"
            "InstanceData_0_1000/LongString\n"
            "InstanceData_0_1000/Method\n"
            "InstanceData_0_1000/OleObject\n"
            "InstanceData_0_1000/OleObject/OleObject\n"
            "InstanceData_0_1000/PathToProperty\n"
            "InstanceData_0_1000/RecordSet\n"
            "InstanceData_0_1000/RecordSet/RecordSet\n"
            "InstanceData_0_1000/RecordSetMember\n"
            "InstanceData_0_1000/Robots\n"
            "InstanceData_0_1000/Robots/Robots\n"
            "InstanceData_0_1000/Root\n"
            "InstanceData_0_1000/Root/Root\n"
            "InstanceData_0_1000/String\n"
            "InstanceData_0_1000/Variant\n"
            "Root\n"
            "Root/DefaultBrowser\n"
            "Root/DefaultBrowser/DefaultBrowser\n"
            "Root/Filters\n"
            "Root/Filters/Filters\n"
            "Root/IE\n"
            "Root/IE/IE\n"
            "Root/Internals\n"
            "Root/Internals/Internals\n"
            "Root/OleObject\n"
            "Root/OleObject/OleObject\n"
            "Root/RecordSet\n"
            "Root/RecordSet/RecordSet\n"
            "Root/Robots\n"
            "Root/Robots/Robots\n"
            "Root/Root\n");

  // The root's property named after a type carries the type's flags (Object 0x80, Parameter 0x8000)
  // besides TypeProperty 0x10 and Flagged 0x10000000; the text file keeps them and the key.
  const std::string internals = "  property 8211 Internals : Internals flags=0x10008090\n";
  const Outcome madeDump = Ovdoc("dump '" + dtl + "'");
  ASSERT_EQ(madeDump.status, 0);
  EXPECT_NE(madeDump.out.find(internals), std::string::npos) << madeDump.out;

  // What the editor reads of a definitions document, in one script: the version, the rows as
  // valuearray gives them and one by one, the templates' values own and inherited, a template's
  // base, a property's type and the names For Each gives over a template.
  const std::string reads =
      "get doc Internals -> I\n"
      "get I BDFMajorVer\n"
      "get I BDFMinorver\n"
      "get I BDFStructure\n"
      "get I BDFLastUpdate\n"
      "get doc FiltersArray -> A\n"
      "get A Count\n"
      "get A valuearray\n"
      "get doc FiltersArray #2 -> R\n"
      "get R DataField\n"
      "get R filterType\n"
      "get doc Path IE.Browser\n"
      "get doc Path IE.Version\n"
      "get doc Path IE.Cookies\n"
      "get doc Path Robots.Browser\n"
      "get doc Path Robots.i__type\n"
      "get doc Robots -> T\n"
      "get T i__description\n"
      "get T getbasetype -> B\n"
      "get B Name\n"
      "get T GetPropertyType Version\n"
      "each T\n";
  const std::string firstReads =
      "1\n0\n3\n12/15/2026 9:30:00 AM\n"
      "2\n"
      "((Browser, *MSIE*, IE, 5, 1234, 0, ), (Cookies, on, True, 3, 77, 1, session))\n"
      "session\n1\n"
      "IE\n6.5\nTrue\nDefault\n2\n"
      "Crawlers\nDefaultBrowser\nSingle\n"
      "i__type\ni__description\nBrowser\nVersion\nCookies\n";
  const Outcome changed = Script("change.txt", "open \"" + dtl + "\"\n" + reads +
                                                   "get doc FiltersArray #1 -> R\n"
                                                   "put R priority #7\n"
                                                   "get A Add\n"
                                                   "get doc FiltersArray #3 -> R\n"
                                                   "put R propToSet \"Platform\"\n"
                                                   "put R matchStr \"*Win*\"\n"
                                                   "put R valToSet \"Windows\"\n"
                                                   "put R priority #1\n"
                                                   "put R uId #9\n"
                                                   "put R filterType #2\n"
                                                   "put R DataField \"HTTP_USER_AGENT\"\n"
                                                   "get A Remove #2\n"
                                                   "get doc IE -> T\n"
                                                   "get T SetParamDefValue Browser \"Internet Explorer\"\n"
                                                   "put I BDFMinorver #1\n"
                                                   "save \"" +
                                                   dtx + "\"\n");
  ASSERT_EQ(changed.status, 0);
  EXPECT_EQ(changed.out, firstReads + "3\nTrue\nTrue\n");
  const std::string text = ReadAll(dtx);
  EXPECT_EQ(text, ReadAll(fs::path(QM_TEST_SOURCE_DIR) / "objdb/tools/tests/golden/definitions.dtx"));

  // The text file and its compound copy read back the changed values, and dump alike.
  const std::string changedReads =
      "1\n1\n3\n12/15/2026 9:30:00 AM\n"
      "2\n"
      "((Browser, *MSIE*, IE, 7, 1234, 0, ), (Platform, *Win*, Windows, 1, 9, 2, HTTP_USER_AGENT))\n"
      "HTTP_USER_AGENT\n2\n"
      "Internet Explorer\n6.5\nTrue\nDefault\n2\n"
      "Crawlers\nDefaultBrowser\nSingle\n"
      "i__type\ni__description\nBrowser\nVersion\nCookies\n";
  const Outcome fromText = Script("read-text.txt", "open \"" + dtx + "\"\n" + reads);
  ASSERT_EQ(fromText.status, 0);
  EXPECT_EQ(fromText.out, changedReads);
  ASSERT_EQ(Script("convert.txt", "initfrom \"" + dtx + "\"\nsave \"" + copy + "\"\n").status, 0);
  const Outcome fromCopy = Script("read-copy.txt", "open \"" + copy + "\"\n" + reads);
  ASSERT_EQ(fromCopy.status, 0);
  EXPECT_EQ(fromCopy.out, changedReads);
  const Outcome first = Ovdoc("dump '" + dtx + "'");
  const Outcome second = Ovdoc("dump '" + copy + "'");
  ASSERT_EQ(first.status, 0);
  ASSERT_EQ(second.status, 0);
  EXPECT_NE(first.out.find("  FiltersArray = ((Browser, *MSIE*, IE, 7, 1234, 0, ), (Platform,"), std::string::npos);
  EXPECT_EQ(second.out, first.out);
  EXPECT_NE(first.out.find(internals), std::string::npos) << "a type property lost its key or flags";
}

TEST_F(DocumentFilesTest, ANewDocumentsTextIsStableFromItsFirstRoundTrip) {
  // A new document's text read back and written again is the same text: the document's own
  // properties of the system types keep their order, flags and (inherited) values.
  const std::string made = Path("made.dtx"), once = Path("once.dtx"), twice = Path("twice.dtx");
  ASSERT_EQ(Ovdoc("new '" + made + "' --system-types").status, 0);
  ASSERT_EQ(Ovdoc("convert '" + made + "' '" + once + "'").status, 0);
  ASSERT_EQ(Ovdoc("convert '" + once + "' '" + twice + "'").status, 0);
  const std::string first = ReadAll(made);
  ASSERT_NE(first.find("Begin Property RecordSet of type RecordSet System,Flagged,TypeProperty \r\n"),
            std::string::npos);
  ASSERT_NE(first.find("Begin Property OleObject of type OleObject System,Flagged,TypeProperty \r\n"),
            std::string::npos);
  EXPECT_EQ(ReadAll(once), first);
  EXPECT_EQ(ReadAll(twice), first);
}

TEST_F(DocumentFilesTest, ToolRefusesWhatItCannotDo) {
  EXPECT_NE(Ovdoc("dump '" + Path("missing.dtl") + "'").status, 0);
  EXPECT_NE(Script("bad.txt", "new 0\nfrobnicate\n").status, 0);
  EXPECT_NE(Script("noext.txt", "new 0\nsave \"" + Path("readme") + "\"\n").status, 0);
  EXPECT_FALSE(fs::exists(Path("readme")));
}

// The tool writes each engine message on a line of its own, also those that carry no line end (the
// three warnings of a type's deletion among them). An edit that is refused says so and what became of
// it, not the warnings of a deletion for the type it had begun to make.
TEST_F(DocumentFilesTest, EachEngineMessageIsALineOfItsOwnAndARefusedTypeIsNoDeletion) {
  const struct {
    const char* what;
    const char* script;
    bool fails;
    const char* output;
  } rows[] = {
      {"a type deleted", "new 1\ncall doc addtype Gone CLSID_ParamObjType\ncall doc deletetype Gone\n", false,
       "Warning: Deleting type Gone\n"
       "Warning: Files that are not currently open may still depend on this type.\n"
       "Warning: Such files will be rendered un-openable.\n"},
      {"an array type refused", "new 1\ncall doc AddArrayType Calls Method\n", true,
       "Cannot set an array element type to a virtual type\n"
       "Array type Calls was not added: nothing of it was kept, and nothing was saved\n"
       "ovdoc: line 2: AddArrayType failed: 0x80004005\n"},
  };
  for (const auto& row : rows) {
    WriteAll(dir_ / "script.txt", row.script);
    const Outcome run = Command(env_ + "'" + std::string(QM_TEST_BINARY_DIR) + "/bin/ovdoc' run '" +
                                (dir_ / "script.txt").string() + "' 2>&1");
    EXPECT_EQ(run.status != 0, row.fails) << row.what << ": " << run.out;
    EXPECT_EQ(run.out, row.output) << row.what;
  }
}

}  // namespace

// A document holding a database value whose driver is not installed, and a record set whose
// statement and database path are set, saves and loads in both file forms: nothing connects.
TEST_F(DocumentFilesTest, DatabaseAndRecordSetValuesLoadWhereNoDriverIsInstalled) {
  const std::string dtl = Path("db.dtl"), dtx = Path("db.dtx");
  const std::string connect = "Driver={No Such Driver};Database=/nowhere/people.db";
  ASSERT_EQ(Script("make.txt",
                   "new 1\n"
                   "call doc addproperty Db Database\n"
                   "call doc addproperty Rs RecordSet\n"
                   "get doc Db -> D\n"
                   "put D ConnectString \"" +
                       connect +
                       "\"\n"
                       "get doc Rs -> R\n"
                       "put R PathToDatabase \"Db\"\n"
                       "put R SelectString \"SELECT Name FROM People\"\n"
                       "save \"" +
                       dtl + "\"\nsave \"" + dtx + "\"\n")
                .status,
            0);
  for (const std::string& file : {dtl, dtx}) {
    const Outcome loaded = Script("load.txt", "open \"" + file +
                                                  "\"\n"
                                                  "get doc Db -> D\n"
                                                  "get D ConnectString\n"
                                                  "get D IsOpen\n"
                                                  "get doc Rs -> R\n"
                                                  "get R SelectString\n"
                                                  "get R PathToDatabase\n"
                                                  "get R IsOpen\n");
    ASSERT_EQ(loaded.status, 0) << file;
    EXPECT_EQ(loaded.out, connect + "\nFalse\nSELECT Name FROM People\nDb\nFalse\n") << file;
  }
}
