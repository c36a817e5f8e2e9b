// The text forms of a type: the data-object face with its check order, golden .dtx text for each
// block kind (property, parameters, derived values, folders, the default-value line), reading back
// into a folder by merging, each reader's three-part message, and hostile texts.
#include "objdb/engine/internal/kinds/kinds_more.h"
#include "objdb/engine/internal/persist/type_persist.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/tests/persist_fixture.h"
#include "objdb/helpers/ovobj.h"

#include <gtest/gtest.h>

namespace qm::objdb::engine::testing {
namespace {

constexpr DWORD kParameterType = OvTypeFlags::Parameter;

class TextPersist : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    integer = AddInt("Integer");
    shape = AddObject("Shape");
    ASSERT_EQ(AddProperty(shape.Get(), "width", integer.Get()), S_OK);
    ASSERT_EQ(AddProperty(shape.Get(), "height", integer.Get()), S_OK);
    FolderOf(shape.Get())->GetAt(0)->SetDescription("across, in 'pixels'");
  }
  static FORMATETC Text(DWORD aspect = DVASPECT_CONTENT) { return {CF_TEXT, nullptr, aspect, -1, TYMED_ISTREAM}; }
  static std::string BodyOf(IFType* type) {
    com::ComPtr<IDataObject> data;
    EXPECT_EQ(type->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(data.GetAddressOf())), S_OK);
    FORMATETC format = Text();
    STGMEDIUM medium{};
    EXPECT_EQ(data->GetData(&format, &medium), S_OK);
    std::string text = medium.pstm ? TextOf(medium.pstm) : "";
    ReleaseStgMedium(&medium);
    return text;
  }
  static HRESULT Read(IFType* type, const std::string& text, IStream** rest = nullptr) {
    com::ComPtr<IDataObject> data;
    EXPECT_EQ(type->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(data.GetAddressOf())), S_OK);
    FORMATETC format = Text();
    auto stream = StreamOf(text);
    STGMEDIUM medium{};
    medium.tymed = TYMED_ISTREAM;
    medium.pstm = stream.Get();
    const HRESULT hr = data->SetData(&format, &medium, FALSE);
    if (rest) *rest = stream.Detach();
    return hr;
  }

  com::ComPtr<IFTypeDescRecord> integer, shape;
};

// ---- The data-object face ------------------------------------------------------------------------

TEST_F(TextPersist, DataObjectChecksComeInTheirOrder) {
  com::ComPtr<IDataObject> data;
  ASSERT_EQ(shape->GetType()->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(data.GetAddressOf())), S_OK);
  auto stream = StreamOf(Bytes{});
  STGMEDIUM medium{};
  medium.tymed = TYMED_ISTREAM;
  medium.pstm = stream.Get();
  STGMEDIUM none{};
  struct Case {
    FORMATETC format;
    STGMEDIUM* medium;
    HRESULT here, query, set;
  };
  const Case cases[] = {
      {{2, nullptr, DVASPECT_CONTENT, 0, 0}, &none, DV_E_FORMATETC, DV_E_FORMATETC, DV_E_FORMATETC},
      {{CF_TEXT, nullptr, DVASPECT_CONTENT, 0, 0}, &none, DV_E_LINDEX, DV_E_LINDEX, DV_E_LINDEX},
      {{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}, &none, DV_E_TYMED, DV_E_TYMED, DV_E_TYMED},
      {{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM | TYMED_HGLOBAL}, &none, E_INVALIDARG, S_OK, DV_E_TYMED},
      {{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM}, &none, E_INVALIDARG, S_OK, E_INVALIDARG},
      {{CF_TEXT, nullptr, DVASPECT_THUMBNAIL, -1, TYMED_ISTREAM}, &medium, S_OK, DV_E_DVASPECT, S_OK},
  };
  for (const Case& c : cases) {
    FORMATETC f = c.format;
    EXPECT_EQ(data->GetDataHere(&f, c.medium), c.here) << f.cfFormat << " " << f.lindex << " " << f.tymed;
    EXPECT_EQ(data->QueryGetData(&f), c.query) << f.cfFormat << " " << f.lindex << " " << f.tymed;
    EXPECT_EQ(data->SetData(&f, c.medium, FALSE), c.set) << f.cfFormat << " " << f.lindex << " " << f.tymed;
  }
  EXPECT_TRUE(AllOf(stream.Get()).empty());  // the thumbnail aspect wrote nothing
  FORMATETC in = Text(), out{};
  in.ptd = reinterpret_cast<DVTARGETDEVICE*>(&in);
  EXPECT_EQ(data->GetCanonicalFormatEtc(&in, &out), DATA_S_SAMEFORMATETC);
  EXPECT_EQ(out.ptd, nullptr);
  in.lindex = 3;
  EXPECT_EQ(data->GetCanonicalFormatEtc(&in, &out), DV_E_LINDEX);
  EXPECT_EQ(data->GetCanonicalFormatEtc(&in, nullptr), E_INVALIDARG);
  com::ComPtr<IEnumFORMATETC> formats;
  ASSERT_EQ(data->EnumFormatEtc(1, &formats), S_OK);
  FORMATETC listed[2]{};
  ULONG fetched = 0;
  EXPECT_EQ(formats->Next(2, listed, &fetched), S_OK);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(listed[0].cfFormat, CF_TEXT);
  EXPECT_EQ(listed[0].tymed, TYMED_ISTREAM);
  EXPECT_EQ(listed[0].lindex, -1);
  EXPECT_EQ(listed[0].dwAspect, DVASPECT_CONTENT);
}

// ---- Golden text ---------------------------------------------------------------------------------

TEST_F(TextPersist, ObjectTypeBodyWithPropertiesAndFolders) {
  PropertyFolder* folder = FolderOf(shape.Get());
  com::ComPtr<IFFolder> group, inner;
  ASSERT_EQ(folder->RootFolder()->AddFolder("Group", 0, &group), S_OK);
  ASSERT_EQ(group->AddItem(folder->GetAt(1)), S_OK);
  ASSERT_EQ(group->AddItem(folder->GetAt(0)), S_OK);
  ASSERT_EQ(group->AddFolder("Inner", 0, &inner), S_OK);
  const std::string golden =
      "\r\n"
      "Begin Property width of type Integer Inline,Flagged across, in 'pixels'\r\n"
      "End Property width\r\n"
      "\r\n"
      "Begin Property height of type Integer Inline,Flagged \r\n"
      "End Property height\r\n"
      "\r\n"
      "Begin Folder Group 0x0\r\n"
      "\t1. height\r\n"
      "\t2. width\r\n"
      "\tBegin Folder Inner 0x0\r\n"
      "\tEnd Folder Inner\r\n"
      "\t\r\n"
      "End Folder Group\r\n"
      "\r\n";
  EXPECT_EQ(BodyOf(shape->GetType()), golden);

  // Read into another type: the same properties, description, flags and folders.
  auto copy = AddObject("Copy");
  ASSERT_EQ(Read(copy->GetType(), golden), S_OK);
  PropertyFolder* read = FolderOf(copy.Get());
  ASSERT_EQ(read->GetCount(), 2);
  EXPECT_STREQ(read->GetAt(0)->GetName(), "width");
  EXPECT_STREQ(read->GetAt(0)->GetDescription(), "across, in 'pixels'");
  EXPECT_EQ(read->GetAt(0)->GetFlags(), OvPropFlags::Flagged | OvPropFlags::Inline);
  EXPECT_EQ(read->GetAt(1)->GetDescription(), nullptr);
  FFolderBase* readGroup = read->RootFolder()->Subfolder("Group");
  ASSERT_NE(readGroup, nullptr);
  EXPECT_EQ(readGroup->MemberIds(), (std::vector<DWORD>{2, 1}));
  ASSERT_EQ(readGroup->Subfolders().size(), 1u);
  EXPECT_EQ(BodyOf(copy->GetType()), golden);
}

TEST_F(TextPersist, DerivedValuesAndParameterBlocks) {
  auto method = AddObject("Method");
  AsTypeBase(method->GetType())->SetRawFlags(method->GetType()->GetFlags() | kParameterType);
  ASSERT_EQ(FolderOf(method.Get())->AddProperty(nullptr, "arg", integer.Get(), OvPropFlags::Parameter, 0), S_OK);
  auto user = AddObject("User");
  ASSERT_EQ(AddProperty(user.Get(), "call", method.Get()), S_OK);
  com::ComPtr<IFType> derived;
  ASSERT_EQ(user->GetType()->DeriveType("Special", 0, Palette(), &derived), S_OK);
  const std::string userText =
      "\r\n"
      "Begin Property call of type Method Flagged \r\n"
      "\tBegin parameters\r\n"
      "\tEnd parameters\r\n"
      "End Property call\r\n"
      "\r\n";
  EXPECT_EQ(BodyOf(user->GetType()), userText);
  const std::string derivedText =
      "\r\n"
      "Begin Derived Property Values\r\n"
      "End Derived Property Values\r\n"
      "\r\n";
  EXPECT_EQ(BodyOf(derived.Get()), derivedText);
  auto copy = AddObject("Copy");
  ASSERT_EQ(Read(copy->GetType(), userText), S_OK);
  ASSERT_EQ(FolderOf(copy.Get())->GetCount(), 1);
  com::ComPtr<IFTypeDescRecord> typeRef;
  ASSERT_EQ(FolderOf(copy.Get())->GetAt(0)->GetTypeRef(nullptr, &typeRef), S_OK);
  EXPECT_EQ(typeRef.Get(), method.Get());
  ASSERT_EQ(Read(derived.Get(), derivedText), S_OK);
  EXPECT_EQ(AsTypeBase(derived.Get())->Folder()->GetCount(), 1);  // the link stays
}

TEST_F(TextPersist, ATypeWithoutFolderWritesOneDefaultValueLine) {
  com::ComPtr<IntType> bare(new IntType(root.Get()));  // never initialised: no folder
  EXPECT_EQ(BodyOf(bare.Get()), "Default Value = \r\n");
  bare->Close();
}

// A resource string shows as the string its id names, which is not found here: its default value
// line keeps the id, so the text form loses nothing.
TEST_F(TextPersist, AResourceStringTypeKeepsItsDefaultIdInText) {
  com::ComPtr<FResourceStringType> type(new FResourceStringType(root.Get()));
  ASSERT_EQ(type->Init(), S_OK);
  ASSERT_EQ(Palette()->AddType(type.Get(), "Caption", nullptr), S_OK);
  ASSERT_EQ(Read(type.Get(), "Default Value = 196618\r\n"), S_OK);
  EXPECT_EQ(BodyOf(type.Get()), "Default Value = 196618\r\n");
  com::ComPtr<FResourceStringType> copy(new FResourceStringType(root.Get()));
  ASSERT_EQ(copy->Init(), S_OK);
  ASSERT_EQ(Palette()->AddType(copy.Get(), "CaptionCopy", nullptr), S_OK);
  ASSERT_EQ(Read(copy.Get(), BodyOf(type.Get())), S_OK);
  EXPECT_EQ(BodyOf(copy.Get()), "Default Value = 196618\r\n");
}

// ---- Merging -------------------------------------------------------------------------------------

TEST_F(TextPersist, ReadingMergesKeepsWhatStaysAndDeletesWhatTheTextLacks) {
  auto text = AddString("Text");
  PropertyFolder* folder = FolderOf(shape.Get());
  IFPropertyDesc* width = folder->GetAt(0);
  ASSERT_EQ(AddProperty(shape.Get(), "gone", integer.Get()), S_OK);
  const std::string merged =
      "Begin Property width of type Integer Inline,Flagged \r\n"
      "End Property width\r\n"
      "Begin Property HEIGHT of type Text Flagged \r\n"
      "End Property height\r\n"
      "Begin Property depth of type Integer Inline,Flagged \r\n"
      "End Property depth\r\n"
      "End Type Shape\r\n";
  com::ComPtr<IStream> rest;
  ASSERT_EQ(Read(shape->GetType(), merged, &rest), S_OK);
  EXPECT_EQ(folder->GetAt(0), width);    // unchanged: the same descriptor
  EXPECT_EQ(folder->GetAt(1), nullptr);  // its type changed: deleted and added again
  EXPECT_EQ(folder->GetAt(2), nullptr);  // not in the text: deleted
  ASSERT_GE(folder->FindByName("height"), 3);
  com::ComPtr<IFTypeDescRecord> typeRef;
  ASSERT_EQ(folder->GetAt(folder->FindByName("height"))->GetTypeRef(nullptr, &typeRef), S_OK);
  EXPECT_EQ(typeRef.Get(), text.Get());
  EXPECT_GE(folder->FindByName("depth"), 0);
  EXPECT_LT(folder->FindByName("gone"), 0);
  EXPECT_EQ(width->GetFlags() & OvPropFlags::Deleted, 0u);
  // The line after the body is left for the caller.
  std::string line;
  ovobj::ovReadLineNoBlanks(rest.Get(), &line);
  EXPECT_EQ(line, "End Type Shape");
}

// ---- Failures ------------------------------------------------------------------------------------

TEST_F(TextPersist, HostileTextsGetTheirMessageAndChangeNothing) {
  const std::string head = "Failed loading Property Descriptors as Text in Type: Shape\n";
  const std::string longName(40, 'n');
  struct Case {
    std::string what;
    std::string text;
    std::string buffer;   // the offending line
    std::string message;  // the specific message
  };
  const Case cases[] = {
      {"a head without its type", "Begin Property width of\r\nEnd Property width\r\n", "Begin Property width of",
       "Parsing error in: Begin Property width of\n"},
      {"a name of 40 characters", "Begin Property " + longName + " of type Integer Flagged \r\nEnd Property x\r\n",
       "Begin Property " + longName + " of type Integer Flagged ", "IsNameValid(" + longName + ") failed\n"},
      {"a type name of 40 characters", "Begin Property w of type " + longName + " Flagged \r\nEnd Property w\r\n",
       "Begin Property w of type " + longName + " Flagged ", "FindType of " + longName + " failed\n"},
      {"a missing End Property", "Begin Property w of type Integer Flagged \r\n",
       "Begin Property w of type Integer Flagged ", "Expected \"End Property\"\n"},
      {"an EndTime value does not end the block", "Begin Property w of type Integer Flagged \r\nEndTime  = 3\r\n",
       "Begin Property w of type Integer Flagged ", "Expected \"End Property\"\n"},
      {"a folder head without flags", "Begin Folder Group\r\nEnd Folder Group\r\n", "Begin Folder Group",
       "sscanf(buf, \"Begin Folder %s %[^'\n]\", FolderName, FlagStr) failed\n"},
      {"a missing End Folder", "Begin Folder Group 0x0\r\n1. width\r\n", "Begin Folder Group 0x0",
       "Expected \"End Folder Group\"\n"},
      {"a bad folder head after member lines", "2. width\r\nBegin Folder In\r\n", "Begin Folder In",
       "sscanf(buf, \"Begin Folder %s %[^'\n]\", FolderName, FlagStr) failed\n"},
      {"a property the type cannot take",
       "Begin Property p of type Integer Inline,Flagged,Parameter \r\nEnd Property p\r\n",
       "Begin Property p of type Integer Inline,Flagged,Parameter ", "AddProperty of p failed\n"},
      {"a property named as its type that the text made Virtual just before",
       "Begin Property EndTime of type Integer Inline,Virtual\r\nEnd Property EndTime\r\n"
       "Begin Property ref of type EndTime Indirect,Flagged\r\nEnd Property ref\r\n",
       "Begin Property ref of type EndTime Indirect,Flagged", "AddProperty of ref failed\n"},
      {"a property named as its type after the text changed that type",
       "Begin Property width of type Integer Virtual,Flagged \r\nEnd Property width\r\n"
       "Begin Property ref of type width Indirect,Flagged \r\nEnd Property ref\r\n",
       "Begin Property ref of type width Indirect,Flagged ", "AddProperty of ref failed\n"},
      {"a derived block that is never closed", "Begin Derived Property Values\r\nwidth  = 4\r\n",
       "Begin Derived Property Values", "Expected \"End Derived Property Values\"\n"},
      // The value reader skips a block opened by "BEGIN" to its end, so the block's own End line does
      // not end the property and the folders after it are read: they are checked too.
      {"a folder named by no name after a value block in capitals",
       "Begin Property width of type Integer Flagged \r\nBEGIN note\r\nEnd Property note\r\n"
       "End Property width\r\nBegin Folder 1st 0x0\r\nEnd Folder 1st\r\n",
       "Begin Folder 1st 0x0", "IsNameValid(1st) failed\n"},
  };
  PropertyFolder* folder = FolderOf(shape.Get());
  Messages();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Read(shape->GetType(), c.text), E_FAIL);
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], head);
    const std::string buffer = "Current buffer: " + c.buffer + "\n";
    EXPECT_EQ(messages[1], buffer.substr(0, kMaxMessageLength));
    EXPECT_EQ(messages[2], c.message);
    ASSERT_EQ(folder->GetCount(), 2);
    EXPECT_STREQ(folder->GetAt(0)->GetName(), "width");
    EXPECT_EQ(folder->GetAt(0)->GetFlags() & OvPropFlags::Deleted, 0u);
    EXPECT_TRUE(folder->RootFolder()->Subfolders().empty());
  }
}

TEST_F(TextPersist, AMergeThatFailsLateIsTakenBackWhole) {
  com::ComPtr<RefusingType> refusing(new RefusingType(root.Get()));
  ASSERT_EQ(refusing->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> record;
  ASSERT_EQ(Palette()->AddType(refusing.Get(), "Refusing", &record), S_OK);
  refusing->refuse = true;
  PropertyFolder* folder = FolderOf(shape.Get());
  FPropertyDesc* width = folder->Slot(0);
  FPropertyDesc* height = folder->Slot(1);
  const DWORD widthFlags = width->GetFlags(), heightFlags = height->GetFlags();
  const DWORD nextKey = folder->NextKey();
  // Changes width's flags (it is replaced), adds two properties, describes height, then adds one
  // whose values cannot be made; height is left out, so it would be deleted.
  const std::string text =
      "Begin Property width of type Integer Flagged,Hidden other words\r\nEnd Property width\r\n"
      "Begin Property extra of type Integer Flagged \r\nEnd Property extra\r\n"
      "Begin Property ref of type extra Indirect,Flagged \r\nEnd Property ref\r\n"
      "Begin Property bad of type Refusing Flagged \r\nEnd Property bad\r\n";
  Messages();
  EXPECT_EQ(Read(shape->GetType(), text), E_FAIL);
  const auto messages = Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "AddProperty of bad failed\n");
  ASSERT_EQ(folder->SlotCount(), 2u);
  EXPECT_EQ(folder->Slot(0), width);
  EXPECT_EQ(folder->Slot(1), height);
  EXPECT_EQ(folder->FindByName("width"), 0);
  EXPECT_EQ(folder->FindByName("height"), 1);
  EXPECT_EQ(folder->FindByName("extra"), -1);
  EXPECT_EQ(width->GetFlags(), widthFlags);
  EXPECT_EQ(height->GetFlags(), heightFlags);
  EXPECT_STREQ(width->GetDescription(), "across, in 'pixels'");
  EXPECT_EQ(folder->NextKey(), nextKey);
  // The same text without the last block is taken: width is replaced, height deleted.
  const std::string good = text.substr(0, text.find("Begin Property bad"));
  EXPECT_EQ(Read(shape->GetType(), good), S_OK);
  ASSERT_EQ(folder->SlotCount(), 5u);
  EXPECT_EQ(folder->Slot(0), nullptr);
  EXPECT_EQ(folder->Slot(1), nullptr);
  EXPECT_EQ(folder->FindByName("width"), 2);
  EXPECT_NE(folder->Slot(2)->GetFlags() & OvPropFlags::Hidden, 0u);
  EXPECT_STREQ(folder->Slot(2)->GetDescription(), "other words");
  EXPECT_EQ(folder->FindByName("ref"), 4);
}

TEST_F(TextPersist, NamesThatBeginWithKeywordsAndLongDescriptionsSurvive) {
  const std::string huge(10000, 'd');
  const std::string text =
      "Begin Property EndTime of type Integer Inline,Flagged \r\n"
      "End Property EndTime\r\n"
      "Begin Property BeginDate of type Integer Inline,Flagged " +
      huge +
      "\r\n"
      "End Property BeginDate\r\n"
      "Begin Folder Ends 0x0\r\n"
      "1. EndTime\r\n"
      "2. nothing\r\n"
      "3. BeginDate\r\n"
      "End Folder Ends\r\n";
  auto copy = AddObject("Copy");
  ASSERT_EQ(Read(copy->GetType(), text), S_OK);
  PropertyFolder* folder = FolderOf(copy.Get());
  ASSERT_EQ(folder->GetCount(), 2);
  EXPECT_STREQ(folder->GetAt(0)->GetName(), "EndTime");
  EXPECT_STREQ(folder->GetAt(1)->GetName(), "BeginDate");
  EXPECT_EQ(std::string(folder->GetAt(1)->GetDescription()), huge);
  FFolderBase* ends = folder->RootFolder()->Subfolder("Ends");
  ASSERT_NE(ends, nullptr);
  EXPECT_EQ(ends->MemberIds(), (std::vector<DWORD>{1, 2}));  // the unknown name is skipped
}

TEST_F(TextPersist, SkipBlockStopsAfterTheMatchingEnd) {
  auto stream =
      StreamOf(std::string("a = 1\r\nBegin x\r\nEndTime = 2\r\nBegin y\r\nEnd y\r\nEnd x\r\nEnd outer\r\nafter\r\n"));
  SkipBlock(stream.Get());
  std::string line;
  ovobj::ovReadLineNoBlanks(stream.Get(), &line);
  EXPECT_EQ(line, "after");
}

// Every reader takes a text's significant lines alike: without indentation (tabs and blanks) and
// line end (LF, CR LF, a CR at the text's end), empty lines and ASSERT lines passed over. A memory
// stream is scanned in place and any other stream is read; both answer the same lines and leave
// the stream after the line taken.
TEST_F(TextPersist, SignificantLinesComeAlikeFromMemoryAndFromOtherStreams) {
  struct Case {
    std::string what;
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"indentation and CR LF", "\t\tBegin x\r\n  \t a = 1\r\nEnd x\r\n", {"Begin x", "a = 1", "End x"}},
      {"empty and blank lines", "\n\r\n \t \r\na\n\n\t\nb", {"a", "b"}},
      {"ASSERT lines, but not a longer word",
       "ASSERT Begin Document\r\nASSERT\r\nASSERTED\r\nASSERT\tx\nz",
       {"ASSERTED", "z"}},
      {"a CR inside or after blanks stays", "a\rb\n  \r  \nc \r\n", {"a\rb", "\r  ", "c "}},
      {"a CR at the text's end goes", "last\r", {"last"}},
      {"only blank lines", " \n\t\r\n", {}},
      {"an empty text", "", {}},
  };
  com::ComPtr<IStorage> storage;
  ASSERT_EQ(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &storage), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    com::ComPtr<IStream> memory = StreamOf(c.text);
    com::ComPtr<IStream> file;
    ASSERT_EQ(storage->CreateStream(u"lines", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &file), S_OK);
    ULONG written = 0;
    ASSERT_EQ(file->Write(c.text.data(), static_cast<ULONG>(c.text.size()), &written), S_OK);
    ASSERT_EQ(written, c.text.size());
    SetTextPosition(file.Get(), 0);
    for (const std::string& expected : c.lines) {
      EXPECT_EQ(NextTextLine(memory.Get()), expected);
      EXPECT_EQ(NextTextLine(file.Get()), expected);
      EXPECT_EQ(TextPosition(memory.Get()), TextPosition(file.Get()));
    }
    EXPECT_EQ(NextTextLine(memory.Get()), "");
    EXPECT_EQ(NextTextLine(file.Get()), "");
    EXPECT_EQ(TextPosition(memory.Get()), c.text.size());
    EXPECT_EQ(TextPosition(file.Get()), c.text.size());
    file.Reset();
  }
}

}  // namespace
}  // namespace qm::objdb::engine::testing
