// Values of every built-in kind set and read through automation, by member name as the editor does:
// the variant types each takes, refused conversions, sinks hearing a reset, long strings whole, code-
// page bytes, and each kind's text reading back to the same value.

#include "objdb/engine/tests/kinds/kinds_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace qm::objdb::engine::testing {
namespace {

TEST_F(KindsByAutomation, EveryKindTakesSeveralVariantTypesAndGivesItsOwn) {
  struct Case {
    const char* property;
    const char* kind;
    com::Variant put;
    VARTYPE vt;
    std::string text;  // the value got back, as text
  };
  const Case cases[] = {
      {"Count", "Integer", com::Variant("12"), VT_I4, "12"},
      {"Count2", "Integer", com::Variant(41.6), VT_I4, "42"},
      {"Ratio", "Single", com::Variant(2.5), VT_R4, "2.5"},
      {"Ratio2", "Single", com::Variant("0.1"), VT_R4, "0.1"},
      {"Big", "Double", com::Variant(7), VT_R8, "7"},
      {"Big2", "Double", com::Variant("3.14159"), VT_R8, "3.14159"},
      {"When", "DateTime", com::Variant("12/14/2026 2:30:00 PM"), VT_DATE, "12/14/2026 2:30:00 PM"},
      {"When2", "DateTime", com::Variant::Date(46370), VT_DATE, "12/14/2026"},
      {"Price", "Currency", Currency(125000), VT_CY, "12.5"},
      {"Price2", "Currency", com::Variant("3.25"), VT_CY, "3.25"},
      {"Flag", "Boolean", com::Variant(true), VT_BOOL, "True"},
      {"Flag2", "Boolean", com::Variant(0), VT_BOOL, "False"},
      {"Title", "String", com::Variant(42), VT_BSTR, "42"},
      {"Source", "File", com::Variant("C:\\data\\a file.bdf"), VT_BSTR, "C:\\data\\a file.bdf"},
      {"Notes", "LongString", com::Variant("one\ntwo\n"), VT_BSTR, "one\ntwo\n"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(AddProp(c.property, c.kind), S_OK) << c.property;
    ASSERT_EQ(Put(c.property, c.put), S_OK) << c.property;
    com::Variant got = Get(c.property);
    EXPECT_EQ(got.Type(), c.vt) << c.property;
    EXPECT_EQ(Utf8(got), c.text) << c.property;
  }
}

TEST_F(KindsByAutomation, ARefusedConversionReturnsItsErrorAndKeepsTheValue) {
  ASSERT_EQ(AddProp("Count", "Integer"), S_OK);
  ASSERT_EQ(Put("Count", com::Variant(5)), S_OK);
  EXPECT_EQ(Put("Count", com::Variant("twelve")), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Get("Count")->lVal, 5);
  ASSERT_EQ(AddProp("When", "DateTime"), S_OK);
  ASSERT_EQ(Put("When", com::Variant::Date(46370)), S_OK);
  EXPECT_TRUE(FAILED(Put("When", com::Variant("no date"))));
  EXPECT_EQ(Get("When")->date, 46370);
}

TEST_F(KindsByAutomation, BooleanTrueFromAutomationIsStoredAsMinusOneAndFromTextAsOne) {
  com::ComPtr<FBoolType> type(new FBoolType(root.Get()));
  ASSERT_EQ(type->Init(), S_OK);
  Held held(type.Get());
  com::Variant yes(true);
  DISPPARAMS params{yes.Get(), nullptr, 1, 0};
  ASSERT_EQ(type->InvokePutImpl(nullptr, &held.item, 0, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr, 0),
            S_OK);
  EXPECT_EQ(held.As<LONG>(), -1);
  ASSERT_EQ(held.Set("true"), S_OK);
  EXPECT_EQ(held.As<LONG>(), 1);
  com::Variant out;
  ASSERT_EQ(type->InvokeGetImpl(nullptr, &held.item, 0, 0, DISPATCH_PROPERTYGET, nullptr, out.Get(), nullptr), S_OK);
  EXPECT_EQ(out.Type(), VT_BOOL);
  EXPECT_EQ(out->boolVal, VARIANT_TRUE);
}

TEST_F(KindsByAutomation, AStringPutOnALockedPropertyFailsVisibly) {
  com::ComPtr<IFTypeDescRecord> templateRecord, stringRecord;
  ASSERT_EQ(Palette()->FindType("Template", &templateRecord), S_OK);
  ASSERT_EQ(Palette()->FindType("String", &stringRecord), S_OK);
  ASSERT_EQ(FolderOf(templateRecord.Get())->AddProperty(nullptr, "Fixed", stringRecord.Get(), OvPropFlags::Locked, 0),
            S_OK);
  EXPECT_TRUE(FAILED(Put("Fixed", com::Variant("changed"))));
  EXPECT_EQ(Utf8(Get("Fixed")), "");
}

// An automation object whose one method, "Changed", counts its calls.
struct ChangeTarget final : com::ComObject<ChangeTarget, IDispatch> {
  int calls = 0;
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (count != 1 || std::u16string(names[0]) != u"Changed") return DISP_E_UNKNOWNNAME;
    ids[0] = 5;
    return S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    if (id == 5) ++calls;
    return S_OK;
  }
};

// Sinks on an instance, direct and by automation, hear a reset of that instance's value: on a
// type's own value and on a nested object reached by a path.
TEST_F(KindsByAutomation, SinksOnAnInstanceHearAResetOfItsValue) {
  com::ComPtr<IFTypeDescRecord> piece = AddObject("Piece");
  com::ComPtr<IFTypeDescRecord> string;
  ASSERT_EQ(Palette()->FindType("String", &string), S_OK);
  ASSERT_EQ(AddProperty(piece.Get(), "Label", string.Get()), S_OK);
  ASSERT_EQ(AddProp("Title", "String"), S_OK);
  ASSERT_EQ(AddProp("Part", "Piece"), S_OK);
  com::Variant part = Get("Part");
  ASSERT_EQ(part.Type(), VT_DISPATCH);
  struct Case {
    const char* what;
    IDispatch* instance;
    const char* property;
  };
  const Case cases[] = {{"the type's own value", templ.Get(), "Title"}, {"a nested object", part->pdispVal, "Label"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(CallByName(c.instance, c.property, DISPATCH_PROPERTYPUT, {com::Variant("set")}, nullptr), S_OK);
    com::ComPtr<IFAdvise> advise;
    ASSERT_EQ(c.instance->QueryInterface(IID_IFAdvise, reinterpret_cast<void**>(advise.GetAddressOf())), S_OK);
    CodeSink direct;
    DWORD cookie = 0;
    EXPECT_EQ(advise->Advise(kAdviseMaskInstance, nullptr, &cookie), E_POINTER) << "no sink: nothing registered";
    EXPECT_EQ(cookie, 0u);
    ASSERT_EQ(advise->Advise(kAdviseMaskInstance, &direct, &cookie), S_OK);
    com::ComPtr<ChangeTarget> target(new ChangeTarget);
    com::Variant dispatchCookie;
    ASSERT_EQ(CallByName(c.instance, "Advise", DISPATCH_METHOD,
                         {com::Variant::Dispatch(target.Get()), com::Variant("Changed")}, dispatchCookie.Get()),
              S_OK);
    ASSERT_EQ(CallByName(c.instance, "reset", DISPATCH_METHOD, {com::Variant(c.property)}, nullptr), S_OK);
    ASSERT_EQ(direct.heard.size(), 1u);
    EXPECT_EQ(direct.heard[0].first, kNotifyValueReset);
    EXPECT_EQ(target->calls, 1);
    advise->Unadvise(cookie);
    CallByName(c.instance, "Unadvise", DISPATCH_METHOD, {dispatchCookie}, nullptr);
  }
}

TEST_F(KindsByAutomation, ALongStringGoesThroughAutomationWhole) {
  ASSERT_EQ(AddProp("Title", "String"), S_OK);
  std::string text;
  for (int i = 0; i < 2000; ++i) text += static_cast<char>('a' + i % 26);
  ASSERT_EQ(Put("Title", com::Variant(text)), S_OK);
  EXPECT_EQ(Utf8(Get("Title")), text);
  std::string wider(5000, 'x');
  wider += "\xC3\xA9nd";  // UTF-8 stays whole
  ASSERT_EQ(Put("Title", com::Variant(wider)), S_OK);
  EXPECT_EQ(Utf8(Get("Title")), wider);
}

TEST_F(KindsByAutomation, ALongStringValueGoesThroughItsObjectsTextWhole) {
  ASSERT_EQ(AddProp("Notes", "LongString"), S_OK);
  const std::string text =
      "first\n\nTerminator = {00000000-0000-0000-0000-000000000000}\n" + std::string(3000, 'x') + "\nlast\n";
  ASSERT_EQ(Put("Notes", com::Variant(text)), S_OK);
  com::ComPtr<IDataObject> data;
  ASSERT_NO_FATAL_FAILURE(DataObjectOf("Notes", &data));
  FORMATETC format{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
  STGMEDIUM medium{};
  ASSERT_EQ(data->GetData(&format, &medium), S_OK);
  const std::string saved = TextOf(medium.pstm);
  ReleaseStgMedium(&medium);
  EXPECT_EQ(saved.rfind("Terminator = {", 0), 0u) << saved;

  ASSERT_EQ(Put("Notes", com::Variant("changed")), S_OK);
  auto in = StreamOf(saved);
  STGMEDIUM reading{};
  reading.tymed = TYMED_ISTREAM;
  reading.pstm = in.Get();
  ASSERT_EQ(data->SetData(&format, &reading, FALSE), S_OK);
  EXPECT_EQ(Utf8(Get("Notes")), text);

  // A block without its closing terminator leaves the value and says why.
  Messages();
  auto broken = StreamOf(saved.substr(0, saved.size() / 2));
  reading.pstm = broken.Get();
  EXPECT_EQ(data->SetData(&format, &reading, FALSE), E_FAIL);
  EXPECT_EQ(Utf8(Get("Notes")), text);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Long String does not have a Terminator at the end of string\n"});

  // The data checks come in their order: aspect, format, index, medium kind, medium.
  struct Case {
    FORMATETC format;
    HRESULT hr;
  };
  const Case cases[] = {
      {{CF_TEXT, nullptr, DVASPECT_THUMBNAIL, 0, 0}, DV_E_DVASPECT},
      {{2, nullptr, DVASPECT_CONTENT, 0, 0}, DV_E_FORMATETC},
      {{CF_TEXT, nullptr, 0x1000, 0, 0}, DV_E_LINDEX},
      {{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}, DV_E_TYMED},
      {{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM}, S_OK},
  };
  for (const Case& c : cases) {
    FORMATETC f = c.format;
    EXPECT_EQ(data->QueryGetData(&f), c.hr) << f.cfFormat << " " << f.dwAspect;
  }
  STGMEDIUM none{};
  EXPECT_EQ(data->GetDataHere(&format, &none), E_INVALIDARG);
}

// The raw text of a long string goes out and comes in as "Non-embedded Text": the whole text with
// no terminator lines, read back from all the rest of the stream; it is the one format offered.
TEST_F(KindsByAutomation, ALongStringHandsOutAndTakesItsRawTextAsNonEmbeddedText) {
  ASSERT_EQ(AddProp("Notes", "LongString"), S_OK);
  const std::string text = "first\n\nTerminator = {00000000-0000-0000-0000-000000000000}\n" + std::string(3000, 'x') +
                           "\nno final line feed";
  ASSERT_EQ(Put("Notes", com::Variant(text)), S_OK);
  com::ComPtr<IDataObject> data;
  ASSERT_NO_FATAL_FAILURE(DataObjectOf("Notes", &data));

  const CLIPFORMAT raw = static_cast<CLIPFORMAT>(RegisterClipboardFormatA("Non-embedded Text"));
  ASSERT_NE(raw, 0);
  EXPECT_EQ(NonEmbeddedTextFormat(), raw) << "the same registered format";
  FORMATETC format{raw, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
  EXPECT_EQ(data->QueryGetData(&format), S_OK);
  auto out = StreamOf(Bytes{});
  STGMEDIUM medium{};
  medium.tymed = TYMED_ISTREAM;
  medium.pstm = out.Get();
  ASSERT_EQ(data->GetDataHere(&format, &medium), S_OK);
  EXPECT_EQ(TextOf(out.Get()), text) << "the raw text, nothing added";

  // Read back: everything after the stream's position is the new text.
  const std::string next = "line one\r\nTerminator = {11111111-1111-1111-1111-111111111111}\r\n\r\nend";
  auto in = StreamOf("skipped" + next);
  LARGE_INTEGER seven{};
  seven.QuadPart = 7;
  in->Seek(seven, STREAM_SEEK_SET, nullptr);
  medium.pstm = in.Get();
  ASSERT_EQ(data->SetData(&format, &medium, FALSE), S_OK);
  EXPECT_EQ(Utf8(Get("Notes")), next);
  // An empty rest empties the value.
  auto empty = StreamOf(Bytes{});
  medium.pstm = empty.Get();
  ASSERT_EQ(data->SetData(&format, &medium, FALSE), S_OK);
  EXPECT_EQ(Utf8(Get("Notes")), "");

  // The checks keep their order for the raw format too.
  struct Case {
    FORMATETC format;
    HRESULT hr;
  };
  const Case cases[] = {
      {{raw, nullptr, DVASPECT_ICON, -1, TYMED_ISTREAM}, DV_E_DVASPECT},
      {{static_cast<CLIPFORMAT>(raw + 1), nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM}, DV_E_FORMATETC},
      {{raw, nullptr, 0x1000, 0, TYMED_ISTREAM}, DV_E_LINDEX},
      {{raw, nullptr, 0x1000, -1, TYMED_HGLOBAL}, DV_E_TYMED},
  };
  for (const Case& c : cases) {
    FORMATETC f = c.format;
    EXPECT_EQ(data->QueryGetData(&f), c.hr) << f.cfFormat << " " << f.dwAspect;
    EXPECT_EQ(data->GetDataHere(&f, &medium), c.hr);
    EXPECT_EQ(data->SetData(&f, &medium, FALSE), c.hr);
  }
  STGMEDIUM global{};
  global.tymed = TYMED_HGLOBAL;
  EXPECT_EQ(data->GetDataHere(&format, &global), E_INVALIDARG) << "a medium that is no stream";
  EXPECT_EQ(data->SetData(&format, &global, FALSE), E_INVALIDARG);

  com::ComPtr<IEnumFORMATETC> offered;
  ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, offered.GetAddressOf()), S_OK);
  FORMATETC entries[2]{};
  ULONG fetched = 0;
  offered->Next(2, entries, &fetched);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(entries[0].cfFormat, raw);
  EXPECT_EQ(entries[0].ptd, nullptr);
  EXPECT_EQ(entries[0].dwAspect, static_cast<DWORD>(DVASPECT_CONTENT));
  EXPECT_EQ(entries[0].lindex, -1);
  EXPECT_EQ(entries[0].tymed, static_cast<DWORD>(TYMED_ISTREAM));
}

// Each kind's value, set through automation with several variant types, written as text and read
// back into a new value, gives the same value to automation again.
// A string a Windows program stored in its code page: its bytes stay as they are, and automation
// shows them as the code page meant them; valid UTF-8 beside them reads as UTF-8.
TEST_F(KindsByAutomation, CodePageBytesAreKeptAndShownAsWindows1252) {
  ASSERT_EQ(AddProp("Legacy", "String"), S_OK);
  com::ComPtr<IFTypeDescRecord> templateRecord;
  ASSERT_EQ(Palette()->FindType("Template", &templateRecord), S_OK);
  FTypeBase* owner = AsTypeBase(templateRecord->GetType());
  OvStack* stack = owner->OwnStack();
  IFPropertyDesc* property = owner->Folder()->GetAt(owner->Folder()->FindByName("Legacy"));
  ASSERT_NE(property, nullptr);
  const std::string bytes = "Caf\xE9 \x80 5 \x93q\x94 na\xC3\xAFve";
  OvValue value = 0;
  ASSERT_EQ(property->GetValue(stack, &value, -1, 0), S_OK);
  OvStackItem item{property, value, -1, 0, 0};
  ASSERT_EQ(property->GetType()->StringToValue(stack, &item, bytes.c_str(), FALSE, 0), S_OK);
  std::string stored;
  ASSERT_EQ(property->GetType()->ValueToString(stack, &item, &stored, 0), S_OK);
  property->ReleaseValue(stack, value);
  EXPECT_EQ(stored, bytes);
  com::Variant shown = Get("Legacy");
  ASSERT_EQ(shown.Type(), VT_BSTR);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(shown->bstrVal), SysStringLen(shown->bstrVal)),
            u"Caf\u00e9 \u20ac 5 \u201cq\u201d na\u00efve");
}

TEST_F(KindsByAutomation, EveryKindsTextReadsBackToTheSameValue) {
  struct Case {
    const char* property;
    const char* kind;
    com::Variant put;
  };
  const Case cases[] = {
      {"Count", "Integer", com::Variant(-2147483647 - 1)},
      {"Ratio", "Single", com::Variant(0.1)},
      {"Big", "Double", com::Variant(1.0 / 3)},
      {"Tiny", "Double", com::Variant(5e-324)},
      {"When", "DateTime", com::Variant::Date(46370.75)},
      {"Early", "DateTime", com::Variant::Date(-657434.0)},
      {"Price", "Currency", com::Variant("-922337203685477.5808")},
      {"Flag", "Boolean", com::Variant(true)},
      {"Title", "String", com::Variant(std::string(2000, 'z') + "\xC3\xA9")},
      {"Source", "File", com::Variant("C:\\a b\\c.dtl")},
      {"Notes", "LongString", com::Variant("one\n\ntwo\r\nthree")},
  };
  com::ComPtr<IFTypeDescRecord> templateRecord;
  ASSERT_EQ(Palette()->FindType("Template", &templateRecord), S_OK);
  FTypeBase* owner = AsTypeBase(templateRecord->GetType());
  OvStack* stack = owner->OwnStack();
  for (const Case& c : cases) {
    ASSERT_EQ(AddProp(c.property, c.kind), S_OK) << c.property;
    ASSERT_EQ(Put(c.property, c.put), S_OK) << c.property;
    com::Variant before = Get(c.property);
    IFPropertyDesc* property = owner->Folder()->GetAt(owner->Folder()->FindByName(c.property));
    ASSERT_NE(property, nullptr);
    IFType* type = property->GetType();
    OvValue value = 0;
    ASSERT_EQ(property->GetValue(stack, &value, -1, 0), S_OK) << c.property;
    OvStackItem item{property, value, -1, 0, 0};
    std::string text;
    ASSERT_EQ(type->ValueToString(stack, &item, &text, 0), S_OK) << c.property;
    property->ReleaseValue(stack, value);

    OvStackItem fresh{property, 0, -1, 0, 0};
    ASSERT_EQ(type->StringToValue(stack, &fresh, text.c_str(), TRUE, 0), S_OK) << c.property << ": " << text;
    com::Variant after;
    ASSERT_EQ(type->InvokeGetImpl(stack, &fresh, 0, 0, DISPATCH_PROPERTYGET, nullptr, after.Get(), nullptr), S_OK);
    type->FreeValue(stack, &fresh);
    ASSERT_EQ(after.Type(), before.Type()) << c.property;
    EXPECT_EQ(VarCmp(after.Get(), before.Get(), 0, 0), VARCMP_EQ) << c.property << ": " << text;
  }
}

}  // namespace
}  // namespace qm::objdb::engine::testing
