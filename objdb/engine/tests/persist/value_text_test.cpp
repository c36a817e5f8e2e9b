// Value lines in .dtx text: golden lines of a type's property values and derived values, status
// attributes, reading back (letter case of names, apostrophes, long values), values that do not
// convert or would not be one line, object values as nested bodies in instance text, and instance
// bodies that do not close.
#include "objdb/engine/internal/kinds/kinds_ppp.h"
#include "objdb/engine/internal/persist/type_persist.h"
#include "objdb/engine/internal/persist/value_text.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/values/instance.h"
#include "objdb/engine/internal/values/value_storage.h"
#include "objdb/engine/tests/persist_fixture.h"
#include "objdb/helpers/ovobj.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qm::objdb::engine::testing {
namespace {

class ValueText : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    integer = AddInt("Integer");
    text = AddString("Text");
    shape = AddObject("Shape");
    ASSERT_EQ(AddProperty(shape.Get(), "width", integer.Get()), S_OK);
    ASSERT_EQ(AddProperty(shape.Get(), "title", text.Get()), S_OK);
  }
  static FORMATETC Format() { return {CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM}; }
  static std::string BodyOf(IFType* type) {
    com::ComPtr<IDataObject> data;
    EXPECT_EQ(type->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(data.GetAddressOf())), S_OK);
    FORMATETC format = Format();
    STGMEDIUM medium{};
    if (FAILED(data->GetData(&format, &medium))) return "(failed)";
    std::string body = medium.pstm ? TextOf(medium.pstm) : "";
    ReleaseStgMedium(&medium);
    return body;
  }
  static HRESULT Read(IFType* type, const std::string& body) {
    com::ComPtr<IDataObject> data;
    EXPECT_EQ(type->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(data.GetAddressOf())), S_OK);
    FORMATETC format = Format();
    auto stream = StreamOf(body);
    STGMEDIUM medium{};
    medium.tymed = TYMED_ISTREAM;
    medium.pstm = stream.Get();
    return data->SetData(&format, &medium, FALSE);
  }
  IFPropertyDesc* Prop(IFTypeDescRecord* owner, const char* name) {
    PropertyFolder* folder = FolderOf(owner);
    const INT index = folder->FindByName(name);
    return index >= 0 ? folder->GetAt(index) : nullptr;
  }
  // A stack rooted at the type's default value, reading what is held there.
  struct DefaultStack {
    OvStack stack{};
    explicit DefaultStack(IFTypeDescRecord* record) {
      FTypeBase* type = AsTypeBase(record->GetType());
      EXPECT_EQ(ovobj::ovInitStack(&stack, type, 1, type->DefaultValueWord()), S_OK);
    }
    ~DefaultStack() { ovobj::ovClearStack(&stack); }
  };
  HRESULT SetInt(IFTypeDescRecord* owner, const char* name, LONG value) {
    DefaultStack s(owner);
    return Prop(owner, name)->SetValue(&s.stack, reinterpret_cast<OvValue>(&value), -1, 0, TRUE);
  }
  LONG GetInt(IFTypeDescRecord* owner, const char* name) {
    DefaultStack s(owner);
    OvValue value = 0;
    if (FAILED(Prop(owner, name)->GetValue(&s.stack, &value, -1, 0)) || !value) return -1;
    const LONG result = *reinterpret_cast<const LONG*>(value);
    Prop(owner, name)->ReleaseValue(&s.stack, value);
    return result;
  }
  HRESULT SetText(IFTypeDescRecord* owner, const char* name, const std::string& value) {
    DefaultStack s(owner);
    OvStackItem made{Prop(owner, name), 0, -1, 0, 0};
    HRESULT hr = text->GetType()->StringToValue(&s.stack, &made, value.c_str(), TRUE, 0);
    if (FAILED(hr)) return hr;
    return Prop(owner, name)->SetValue(&s.stack, made.data, -1, 0, FALSE);
  }
  std::string GetText(IFTypeDescRecord* owner, const char* name) {
    DefaultStack s(owner);
    OvValue value = 0;
    if (FAILED(Prop(owner, name)->GetValue(&s.stack, &value, -1, 0))) return "(none)";
    OvStackItem item{Prop(owner, name), value, -1, 0, 0};
    std::string result = "(none)";
    text->GetType()->ValueToString(&s.stack, &item, &result, 0);
    return result;
  }
  BYTE Status(IFTypeDescRecord* owner, const char* name) {
    DefaultStack s(owner);
    DWORD status = 0;
    EXPECT_EQ(Prop(owner, name)->GetValueStatus(&s.stack, &status, -1, 0), S_OK);
    return static_cast<BYTE>(status);
  }

  com::ComPtr<IFTypeDescRecord> integer, text, shape;
};

// Lines as the property block table and the value line table give them: the head, one value line
// with empty attributes (two blanks before "="), the tail, an empty line; a value never set
// writes nothing between head and tail.
TEST_F(ValueText, GoldenPropertyBlocksWithAndWithoutValues) {
  ASSERT_EQ(SetInt(shape.Get(), "width", 5), S_OK);
  const std::string golden =
      "\r\n"
      "Begin Property width of type Integer Inline,Flagged \r\n"
      "\twidth  = 5\r\n"
      "End Property width\r\n"
      "\r\n"
      "Begin Property title of type Text Flagged \r\n"
      "End Property title\r\n"
      "\r\n";
  EXPECT_EQ(BodyOf(shape->GetType()), golden);
  auto copy = AddObject("Copy");
  ASSERT_EQ(Read(copy->GetType(), golden), S_OK);
  EXPECT_EQ(GetInt(copy.Get(), "width"), 5);
  EXPECT_EQ(Status(copy.Get(), "width") & ValueStatus::Inherited, 0);
  EXPECT_NE(Status(copy.Get(), "title") & ValueStatus::Inherited, 0) << "no value line: still a default";
  EXPECT_EQ(BodyOf(copy->GetType()), golden);
}

TEST_F(ValueText, AttributesFollowTheStatus) {
  ASSERT_EQ(SetInt(shape.Get(), "width", 5), S_OK);
  DefaultStack s(shape.Get());
  ASSERT_EQ(Prop(shape.Get(), "width")->SetValueStatus(&s.stack, 0x20, -1, 0), S_OK);  // neither direct nor inherited
  const std::string body = BodyOf(shape->GetType());
  EXPECT_NE(body.find("\twidth Indirect = 5\r\n"), std::string::npos) << body;
  // Whatever the attributes, the value reads back.
  auto copy = AddObject("Copy");
  ASSERT_EQ(Read(copy->GetType(),
                 "Begin Property width of type Integer Inline,Flagged \r\n"
                 "\twidth ReadProtected,WriteProtected,Indirect = 7\r\n"
                 "End Property width\r\n"),
            S_OK);
  EXPECT_EQ(GetInt(copy.Get(), "width"), 7);
}

TEST_F(ValueText, TextsReadBackWholeAndNamesIgnoreLetterCase) {
  const std::string huge(10000, 'v');
  struct Case {
    std::string line;
    std::string expected;
  };
  const Case cases[] = {
      {"\ttitle  = it's 'quoted' = \"so\"", "it's 'quoted' = \"so\""},
      {"\tTITLE  = upper", "upper"},
      {"\ttitle  =  two blanks", " two blanks"},
      {"\ttitle  = ", ""},
      {"\ttitle  = " + huge, huge},
  };
  int n = 0;
  for (const Case& c : cases) {
    auto copy = AddObject(("Copy" + std::to_string(n++)).c_str());
    ASSERT_EQ(
        Read(copy->GetType(), "Begin Property title of type Text Flagged \r\n" + c.line + "\r\nEnd Property title\r\n"),
        S_OK)
        << c.line.substr(0, 40);
    EXPECT_EQ(GetText(copy.Get(), "title"), c.expected) << c.line.substr(0, 40);
    // And it writes the same line again.
    const std::string body = BodyOf(copy->GetType());
    EXPECT_NE(body.find("\ttitle  = " + c.expected + "\r\n"), std::string::npos) << c.line.substr(0, 40);
  }
}

TEST_F(ValueText, AValueThatDoesNotConvertIsReportedAndKeepsItsFormerValue) {
  ASSERT_EQ(SetInt(shape.Get(), "width", 5), S_OK);
  const std::string huge(10000, '9');
  Messages();
  ASSERT_EQ(Read(shape->GetType(), "Begin Property width of type Integer Inline,Flagged \r\n\twidth  = " + huge +
                                       "x\r\nEnd Property width\r\n"
                                       "Begin Property title of type Text Flagged \r\nEnd Property title\r\n"),
            S_OK);
  EXPECT_EQ(GetInt(shape.Get(), "width"), 5);
  const auto messages = Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], ("Invalid string \"" + huge).substr(0, kMaxMessageLength));
  EXPECT_EQ(messages[1], "StringToValue of width failed\n");
}

// Value lines are stored as the merge reads them; a block that fails after them takes the merge
// back with the values and status bytes as they were: own values (Inline and held by word), a
// value that was inherited, and one the text leaves without a line (it would become inherited).
// Under ASan the copies and the values the merge made
// must all go back.
TEST_F(ValueText, AMergeThatFailsAfterStoringValuesLeavesThemAsTheyWere) {
  com::ComPtr<RefusingType> refusing(new RefusingType(root.Get()));
  ASSERT_EQ(refusing->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> record;
  ASSERT_EQ(Palette()->AddType(refusing.Get(), "Refusing", &record), S_OK);
  refusing->refuse = true;
  ASSERT_EQ(AddProperty(shape.Get(), "height", integer.Get()), S_OK);
  ASSERT_EQ(AddProperty(shape.Get(), "depth", integer.Get()), S_OK);
  ASSERT_EQ(SetInt(shape.Get(), "width", 5), S_OK);
  ASSERT_EQ(SetText(shape.Get(), "title", "old words"), S_OK);
  ASSERT_EQ(SetInt(shape.Get(), "depth", 3), S_OK);
  const char* names[] = {"width", "title", "height", "depth"};
  BYTE before[4];
  for (int i = 0; i < 4; ++i) before[i] = Status(shape.Get(), names[i]);
  ASSERT_EQ(before[0] & ValueStatus::Inherited, 0);
  ASSERT_EQ(before[3] & ValueStatus::Inherited, 0);
  ASSERT_NE(before[2] & ValueStatus::Inherited, 0) << "height was never set";
  const LONG heightBefore = GetInt(shape.Get(), "height");
  const std::string stored =
      "Begin Property width of type Integer Inline,Flagged \r\n\twidth  = 42\r\nEnd Property width\r\n"
      "Begin Property title of type Text Flagged \r\n\ttitle  = new words\r\nEnd Property title\r\n"
      "Begin Property height of type Integer Inline,Flagged \r\n\theight  = 77\r\nEnd Property height\r\n"
      "Begin Property depth of type Integer Inline,Flagged \r\nEnd Property depth\r\n";
  Messages();
  EXPECT_EQ(Read(shape->GetType(), stored + "Begin Property bad of type Refusing Flagged \r\nEnd Property bad\r\n"),
            E_FAIL);
  const auto messages = Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "AddProperty of bad failed\n");
  EXPECT_EQ(GetInt(shape.Get(), "width"), 5);
  EXPECT_EQ(GetText(shape.Get(), "title"), "old words");
  EXPECT_EQ(GetInt(shape.Get(), "height"), heightBefore);
  EXPECT_EQ(GetInt(shape.Get(), "depth"), 3);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Status(shape.Get(), names[i]), before[i]) << names[i];
  // The same values without the failing block are taken.
  ASSERT_EQ(Read(shape->GetType(), stored), S_OK);
  EXPECT_EQ(GetInt(shape.Get(), "width"), 42);
  EXPECT_EQ(GetText(shape.Get(), "title"), "new words");
  EXPECT_EQ(GetInt(shape.Get(), "height"), 77);
  EXPECT_EQ(Status(shape.Get(), "height") & ValueStatus::Inherited, 0);
  EXPECT_NE(Status(shape.Get(), "depth") & ValueStatus::Inherited, 0);
}

// An object type keeping the value of its Internal property itself, written and read as the line
// "\tSecret = N" through the owner's text hooks.
class KeepingType final : public FObjectType {
 public:
  explicit KeepingType(IFType* root) : FObjectType(root, 0) {}
  HRESULT OnPropertySet(DWORD kind, OvValue data) override {
    const auto* record = reinterpret_cast<const ValueHookRecord*>(data);
    auto* stream = reinterpret_cast<IStream*>(record->value);
    switch (kind) {
      case kHookReadInternal:
        *reinterpret_cast<OvValue*>(record->value) = reinterpret_cast<OvValue>(&held);
        return S_OK;
      case kHookWriteInternal:
        held = record->value ? *reinterpret_cast<const LONG*>(record->value) : 0;
        return S_OK;
      case kHookWriteTypeText: {
        const std::string line = "\tSecret = " + std::to_string(held) + "\r\n";
        return stream->Write(line.data(), static_cast<ULONG>(line.size()), nullptr);
      }
      case kHookReadTypeText: {
        const ULONGLONG start = TextPosition(stream);
        const std::string line = NextTextLine(stream);
        if (line.rfind("Secret = ", 0) != 0) {
          SetTextPosition(stream, start);
          return S_OK;
        }
        held = std::stoi(line.substr(9));
        return S_OK;
      }
      default:
        return S_OK;
    }
  }
  LONG held = 3;
};

// What a merge reads besides plain value lines: parameter bindings, the body of an object value and
// the value an Internal property's owner keeps. A merge that fails after reading them all leaves
// each as it was (the type's text is the same as before), and the same text without the failing
// block is taken.
TEST_F(ValueText, AMergeThatFailsLateLeavesBindingsObjectBodiesAndInternalValuesAsTheyWere) {
  com::ComPtr<FObjectType> call(new FObjectType(root.Get(), OvTypeFlags::Parameter));
  ASSERT_EQ(call->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> callRecord;
  ASSERT_EQ(Palette()->AddTypeEx(call.Get(), "Call", 0, &callRecord, FALSE), S_OK);
  LONG defaultWidth = 640;
  ASSERT_EQ(FolderOf(callRecord.Get())
                ->AddProperty(nullptr, "Width", integer.Get(), OvPropFlags::Parameter | OvPropFlags::Flagged,
                              reinterpret_cast<OvValue>(&defaultWidth)),
            S_OK);
  com::ComPtr<KeepingType> keeping(new KeepingType(root.Get()));
  ASSERT_EQ(keeping->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> holder;
  ASSERT_EQ(Palette()->AddTypeEx(keeping.Get(), "Holder", 0, &holder, FALSE), S_OK);
  com::ComPtr<RefusingType> refusing(new RefusingType(root.Get()));
  ASSERT_EQ(refusing->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> refusingRecord;
  ASSERT_EQ(Palette()->AddType(refusing.Get(), "Refusing", &refusingRecord), S_OK);
  refusing->refuse = true;

  auto body = [](int secret, int width, const char* title, int binding) {
    return "Begin Property Secret of type Integer Inline,Flagged,Internal \r\n"
           "\tSecret = " +
           std::to_string(secret) +
           "\r\n"
           "End Property Secret\r\n"
           "Begin Property inner of type Shape Flagged \r\n"
           "Begin inner\r\n"
           "\twidth  = " +
           std::to_string(width) + "\r\n\ttitle  = " + title +
           "\r\n"
           "End inner\r\n"
           "End Property inner\r\n"
           "Begin Property view of type Call Flagged \r\n"
           "Begin parameters\r\n"
           "Width = " +
           std::to_string(binding) +
           "\r\n"
           "End parameters\r\n"
           "End Property view\r\n";
  };
  Messages();
  ASSERT_EQ(Read(holder->GetType(), body(5, 10, "old words", 800)), S_OK) << ::testing::PrintToString(Messages());
  const std::string before = BodyOf(holder->GetType());
  for (const char* part : {"\tSecret = 5\r\n", "\twidth  = 10\r\n", "\ttitle  = old words\r\n", "Width = 800\r\n"})
    EXPECT_NE(before.find(part), std::string::npos) << part << " in\n" << before;
  ASSERT_EQ(keeping->held, 5);

  const std::string changed = body(6, 20, "new words", 900);
  EXPECT_EQ(Read(holder->GetType(), changed + "Begin Property bad of type Refusing Flagged \r\nEnd Property bad\r\n"),
            E_FAIL);
  const auto messages = Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "AddProperty of bad failed\n");
  EXPECT_EQ(keeping->held, 5);
  EXPECT_EQ(BodyOf(holder->GetType()), before);

  ASSERT_EQ(Read(holder->GetType(), changed), S_OK);
  EXPECT_EQ(keeping->held, 6);
  const std::string after = BodyOf(holder->GetType());
  for (const char* part : {"\tSecret = 6\r\n", "\twidth  = 20\r\n", "\ttitle  = new words\r\n", "Width = 900\r\n"})
    EXPECT_NE(after.find(part), std::string::npos) << part << " in\n" << after;
}

TEST_F(ValueText, AValueWithALineBreakFailsTheSaveNamingTheProperty) {
  ASSERT_EQ(SetText(shape.Get(), "title", "two\nlines"), S_OK);
  Messages();
  EXPECT_EQ(BodyOf(shape->GetType()), "(failed)");
  const auto messages = Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], "The value of property title holds a line break and cannot be one line of text\n");
}

TEST_F(ValueText, DerivedValuesAreTheLinksOwnValues) {
  ASSERT_EQ(SetInt(shape.Get(), "width", 5), S_OK);
  com::ComPtr<IFType> derived;
  ASSERT_EQ(shape->GetType()->DeriveType("Square", 0, Palette(), &derived), S_OK);
  IFTypeDescRecord* square = derived->GetTypeDesc();
  EXPECT_EQ(BodyOf(derived.Get()), "\r\nBegin Derived Property Values\r\nEnd Derived Property Values\r\n\r\n")
      << "inherited values are not written";
  ASSERT_EQ(SetInt(square, "width", 7), S_OK);
  const std::string golden =
      "\r\n"
      "Begin Derived Property Values\r\n"
      "\twidth  = 7\r\n"
      "End Derived Property Values\r\n"
      "\r\n";
  EXPECT_EQ(BodyOf(derived.Get()), golden);
  // Reading the block back over the inherited value; the base keeps its own.
  com::ComPtr<IFType> other;
  ASSERT_EQ(shape->GetType()->DeriveType("Other", 0, Palette(), &other), S_OK);
  ASSERT_EQ(Read(other.Get(), golden), S_OK);
  EXPECT_EQ(GetInt(other->GetTypeDesc(), "width"), 7);
  EXPECT_EQ(GetInt(shape.Get(), "width"), 5);
  EXPECT_EQ(BodyOf(other.Get()), golden);
}

// ---- Instance bodies with object values ---------------------------------------------------------

class InstanceBodies : public ValueText {
 protected:
  void SetUp() override {
    ValueText::SetUp();
    page = AddObject("Page");
    ASSERT_EQ(AddProperty(page.Get(), "count", integer.Get()), S_OK);
    ASSERT_EQ(AddProperty(page.Get(), "shape", shape.Get()), S_OK);
    ASSERT_EQ(AddProperty(shape.Get(), "EndTime", integer.Get()), S_OK);
    FTypeBase* type = AsTypeBase(page->GetType());
    OvStackItem item{nullptr, type->DefaultValueWord(), -1, 0, 1};
    ASSERT_EQ(
        type->GetInstanceObject(nullptr, &item, IID_IFInstance, reinterpret_cast<void**>(instance.GetAddressOf())),
        S_OK);
    of = static_cast<FInstance*>(instance.Get());
  }
  void TearDown() override {
    instance.Reset();
    ValueText::TearDown();
  }
  std::string Save() {
    auto stream = StreamOf(std::string());
    EXPECT_EQ(of->SaveAsText(stream.Get()), S_OK);
    return TextOf(stream.Get());
  }
  // A property of the page's shape value, on a stack through the page's "shape".
  HRESULT SetShapeInt(const char* name, LONG value) {
    DefaultStack s(page.Get());
    OvValue shapeValue = 0;
    EXPECT_EQ(Prop(page.Get(), "shape")->GetValue(&s.stack, &shapeValue, -1, 0), S_OK);
    OvStackItem item{Prop(page.Get(), "shape"), shapeValue, -1, 0, 0};
    EXPECT_EQ(ovobj::ovPushStack(&s.stack, &item), S_OK);
    return Prop(shape.Get(), name)->SetValue(&s.stack, reinterpret_cast<OvValue>(&value), -1, 0, TRUE);
  }
  LONG GetShapeInt(const char* name) {
    DefaultStack s(page.Get());
    OvValue shapeValue = 0;
    EXPECT_EQ(Prop(page.Get(), "shape")->GetValue(&s.stack, &shapeValue, -1, 0), S_OK);
    OvStackItem item{Prop(page.Get(), "shape"), shapeValue, -1, 0, 0};
    EXPECT_EQ(ovobj::ovPushStack(&s.stack, &item), S_OK);
    OvValue value = 0;
    if (FAILED(Prop(shape.Get(), name)->GetValue(&s.stack, &value, -1, 0)) || !value) return -1;
    const LONG result = *reinterpret_cast<const LONG*>(value);
    Prop(shape.Get(), name)->ReleaseValue(&s.stack, value);
    return result;
  }

  com::ComPtr<IFTypeDescRecord> page;
  com::ComPtr<IFInstance> instance;
  FInstance* of = nullptr;
};

TEST_F(InstanceBodies, AnObjectValueIsANestedBodyReadBackIntoTheObject) {
  ASSERT_EQ(SetInt(page.Get(), "count", 2), S_OK);
  ASSERT_EQ(SetShapeInt("width", 40), S_OK);
  ASSERT_EQ(SetShapeInt("EndTime", 9), S_OK);
  // A line whose text starts with "End" lowers the indentation before it is written, whatever word
  // it is (the line rule of .dtx text); readers drop tabs, so only the look changes.
  const std::string golden =
      "count  = 2\r\n"
      "Begin shape\r\n"
      "\twidth  = 40\r\n"
      "EndTime  = 9\r\n"
      "End shape\r\n";
  EXPECT_EQ(Save(), golden);

  // Read back over changed values: the nested body goes into the object, EndTime stays a value.
  ASSERT_EQ(SetInt(page.Get(), "count", 0), S_OK);
  ASSERT_EQ(SetShapeInt("width", 0), S_OK);
  auto stream = StreamOf(golden + "End\r\nafter  = 1\r\n");
  ASSERT_EQ(of->LoadAsText(stream.Get()), S_OK);
  EXPECT_EQ(GetInt(page.Get(), "count"), 2);
  EXPECT_EQ(GetShapeInt("width"), 40);
  EXPECT_EQ(GetShapeInt("EndTime"), 9);
  std::string line;
  ovobj::ovReadLineNoBlanks(stream.Get(), &line);
  EXPECT_EQ(line, "End") << "left for the caller";
}

TEST_F(InstanceBodies, BodiesThatDoNotCloseChangeNothing) {
  ASSERT_EQ(SetInt(page.Get(), "count", 2), S_OK);
  const std::string cases[] = {
      "count  = 5\r\n",
      "count  = 5\r\nBegin shape\r\n\twidth  = 1\r\nEnd\r\n",
      "count  = 5\r\nBegin shape\r\n\tEndTime  = 1\r\n",
  };
  for (const std::string& body : cases) {
    Messages();
    auto stream = StreamOf(body);
    EXPECT_EQ(of->LoadAsText(stream.Get()), E_FAIL) << body;
    EXPECT_EQ(GetInt(page.Get(), "count"), 2) << body;
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 3u) << body;
    EXPECT_EQ(messages[0], "FInstance :: LoadAsText failed\n");
    EXPECT_EQ(messages[2], "Expected \"End\"\n");
  }
}

}  // namespace
}  // namespace qm::objdb::engine::testing

namespace qm::objdb::engine::testing {
namespace {

// A page whose "link" refers to an instance of Shape through an interface-pointer type.
class PointerValues : public InstanceBodies {
 protected:
  void SetUp() override {
    InstanceBodies::SetUp();
    com::ComPtr<FPPPType> type(new FPPPType(root.Get(), IID_IDispatch));
    ASSERT_EQ(type->Init(), S_OK);
    ASSERT_EQ(Palette()->AddType(type.Get(), "ShapeRef", &ref), S_OK);
    ASSERT_EQ(AddProperty(page.Get(), "link", ref.Get()), S_OK);
    ASSERT_EQ(root->DescToId(1, &shapeId, shape.Get(), 0), S_OK);
    ASSERT_NE(shapeId, 0u);
  }
  HRESULT SetLink(DWORD typeId, DWORD instanceId) {
    DefaultStack s(page.Get());
    DWORD words[2] = {typeId, instanceId};
    return Prop(page.Get(), "link")->SetValue(&s.stack, reinterpret_cast<OvValue>(words), -1, 0, TRUE);
  }
  std::pair<DWORD, DWORD> Link() {
    DefaultStack s(page.Get());
    OvValue value = 0;
    if (FAILED(Prop(page.Get(), "link")->GetValue(&s.stack, &value, -1, 0)) || !value) return {~0u, ~0u};
    const auto* words = reinterpret_cast<const DWORD*>(value);
    const std::pair<DWORD, DWORD> result{words[0], words[1]};
    Prop(page.Get(), "link")->ReleaseValue(&s.stack, value);
    return result;
  }
  DWORD ShapeDefault() { return static_cast<DWORD>(AsTypeBase(shape->GetType())->DefaultValueWord()); }

  com::ComPtr<IFTypeDescRecord> ref;
  DWORD shapeId = 0;
};

// The referenced instance's body between "Begin N Type: T" and "End N"; read back, the link refers
// to a new instance of the same type holding the same values, and saving it again gives the same
// text. No reference is "N = Type: " with an empty type name.
TEST_F(PointerValues, ALinkIsTheReferencedInstancesBodyAndReadsBackToACopy) {
  ASSERT_EQ(SetInt(shape.Get(), "width", 40), S_OK);
  ASSERT_EQ(SetLink(shapeId, ShapeDefault()), S_OK);
  const std::string saved = Save();
  const std::string block = "Begin link Type: Shape\r\n\twidth  = 40\r\nEnd link\r\n";
  EXPECT_NE(saved.find(block), std::string::npos) << saved;

  // Read back after the shape's default changed: the width comes from the body, not the default.
  ASSERT_EQ(SetLink(0, 0), S_OK);
  ASSERT_EQ(SetInt(shape.Get(), "width", 7), S_OK);
  auto stream = StreamOf(saved + "End\r\n");
  ASSERT_EQ(of->LoadAsText(stream.Get()), S_OK);
  const auto [typeId, instanceId] = Link();
  EXPECT_EQ(typeId, shapeId);
  EXPECT_NE(instanceId, 0u);
  EXPECT_NE(instanceId, ShapeDefault()) << "the body goes into a new instance";
  EXPECT_EQ(Save(), saved);

  ASSERT_EQ(SetLink(0, 0), S_OK);
  const std::string empty = Save();
  EXPECT_NE(empty.find("link = Type: \r\n"), std::string::npos) << empty;
  ASSERT_EQ(SetLink(shapeId, ShapeDefault()), S_OK);
  auto back = StreamOf(empty + "End\r\n");
  ASSERT_EQ(of->LoadAsText(back.Get()), S_OK);
  EXPECT_EQ(Link(), std::make_pair(0u, 0u));
}

// A type id the document no longer knows is saved as no reference, with a report.
TEST_F(PointerValues, ALinkToAGoneTypeIsSavedWithoutAValue) {
  ASSERT_EQ(SetLink(4000, 1), S_OK);
  Messages();
  const std::string saved = Save();
  EXPECT_NE(saved.find("link = Type: \r\n"), std::string::npos) << saved;
  const auto messages = Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_NE(messages[0].find("link"), std::string::npos) << messages[0];
}

// Lines the link cannot take fail the load with the reader's message and leave the link as it was.
TEST_F(PointerValues, RefusedLinkLinesLeaveTheLink) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"link = Type: Nowhere\r\n", "Expected a \"Begin link\" for property link\n"},
      {"Begin link Type: Nowhere\r\nEnd link\r\n", "FindType Nowhere failed\n"},
      {"Begin link Type: Shape extra\r\nEnd link\r\n", "Could not find type name\n"},
      {"Begin link Type: Integer\r\nEnd link\r\n", "GetInstanceObject of type Integer failed\n"},
      {"Begin link Type: Shape\r\n\twidth  = 1\r\n", "Expected \"End\"\n"},
      {"link = Tpye: Shape\r\n", "Could not find type name\n"},
  };
  ASSERT_EQ(SetLink(shapeId, ShapeDefault()), S_OK);
  for (const Case& c : cases) {
    Messages();
    auto stream = StreamOf(std::string(c.text) + "End\r\n");
    EXPECT_EQ(of->LoadAsText(stream.Get()), E_FAIL) << c.text;
    EXPECT_EQ(Link(), std::make_pair(shapeId, ShapeDefault())) << c.text;
    const auto messages = Messages();
    std::string all;
    for (const std::string& m : messages) all += m + "|";
    EXPECT_NE(std::find(messages.begin(), messages.end(), std::string(c.message)), messages.end())
        << c.text << " gave " << all;
  }
}

}  // namespace
}  // namespace qm::objdb::engine::testing
