// Every value kind through both file forms: binary and text saves read back alike, texts that look
// like the text form, killed and cut saves, refusals naming the file and line, inherited and default
// values.
#include "objdb/tools/tests/root_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace qm::objdb::engine {
namespace {

com::Variant Cy(LONGLONG tenThousandths) {
  com::Variant v;
  v->vt = VT_CY;
  v->cyVal.int64 = tenThousandths;
  return v;
}

// A document with a property of every value kind, each set through automation from another kind
// of VARIANT, reads back the same from both file forms; a Variant value is not kept in the binary
// form and comes back from the text form as its text.
TEST_F(RootTest, EveryValueKindComesBackFromBothFileForms) {
  struct Case {
    const char* property;
    const char* kind;
    com::Variant put;
  };
  const std::string longText =
      "first line\n\nTerminator = {00000000-0000-0000-0000-000000000000}\n" + std::string(1500, 'x') + "\nlast line\n";
  const Case cases[] = {
      {"Count", "Integer", com::Variant("  -42")},
      {"Ratio", "Single", com::Variant(0.1)},
      {"Third", "Double", com::Variant("0.3333333333333333")},
      {"When", "DateTime", com::Variant::Date(46370.75)},
      {"Price", "Currency", Cy(-123456789)},
      {"Flag", "Boolean", com::Variant(1)},
      {"Title", "String", com::Variant(std::string(2000, 'z') + "\xC3\xA9")},
      {"Source", "File", com::Variant("/tmp/a b/c.dtl")},
      {"Notes", "LongString", com::Variant(longText)},
      {"Anything", "Variant", com::Variant(42)},
  };
  for (const char* file : {"kinds.dtl", "kinds.dtx"}) {
    SCOPED_TRACE(file);
    const std::string name = Path(file);
    std::vector<com::Variant> before;
    {
      com::ComPtr<FRootObjectType> doc = NewDocument();
      com::Variant holder = AddHolder(doc.Get());
      ASSERT_EQ(holder.Type(), VT_DISPATCH);
      for (const Case& c : cases) {
        com::Variant added;
        ASSERT_EQ(CallByName(holder->pdispVal, "addproperty", DISPATCH_METHOD,
                             {com::Variant(c.property), com::Variant(c.kind)}, added.Get()),
                  S_OK)
            << c.property;
        ASSERT_EQ(CallByName(holder->pdispVal, c.property, DISPATCH_PROPERTYPUT, {c.put}, nullptr), S_OK) << c.property;
        com::Variant value;
        ASSERT_EQ(CallByName(holder->pdispVal, c.property, DISPATCH_PROPERTYGET, {}, value.Get()), S_OK);
        before.push_back(std::move(value));
      }
      ASSERT_EQ(doc->SaveFile(name.c_str(), TRUE), S_OK);
      doc->RevokeFromROT(1);
    }
    HRESULT hr = E_FAIL;
    com::ComPtr<FRootObjectType> doc = Open(name, &hr);
    ASSERT_EQ(hr, S_OK);
    com::ComPtr<IDispatch> holder = TypeObject(doc.Get(), "Holder");
    ASSERT_TRUE(holder);
    const bool binary = std::string(file).ends_with(".dtl");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      com::Variant after;
      ASSERT_EQ(CallByName(holder.Get(), c.property, DISPATCH_PROPERTYGET, {}, after.Get()), S_OK) << c.property;
      if (std::string(c.kind) == "Variant") {
        if (binary) {
          EXPECT_EQ(after.Type(), VT_EMPTY) << "nothing of a Variant is kept in the binary form";
        } else {
          ASSERT_EQ(after.Type(), VT_BSTR);
          std::string text;
          (void)after.ToUtf8(&text);
          EXPECT_EQ(text, "42");
        }
        continue;
      }
      ASSERT_EQ(after.Type(), before[i].Type()) << c.property;
      EXPECT_EQ(VarCmp(after.Get(), before[i].Get(), 0, 0), VARCMP_EQ) << c.property;
    }
    doc->RevokeFromROT(1);
  }
}

// A Variant that held a value when the binary form was saved is empty after the load, and stays a
// variant: it takes a new value, and the document saves in both forms with it (the text form keeps
// the value's text, the binary form an empty variant again).
TEST_F(RootTest, AVariantIsEmptyAndWritableAfterTheBinaryForm) {
  const std::string dtl = Path("variant.dtl"), dtx = Path("variant.dtx"), again = Path("again.dtl");
  {
    com::ComPtr<FRootObjectType> doc = NewDocument();
    com::Variant holder = AddHolder(doc.Get());
    ASSERT_EQ(holder.Type(), VT_DISPATCH);
    for (const char* property : {"Anything", "Other"}) {
      com::Variant added;
      ASSERT_EQ(CallByName(holder->pdispVal, "addproperty", DISPATCH_METHOD,
                           {com::Variant(property), com::Variant("Variant")}, added.Get()),
                S_OK);
    }
    ASSERT_EQ(CallByName(holder->pdispVal, "Anything", DISPATCH_PROPERTYPUT, {com::Variant(42)}, nullptr), S_OK);
    ASSERT_EQ(doc->SaveFile(dtl.c_str(), TRUE), S_OK);
    doc->RevokeFromROT(1);
  }
  for (const std::string& binary : {dtl, again}) {
    SCOPED_TRACE(binary);
    sink.messages.clear();
    HRESULT hr = E_FAIL;
    com::ComPtr<FRootObjectType> doc = Open(binary, &hr);
    ASSERT_EQ(hr, S_OK) << ::testing::PrintToString(sink.messages);
    com::ComPtr<IDispatch> holder = TypeObject(doc.Get(), "Holder");
    ASSERT_TRUE(holder);
    for (const char* property : {"Anything", "Other"}) {
      com::Variant after;
      ASSERT_EQ(CallByName(holder.Get(), property, DISPATCH_PROPERTYGET, {}, after.Get()), S_OK) << property;
      EXPECT_EQ(after.Type(), VT_EMPTY) << property;
    }
    ASSERT_EQ(doc->SaveFile(dtx.c_str(), FALSE), S_OK) << ::testing::PrintToString(sink.messages);
    ASSERT_EQ(CallByName(holder.Get(), "Other", DISPATCH_PROPERTYPUT, {com::Variant("seven")}, nullptr), S_OK);
    com::Variant other;
    ASSERT_EQ(CallByName(holder.Get(), "Other", DISPATCH_PROPERTYGET, {}, other.Get()), S_OK);
    std::string text;
    ASSERT_EQ(other.Type(), VT_BSTR);
    (void)other.ToUtf8(&text);
    EXPECT_EQ(text, "seven");
    ASSERT_EQ(doc->SaveFile(dtx.c_str(), FALSE), S_OK) << ::testing::PrintToString(sink.messages);
    ASSERT_EQ(doc->SaveFile(again.c_str(), FALSE), S_OK) << ::testing::PrintToString(sink.messages);
    doc->RevokeFromROT(1);
    doc = Open(dtx, &hr);
    ASSERT_EQ(hr, S_OK) << ::testing::PrintToString(sink.messages);
    holder = TypeObject(doc.Get(), "Holder");
    ASSERT_TRUE(holder);
    other = com::Variant();
    ASSERT_EQ(CallByName(holder.Get(), "Other", DISPATCH_PROPERTYGET, {}, other.Get()), S_OK);
    ASSERT_EQ(other.Type(), VT_BSTR);
    (void)other.ToUtf8(&text);
    EXPECT_EQ(text, "seven");
    doc->RevokeFromROT(1);
  }
}

// The object AddArrayType answers for the new array type holds its document only while the caller
// holds the object: once both are let go, with the array used and saved meanwhile, the document
// is freed. (A result location is an out value: a caller that hands the same VARIANT to a second
// call without clearing it loses the first object and, with it, the document.)
TEST_F(RootTest, TheObjectAddArrayTypeAnswersLetsTheDocumentGo) {
  {
    com::ComPtr<FRootObjectType> doc = NewDocument();
    com::Variant arrayType;
    AddListOfTwoThings(doc.Get(), &arrayType);
    ASSERT_EQ(arrayType.Type(), VT_DISPATCH);
    ASSERT_EQ(doc->SaveFile(Path("things.dtl").c_str(), FALSE), S_OK);
    EXPECT_EQ(LiveRootCount(), live_ + 1);
    doc->Close();
  }
  EXPECT_EQ(LiveRootCount(), live_) << "the array type's object kept its document";
}

// A compound file whose instance data storage lost its name (one byte changed in the file) is
// refused as damaged; before, it opened with every value gone and reading an array of objects
// crashed.
TEST_F(RootTest, ADocumentWhoseInstanceDataIsGoneIsRefusedAsDamaged) {
  const std::string good = Path("good.dtl");
  {
    com::ComPtr<FRootObjectType> doc = NewDocument();
    com::Variant arrayType;
    AddListOfTwoThings(doc.Get(), &arrayType);
    ASSERT_EQ(doc->SaveFile(good.c_str(), FALSE), S_OK);
    doc->Close();
  }
  // The good file reads back with its two elements.
  auto elements = [&](const std::string& file, HRESULT* opened) {
    com::ComPtr<FRootObjectType> doc = Open(file, opened);
    if (!doc) return -1L;
    com::ComPtr<IDispatch> rootObject;
    EXPECT_EQ(doc->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(rootObject.GetAddressOf())), S_OK);
    com::Variant list, values;
    EXPECT_EQ(CallByName(rootObject.Get(), "List", DISPATCH_PROPERTYGET, {}, list.Get()), S_OK);
    LONG count = -2;
    if (list.Type() == VT_DISPATCH && com::CallMethod(list->pdispVal, "valuearray", {}, &values) == S_OK &&
        values.Type() == (VT_ARRAY | VT_VARIANT)) {
      LONG upper = -1;
      EXPECT_EQ(SafeArrayGetUBound(values->parray, 1, &upper), S_OK);
      count = upper + 1;
    }
    doc->RevokeFromROT(1);
    return static_cast<long>(count);
  };
  HRESULT hr = E_FAIL;
  EXPECT_EQ(elements(good, &hr), 2);
  EXPECT_EQ(hr, S_OK);
  // One byte of the storage's name in the file's directory changed.
  std::string bytes = ReadAll(good);
  const std::string name("I\0n\0s\0t\0a\0n\0c\0e\0D\0a\0t\0a\0_\0", 26);
  const std::size_t at = bytes.find(name);
  ASSERT_NE(at, std::string::npos);
  bytes[at + 18] = 'b';  // InstanceDbta_...
  const std::string damaged = Path("damaged.dtl");
  {
    std::ofstream out(damaged, std::ios::binary);
    out << bytes;
  }
  sink.messages.clear();
  hr = S_OK;
  EXPECT_EQ(elements(damaged, &hr), -1);
  EXPECT_TRUE(FAILED(hr));
  bool said = false;
  for (const std::string& text : sink.messages) said = said || text.find("damaged") != std::string::npos;
  EXPECT_TRUE(said) << ::testing::PrintToString(sink.messages);
}

// Long texts whose lines read like the text form's own keywords, and texts with every kind of line
// end or none at the end, come back byte for byte from both file forms and through .dtl, .dtx and
// .dtl again; a String holding the same words as one line does too.
TEST_F(RootTest, TextsThatLookLikeTheTextFormComeBackByteForByte) {
  const std::vector<std::string> texts = {
      "End",
      "  End",
      "End L1",
      "End Property L1",
      "Begin Foo",
      "Begin Foo\nEnd Foo\nEnd Property Notes\nEnd Type Holder\n\tEnd\n",
      "Terminator = {00000000-0000-0000-0000-000000000000}\nEnd",
      "",
      "\n",
      "no final line end",
      "windows\r\nlines\r\n",
      "old mac\rlines\r",
      "mixed\n\r\n\r\n\ttab = \"quoted\"\t\n\xC3\xA9t\xC3\xA9 ",
      "ASSERT this\nASSERT",
      " a = b\tc \"d\" 'e' = ",
  };
  const std::string dtl = Path("texts.dtl"), dtx = Path("texts.dtx"), again = Path("again.dtl");
  {
    com::ComPtr<FRootObjectType> doc = NewDocument();
    com::Variant holder = AddHolder(doc.Get());
    ASSERT_EQ(holder.Type(), VT_DISPATCH);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string name = "Notes" + std::to_string(i);
      com::Variant added;
      ASSERT_EQ(CallByName(holder->pdispVal, "addproperty", DISPATCH_METHOD,
                           {com::Variant(name), com::Variant("LongString")}, added.Get()),
                S_OK);
      ASSERT_EQ(CallByName(holder->pdispVal, name.c_str(), DISPATCH_PROPERTYPUT, {com::Variant(texts[i])}, nullptr),
                S_OK);
      if (texts[i].find_first_of("\r\n") != std::string::npos) continue;
      const std::string line = "Line" + std::to_string(i);
      ASSERT_EQ(CallByName(holder->pdispVal, "addproperty", DISPATCH_METHOD,
                           {com::Variant(line), com::Variant("String")}, added.Get()),
                S_OK);
      ASSERT_EQ(CallByName(holder->pdispVal, line.c_str(), DISPATCH_PROPERTYPUT, {com::Variant(texts[i])}, nullptr),
                S_OK);
    }
    ASSERT_EQ(doc->SaveFile(dtl.c_str(), FALSE), S_OK);
    ASSERT_EQ(doc->SaveFile(dtx.c_str(), FALSE), S_OK);
    doc->Close();
  }
  {
    HRESULT hr = E_FAIL;
    com::ComPtr<FRootObjectType> doc = Open(dtx, &hr);
    ASSERT_EQ(hr, S_OK) << ::testing::PrintToString(sink.messages);
    ASSERT_EQ(doc->SaveFile(again.c_str(), FALSE), S_OK);
    doc->RevokeFromROT(1);
  }
  for (const std::string& file : {dtl, dtx, again}) {
    SCOPED_TRACE(file);
    sink.messages.clear();
    HRESULT hr = E_FAIL;
    com::ComPtr<FRootObjectType> doc = Open(file, &hr);
    ASSERT_EQ(hr, S_OK) << ::testing::PrintToString(sink.messages);
    com::ComPtr<IDispatch> holder = TypeObject(doc.Get(), "Holder");
    ASSERT_TRUE(holder);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      for (const char* stem : {"Notes", "Line"}) {
        if (*stem == 'L' && texts[i].find_first_of("\r\n") != std::string::npos) continue;
        const std::string name = stem + std::to_string(i);
        com::Variant got;
        ASSERT_EQ(CallByName(holder.Get(), name.c_str(), DISPATCH_PROPERTYGET, {}, got.Get()), S_OK) << name;
        std::string text;
        (void)got.ToUtf8(&text);
        EXPECT_EQ(text, texts[i]) << name;
      }
    }
    doc->RevokeFromROT(1);
  }
}

// A text save killed at any step leaves the old document or the new one, whole, and the next save
// works.
TEST_F(RootTest, ATextSaveKilledAtAnyStepLeavesTheOldOrTheNewFile) {
  const std::string dtx = Path("killed.dtx");
  ::qm::testing::ExpectOldOrNewAfterEveryStep(
      [&](const std::string& notes) {
        com::ComPtr<FRootObjectType> doc = NewDocument();
        com::Variant holder = AddHolder(doc.Get());
        ASSERT_EQ(holder.Type(), VT_DISPATCH);
        com::Variant added;
        ASSERT_EQ(CallByName(holder->pdispVal, "addproperty", DISPATCH_METHOD,
                             {com::Variant("Notes"), com::Variant("LongString")}, added.Get()),
                  S_OK);
        ASSERT_EQ(CallByName(holder->pdispVal, "Notes", DISPATCH_PROPERTYPUT, {com::Variant(notes)}, nullptr), S_OK);
        (void)doc->SaveFile(dtx.c_str(), FALSE);
        doc->Close();
      },
      [&]() -> std::string {
        HRESULT hr = E_FAIL;
        com::ComPtr<FRootObjectType> doc = Open(dtx, &hr);
        if (hr != S_OK) return "not readable: " + ::testing::PrintToString(sink.messages);
        com::ComPtr<IDispatch> holder = TypeObject(doc.Get(), "Holder");
        com::Variant got;
        std::string text = "no notes";
        if (holder && CallByName(holder.Get(), "Notes", DISPATCH_PROPERTYGET, {}, got.Get()) == S_OK)
          (void)got.ToUtf8(&text);
        doc->RevokeFromROT(1);
        return text;
      },
      std::string(3000, 'o'), std::string(5000, 'n'));
}

// A text file cut short, or holding nothing, is refused with a message that names the file and the
// line; a text file with a line no reader takes is refused too.
TEST_F(RootTest, CutAndEmptyTextFilesAreRefusedNamingTheLine) {
  const std::string whole = Path("whole.dtx");
  SaveHolderWithCount(whole);
  if (HasFatalFailure()) return;
  const std::string text = ReadAll(whole);
  const std::size_t holderAt = text.find("Begin Type Holder");
  ASSERT_NE(holderAt, std::string::npos);
  const std::size_t afterBegin = text.find('\n', holderAt) + 1;
  const auto lineOf = [&](std::size_t at) { return std::count(text.begin(), text.begin() + at, '\n'); };
  const auto replaced = [&](const std::string& what, const std::string& by) {
    std::string out = text;
    const std::size_t at = out.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    return at == std::string::npos ? out : out.replace(at, what.size(), by);
  };
  const struct {
    const char* name;
    std::string text;
    std::string message;  // a part of the message
  } cases[] = {
      {"empty.dtx", "", "empty.dtx holds no document"},
      {"one.dtx", "\n", "one.dtx holds no document"},
      {"blank.dtx", "\r\n\t \r\n", "blank.dtx holds no document"},
      {"seven.dtx", "Begin T", "seven.dtx, line 1: \"Begin T\" is not understood here"},
      {"bare-begin.dtx", text.substr(0, holderAt) + "Begin\r\n",
       "bare-begin.dtx ends at line " + std::to_string(lineOf(holderAt) + 1) + " before the end of the document"},
      {"cut.dtx", text.substr(0, afterBegin),
       "cut.dtx ends at line " + std::to_string(lineOf(afterBegin)) + " before the end of the document"},
      {"extra.dtx", text.substr(text.find('\n') + 1) + "Begin Stray\r\n",
       "extra.dtx, line " + std::to_string(lineOf(text.size())) + ": \"Begin Stray\" is not understood here"},
      // A reader that refuses a line inside the text, also one that seeks back before it says so.
      {"no-base.dtx", replaced("derived from Base", "derived from Nowhere"),
       "no-base.dtx, line " + std::to_string(lineOf(text.find("derived from Base")) + 1) +
           ": the text is refused at \"Begin Type Holder derived from Nowhere\""},
      {"no-type.dtx", replaced("Count of type Integer", "Count of type Nowhere"),
       "no-type.dtx, line " + std::to_string(lineOf(text.find("Count of type Integer")) + 1) + ": "},
      {"bad-end.dtx", replaced("End Property Count", "End Proberty Count"),
       "bad-end.dtx, line " + std::to_string(lineOf(text.find("End Property Count")) + 1) +
           ": the text is refused at \"End Proberty Count\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    {
      std::ofstream out(path, std::ios::binary);
      out << c.text;
    }
    sink.messages.clear();
    HRESULT hr = S_OK;
    com::ComPtr<FRootObjectType> doc = Open(path, &hr);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_FALSE(doc);
    bool named = false;
    for (const std::string& said : sink.messages) named = named || said.find(c.message) != std::string::npos;
    EXPECT_TRUE(named) << c.message << "\n" << ::testing::PrintToString(sink.messages);
  }
}

// Whichever line of a text is damaged, the text opens or its refusal names the file and a line at
// or after the damaged one, where the reading stopped.
TEST_F(RootTest, EveryRefusalOfADamagedLineNamesTheFileAndTheLine) {
  const std::string whole = Path("whole.dtx");
  SaveHolderWithCount(whole);
  if (HasFatalFailure()) return;
  const std::string text = ReadAll(whole);
  std::vector<std::string> lines;
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  const std::string path = Path("damaged.dtx");
  int refused = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find_first_not_of(" \t\r") == std::string::npos) continue;
    SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + lines[i]);
    {
      std::ofstream out(path, std::ios::binary);
      for (std::size_t j = 0; j < lines.size(); ++j) out << (j == i ? "\tXyzzy plugh\r" : lines[j]) << "\n";
    }
    sink.messages.clear();
    HRESULT hr = S_OK;
    com::ComPtr<FRootObjectType> doc = Open(path, &hr);
    if (SUCCEEDED(hr)) {
      ASSERT_TRUE(doc);
      doc->RevokeFromROT(1);
      continue;
    }
    ++refused;
    std::optional<unsigned long> named;
    for (const std::string& said : sink.messages)
      for (const std::string& prefix : {path + ", line ", path + " ends at line "})
        if (said.rfind(prefix, 0) == 0) named = std::stoul(said.substr(prefix.size()));
    ASSERT_TRUE(named.has_value()) << ::testing::PrintToString(sink.messages);
    EXPECT_GE(*named, i + 1) << ::testing::PrintToString(sink.messages);
    EXPECT_LE(*named, lines.size());
  }
  EXPECT_GT(refused, 0);
}

// A new document with the system types dumps alike from both file forms: the record set's option
// enumerations stand before the RecordSet type that uses them in the palette, as the text lists
// them, so reading the text gives every type the id it has in the binary form. A user's array type
// made before its element type is set keeps the same flags and member id in both forms too.
TEST_F(RootTest, ANewDocumentDumpsAlikeFromBothFileForms) {
  const struct {
    const char* name;
    bool withArray;
  } cases[] = {{"new", false}, {"array", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dtl = Path((std::string(c.name) + ".dtl").c_str());
    const std::string dtx = Path((std::string(c.name) + ".dtx").c_str());
    {
      com::ComPtr<FRootObjectType> doc = NewDocument();
      if (c.withArray) {
        com::Variant arrayType;
        AddListOfTwoThings(doc.Get(), &arrayType);
      }
      ASSERT_EQ(doc->SaveFile(dtl.c_str(), FALSE), S_OK);
      ASSERT_EQ(doc->SaveFile(dtx.c_str(), FALSE), S_OK);
      doc->Close();
    }
    std::string dumps[2];
    for (int i = 0; i < 2; ++i) {
      sink.messages.clear();
      HRESULT hr = E_FAIL;
      com::ComPtr<FRootObjectType> doc = Open(i == 0 ? dtl : dtx, &hr);
      ASSERT_EQ(hr, S_OK);
      EXPECT_TRUE(sink.messages.empty()) << ::testing::PrintToString(sink.messages);
      dumps[i] = tools::DumpDocument(static_cast<IFType*>(doc.Get()));
      doc->RevokeFromROT(1);
    }
    ASSERT_NE(dumps[0].find("rsOpenModeEnum"), std::string::npos);
    if (c.withArray) {
      ASSERT_NE(dumps[0].find(" Things : Things "), std::string::npos);
    }
    EXPECT_EQ(dumps[0], dumps[1]);
  }
}

// What editors do to a text: strip trailing blanks (an empty file name's "Filename = " among them),
// or turn the indenting tabs into blanks. Either way the text opens as the document it was.
TEST_F(RootTest, ATextAnEditorReformattedOpensAsItWas) {
  auto eachLine = [](const std::string& text, const std::function<std::string(std::string)>& edit) {
    std::string out;
    std::size_t from = 0;
    while (from < text.size()) {
      std::size_t end = text.find('\n', from);
      end = end == std::string::npos ? text.size() : end + 1;
      std::string line = text.substr(from, end - from);
      std::string ending;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        ending.insert(ending.begin(), line.back());
        line.pop_back();
      }
      out += edit(line) + ending;
      from = end;
    }
    return out;
  };
  const struct {
    const char* what;
    std::function<std::string(std::string)> edit;
  } edits[] = {
      {"trailing blanks stripped",
       [](std::string line) {
         while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
         return line;
       }},
      {"tabs turned into four blanks",
       [](std::string line) {
         std::string out;
         for (const char c : line) out += c == '\t' ? std::string(4, ' ') : std::string(1, c);
         return out;
       }},
  };
  for (const char* golden : {"changed.dtx", "definitions.dtx"}) {
    // A copy: an open text document holds its file, and other tests open the golden files too.
    const fs::path source = dir_ / golden;
    fs::copy_file(fs::path(QM_TEST_SOURCE_DIR) / "objdb/tools/tests/golden" / golden, source,
                  fs::copy_options::overwrite_existing);
    const std::string text = ReadAll(source);
    ASSERT_NE(text.find("Filename = \r\n"), std::string::npos) << golden;
    HRESULT hr = E_FAIL;
    com::ComPtr<FRootObjectType> original = Open(source.string(), &hr);
    ASSERT_EQ(hr, S_OK) << golden;
    const std::string expected = tools::DumpDocument(static_cast<IFType*>(original.Get()));
    original->RevokeFromROT(1);
    original->Close();
    for (const auto& e : edits) {
      const std::string edited = eachLine(text, e.edit);
      ASSERT_NE(edited, text) << golden << ", " << e.what;
      const std::string path = Path("edited.dtx");
      {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << edited;
      }
      sink.messages.clear();
      com::ComPtr<FRootObjectType> doc = Open(path, &hr);
      ASSERT_EQ(hr, S_OK) << golden << ", " << e.what << ": " << ::testing::PrintToString(sink.messages);
      EXPECT_EQ(tools::DumpDocument(static_cast<IFType*>(doc.Get())), expected) << golden << ", " << e.what;
      doc->RevokeFromROT(1);
      doc->Close();
    }
  }
}

// Resource ids (a string's and a picture's) on a type's properties, in an array and as a parameter
// bound to a value: the string they name is not found here (no resource library is loaded), yet
// both file forms keep the ids.
TEST_F(RootTest, ResourceIdsComeBackFromBothFileForms) {
  // The library id in the high word, the resource id in the low one.
  const DWORD title = 0x0003000A, logo = 0x00010002, label = 0x00040001;
  const std::vector<DWORD> ids = {0x00020005, 0, 0x7FFF1234, 0xFFFF0001};
  auto typeOf = [](FRootObjectType* doc, const char* name) -> FTypeBase* {
    com::ComPtr<IFTypeDescRecord> record;
    if (FAILED(doc->OwnPalette()->FindType(name, &record)) || !record) return nullptr;
    return AsTypeBase(record->GetType());
  };
  auto holderOf = [&](FRootObjectType* doc) { return typeOf(doc, "Holder"); };
  auto descOf = [&](FRootObjectType* doc, const char* name, const char* typeName = "Holder") -> IFPropertyDesc* {
    FTypeBase* holder = typeOf(doc, typeName);
    PropertyFolder* folder = holder ? holder->Folder() : nullptr;
    const INT index = folder ? folder->FindByName(name) : -1;
    return index < 0 ? nullptr : folder->GetAt(index);
  };
  // The holder's own value of `name` (its type's default), as its four bytes.
  auto readId = [&](FRootObjectType* doc, const char* name) -> std::optional<DWORD> {
    IFPropertyDesc* desc = descOf(doc, name);
    if (!desc) return std::nullopt;
    FTypeBase* holder = holderOf(doc);
    OvStack stack{};
    if (FAILED(ovobj::ovInitStack(&stack, holder, 1, holder->DefaultValueWord()))) return std::nullopt;
    OvValue value = 0;
    std::optional<DWORD> id;
    if (SUCCEEDED(desc->GetValue(&stack, &value, -1, 0)) && value) {
      DWORD bytes = 0;
      std::memcpy(&bytes, reinterpret_cast<const void*>(value), 4);
      id = bytes;
      desc->ReleaseValue(&stack, value);
    }
    ovobj::ovClearStack(&stack);
    return id;
  };
  auto writeId = [&](FRootObjectType* doc, const char* name, DWORD id) {
    IFPropertyDesc* desc = descOf(doc, name);
    ASSERT_NE(desc, nullptr) << name;
    FTypeBase* holder = holderOf(doc);
    OvStack stack{};
    ASSERT_EQ(ovobj::ovInitStack(&stack, holder, 1, holder->DefaultValueWord()), S_OK);
    EXPECT_EQ(desc->SetValue(&stack, reinterpret_cast<OvValue>(&id), -1, 0, TRUE), S_OK) << name;
    ovobj::ovClearStack(&stack);
  };
  // The Label parameter of the holder's dialog, bound to a value of its own.
  auto bindLabel = [&](FRootObjectType* doc, DWORD id) {
    IFPropertyDesc* dialog = descOf(doc, "Dlg");
    IFPropertyDesc* parameter = descOf(doc, "Label", "Dialog");
    ASSERT_TRUE(dialog && parameter);
    FTypeBase* holder = holderOf(doc);
    OvStack stack{};
    ASSERT_EQ(ovobj::ovInitStack(&stack, holder, 1, holder->DefaultValueWord()), S_OK);
    EXPECT_EQ(parameter->SetParameter(&stack, dialog, TRUE, reinterpret_cast<OvValue>(&id), nullptr), S_OK);
    ovobj::ovClearStack(&stack);
  };
  auto labelOf = [&](FRootObjectType* doc) -> std::optional<DWORD> {
    IFPropertyDesc* dialog = descOf(doc, "Dlg");
    IFPropertyDesc* parameter = descOf(doc, "Label", "Dialog");
    if (!dialog || !parameter) return std::nullopt;
    FTypeBase* holder = holderOf(doc);
    OvStack stack{};
    if (FAILED(ovobj::ovInitStack(&stack, holder, 1, holder->DefaultValueWord()))) return std::nullopt;
    BOOL constant = FALSE;
    OvValue value = 0;
    IFPropertyDesc* target = nullptr;
    std::optional<DWORD> id;
    if (parameter->GetParameter(&stack, dialog, &constant, &value, &target) == S_OK && value && !target) {
      DWORD bytes = 0;
      std::memcpy(&bytes, reinterpret_cast<const void*>(value), 4);
      id = bytes;
    }
    if (value) parameter->ReleaseValue(&stack, value);
    if (target) target->Release();
    ovobj::ovClearStack(&stack);
    return id;
  };
  auto arrayOf = [](IDispatch* holder) -> com::ComPtr<IFArray> {
    com::Variant array;
    com::ComPtr<IFArray> face;
    if (SUCCEEDED(CallByName(holder, "Ids", DISPATCH_PROPERTYGET, {}, array.Get())) && array.Type() == VT_DISPATCH)
      array->pdispVal->QueryInterface(IID_IFArray, reinterpret_cast<void**>(face.GetAddressOf()));
    return face;
  };
  auto readIds = [](IFArray* array) {
    std::vector<DWORD> read;
    for (LONG i = 0; i < array->ElementCount(); ++i) {
      OvValue value = 0;
      if (FAILED(array->ElementAt(i, &value)) || !value) {
        read.push_back(0xDEADBEEF);
        continue;
      }
      DWORD bytes = 0;
      std::memcpy(&bytes, reinterpret_cast<const void*>(value), 4);
      read.push_back(bytes);
      CoTaskMemFree(reinterpret_cast<void*>(value));
    }
    return read;
  };
  for (const char* file : {"resources.dtx", "resources.dtl"}) {
    SCOPED_TRACE(file);
    const std::string name = Path(file);
    {
      com::ComPtr<FRootObjectType> doc = NewDocument();
      com::ComPtr<IDispatch> document;
      ASSERT_EQ(doc->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(document.GetAddressOf())), S_OK);
      ASSERT_EQ(CallByName(document.Get(), "AddType", DISPATCH_METHOD,
                           {com::Variant("Caption"), com::Variant("CLSID_ResourceString")}, nullptr),
                S_OK);
      ASSERT_EQ(CallByName(document.Get(), "AddType", DISPATCH_METHOD,
                           {com::Variant("Picture"), com::Variant("CLSID_ResourcePicture")}, nullptr),
                S_OK);
      ASSERT_EQ(CallByName(document.Get(), "AddArrayType", DISPATCH_METHOD,
                           {com::Variant("Captions"), com::Variant("Caption")}, nullptr),
                S_OK);
      com::Variant dialog;
      ASSERT_EQ(CallByName(document.Get(), "AddType", DISPATCH_METHOD,
                           {com::Variant("Dialog"), com::Variant("CLSID_ParamObjType")}, dialog.Get()),
                S_OK);
      ASSERT_EQ(dialog.Type(), VT_DISPATCH);
      com::Variant parameterAdded;
      ASSERT_EQ(CallByName(dialog->pdispVal, "AddParameter", DISPATCH_METHOD,
                           {com::Variant("Label"), com::Variant("Caption")}, parameterAdded.Get()),
                S_OK);
      com::Variant holder = AddHolder(doc.Get());
      ASSERT_EQ(holder.Type(), VT_DISPATCH);
      const std::pair<const char*, const char*> properties[] = {
          {"Title", "Caption"}, {"Logo", "Picture"}, {"Ids", "Captions"}, {"Dlg", "Dialog"}};
      for (const auto& [added, kind] : properties)
        ASSERT_EQ(CallByName(holder->pdispVal, "AddProperty", DISPATCH_METHOD,
                             {com::Variant(added), com::Variant(kind)}, nullptr),
                  S_OK)
            << added;
      writeId(doc.Get(), "Title", title);
      writeId(doc.Get(), "Logo", logo);
      bindLabel(doc.Get(), label);
      ASSERT_EQ(labelOf(doc.Get()), label);
      com::ComPtr<IFArray> array = arrayOf(holder->pdispVal);
      ASSERT_TRUE(array);
      for (DWORD id : ids) {
        LONG at = -1;
        ASSERT_EQ(array->AppendElement(reinterpret_cast<OvValue>(&id), &at), S_OK);
      }
      ASSERT_EQ(readIds(array.Get()), ids);
      ASSERT_EQ(readId(doc.Get(), "Title"), title);
      ASSERT_EQ(doc->SaveFile(name.c_str(), TRUE), S_OK);
      doc->RevokeFromROT(1);
    }
    if (std::string(file).ends_with(".dtx")) {
      // A resource string's value is its object's "ResourceId" line; a picture's and an element's
      // line hold the id's number.
      const std::string text = ReadAll(name);
      for (const char* lines : {"\t\tBegin Title\r\n\t\t\tResourceId = 0x3000a\r\n\t\tEnd Title\r\n",
                                "\t\tLogo  = 65538\r\n", "\t\t\tLabel = 262145\r\n",
                                "\t\t\tNumber of elements = 4\r\n\t\t\t[1] = 131077\r\n\t\t\t[2] = 0\r\n"
                                "\t\t\t[3] = 2147422772\r\n\t\t\t[4] = -65535\r\n"})
        EXPECT_NE(text.find(lines), std::string::npos) << lines;
    }
    HRESULT hr = E_FAIL;
    com::ComPtr<FRootObjectType> doc = Open(name, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_TRUE(doc);
    EXPECT_EQ(readId(doc.Get(), "Title"), title);
    EXPECT_EQ(readId(doc.Get(), "Logo"), logo);
    EXPECT_EQ(labelOf(doc.Get()), label);
    com::ComPtr<IDispatch> holder = TypeObject(doc.Get(), "Holder");
    ASSERT_TRUE(holder);
    com::ComPtr<IFArray> array = arrayOf(holder.Get());
    ASSERT_TRUE(array);
    EXPECT_EQ(readIds(array.Get()), ids);
    doc->RevokeFromROT(1);
  }
}

// A derived type's values that it inherits from its base, of the kinds whose value is an object with
// a text body (a long string, a method text, a database) and a plain string beside them, stay
// inherited through both file forms: the text form writes no value line for them, and a change of
// the base after reopening reaches the derived type. The values the derived type sets are its own.
TEST_F(RootTest, InheritedValuesFollowTheBaseAfterBothFileForms) {
  struct Case {
    const char* property;
    const char* kind;
    std::function<void(FRootObjectType*, IDispatch*, const std::string&)> set;
    std::function<std::string(FRootObjectType*, IDispatch*)> get;
  };
  auto setByName = [](const char* name) {
    return [name](FRootObjectType*, IDispatch* type, const std::string& text) {
      ASSERT_EQ(CallByName(type, name, DISPATCH_PROPERTYPUT, {com::Variant(text)}, nullptr), S_OK) << name;
    };
  };
  auto getByName = [](const char* name) {
    return [name](FRootObjectType*, IDispatch* type) {
      com::Variant value;
      if (FAILED(CallByName(type, name, DISPATCH_PROPERTYGET, {}, value.Get()))) return std::string("<unreadable>");
      std::string text;
      (void)value.ToUtf8(&text);
      // The text form ends a long text with a line feed (it gains one when it has none).
      if (!text.empty() && text.back() == '\n') text.pop_back();
      return text;
    };
  };
  // The method text as the script editor stores it, on the type named by the object's owner.
  auto methodProperty = [](FRootObjectType* doc, const char* typeName) -> IFPropertyDesc* {
    com::ComPtr<IFTypeDescRecord> record;
    if (FAILED(doc->OwnPalette()->FindType(typeName, &record)) || !record) return nullptr;
    PropertyFolder* folder = AsTypeBase(record->GetType())->Folder();
    const INT index = folder->FindByName("Area");
    return index < 0 ? nullptr : folder->GetAt(index);
  };
  auto methodKind = [](FRootObjectType* doc) -> FScriptType* {
    com::ComPtr<IFTypeDescRecord> record;
    if (FAILED(doc->OwnPalette()->FindType("Method", &record)) || !record) return nullptr;
    return dynamic_cast<FScriptType*>(record->GetType());
  };
  // The database's connection text, through the value's own object.
  auto connectOf = [](IDispatch* type, com::Variant* database) {
    return CallByName(type, "Db", DISPATCH_PROPERTYGET, {}, database->Get());
  };
  const Case cases[] = {
      {"Notes", "LongString", setByName("Notes"), getByName("Notes")},
      {"Title", "String", setByName("Title"), getByName("Title")},
      {"Mode", "rsOpenModeEnum", setByName("Mode"), getByName("Mode")},
      {"Area", "Method",
       [&](FRootObjectType* doc, IDispatch*, const std::string& text) {
         FScriptType* kind = methodKind(doc);
         ASSERT_NE(kind, nullptr);
         IFPropertyDesc* property = methodProperty(doc, "Base");
         ASSERT_NE(property, nullptr);
         OvStackItem item{property, 0, -1, 0, 0};
         com::ComPtr<IFTypeDescRecord> integer;
         ASSERT_EQ(doc->OwnPalette()->FindType("Integer", &integer), S_OK);
         ASSERT_EQ(kind->UpdateMethodValue(nullptr, &item, text, integer.Get(), kScriptVBScript, ""), S_OK);
       },
       [&](FRootObjectType* doc, IDispatch*) {
         FScriptType* kind = methodKind(doc);
         IFPropertyDesc* property = methodProperty(doc, "Holder");
         if (!kind || !property) return std::string("<no method>");
         OvStackItem item{property, 0, -1, 0, 0};
         std::string text;
         if (FAILED(kind->ReadMethodText(nullptr, &item, &text))) return std::string("<unreadable>");
         // The text form ends a long text with a line feed; the method's body is what counts here.
         if (!text.empty() && text.back() == '\n') text.pop_back();
         return text.substr(text.find('\n') + 1);
       }},
      {"Db", "Database",
       [&](FRootObjectType*, IDispatch* type, const std::string& text) {
         com::Variant database;
         ASSERT_EQ(connectOf(type, &database), S_OK);
         ASSERT_EQ(database.Type(), VT_DISPATCH);
         ASSERT_EQ(CallByName(database->pdispVal, "ConnectString", DISPATCH_PROPERTYPUT, {com::Variant(text)}, nullptr),
                   S_OK);
       },
       [&](FRootObjectType*, IDispatch* type) {
         com::Variant database, value;
         if (FAILED(connectOf(type, &database)) || database.Type() != VT_DISPATCH ||
             FAILED(CallByName(database->pdispVal, "ConnectString", DISPATCH_PROPERTYGET, {}, value.Get())))
           return std::string("<unreadable>");
         std::string text;
         (void)value.ToUtf8(&text);
         return text;
       }},
  };
  // An enumeration is set by the names of its elements and read as their numbers; the other kinds
  // read back the text they are given.
  auto enumeration = [](const Case& c) { return std::string(c.kind) == "rsOpenModeEnum"; };
  auto First = [&](const Case& c) { return enumeration(c) ? std::string("Snapshot") : std::string("first ") + c.kind; };
  auto Second = [&](const Case& c) {
    return enumeration(c) ? std::string("ForwardOnly") : std::string("second ") + c.kind;
  };
  auto FirstRead = [&](const Case& c) { return enumeration(c) ? std::string("1") : First(c); };
  auto SecondRead = [&](const Case& c) { return enumeration(c) ? std::string("2") : Second(c); };
  for (const char* file : {"inherits.dtl", "inherits.dtx"}) {
    SCOPED_TRACE(file);
    const std::string name = Path(file);
    {
      com::ComPtr<FRootObjectType> doc = NewDocument();
      com::Variant holder = AddHolder(doc.Get());
      ASSERT_EQ(holder.Type(), VT_DISPATCH);
      com::ComPtr<IDispatch> base = TypeObject(doc.Get(), "Base");
      ASSERT_TRUE(base);
      for (const Case& c : cases) {
        com::Variant added;
        ASSERT_EQ(CallByName(base.Get(), "addproperty", DISPATCH_METHOD,
                             {com::Variant(c.property), com::Variant(c.kind)}, added.Get()),
                  S_OK)
            << c.property;
        c.set(doc.Get(), base.Get(), First(c));
        EXPECT_EQ(c.get(doc.Get(), holder->pdispVal), FirstRead(c)) << c.property;
      }
      // One value the derived type sets itself, which must stay its own.
      com::Variant added;
      ASSERT_EQ(CallByName(base.Get(), "addproperty", DISPATCH_METHOD,
                           {com::Variant("Own"), com::Variant("LongString")}, added.Get()),
                S_OK);
      ASSERT_EQ(CallByName(holder->pdispVal, "Own", DISPATCH_PROPERTYPUT, {com::Variant("mine")}, nullptr), S_OK);
      ASSERT_EQ(doc->SaveFile(name.c_str(), TRUE), S_OK);
      doc->RevokeFromROT(1);
    }
    if (std::string(file).ends_with(".dtx")) {
      // The derived type's block holds a value line for the value it set and none for the others.
      const std::string text = ReadAll(name);
      const std::size_t from = text.find("Begin Type Holder");
      const std::size_t to = text.find("End Type Holder");
      ASSERT_NE(from, std::string::npos);
      ASSERT_NE(to, std::string::npos);
      const std::string block = text.substr(from, to - from);
      EXPECT_NE(block.find("Begin Own"), std::string::npos) << block;
      for (const Case& c : cases) {
        EXPECT_EQ(block.find(std::string("Begin ") + c.property), std::string::npos) << block;
        EXPECT_EQ(block.find(std::string(c.property) + " "), std::string::npos) << block;
      }
    }
    HRESULT hr = E_FAIL;
    com::ComPtr<FRootObjectType> doc = Open(name, &hr);
    ASSERT_EQ(hr, S_OK);
    com::ComPtr<IDispatch> base = TypeObject(doc.Get(), "Base");
    com::ComPtr<IDispatch> holder = TypeObject(doc.Get(), "Holder");
    ASSERT_TRUE(base && holder);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.property);
      EXPECT_EQ(c.get(doc.Get(), holder.Get()), FirstRead(c));
      // Both forms keep the derived type's status: inherited, not set there.
      com::ComPtr<IFTypeDescRecord> record;
      ASSERT_EQ(doc->OwnPalette()->FindType("Holder", &record), S_OK);
      FTypeBase* derived = AsTypeBase(record->GetType());
      const INT index = derived->Folder()->FindByName(c.property);
      ASSERT_GE(index, 0);
      DWORD status = 0;
      ASSERT_EQ(derived->Folder()->GetAt(index)->GetValueStatus(derived->OwnStack(), &status, -1, 0), S_OK);
      EXPECT_NE(status & OvValueFlags::Default, 0u);
      c.set(doc.Get(), base.Get(), Second(c));
      EXPECT_EQ(c.get(doc.Get(), holder.Get()), SecondRead(c)) << "the change of the base";
    }
    com::Variant own;
    ASSERT_EQ(CallByName(base.Get(), "Own", DISPATCH_PROPERTYPUT, {com::Variant("the base's")}, nullptr), S_OK);
    ASSERT_EQ(CallByName(holder.Get(), "Own", DISPATCH_PROPERTYGET, {}, own.Get()), S_OK);
    std::string text;
    (void)own.ToUtf8(&text);
    EXPECT_EQ(text.substr(0, 4), "mine") << "the derived type's own value";
    base.Reset();
    holder.Reset();
    doc->RevokeFromROT(1);
  }
}

// An instance's values that it takes from its type's default, a long string and a string, stay so
// through both file forms: the instance's text body writes only what the instance set itself, and a
// change of the type's default after reopening reaches the instance.
TEST_F(RootTest, AnInstancesDefaultValuesFollowItsTypeAfterBothFileForms) {
  auto text = [](IDispatch* on, const char* name) {
    com::Variant value;
    if (FAILED(CallByName(on, name, DISPATCH_PROPERTYGET, {}, value.Get()))) return std::string("<unreadable>");
    std::string out;
    (void)value.ToUtf8(&out);
    // The text form ends a long text with a line feed (it gains one when it has none).
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  auto item = [](FRootObjectType* doc) {
    com::ComPtr<IDispatch> root;
    com::Variant value;
    if (FAILED(doc->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(root.GetAddressOf()))) ||
        FAILED(CallByName(root.Get(), "Item", DISPATCH_PROPERTYGET, {}, value.Get())) || value.Type() != VT_DISPATCH)
      return com::ComPtr<IDispatch>();
    return com::ComPtr<IDispatch>(value->pdispVal);
  };
  for (const char* file : {"instance.dtl", "instance.dtx"}) {
    SCOPED_TRACE(file);
    const std::string name = Path(file);
    {
      com::ComPtr<FRootObjectType> doc = NewDocument();
      AddType(doc.Get(), "Shape");
      com::ComPtr<IDispatch> shape = TypeObject(doc.Get(), "Shape");
      ASSERT_TRUE(shape);
      for (const char* kind : {"LongString", "String"}) {
        com::Variant added;
        ASSERT_EQ(CallByName(shape.Get(), "addproperty", DISPATCH_METHOD, {com::Variant(kind), com::Variant(kind)},
                             added.Get()),
                  S_OK);
        ASSERT_EQ(
            CallByName(shape.Get(), kind, DISPATCH_PROPERTYPUT, {com::Variant(std::string("first ") + kind)}, nullptr),
            S_OK);
      }
      com::Variant added;
      ASSERT_EQ(CallByName(shape.Get(), "addproperty", DISPATCH_METHOD,
                           {com::Variant("Own"), com::Variant("LongString")}, added.Get()),
                S_OK);
      com::ComPtr<IDispatch> root;
      ASSERT_EQ(doc->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(root.GetAddressOf())), S_OK);
      ASSERT_EQ(CallByName(root.Get(), "addproperty", DISPATCH_METHOD, {com::Variant("Item"), com::Variant("Shape")},
                           added.Get()),
                S_OK);
      com::ComPtr<IDispatch> instance = item(doc.Get());
      ASSERT_TRUE(instance);
      EXPECT_EQ(text(instance.Get(), "LongString"), "first LongString");
      ASSERT_EQ(CallByName(instance.Get(), "Own", DISPATCH_PROPERTYPUT, {com::Variant("mine")}, nullptr), S_OK);
      instance.Reset();
      shape.Reset();
      root.Reset();
      ASSERT_EQ(doc->SaveFile(name.c_str(), TRUE), S_OK);
      doc->RevokeFromROT(1);
    }
    if (std::string(file).ends_with(".dtx")) {
      const std::string saved = ReadAll(name);
      const std::size_t from = saved.find("Begin Item");
      ASSERT_NE(from, std::string::npos) << "the instance's own value is written";
      const std::string body = saved.substr(from, saved.find("End Item", from) - from);
      EXPECT_NE(body.find("Begin Own"), std::string::npos) << body;
      EXPECT_EQ(body.find("LongString"), std::string::npos) << body;
      EXPECT_EQ(body.find("String "), std::string::npos) << body;
    }
    HRESULT hr = E_FAIL;
    com::ComPtr<FRootObjectType> doc = Open(name, &hr);
    ASSERT_EQ(hr, S_OK);
    com::ComPtr<IDispatch> shape = TypeObject(doc.Get(), "Shape");
    com::ComPtr<IDispatch> instance = item(doc.Get());
    ASSERT_TRUE(shape && instance);
    for (const char* kind : {"LongString", "String"}) {
      SCOPED_TRACE(kind);
      EXPECT_EQ(text(instance.Get(), kind), std::string("first ") + kind);
      ASSERT_EQ(
          CallByName(shape.Get(), kind, DISPATCH_PROPERTYPUT, {com::Variant(std::string("second ") + kind)}, nullptr),
          S_OK);
      EXPECT_EQ(text(instance.Get(), kind), std::string("second ") + kind) << "the change of the type's default";
    }
    ASSERT_EQ(CallByName(shape.Get(), "Own", DISPATCH_PROPERTYPUT, {com::Variant("the type's")}, nullptr), S_OK);
    EXPECT_EQ(text(instance.Get(), "Own"), "mine");
    shape.Reset();
    instance.Reset();
    doc->RevokeFromROT(1);
  }
}

}  // namespace
}  // namespace qm::objdb::engine
