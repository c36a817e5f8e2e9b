// The built-in value kinds: the simple kinds' text rules (tables of texts and their values, refused
// texts keeping the old value), the shortest round-tripping real texts, dates and currency in the
// fixed forms, Compare with NaN, the codes each kind answers, the string kinds without a length cut,
// the long string's terminator blocks and hostile streams, and values set through automation.
#include "objdb/engine/internal/persist/id_sources.h"
#include "objdb/engine/internal/values/instance.h"
#include "objdb/engine/internal/kinds/kinds_enum.h"
#include "objdb/engine/internal/kinds/kinds_inst.h"
#include "objdb/engine/internal/kinds/kinds_more.h"
#include "objdb/engine/internal/kinds/kinds_path.h"
#include "objdb/engine/internal/kinds/kinds_member.h"
#include "objdb/engine/internal/kinds/kinds_ppp.h"
#include "objdb/engine/internal/kinds/kinds_simple.h"
#include "objdb/engine/internal/kinds/kinds_string.h"
#include "objdb/engine/tests/model_fixture.h"
#include "objdb/engine/tests/persist_fixture.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/persist/value_text.h"
#include "objdb/engine/view_services.h"
#include "objdb/helpers/ovobj.h"
#include "platform/com/core/bstr.h"
#include "platform/com/variant/safearray.h"
#include "platform/com/variant/variant_arith.h"
#include "platform/storage/storage.h"
#include "platform/com/variant/variant.h"
#include "platform/testing/call_by_name.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace qm::objdb::engine::testing {
namespace {

using ::qm::testing::CallByName;

// One value of a simple kind in a block of its own.
struct Held {
  explicit Held(FSimpleValueType* type) : type_(type) { EXPECT_EQ(type_->NewValue(nullptr, &item), S_OK); }
  ~Held() { type_->FreeValue(nullptr, &item); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  HRESULT Set(const char* text) { return type_->StringToValue(nullptr, &item, text, FALSE, 0); }
  std::string Text() {
    std::string text;
    EXPECT_EQ(type_->ValueToString(nullptr, &item, &text, 0), S_OK);
    return text;
  }
  template <class T>
  T As() const {
    T value;
    std::memcpy(&value, reinterpret_cast<const void*>(item.data), sizeof value);
    return value;
  }
  template <class T>
  void Put(T value) {
    std::memcpy(reinterpret_cast<void*>(item.data), &value, sizeof value);
  }
  FSimpleValueType* type_;
  OvStackItem item{nullptr, 0, -1, 0, 0};
};

class SimpleKinds : public ModelTest {
 protected:
  template <class Kind>
  com::ComPtr<Kind> Make() {
    com::ComPtr<Kind> type(new Kind(root.Get()));
    EXPECT_EQ(type->Init(), S_OK);
    return type;
  }
};

// ---- Text to value --------------------------------------------------------------------------------

TEST_F(SimpleKinds, IntegerTextsFollowTheSignAndDigitsRule) {
  auto type = Make<FIntType>();
  Held held(type.Get());
  struct Case {
    const char* text;
    HRESULT hr;
    LONG value;
  };
  const Case cases[] = {
      {"  -42", S_OK, -42},
      {"4 2", E_INVALIDARG, 7},
      {"1.5", E_INVALIDARG, 7},
      {"", S_OK, 0},
      {"+", S_OK, 0},
      {"-", S_OK, 0},
      {"+17", S_OK, 17},
      {"\t5", E_INVALIDARG, 7},
      {"5 ", E_INVALIDARG, 7},
      {"2147483647", S_OK, 2147483647},
      {"-2147483648", S_OK, -2147483647 - 1},
      {"2147483648", E_INVALIDARG, 7},
      {"99999999999999999999", E_INVALIDARG, 7},
      {"--1", E_INVALIDARG, 7},
      {"0x10", E_INVALIDARG, 7},
  };
  for (const Case& c : cases) {
    held.Put<LONG>(7);
    EXPECT_EQ(held.Set(c.text), c.hr) << '"' << c.text << '"';
    EXPECT_EQ(held.As<LONG>(), c.value) << '"' << c.text << '"';
  }
  EXPECT_EQ(type->StringToValue(nullptr, &held.item, nullptr, FALSE, 0), E_INVALIDARG);
}

TEST_F(SimpleKinds, RealTextsTakeDAndLongExponentsAndRefuseTheRest) {
  auto single = Make<FFloatType>();
  auto dbl = Make<FDoubleType>();
  Held s(single.Get()), d(dbl.Get());
  struct Case {
    const char* text;
    HRESULT hr;
    double value;  // the value kept (old value 7 on a refusal)
  };
  const Case singles[] = {
      {"1e3", S_OK, 1000},       {"1d3", S_OK, 1000},        {"1D3", S_OK, 1000},
      {"1,5", E_INVALIDARG, 7},  {"  -2.5", S_OK, -2.5},     {"", S_OK, 0},
      {"1e39", E_INVALIDARG, 7}, {"1.2.3", E_INVALIDARG, 7}, {"abc", E_INVALIDARG, 7},
      {"nan", E_INVALIDARG, 7},  {"+-1", E_INVALIDARG, 7},
  };
  for (const Case& c : singles) {
    s.Put<float>(7);
    EXPECT_EQ(s.Set(c.text), c.hr) << c.text;
    EXPECT_EQ(s.As<float>(), static_cast<float>(c.value)) << c.text;
  }
  const Case doubles[] = {
      {"1.5D+300", S_OK, 1.5e300}, {"2.5e-310", S_OK, 2.5e-310}, {"1E+100", S_OK, 1e100},    {"-1d-5", S_OK, -1e-5},
      {"1e400", E_INVALIDARG, 7},  {"1,5", E_INVALIDARG, 7},     {"3.14159", S_OK, 3.14159}, {".5", S_OK, 0.5},
      {"e", E_INVALIDARG, 7},
  };
  for (const Case& c : doubles) {
    d.Put<double>(7);
    EXPECT_EQ(d.Set(c.text), c.hr) << c.text;
    EXPECT_EQ(d.As<double>(), c.value) << c.text;
  }
}

TEST_F(SimpleKinds, BooleanTextsLookForTrueAndFalseThenTheIntegerRule) {
  auto type = Make<FBoolType>();
  Held held(type.Get());
  struct Case {
    const char* text;
    HRESULT hr;
    LONG value;
    const char* written;
  };
  const Case cases[] = {
      {"TRUE", S_OK, 1, "True"}, {"untrue", S_OK, 1, "True"}, {"False", S_OK, 0, "False"},
      {"1", S_OK, 1, "True"},    {"2", S_OK, 2, "True"},      {"yes", E_INVALIDARG, 7, "True"},
      {"0", S_OK, 0, "False"},   {"  -1", S_OK, -1, "True"},
  };
  for (const Case& c : cases) {
    held.Put<LONG>(7);
    EXPECT_EQ(held.Set(c.text), c.hr) << c.text;
    EXPECT_EQ(held.As<LONG>(), c.value) << c.text;
    EXPECT_EQ(held.Text(), c.written) << c.text;
  }
}

// ---- Value to text --------------------------------------------------------------------------------

TEST_F(SimpleKinds, RealsWriteTheShortestTextThatReadsBack) {
  auto dbl = Make<FDoubleType>();
  auto single = Make<FFloatType>();
  Held d(dbl.Get()), s(single.Get());
  d.Put(3.14159);
  EXPECT_EQ(d.Text(), "3.14159");
  d.Put(3.5);
  EXPECT_EQ(d.Text(), "3.5");
  d.Put(0.1);
  EXPECT_EQ(d.Text(), "0.1");
  s.Put(3.5f);
  EXPECT_EQ(s.Text(), "3.5");
  s.Put(0.1f);
  EXPECT_EQ(s.Text(), "0.1");
  const double doubles[] = {1e21, 5e-324, std::numeric_limits<double>::max(), -123456.789, 1.0 / 3, 2.5e-310, 0.0};
  for (double value : doubles) {
    d.Put(value);
    const std::string text = d.Text();
    d.Put(7.0);
    ASSERT_EQ(d.Set(text.c_str()), S_OK) << text;
    EXPECT_EQ(d.As<double>(), value) << text;
  }
  const float singles[] = {3.14159f, std::numeric_limits<float>::max(), 1e-45f, -0.3f};
  for (float value : singles) {
    s.Put(value);
    const std::string text = s.Text();
    s.Put(7.0f);
    ASSERT_EQ(s.Set(text.c_str()), S_OK) << text;
    EXPECT_EQ(s.As<float>(), value) << text;
  }
}

TEST_F(SimpleKinds, DatesUseTheFixedFormAndRefuseWhatIsNoDate) {
  auto type = Make<FDateTimeType>();
  Held held(type.Get());
  held.Put<double>(0);
  EXPECT_EQ(held.Text(), "");
  held.Put<double>(5);
  EXPECT_EQ(held.Set(""), S_OK);
  EXPECT_EQ(held.As<double>(), 0);
  // 14 December 2026 is day 46370 after 30 December 1899.
  ASSERT_EQ(held.Set("12/14/2026"), S_OK);
  EXPECT_EQ(held.As<double>(), 46370);
  EXPECT_EQ(held.Text(), "12/14/2026");
  ASSERT_EQ(held.Set("2026-12-14 14:30"), S_OK);
  EXPECT_DOUBLE_EQ(held.As<double>(), 46370 + 14.5 / 24);
  EXPECT_EQ(held.Text(), "12/14/2026 2:30:00 PM");
  const std::string written = held.Text();
  ASSERT_EQ(held.Set(written.c_str()), S_OK);
  EXPECT_DOUBLE_EQ(held.As<double>(), 46370 + 14.5 / 24);
  for (const char* bad : {"not a date", "13/45/2026", "12/14/2026 99:00"}) {
    held.Put<double>(46370);
    EXPECT_EQ(held.Set(bad), E_INVALIDARG) << bad;
    EXPECT_EQ(held.As<double>(), 46370) << bad;
  }
}

TEST_F(SimpleKinds, CurrencyUsesTheInvariantFormAndRefusesWhatIsNoNumber) {
  auto type = Make<FCurrencyType>();
  Held held(type.Get());
  ASSERT_EQ(held.Set("12.5"), S_OK);
  EXPECT_EQ(held.As<CY>().int64, 125000);
  EXPECT_EQ(held.Text(), "12.5");
  ASSERT_EQ(held.Set("-1,234.5678"), S_OK);
  EXPECT_EQ(held.As<CY>().int64, -12345678);
  const std::string written = held.Text();
  ASSERT_EQ(held.Set(written.c_str()), S_OK);
  EXPECT_EQ(held.As<CY>().int64, -12345678);
  EXPECT_EQ(held.Set(""), S_OK);
  EXPECT_EQ(held.As<CY>().int64, 0);
  held.Put(CY{50000});
  EXPECT_EQ(held.Set("five"), E_INVALIDARG);
  EXPECT_EQ(held.As<CY>().int64, 50000);
}

TEST_F(SimpleKinds, MissingValueGivesAnEmptyTextAndFailure) {
  auto type = Make<FIntType>();
  OvStackItem none{nullptr, 0, -1, 0, 0};
  std::string text = "old";
  EXPECT_EQ(type->ValueToString(nullptr, &none, &text, 0), E_FAIL);
  EXPECT_EQ(text, "");
  EXPECT_EQ(type->ValueToString(nullptr, &none, nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(type->StringToValue(nullptr, &none, "5", FALSE, 0), E_FAIL);
}

// ---- Compare and codes ----------------------------------------------------------------------------

TEST_F(SimpleKinds, CompareOrdersDoublesAndPutsNaNBelow) {
  auto dbl = Make<FDoubleType>();
  auto date = Make<FDateTimeType>();
  auto integer = Make<FIntType>();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double a, b;
    int expected;
  };
  const Case cases[] = {{1, 1, 0}, {2, 1, 1}, {1, 2, -1}, {nan, 1, -1}, {1, nan, -1}, {nan, nan, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(dbl->Compare(&c.a, &c.b), c.expected) << c.a << " " << c.b;
    EXPECT_EQ(date->Compare(&c.a, &c.b), c.expected) << c.a << " " << c.b;
  }
  const LONG one = 1, two = 2;
  EXPECT_EQ(integer->Compare(&one, &two), 0);
}

TEST_F(SimpleKinds, EachKindAnswersItsCodesSizeFlagsAndClass) {
  struct Case {
    com::ComPtr<FSimpleValueType> type;
    int kind;
    VARTYPE varType;
    LONG odbc;
    DWORD size, flags;
  };
  const Case cases[] = {
      {Make<FIntType>(), 1, 2, 4, 4, 0x600008},       {Make<FFloatType>(), 2, 4, 7, 4, 0x600008},
      {Make<FDoubleType>(), 3, 5, 8, 8, 0x600008},    {Make<FDateTimeType>(), 27, 7, 9, 8, 0x600008},
      {Make<FCurrencyType>(), 28, 6, 0, 8, 0x600000}, {Make<FBoolType>(), 20, 11, -7, 4, 0x600000},
  };
  for (const Case& c : cases) {
    VARTYPE vt = 0;
    DWORD odbc = 99;
    CLSID clsid{};
    EXPECT_EQ(c.type->GetVarType(&vt), S_OK);
    EXPECT_EQ(vt, c.varType) << c.kind;
    EXPECT_EQ(c.type->GetReserved(&odbc), S_OK);
    EXPECT_EQ(static_cast<LONG>(odbc), c.odbc) << c.kind;
    EXPECT_EQ(c.type->GetValueSize(1), c.size) << c.kind;
    EXPECT_EQ(c.type->GetFlags(), c.flags) << c.kind;
    EXPECT_EQ(c.type->GetClassID(&clsid), S_OK);
    EXPECT_EQ(OvKindOf(clsid), c.kind);
  }
}

TEST_F(SimpleKinds, EditInstanceChoosesTheEditorByKindAndFlags) {
  HeadlessViewServices services;
  ViewServices* before = SetViewServices(&services);
  auto integer = Make<FIntType>();
  auto date = Make<FDateTimeType>();
  auto currency = Make<FCurrencyType>();
  OvStackItem item{nullptr, 0, -1, 0, 0};
  integer->EditInstance(nullptr, &item, 0, 0, 4, 0, nullptr);
  integer->EditInstance(nullptr, &item, 0, 0, 0, 0, nullptr);
  date->EditInstance(nullptr, &item, 0, 0, 0, 0, nullptr);
  currency->EditInstance(nullptr, &item, 0, 0, 4, 0, nullptr);
  SetViewServices(before);
  std::vector<ViewService> seen;
  for (const ViewCall& call : services.Calls()) seen.push_back(call.service);
  EXPECT_EQ(seen, (std::vector<ViewService>{ViewService::InPlaceEditValue, ViewService::EditProperty,
                                            ViewService::InPlaceEditValue}))
      << "the date editor without a property records nothing";
}

}  // namespace
}  // namespace qm::objdb::engine::testing

namespace qm::objdb::engine::testing {
namespace {

// A document whose palette holds the built-in kinds under their system names, driven by member
// names as the editor drives it.
class KindsByAutomation : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    Add<FIntType>("Integer");
    Add<FFloatType>("Single");
    Add<FDoubleType>("Double");
    Add<FDateTimeType>("DateTime");
    Add<FCurrencyType>("Currency");
    Add<FBoolType>("Boolean");
    Add<FStringType>("String");
    Add<FFileType>("File");
    Add<FLongStringType>("LongString");
    base = AddObject("Base", TRUE);
    document = com::ComPtr<FInstance>(new FInstance(root.Get(), 0));
    document->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(doc.GetAddressOf()));
    com::Variant made;
    ASSERT_EQ(CallByName(doc.Get(), "addinheritedtype", DISPATCH_METHOD,
                         {com::Variant("Template"), com::Variant("Base")}, made.Get()),
              S_OK);
    ASSERT_EQ(made.Type(), VT_DISPATCH);
    templ = com::ComPtr<IDispatch>(made->pdispVal);
  }
  template <class Kind>
  void Add(const char* name) {
    com::ComPtr<Kind> type(new Kind(root.Get()));
    ASSERT_EQ(type->Init(), S_OK);
    com::ComPtr<IFTypeDescRecord> record;
    ASSERT_EQ(Palette()->AddType(type.Get(), name, &record), S_OK) << name;
  }
  HRESULT AddProp(const char* name, const char* kind) {
    com::Variant ok;
    HRESULT hr =
        CallByName(templ.Get(), "addproperty", DISPATCH_METHOD, {com::Variant(name), com::Variant(kind)}, ok.Get());
    return SUCCEEDED(hr) && ok->boolVal != VARIANT_TRUE ? E_FAIL : hr;
  }
  HRESULT Put(const char* name, com::Variant value) {
    return CallByName(templ.Get(), name, DISPATCH_PROPERTYPUT, {std::move(value)}, nullptr);
  }
  com::Variant Get(const char* name) {
    com::Variant out;
    EXPECT_EQ(CallByName(templ.Get(), name, DISPATCH_PROPERTYGET, {}, out.Get()), S_OK) << name;
    return out;
  }
  static std::string Utf8(const com::Variant& v) {
    std::string out;
    (void)v.ToUtf8(&out);
    return out;
  }

  com::ComPtr<IFTypeDescRecord> base;
  com::ComPtr<FInstance> document;
  com::ComPtr<IDispatch> doc, templ;
};

com::Variant Currency(LONGLONG tenThousandths) {
  com::Variant v;
  v->vt = VT_CY;
  v->cyVal.int64 = tenThousandths;
  return v;
}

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

}  // namespace
}  // namespace qm::objdb::engine::testing

namespace qm::objdb::engine::testing {
namespace {

// ---- Long string blocks -----------------------------------------------------------------------------

std::string Saved(const std::string& text) {
  com::ComPtr<IStream> stream = StreamOf(Bytes{});
  EXPECT_EQ(SaveLongStringText(stream.Get(), text), S_OK);
  ovobj::ovResetTextDepth(stream.Get());
  return TextOf(stream.Get());
}

TEST(LongStringText, LinesThatLookLikeATerminatorAndBlankLinesComeBack) {
  const std::string text =
      "first line\n\n  \n\tTerminator = {00000000-0000-0000-0000-000000000000}\nTerminator = \n"
      "\n\nlast line\n\n";
  const std::string saved = Saved(text);
  auto stream = StreamOf(saved + "after\n");
  std::string back = "old";
  ASSERT_EQ(LoadLongStringText(stream.Get(), &back), S_OK);
  EXPECT_EQ(back, text);
  std::string next;
  ovobj::ovReadLineNoBlanks(stream.Get(), &next);
  EXPECT_EQ(next, "after");
}

TEST(LongStringText, EverySaveHasANewTerminatorAndBothLoad) {
  const std::string first = Saved("same text\n"), second = Saved("same text\n");
  EXPECT_NE(first, second);
  EXPECT_EQ(first.rfind("Terminator = {", 0), 0u) << first;
  for (const std::string& saved : {first, second}) {
    auto stream = StreamOf(saved);
    std::string back;
    ASSERT_EQ(LoadLongStringText(stream.Get(), &back), S_OK);
    EXPECT_EQ(back, "same text\n");
  }
}

// A text comes back byte for byte, a missing final line end and an empty text included; the
// terminator of such a text carries a mark, which a reader that does not know it takes as part of
// the terminator.
TEST(LongStringText, ATextWithoutAFinalLineEndComesBackWithout) {
  for (const std::string& text : {std::string("no end"), std::string(), std::string("cr end\r"),
                                  std::string("two\nlines"), std::string("\n"), std::string("crlf\r\n")}) {
    const std::string saved = Saved(text);
    auto stream = StreamOf(saved);
    std::string back = "old";
    ASSERT_EQ(LoadLongStringText(stream.Get(), &back), S_OK) << saved;
    EXPECT_EQ(back, text) << saved;
    const bool marked = saved.substr(0, saved.find('\r')).ends_with(" NoFinalLineEnd");
    EXPECT_EQ(marked, text.empty() || text.back() != '\n') << saved;
  }
  // A file written before the mark existed reads as it always did.
  const std::string older =
      "Terminator = {5A1B2C3D-0000-0000-0000-000000000001}\r\nno end\r\n\tTerminator = "
      "{5A1B2C3D-0000-0000-0000-000000000001}\r\n";
  auto stream = StreamOf(older);
  std::string back;
  ASSERT_EQ(LoadLongStringText(stream.Get(), &back), S_OK);
  EXPECT_EQ(back, "no end\n");
}

// The writer never ends a text early: a text holding a line equal to the terminator it would take
// gets another terminator.
TEST(LongStringText, ALineEqualToTheNextTerminatorMakesTheWriterTakeAnother) {
  const GuidSource before = SetGuidSource(CountingGuidSource(7));
  const std::string next = "Terminator = " + com::GuidToString(CountingGuidSource(7)());
  const std::string text = "above\n  " + next + "\r\n" + next + " NoFinalLineEnd\nbelow\n";
  const std::string saved = Saved(text);
  SetGuidSource(before);
  EXPECT_EQ(saved.rfind(next + "\r\n", 0), std::string::npos) << saved;
  auto stream = StreamOf(saved + "after\n");
  std::string back;
  ASSERT_EQ(LoadLongStringText(stream.Get(), &back), S_OK);
  EXPECT_EQ(back, text);
  std::string after;
  ovobj::ovReadLineNoBlanks(stream.Get(), &after);
  EXPECT_EQ(after, "after");
}

// Lone LF, CR LF and a lone CR each come back as they were, from the block as written and from the
// block as a text-mode file holds it.
TEST(LongStringText, LineBreaksOfEveryKindComeBackApart) {
  const std::string text = "unix\nwindows\r\nold mac\rblank\r\n\r\n\nend\r\n";
  const std::string saved = Saved(text);
  EXPECT_EQ(saved.find("unix\r\nwindows\r\r\nold mac\rblank\r\r\n\r\r\n\r\nend\r\r\n"), saved.find('\n') + 1) << saved;
  auto stream = StreamOf(saved);
  std::string back;
  ASSERT_EQ(LoadLongStringText(stream.Get(), &back), S_OK);
  EXPECT_EQ(back, text);
}

TEST(LongStringText, AMissingTerminatorFailsAndKeepsTheOldText) {
  const std::string saved = Saved("body\n");
  const std::string cases[] = {
      "",                                            // nothing at all
      saved.substr(0, saved.find("body") + 5),       // the closing line is missing
      saved.substr(0, saved.find("body") + 2),       // cut inside the text
      "Terminator = {1}\nbody\nTerminator = {2}\n",  // another terminator closes nothing
  };
  for (const std::string& text : cases) {
    auto stream = StreamOf(text);
    std::string back = "old", error;
    EXPECT_EQ(LoadLongStringText(stream.Get(), &back, &error), E_FAIL) << text;
    EXPECT_EQ(back, "old");
    EXPECT_EQ(error, "Long String does not have a Terminator at the end of string\n");
  }
}

// ---- String values in binary streams ------------------------------------------------------------------

TEST_F(SimpleKinds, StringBlocksKeepEveryByteAndRefuseShortStreams) {
  com::ComPtr<FStringType> type(new FStringType(root.Get()));
  ASSERT_EQ(type->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> record;
  ASSERT_EQ(Palette()->AddType(type.Get(), "String", &record), S_OK);
  std::string text(3000, 'q');
  text[1500] = '\0';
  std::string block = text, back;
  auto stream = StreamOf(Bytes{});
  type->SaveValueBlock(stream.Get(), &block);
  const Bytes bytes = AllOf(stream.Get());
  ASSERT_EQ(bytes.size(), 4 + text.size());
  EXPECT_EQ(bytes[0] | (bytes[1] << 8), 3000);
  auto in = StreamOf(bytes);
  type->LoadValueBlock(in.Get(), &back);
  EXPECT_EQ(back, text);
  std::string copied;
  type->BlockToString(nullptr, nullptr, &block, &copied, 0);
  EXPECT_EQ(copied.size(), 3000u) << "no 1023-character cut";

  // A count far beyond the stream, and a stream that ends inside the count.
  const Bytes hostile[] = {{0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b'}, {0x05, 0x00}, {}};
  for (const Bytes& h : hostile) {
    std::string value = "old";
    auto bad = StreamOf(h);
    type->LoadValueBlock(bad.Get(), &value);
    EXPECT_EQ(value, "");
    const auto said = Messages();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("String value: the stream ends"), std::string::npos) << said[0];
  }
}

}  // namespace
}  // namespace qm::objdb::engine::testing

namespace qm::objdb::engine::testing {
namespace {

// ---- Enumerations ------------------------------------------------------------------------------------

class EnumKinds : public SimpleKinds {
 protected:
  void SetUp() override {
    SimpleKinds::SetUp();
    cursor = Make<FStaticEnumType>();
    ASSERT_EQ(cursor->AddElement(0, "Dynaset"), S_OK);
    ASSERT_EQ(cursor->AddElement(1, "Snapshot"), S_OK);
    access = Make<FFlagsEnumType>();
    ASSERT_EQ(access->AddElement(1, "ReadOnly"), S_OK);
    ASSERT_EQ(access->AddElement(2, "AppendOnly"), S_OK);
    ASSERT_EQ(access->AddElement(4, "Bookmark"), S_OK);
  }
  com::ComPtr<FStaticEnumType> cursor;
  com::ComPtr<FFlagsEnumType> access;
};

TEST_F(EnumKinds, StaticTextsAreElementNames) {
  Held held(cursor.Get());
  EXPECT_EQ(held.Set("snapshot"), S_OK);
  EXPECT_EQ(held.As<LONG>(), 1);
  EXPECT_EQ(held.Set("  Dynaset"), S_OK);
  EXPECT_EQ(held.As<LONG>(), 0);
  held.Put<LONG>(1);
  EXPECT_EQ(held.Text(), "Snapshot");
  for (const char* bad : {"Keyset", "", "1", "Snapshot "}) {
    EXPECT_EQ(held.Set(bad), E_INVALIDARG) << bad;
    EXPECT_EQ(held.As<LONG>(), 1) << bad;
  }
  held.Put<LONG>(2);
  std::string text;
  EXPECT_EQ(cursor->ValueToString(nullptr, &held.item, &text, 0), E_INVALIDARG);
  EXPECT_EQ(cursor->GetFlags(), 0x200008u);
  CLSID clsid{};
  cursor->GetClassID(&clsid);
  EXPECT_EQ(OvKindOf(clsid), 38);
  access->GetClassID(&clsid);
  EXPECT_EQ(OvKindOf(clsid), 41);
}

TEST_F(EnumKinds, FlagsTextsJoinNamesAndNoneIsZero) {
  Held held(access.Get());
  struct Case {
    const char* text;
    HRESULT hr;
    LONG value;
  };
  const Case reads[] = {
      {"Bookmark, ReadOnly", S_OK, 5},  {"none", S_OK, 0},        {"", S_OK, 0},
      {"ReadOnly AppendOnly", S_OK, 3}, {",,Bookmark,", S_OK, 4}, {"ReadOnly, Unknown", E_INVALIDARG, 99},
  };
  for (const Case& c : reads) {
    held.Put<LONG>(99);
    EXPECT_EQ(held.Set(c.text), c.hr) << c.text;
    EXPECT_EQ(held.As<LONG>(), c.value) << c.text;
  }
  struct Written {
    LONG value;
    const char* text;
  };
  const Written writes[] = {{5, "ReadOnly, Bookmark"}, {0, "None"}, {8, ""}, {7, "ReadOnly, AppendOnly, Bookmark"}};
  for (const Written& w : writes) {
    held.Put(w.value);
    EXPECT_EQ(held.Text(), w.text) << w.value;
  }
  // A long text loses none of its names.
  std::string many;
  for (int i = 0; i < 40; ++i) many += "AppendOnly, ";
  many += "Bookmark";
  ASSERT_GT(many.size(), 256u);
  ASSERT_EQ(held.Set(many.c_str()), S_OK);
  EXPECT_EQ(held.As<LONG>(), 6);
}

TEST_F(EnumKinds, TheListRefusesEmptyNamesDuplicatesAndBadIndices) {
  EXPECT_EQ(cursor->AddElement(5, "SNAPSHOT"), E_INVALIDARG);
  EXPECT_EQ(cursor->AddElement(1, "Other"), E_INVALIDARG);
  EXPECT_EQ(cursor->AddElement(5, ""), E_FAIL);
  EXPECT_EQ(cursor->AddElement(5, nullptr), E_FAIL);
  EXPECT_EQ(cursor->RemoveElement(2), E_INVALIDARG);
  EXPECT_EQ(cursor->RemoveElement(-1), E_INVALIDARG);
  EXPECT_EQ(cursor->SetElement(0, 1, "Dynaset"), E_INVALIDARG);
  EXPECT_EQ(cursor->SetElement(0, 7, "snapshot"), E_INVALIDARG);
  EXPECT_EQ(cursor->SetElement(0, 0, "dynaset"), S_OK) << "its own name and value stay free to it";
  EXPECT_EQ(cursor->SetElement(2, 7, "Seven"), E_INVALIDARG);
  EXPECT_EQ(cursor->SetElement(0, 7, ""), E_FAIL);
  EXPECT_EQ(cursor->Elements().size(), 2u);
  EXPECT_EQ(cursor->FindElementByName("SNAPSHOT"), 1);
  EXPECT_EQ(cursor->FindElementByValue(9), -1);
  EXPECT_EQ(cursor->IsElementNameUsed("", -1, FALSE), 0);
  EXPECT_TRUE(IsSingleBit(static_cast<LONG>(0x80000000u)));
  EXPECT_FALSE(IsSingleBit(3));
  EXPECT_FALSE(IsSingleBit(0));
}

TEST_F(EnumKinds, TheTextBodyKeepsOrderAndWholeNames) {
  ASSERT_EQ(cursor->AddElement(2, "Forward Only"), S_OK);
  ASSERT_EQ(cursor->AddElement(-3, "Back"), S_OK);
  auto stream = StreamOf(Bytes{});
  ASSERT_EQ(cursor->SaveAsText(stream.Get()), S_OK);
  ovobj::ovResetTextDepth(stream.Get());
  const std::string text = TextOf(stream.Get());
  EXPECT_EQ(text, "Size of Static Enumerator list = 4\r\n0 Dynaset\r\n1 Snapshot\r\n2 Forward Only\r\n-3 Back\r\n");
  auto copy = Make<FStaticEnumType>();
  auto in = StreamOf(text + "Default Value = \n");
  ASSERT_EQ(copy->LoadAsText(in.Get()), S_OK);
  ASSERT_EQ(copy->Elements().size(), 4u);
  EXPECT_EQ(copy->Elements()[2].name, "Forward Only");
  EXPECT_EQ(copy->Elements()[3].value, -3);
  std::string rest;
  ovobj::ovReadLineNoBlanks(in.Get(), &rest);
  EXPECT_EQ(rest, "Default Value = ");
}

TEST_F(EnumKinds, HostileTextBodiesFailClearlyOrGiveAnEmptyList) {
  struct Case {
    std::string text;
    HRESULT hr;
    std::size_t elements;
  };
  const Case cases[] = {
      {"Size of Static Enumerator list = 2\n0 A\n", E_FAIL, 1},
      {"Size of Static Enumerator list = 2147483647\n0 A\n1 B\n", E_FAIL, 2},
      {"Size of Static Enumerator list = 1\nA\n", E_FAIL, 0},
      {"Size of Static Enumerator list = 1\n12\n", E_FAIL, 0},
      {"Size of Static Enumerator list = 1\nx1 A\n", E_FAIL, 0},
      {"Size of the list = 1\n0 A\n", S_OK, 0},
      {"Size of Static Enumerator list = -4\n", S_OK, 0},
      {"", S_OK, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    auto type = Make<FStaticEnumType>();
    ASSERT_EQ(Palette()->AddType(type.Get(), ("Hostile" + std::to_string(++n)).c_str(), nullptr), S_OK);
    auto stream = StreamOf(c.text);
    EXPECT_EQ(type->LoadAsText(stream.Get()), c.hr) << c.text;
    EXPECT_EQ(type->Elements().size(), c.elements) << c.text;
    const auto said = Messages();
    if (FAILED(c.hr)) {
      ASSERT_EQ(said.size(), 3u) << c.text;
      EXPECT_EQ(said[0], "FStaticEnumType :: LoadAsText failed\n");
      EXPECT_EQ(said[1].rfind("Current buffer: ", 0), 0u);
    } else {
      EXPECT_TRUE(said.empty()) << c.text;
    }
  }
}

TEST_F(EnumKinds, TheBinaryListComesBackAndDamagedStreamsAreRefused) {
  auto stream = StreamOf(Bytes{});
  ASSERT_EQ(access->SavePropertyDescs(stream.Get()), S_OK);
  const Bytes bytes = AllOf(stream.Get());
  // count, then 1 / 9 / "ReadOnly\0" ...
  ASSERT_EQ(bytes.size(), 4u + (8 + 9) + (8 + 11) + (8 + 9));
  EXPECT_EQ(bytes[0], 3);
  EXPECT_EQ(bytes[8], 9);
  EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 21), std::string("ReadOnly\0", 9));
  auto copy = Make<FFlagsEnumType>();
  auto in = StreamOf(bytes);
  ASSERT_EQ(copy->LoadPropertyDescs(in.Get()), S_OK);
  ASSERT_EQ(copy->Elements().size(), 3u);
  EXPECT_EQ(copy->Elements()[2].name, "Bookmark");

  const Bytes hostile[] = {
      {},                                                        // no count
      {0xFF, 0xFF, 0xFF, 0xFF},                                  // a count and nothing more
      {1, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 'A', 0},  // a name length far beyond the stream
      {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},                      // a zero name length
      {1, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 'A', 'B'},            // the stream ends inside the name
  };
  for (const Bytes& h : hostile) {
    auto type = Make<FStaticEnumType>();
    auto bad = StreamOf(h);
    EXPECT_EQ(type->LoadPropertyDescs(bad.Get()), STG_E_READFAULT) << h.size();
    EXPECT_TRUE(type->Elements().empty());
  }
}

TEST_F(EnumKinds, TheInstanceLineKeepsAFlagsValueWhole) {
  Held held(access.Get());
  held.Put<LONG>(5);
  com::ComPtr<IDispatch> object;
  ASSERT_EQ(
      access->GetInstanceObject(nullptr, &held.item, IID_IDispatch, reinterpret_cast<void**>(object.GetAddressOf())),
      S_OK);
  auto* instance = static_cast<FStaticEnumInst*>(object.Get());
  auto stream = StreamOf(Bytes{});
  ASSERT_EQ(instance->SaveAsText(stream.Get()), S_OK);
  ovobj::ovResetTextDepth(stream.Get());
  EXPECT_EQ(TextOf(stream.Get()), " = ReadOnly, Bookmark\r\n");
  auto in = StreamOf(std::string("Access = AppendOnly, Bookmark\n"));
  ASSERT_EQ(instance->LoadAsText(in.Get()), S_OK);
  EXPECT_EQ(held.As<LONG>(), 6);
  // A text that names no element leaves the value (a document holding one still reads back); a line
  // without its " = " is refused.
  auto unknown = StreamOf(std::string("Access = Nothing\n"));
  EXPECT_EQ(instance->LoadAsText(unknown.Get()), S_OK);
  EXPECT_EQ(held.As<LONG>(), 6);
  auto bad = StreamOf(std::string("Access Nothing\n"));
  EXPECT_EQ(instance->LoadAsText(bad.Get()), E_FAIL);
  EXPECT_EQ(held.As<LONG>(), 6);
}

// ---- Presenters --------------------------------------------------------------------------------------

TEST_F(EnumKinds, TheTypeDialogRefusesWhatTheListRefusesWithItsMessages) {
  Palette()->AddType(access.Get(), "Access", nullptr);
  EnumTypePresenter dialog(access.Get(), true);
  ASSERT_EQ(dialog.Rows().size(), 3u);
  EXPECT_EQ(dialog.Rows()[1].name, "AppendOnly");
  EXPECT_EQ(dialog.Rows()[1].value, "2");
  EXPECT_EQ(std::string(EnumTypePresenter::kNameColumn), " Element Name");
  struct Step {
    std::string name, value;
    std::string (EnumTypePresenter::*action)();
    std::string message;
  };
  const Step steps[] = {
      {"Both", "3", &EnumTypePresenter::Add, "Unable to add the item. Element name/value may be incorrect"},
      {"Other", "2", &EnumTypePresenter::Add, "Unable to add the item. May be specified name/value are duplicated"},
      {"readonly", "8", &EnumTypePresenter::Add, "Unable to add the item. May be specified name/value are duplicated"},
      {"Nothing", "", &EnumTypePresenter::Add, ""},
      {"", "8", &EnumTypePresenter::Modify, "Unable to modify item.  Name not set."},
      {"Name", "", &EnumTypePresenter::Modify, "Unable to modify item.  Value not set."},
      {"Name", "6", &EnumTypePresenter::Modify, "Unable to modify the item. Element value may be incorrect"},
      {"Bookmark", "8", &EnumTypePresenter::Modify, "Unable to modify the item. Name or Value may already exist"},
      {"Dirty", "8", &EnumTypePresenter::Add, ""},
  };
  dialog.ClickRow(0);
  for (const Step& s : steps) {
    dialog.SetNameEdit(s.name);
    dialog.SetValueEdit(s.value);
    EXPECT_EQ((dialog.*s.action)(), s.message) << s.name << " " << s.value;
    const auto said = Messages();
    if (s.message.empty())
      EXPECT_TRUE(said.empty());
    else
      EXPECT_EQ(said, std::vector<std::string>{s.message});
  }
  ASSERT_EQ(access->Elements().size(), 4u);
  EXPECT_EQ(access->Elements()[3].name, "Dirty");
  EXPECT_TRUE(dialog.NameEdit().empty());
  // The selection moved up one row on the refill; Modify then works on it.
  EXPECT_EQ(dialog.Selection(), 0);
  dialog.ClickRow(3);
  dialog.SetNameEdit("Clean");
  EXPECT_EQ(dialog.Modify(), "");
  EXPECT_EQ(access->Elements()[3].name, "Clean");
  EXPECT_EQ(dialog.Selection(), 2);
  EXPECT_EQ(dialog.Delete(), "");
  EXPECT_EQ(access->Elements().size(), 3u);
  EXPECT_EQ(access->Elements()[2].name, "Clean");

  auto empty = Make<FStaticEnumType>();
  EnumTypePresenter none(empty.Get(), false);
  EXPECT_EQ(none.Delete(), "Unable to delete the item.");
  none.SetNameEdit(std::string(200, 'n'));
  EXPECT_EQ(none.NameEdit().size(), 127u);
  none.SetValueEdit("12345678901234567890");
  EXPECT_EQ(none.ValueEdit(), "123456789012345");
  EXPECT_EQ(none.Add(), "Unable to add the item. Element name/value may be incorrect") << "beyond 32 bits";
  none.SetValueEdit("3");
  EXPECT_EQ(none.Add(), "") << "plain mode takes any value";
}

}  // namespace
}  // namespace qm::objdb::engine::testing

namespace qm::objdb::engine::testing {
namespace {

class EnumByAutomation : public KindsByAutomation {
 protected:
  void SetUp() override {
    KindsByAutomation::SetUp();
    com::ComPtr<FFlagsEnumType> type(new FFlagsEnumType(root.Get()));
    ASSERT_EQ(type->Init(), S_OK);
    ASSERT_EQ(type->AddElement(1, "ReadOnly"), S_OK);
    ASSERT_EQ(type->AddElement(2, "AppendOnly"), S_OK);
    ASSERT_EQ(type->AddElement(4, "Bookmark"), S_OK);
    ASSERT_EQ(Palette()->AddType(type.Get(), "Access", &accessRecord), S_OK);
    ASSERT_EQ(AddProp("Mode", "Access"), S_OK);
  }
  com::ComPtr<IFTypeDescRecord> accessRecord;
};

TEST_F(EnumByAutomation, AValueIsANumberOrAnObjectWithItsNames) {
  ASSERT_EQ(Put("Mode", com::Variant(5)), S_OK);
  com::Variant object = Get("Mode");
  ASSERT_EQ(object.Type(), VT_DISPATCH);
  com::Variant text, names, value;
  ASSERT_EQ(CallByName(object->pdispVal, "asstring", DISPATCH_PROPERTYGET, {}, text.Get()), S_OK);
  EXPECT_EQ(Utf8(text), "ReadOnly, Bookmark");
  ASSERT_EQ(CallByName(object->pdispVal, "validstrings", DISPATCH_PROPERTYGET, {}, names.Get()), S_OK);
  ASSERT_EQ(names.Type(), VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(com::SafeArrayElementCount(names->parray), 3u);
  EXPECT_EQ(CallByName(object->pdispVal, "Other", DISPATCH_PROPERTYGET, {}, value.Get()), E_FAIL);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ASSERT_EQ(object->pdispVal->Invoke(0, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, value.Get(), nullptr, nullptr), S_OK);
  EXPECT_EQ(value->lVal, 5);

  // A text put names elements; an unknown name leaves the value and still answers S_OK.
  ASSERT_EQ(Put("Mode", com::Variant("AppendOnly, ReadOnly")), S_OK);
  ASSERT_EQ(Put("Mode", com::Variant("Nothing")), S_OK);
  com::Variant again = Get("Mode");
  ASSERT_EQ(CallByName(again->pdispVal, "AsString", DISPATCH_PROPERTYGET, {}, text.Get()), S_OK);
  EXPECT_EQ(Utf8(text), "ReadOnly, AppendOnly");
  // A get with one argument sets the value from it and answers the number.
  com::Variant number;
  ASSERT_EQ(CallByName(templ.Get(), "Mode", DISPATCH_PROPERTYGET, {com::Variant("Bookmark")}, number.Get()), S_OK);
  ASSERT_EQ(number.Type(), VT_I4);
  EXPECT_EQ(number->lVal, 4);
  // Putting a date is no enumeration value.
  EXPECT_EQ(Put("Mode", com::Variant::Date(3)), E_FAIL);
}

TEST_F(EnumByAutomation, TheSelectDialogAndTheDropDownStoreThroughTheProperty) {
  // The Template's value of Mode, reached as the browser reaches it.
  com::ComPtr<IFTypeDescRecord> templateRecord;
  ASSERT_EQ(Palette()->FindType("Template", &templateRecord), S_OK);
  FTypeBase* owner = AsTypeBase(templateRecord->GetType());
  IFPropertyDesc* mode = owner->Folder()->GetAt(owner->Folder()->FindByName("Mode"));
  ASSERT_NE(mode, nullptr);
  OvStack* stack = owner->OwnStack();
  ASSERT_EQ(Put("Mode", com::Variant(0)), S_OK);
  auto current = [&] {
    com::Variant v = Get("Mode");
    com::Variant n;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(v->pdispVal->Invoke(0, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, n.Get(), nullptr, nullptr), S_OK);
    return n->lVal;
  };
  LONG block = 0;
  OvStackItem holder{mode, reinterpret_cast<OvValue>(&block), -1, 0, 0};
  {
    SelectElementPresenter dialog(stack, &holder, true);
    EXPECT_TRUE(dialog.NoneVisible());
    EXPECT_TRUE(dialog.NoneChecked());
    dialog.SetNoneChecked(false);
    dialog.Select({0, 2});
    EXPECT_TRUE(dialog.Ok());
    EXPECT_FALSE(dialog.Beeped());
  }
  EXPECT_EQ(current(), 5);
  {
    SelectElementPresenter plain(stack, &holder, false);
    EXPECT_FALSE(plain.Ok()) << "without a selection the dialog stays open";
    plain.Select({1});
    EXPECT_TRUE(plain.Ok());
  }
  EXPECT_EQ(current(), 2);
  {
    EnumDropDownPresenter list(stack, &holder);
    ASSERT_EQ(list.Items().size(), 3u);
    EXPECT_EQ(list.Selected(), 1) << "the current value's name is selected";
    list.Choose(2);
    EXPECT_EQ(list.Commit(), S_OK);
  }
  EXPECT_EQ(current(), 4);

  // A locked property refuses the store: each dialog beeps and the value stays.
  ASSERT_EQ(mode->SetFlagsRaw(mode->GetFlags() | OvPropFlags::Locked), S_OK);
  {
    SelectElementPresenter plain(stack, &holder, false);
    plain.Select({0});
    EXPECT_TRUE(plain.Ok());
    EXPECT_TRUE(plain.Beeped()) << "the select dialog";
  }
  {
    EnumDropDownPresenter list(stack, &holder);
    list.Choose(0);
    EXPECT_EQ(list.Commit(), E_FAIL);
    EXPECT_TRUE(list.Beeped()) << "the drop-down's presenter";
  }
  {
    CEnumDropDown drop(stack, &holder, 0, 0);
    drop.Open();
    drop.Select(0);
    drop.Command(kIdOk);
    EXPECT_TRUE(drop.Beeped()) << "the drop-down";
  }
  EXPECT_EQ(current(), 4);
}

}  // namespace
}  // namespace qm::objdb::engine::testing

namespace qm::objdb::engine::testing {
namespace {

// ---- Any, Variant, resources, OLE -------------------------------------------------------------------

class MoreKinds : public KindsByAutomation {
 protected:
  void SetUp() override {
    KindsByAutomation::SetUp();
    Add<FAnyType>("AnyType");
    Add<FVariantType>("Variant");
    Add<FOleType>("OleType");
    Add<FResourceStringType>("ResourceString");
  }
  IFPropertyDesc* PropertyOf(const char* owner, const char* name) {
    com::ComPtr<IFTypeDescRecord> record;
    EXPECT_EQ(Palette()->FindType(owner, &record), S_OK);
    PropertyFolder* folder = FolderOf(record.Get());
    return folder->GetAt(folder->FindByName(name));
  }
};

// An array member's value is one string: a property whose value would lie in each of its values (an
// instance property, a type's name taken as a property) has no room there and is refused, and the
// values stay as they were.
TEST_F(MoreKinds, AStringKindTakesNoPropertyWhoseValueWouldLieInItsValues) {
  // A member type of a user's document (the system one refuses every new property).
  com::ComPtr<FArrayMemberType> made(new FArrayMemberType(root.Get(), 0));
  ASSERT_EQ(made->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> member, integer;
  ASSERT_EQ(Palette()->AddType(made.Get(), "Member", &member), S_OK);
  ASSERT_EQ(Palette()->FindType("Integer", &integer), S_OK);
  auto* type = dynamic_cast<FArrayMemberType*>(member->GetType());
  ASSERT_NE(type, nullptr);
  OvStackItem value{nullptr, 0, -1, 0, 0};
  ASSERT_EQ(type->StringToValue(type->OwnStack(), &value, "row 7", TRUE, 0), S_OK);
  ASSERT_NE(value.data, 0u);
  PropertyFolder* folder = FolderOf(member.Get());
  ASSERT_NE(folder, nullptr);
  const INT before = folder->GetCount();
  EXPECT_NE(folder->AddProperty(nullptr, "Integer", integer.Get(), OvPropFlags::TypeProperty, 0), S_OK);
  EXPECT_NE(folder->AddProperty(nullptr, "PathToArray", integer.Get(), 0, 0), S_OK);
  EXPECT_EQ(folder->GetCount(), before);
  std::string text;
  EXPECT_EQ(type->ValueToString(type->OwnStack(), &value, &text, 0), S_OK);
  EXPECT_EQ(text, "row 7");
  EXPECT_EQ(type->FreeValue(type->OwnStack(), &value), S_OK);
}

TEST_F(MoreKinds, AnAnyTypeRefusesItselfAndVirtualTypesAndNamesTheRest) {
  com::ComPtr<IFTypeDescRecord> any, integer, path;
  ASSERT_EQ(Palette()->FindType("AnyType", &any), S_OK);
  ASSERT_EQ(Palette()->FindType("Integer", &integer), S_OK);
  EXPECT_EQ(any->GetFlags(), 0x40640000u);
  com::ComPtr<IFProperty> face;
  ASSERT_EQ(any->GetType()->QueryInterface(IID_IFProperty, reinterpret_cast<void**>(face.GetAddressOf())), S_OK);
  ASSERT_EQ(AddProp("Element", "AnyType"), S_OK);
  IFPropertyDesc* element = PropertyOf("Template", "Element");
  ASSERT_NE(element, nullptr);
  EXPECT_TRUE(element->GetFlags() & OvPropFlags::Virtual);
  com::ComPtr<IFTypeDescRecord> templateRecord;
  ASSERT_EQ(Palette()->FindType("Template", &templateRecord), S_OK);
  OvStack* stack = AsTypeBase(templateRecord->GetType())->OwnStack();

  IFTypeDescRecord* chosen = any.Get();
  EXPECT_EQ(face->SetPropertyValue(stack, element, 0, reinterpret_cast<OvValue>(&chosen), -1, 0, TRUE), E_FAIL);
  EXPECT_EQ(Messages(), std::vector<std::string>{"AnyType cannot be set to \"AnyType\"\n"});
  // A Virtual type other than AnyType.
  com::ComPtr<FAnyType> other(new FAnyType(root.Get()));
  ASSERT_EQ(other->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> virtualRecord;
  com::ComPtr<FValueType> virtualKind(new FPlainSystemType(root.Get()));
  ASSERT_EQ(virtualKind->Init(), S_OK);
  virtualKind->SetRawFlags(virtualKind->GetFlags() | OvTypeFlags::Virtual);
  ASSERT_EQ(Palette()->AddType(virtualKind.Get(), "Pointing", &virtualRecord), S_OK);
  Messages();  // the palette's own complaint about a Virtual type without a value face
  chosen = virtualRecord.Get();
  EXPECT_EQ(face->SetPropertyValue(stack, element, 0, reinterpret_cast<OvValue>(&chosen), -1, 0, TRUE), E_FAIL);
  EXPECT_EQ(Messages(), std::vector<std::string>{"AnyType can not be set to a VIRTUAL type\n"});

  // Integer is taken; read back through the face it is the Integer record, written "Type = Integer".
  chosen = integer.Get();
  ASSERT_EQ(face->SetPropertyValue(stack, element, 0, reinterpret_cast<OvValue>(&chosen), -1, 0, TRUE), S_OK);
  DWORD id = 0;
  ASSERT_EQ(templateRecord->GetType()->DescToId(1, &id, integer.Get(), 0), S_OK);
  OvValue block = 0;
  ASSERT_EQ(face->GetPropertyValue(stack, element, reinterpret_cast<OvValue>(&id), &block, -1, 0), S_OK);
  OvStackItem item{element, block, -1, 0, 0};
  std::string text;
  ASSERT_EQ(any->GetType()->ValueToString(stack, &item, &text, 0), S_OK);
  EXPECT_EQ(text, "Integer");
  face->ReleasePropertyValue(stack, block);
  auto* anyType = dynamic_cast<FAnyType*>(any->GetType());
  auto out = StreamOf(Bytes{});
  ASSERT_EQ(anyType->SaveValueText(stack, element, id, out.Get()), S_OK);
  ovobj::ovResetTextDepth(out.Get());
  EXPECT_EQ(TextOf(out.Get()), "Type = Integer\r\n");
  // A Type line naming nothing known leaves the value and answers S_FALSE; another line is put back.
  auto unknown = StreamOf(std::string("Type = Nowhere\n"));
  EXPECT_EQ(anyType->LoadValueText(stack, element, -1, 0, unknown.Get()), S_FALSE);
  auto other2 = StreamOf(std::string("Something = 1\n"));
  EXPECT_EQ(anyType->LoadValueText(stack, element, -1, 0, other2.Get()), S_FALSE);
  std::string again;
  ovobj::ovReadLineNoBlanks(other2.Get(), &again);
  EXPECT_EQ(again, "Something = 1");
  auto known = StreamOf(std::string("Type = Double\n"));
  EXPECT_EQ(anyType->LoadValueText(stack, element, -1, 0, known.Get()), S_OK);
  EXPECT_EQ(anyType->StringToValue(stack, &item, "Integer", FALSE, 0), E_FAIL);
}

// A type derived from one with an AnyType property starts from the base's value, read and given
// back as stored (the raw id, not the record block the property's face hands out).
TEST_F(MoreKinds, ATypeDerivedFromOneWithAnAnyTypePropertyInheritsItsValue) {
  com::ComPtr<IFTypeDescRecord> any, integer, templateRecord;
  ASSERT_EQ(Palette()->FindType("AnyType", &any), S_OK);
  ASSERT_EQ(Palette()->FindType("Integer", &integer), S_OK);
  ASSERT_EQ(Palette()->FindType("Template", &templateRecord), S_OK);
  ASSERT_EQ(AddProp("Element", "AnyType"), S_OK);
  IFPropertyDesc* element = PropertyOf("Template", "Element");
  ASSERT_NE(element, nullptr);
  com::ComPtr<IFProperty> face;
  ASSERT_EQ(any->GetType()->QueryInterface(IID_IFProperty, reinterpret_cast<void**>(face.GetAddressOf())), S_OK);
  IFTypeDescRecord* chosen = integer.Get();
  ASSERT_EQ(face->SetPropertyValue(AsTypeBase(templateRecord->GetType())->OwnStack(), element, 0,
                                   reinterpret_cast<OvValue>(&chosen), -1, 0, TRUE),
            S_OK);

  // A member read through automation gives its stored value back the same way.
  com::Variant read;
  EXPECT_EQ(CallByName(templ.Get(), "Element", DISPATCH_PROPERTYGET, {}, read.Get()), S_OK);
  com::Variant made;
  ASSERT_EQ(CallByName(doc.Get(), "addinheritedtype", DISPATCH_METHOD,
                       {com::Variant("Derived"), com::Variant("Template")}, made.Get()),
            S_OK);
  ASSERT_EQ(made.Type(), VT_DISPATCH);
  com::ComPtr<IFTypeDescRecord> derived;
  ASSERT_EQ(Palette()->FindType("Derived", &derived), S_OK);
  IFPropertyDesc* link = PropertyOf("Derived", "Element");
  ASSERT_NE(link, nullptr);
  OvStack* stack = AsTypeBase(derived->GetType())->OwnStack();
  OvValue block = 0;
  ASSERT_EQ(link->GetValue(stack, &block, -1, 0), S_OK);
  OvStackItem item{link, block, -1, 0, 0};
  std::string text;
  EXPECT_EQ(any->GetType()->ValueToString(stack, &item, &text, 0), S_OK);
  EXPECT_EQ(text, "Integer");
  link->ReleaseValue(stack, block);
}

TEST_F(MoreKinds, AVariantKeepsWhatAutomationGaveAndComesBackFromTextAsAString) {
  ASSERT_EQ(AddProp("Anything", "Variant"), S_OK);
  ASSERT_EQ(Put("Anything", com::Variant(42)), S_OK);
  com::Variant got = Get("Anything");
  EXPECT_EQ(got.Type(), VT_I4);
  EXPECT_EQ(got->lVal, 42);
  // The text form converts; reading the text back makes it a string.
  com::ComPtr<IFTypeDescRecord> variant;
  ASSERT_EQ(Palette()->FindType("Variant", &variant), S_OK);
  auto* type = dynamic_cast<FVariantType*>(variant->GetType());
  VARIANT block;
  VariantInit(&block);
  block.vt = VT_I4;
  block.lVal = 42;
  std::string text;
  type->BlockToString(nullptr, nullptr, &block, &text, 0);
  EXPECT_EQ(text, "42");
  type->StringToBlock(nullptr, nullptr, &block, "42", 0);
  EXPECT_EQ(block.vt, VT_BSTR);
  std::string wide(3000, 'w');
  type->StringToBlock(nullptr, nullptr, &block, wide.c_str(), 0);
  type->BlockToString(nullptr, nullptr, &block, &text, 0);
  EXPECT_EQ(text.size(), 3000u) << "no 1023-character cut";
  VariantClear(&block);
  // Nothing of a variant goes to a binary stream.
  auto stream = StreamOf(Bytes{});
  VARIANT kept;
  VariantInit(&kept);
  kept.vt = VT_I4;
  kept.lVal = 7;
  type->SaveValueBlock(stream.Get(), &kept);
  EXPECT_TRUE(AllOf(stream.Get()).empty());
  VARTYPE vt = 0;
  DWORD odbc = 9;
  type->GetVarType(&vt);
  type->GetReserved(&odbc);
  EXPECT_EQ(vt, VT_VARIANT);
  EXPECT_EQ(odbc, 0u);
}

// A copy that cannot be made is answered with VariantCopy's error and changes nothing: an existing
// target keeps its value, and no new block is made.
TEST_F(MoreKinds, AVariantCopyThatCannotBeMadeIsAnsweredAndChangesNothing) {
  com::ComPtr<IFTypeDescRecord> record;
  ASSERT_EQ(Palette()->FindType("Variant", &record), S_OK);
  auto* type = dynamic_cast<FVariantType*>(record->GetType());
  ASSERT_NE(type, nullptr);
  com::ComPtr<IFTypeDescRecord> templateRecord;
  ASSERT_EQ(Palette()->FindType("Template", &templateRecord), S_OK);
  OvStack* stack = AsTypeBase(templateRecord->GetType())->OwnStack();  // values in the test's document
  OvStackItem source{nullptr, 0, -1, 0, 0}, target{nullptr, 0, -1, 0, 0};
  ASSERT_EQ(type->NewValue(stack, &source), S_OK);
  ASSERT_EQ(type->NewValue(stack, &target), S_OK);
  VARIANT* from = type->VariantOf(stack, &source);
  VARIANT* to = type->VariantOf(stack, &target);
  ASSERT_TRUE(from && to);
  com::Variant(7).Detach(from);
  SAFEARRAY* held = SafeArrayCreateVector(VT_I4, 0, 2);
  ASSERT_NE(held, nullptr);
  com::Variant::ArrayOf(held, VT_I4).Detach(to);

  ASSERT_EQ(SafeArrayLock(held), S_OK);  // someone is reading the target's array
  EXPECT_EQ(type->CopyValue(stack, &source, stack, &target, FALSE), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(to->vt, VT_ARRAY | VT_I4);
  EXPECT_EQ(to->parray, held) << "the target keeps its array";
  ASSERT_EQ(SafeArrayUnlock(held), S_OK);
  EXPECT_EQ(type->CopyValue(stack, &source, stack, &target, FALSE), S_OK);
  EXPECT_EQ(to->vt, VT_I4);
  EXPECT_EQ(to->lVal, 7);

  from->vt = VT_RECORD;  // a value no VARIANT copy takes
  OvStackItem fresh{nullptr, 0, -1, 0, 0};
  EXPECT_EQ(type->CopyValue(stack, &source, stack, &fresh, TRUE), DISP_E_BADVARTYPE);
  EXPECT_EQ(fresh.data, 0u) << "no block is made for a copy that failed";
  from->vt = VT_I4;
  EXPECT_EQ(type->CopyValue(stack, &source, stack, &fresh, TRUE), S_OK);
  ASSERT_NE(type->VariantOf(stack, &fresh), nullptr);
  EXPECT_EQ(type->VariantOf(stack, &fresh)->lVal, 7);
  for (OvStackItem* item : {&source, &target, &fresh}) EXPECT_EQ(type->FreeValue(stack, item), S_OK);
}

TEST_F(MoreKinds, ResourceIdsKeepTheirNumbersAndAnswerNotFound) {
  com::ComPtr<FResourceStringType> type(new FResourceStringType(root.Get()));
  ASSERT_EQ(type->Init(), S_OK);
  Held held(type.Get());
  EXPECT_EQ(held.Set("5"), E_FAIL) << "plain text is no resource id";
  ASSERT_EQ(type->StringToValue(nullptr, &held.item, "131077", FALSE, 1), S_OK);
  EXPECT_EQ(held.As<LONG>(), (2 << 16) | 5);
  std::string text;
  EXPECT_EQ(type->ValueToString(nullptr, &held.item, &text, 1), S_OK);
  EXPECT_EQ(text, "131077");
  EXPECT_EQ(type->ValueToString(nullptr, &held.item, &text, 0), E_FAIL);
  EXPECT_EQ(text, "");
  EXPECT_EQ(ResourceIdLine(0x20005), "ResourceId = 0x20005\n");
  EXPECT_EQ(ParseResourceIdLine("ResourceId = 0x20005"), 0x20005u);
  EXPECT_EQ(ParseResourceIdLine("ResourceId = 12"), 0u);
  EXPECT_EQ(ParseResourceIdLine("ResourceId = 0x123456789ABC"), 0x12345678u);
}

TEST_F(MoreKinds, ANewOleObjectTypeHasFilenameAndObjectAndIsSystemAndLocked) {
  com::ComPtr<FOleObjectType> ole(new FOleObjectType(root.Get()));
  ASSERT_EQ(ole->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> record;
  ASSERT_EQ(Palette()->AddType(ole.Get(), "OleObject", &record), S_OK);
  ASSERT_EQ(ole->InitDefaultValue(nullptr), S_OK);
  PropertyFolder* folder = ole->Folder();
  std::vector<std::string> names;
  for (INT i = 0; i < folder->GetCount(); ++i) names.emplace_back(folder->GetAt(i)->GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"Filename", "Object"}));
  EXPECT_EQ(folder->GetAt(0)->GetType(), PropertyOf("OleObject", "Filename")->GetType());
  com::ComPtr<IFTypeDescRecord> file;
  ASSERT_EQ(Palette()->FindType("File", &file), S_OK);
  EXPECT_EQ(folder->GetAt(0)->GetType(), file->GetType());
  EXPECT_TRUE(folder->GetAt(1)->GetFlags() & OvPropFlags::System);
  const DWORD flags = ole->GetFlags();
  EXPECT_TRUE(flags & OvTypeFlags::System);
  EXPECT_TRUE(flags & OvTypeFlags::Locked);
  EXPECT_TRUE(flags & OvTypeFlags::Parameter);
  EXPECT_TRUE(flags & OvTypeFlags::OLE);
  IFType* derived = nullptr;
  EXPECT_EQ(ole->DeriveType("Child", 0, nullptr, &derived), E_NOTIMPL);
  EXPECT_EQ(derived, nullptr);
  // Its file face: the first two operations fail, the third reads `Filename` (none on an empty path).
  com::ComPtr<IFOleObject> face;
  ASSERT_EQ(ole->QueryInterface(IID_IFOleObject, reinterpret_cast<void**>(face.GetAddressOf())), S_OK);
  EXPECT_EQ(face->Unused1(), E_FAIL);
  EXPECT_EQ(face->Unused2(), E_FAIL);
  std::string name = "stale";
  EXPECT_EQ(face->GetFileName(nullptr, 0, 0, &name), S_OK);
  EXPECT_EQ(name, "");
  com::ComPtr<IFOleObject> none;
  EXPECT_EQ(Palette()->QueryInterface(IID_IFOleObject, reinterpret_cast<void**>(none.GetAddressOf())), E_NOINTERFACE);
}

TEST_F(MoreKinds, OleObjectTextKeepsBlanksAndReadsOldProgIdBlocks) {
  auto out = StreamOf(Bytes{});
  ASSERT_EQ(SaveOleObjectText(out.Get(), "C:\\My Documents\\a b.dtl"), S_OK);
  ovobj::ovResetTextDepth(out.Get());
  const std::string saved = TextOf(out.Get());
  EXPECT_EQ(saved, "Filename = C:\\My Documents\\a b.dtl\r\n");
  struct Case {
    std::string text;
    HRESULT hr;
    std::string name;
  };
  const Case cases[] = {
      {saved, S_OK, "C:\\My Documents\\a b.dtl"},
      {"ProgId = Word.Document\n{00020906-0000-0000-C000-000000000046}\nFilename = old.doc\n", S_OK, "old.doc"},
      {"progid x\nsecond\n", E_FAIL, "kept"},
      {"Something = else\n", E_FAIL, "kept"},
      {"", E_FAIL, "kept"},
  };
  for (const Case& c : cases) {
    auto in = StreamOf(c.text);
    std::string name = "kept";
    EXPECT_EQ(LoadOleObjectText(in.Get(), &name), c.hr) << c.text;
    EXPECT_EQ(name, c.name) << c.text;
  }
  EXPECT_EQ(SaveOleObjectText(out.Get(), "two\nlines"), E_INVALIDARG);
}

// An embedded object as a server would give it: its show, close and save calls are recorded.
struct FakeEmbedded final : com::ComObject<FakeEmbedded, IOleObject, IPersistStorage> {
  static constexpr CLSID kClass = com::MakeGuid("{6D1C0E5A-2F3B-4C8D-9E0F-1A2B3C4D5E6F}");
  HRESULT dirty = S_OK;
  std::vector<std::string> calls;
  HRESULT SetClientSite(IOleClientSite*) override { return E_NOTIMPL; }
  HRESULT GetClientSite(IOleClientSite**) override { return E_NOTIMPL; }
  HRESULT SetHostNames(LPCOLESTR, LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT Close(DWORD option) override {
    calls.push_back("Close " + std::to_string(option));
    return S_OK;
  }
  HRESULT SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  HRESULT GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
  HRESULT DoVerb(LONG, tagMSG*, IOleClientSite*, LONG, DWORD_PTR, const com::OleRect*) override { return E_NOTIMPL; }
  HRESULT EnumVerbs(IEnumOLEVERB**) override { return E_NOTIMPL; }
  HRESULT Update() override { return E_NOTIMPL; }
  HRESULT IsUpToDate() override { return E_NOTIMPL; }
  HRESULT GetUserClassID(CLSID*) override { return E_NOTIMPL; }
  HRESULT GetUserType(DWORD, LPOLESTR*) override { return E_NOTIMPL; }
  HRESULT SetExtent(DWORD, com::OleSize*) override { return E_NOTIMPL; }
  HRESULT GetExtent(DWORD, com::OleSize*) override { return E_NOTIMPL; }
  HRESULT Advise(IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT Unadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT EnumAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
  HRESULT GetMiscStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT SetColorScheme(tagLOGPALETTE*) override { return E_NOTIMPL; }
  HRESULT GetClassID(CLSID* out) override {
    *out = kClass;
    return S_OK;
  }
  HRESULT IsDirty() override { return dirty; }
  HRESULT InitNew(IStorage*) override { return E_NOTIMPL; }
  HRESULT Load(IStorage*) override { return E_NOTIMPL; }
  HRESULT Save(IStorage* storage, BOOL sameAsLoad) override {
    calls.push_back(std::string("Save ") + (sameAsLoad ? "same" : "other"));
    com::ComPtr<IStream> stream;
    return storage->CreateStream(u"Contents", STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0,
                                 stream.GetAddressOf());
  }
  HRESULT SaveCompleted(IStorage* storage) override {
    calls.push_back(storage ? "SaveCompleted storage" : "SaveCompleted null");
    return S_OK;
  }
  HRESULT HandsOffStorage() override { return E_NOTIMPL; }
};

// The OLE value is the client site of the object it holds: it saves the object into its storage
// when the object reports changes, closes it without saving when its window hides, and answers
// the site's other questions as a container without monikers or a container object does.
TEST_F(MoreKinds, AnOleValueSavesAndClosesTheObjectItHolds) {
  com::ComPtr<FOleType> ole(new FOleType(root.Get()));
  ASSERT_EQ(ole->Init(), S_OK);
  ASSERT_EQ(Palette()->AddType(ole.Get(), "OleValue", nullptr), S_OK);
  auto* value = static_cast<FOleInst*>(static_cast<IFInstance*>(ole->NewValueBlock(nullptr, nullptr)));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->SaveObject(), S_FALSE) << "never opened: nothing to save";

  com::ComPtr<IStorage> storage;
  ASSERT_EQ(StgCreateDocfile(nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, storage.GetAddressOf()),
            S_OK);
  com::ComPtr<FakeEmbedded> object(new FakeEmbedded);
  value->Hold(static_cast<IOleObject*>(object.Get()), nullptr, storage.Get());
  com::ComPtr<IOleClientSite> site;
  ASSERT_EQ(value->QueryInterface(IID_IOleClientSite, reinterpret_cast<void**>(site.GetAddressOf())), S_OK);
  ASSERT_EQ(site->SaveObject(), S_OK);
  EXPECT_EQ(object->calls, (std::vector<std::string>{"Save same", "SaveCompleted null"}));
  STATSTG stat{};
  ASSERT_EQ(storage->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_TRUE(IsEqualCLSID(stat.clsid, FakeEmbedded::kClass)) << "the object's class goes with it";
  object->calls.clear();
  object->dirty = S_FALSE;
  EXPECT_EQ(site->SaveObject(), S_OK);
  EXPECT_TRUE(object->calls.empty()) << "an unchanged object is not saved";

  IMoniker* moniker = reinterpret_cast<IMoniker*>(1);
  EXPECT_EQ(site->GetMoniker(0, 0, &moniker), E_FAIL);
  EXPECT_EQ(moniker, nullptr);
  IOleContainer* container = reinterpret_cast<IOleContainer*>(1);
  EXPECT_EQ(site->GetContainer(&container), E_NOINTERFACE);
  EXPECT_EQ(container, nullptr);
  EXPECT_EQ(site->ShowObject(), E_NOTIMPL);
  EXPECT_EQ(site->RequestNewObjectLayout(), E_NOTIMPL);

  // Shown, the object stays; hidden, it is closed without saving and let go.
  object->dirty = S_OK;
  ASSERT_EQ(site->OnShowWindow(TRUE), S_OK);
  EXPECT_EQ(value->Shown(), TRUE);
  EXPECT_NE(value->Object(), nullptr);
  ASSERT_EQ(site->OnShowWindow(FALSE), S_OK);
  EXPECT_EQ(value->Shown(), FALSE);
  EXPECT_EQ(object->calls, std::vector<std::string>{"Close 1"});
  EXPECT_EQ(value->Object(), nullptr);
  EXPECT_EQ(site->SaveObject(), S_FALSE);
  site.Reset();

  // Freeing the value block closes what it still holds.
  value->Hold(static_cast<IOleObject*>(object.Get()), nullptr, nullptr);
  object->calls.clear();
  ole->FreeValueBlock(nullptr, nullptr, static_cast<IFInstance*>(value), 0);
  EXPECT_EQ(object->calls, std::vector<std::string>{"Close 1"});
  // An item without a value block has no object.
  OvStackItem none{nullptr, 0, -1, 0, 0};
  com::ComPtr<IUnknown> opened;
  EXPECT_EQ(ole->GetInstanceObject(nullptr, &none, IID_IUnknown, reinterpret_cast<void**>(opened.GetAddressOf())),
            E_FAIL);
  // A value outside an OleObject names no file: S_OK, and no object for the caller to find.
  OvStack* stack = root->OwnStack();
  OvStackItem made{nullptr, 0, -1, 0, 0};
  ASSERT_EQ(ole->NewValue(stack, &made), S_OK);
  ASSERT_NE(ole->BlockOf(stack, &made), nullptr);
  EXPECT_EQ(ole->GetInstanceObject(stack, &made, IID_IUnknown, reinterpret_cast<void**>(opened.GetAddressOf())), S_OK);
  EXPECT_EQ(opened.Get(), nullptr);
  com::Variant dispatch;
  EXPECT_EQ(ole->InvokeGetImpl(stack, &made, 0, 0, 0, nullptr, dispatch.Get(), nullptr), S_OK);
  EXPECT_EQ(dispatch.Type(), VT_DISPATCH);
  EXPECT_EQ(dispatch->pdispVal, nullptr);
  ole->FreeValue(stack, &made);
}

TEST_F(MoreKinds, AnOleValueOpensOnlyDocumentsOfThisEngine) {
  com::ComPtr<FOleType> ole(new FOleType(root.Get()));
  ASSERT_EQ(ole->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> record;
  ASSERT_EQ(Palette()->AddType(ole.Get(), "OleValue", &record), S_OK);
  EXPECT_EQ(ole->GetFlags(), 0x40004u);
  com::ComPtr<IUnknown> opened;
  EXPECT_EQ(ole->OpenDocument("", IID_IUnknown, reinterpret_cast<void**>(opened.GetAddressOf())), E_FAIL);
  EXPECT_TRUE(FAILED(
      ole->OpenDocument("/nonexistent/other.doc", IID_IUnknown, reinterpret_cast<void**>(opened.GetAddressOf()))));
  EXPECT_TRUE(FAILED(ole->EditInstance(nullptr, nullptr, 0, 0, 0, 0, nullptr)));
  EXPECT_EQ(Messages(), std::vector<std::string>{"Could not load OLE Object file\n"});
  const char* end = "x";
  EXPECT_EQ(ole->ResolvePath(nullptr, "a.b", &end, 0), E_NOTIMPL);
}

// A put into an OLE value takes what another OLE value holds, given as that value's instance
// object; anything else is refused.
TEST_F(MoreKinds, AnOleValueTakesTheObjectOfAnotherOleValue) {
  com::ComPtr<FOleType> ole(new FOleType(root.Get()));
  ASSERT_EQ(ole->Init(), S_OK);
  ASSERT_EQ(Palette()->AddType(ole.Get(), "OleValue", nullptr), S_OK);
  OvStack* stack = root->OwnStack();
  OvStackItem made{nullptr, 0, -1, 0, 0};
  ASSERT_EQ(ole->NewValue(stack, &made), S_OK);
  FOleInst* target = ole->BlockOf(stack, &made);
  ASSERT_NE(target, nullptr);

  auto* source = static_cast<FOleInst*>(static_cast<IFInstance*>(ole->NewValueBlock(nullptr, nullptr)));
  ASSERT_NE(source, nullptr);
  com::ComPtr<FakeEmbedded> object(new FakeEmbedded);
  source->Hold(static_cast<IOleObject*>(object.Get()), nullptr, nullptr);
  com::ComPtr<IDispatch> sourceObject;
  ASSERT_EQ(source->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(sourceObject.GetAddressOf())), S_OK);

  auto put = [&](VARIANT argument) {
    DISPPARAMS params{&argument, nullptr, 1, 0};
    return ole->InvokePutImpl(stack, &made, 0, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr, 0);
  };
  VARIANT number;
  number.vt = VT_I4;
  number.lVal = 7;
  EXPECT_EQ(put(number), E_FAIL);
  VARIANT nothing;
  nothing.vt = VT_DISPATCH;
  nothing.pdispVal = nullptr;
  EXPECT_EQ(put(nothing), E_FAIL);
  EXPECT_EQ(target->Object(), nullptr);

  VARIANT other;
  other.vt = VT_DISPATCH;
  other.pdispVal = sourceObject.Get();
  ASSERT_EQ(put(other), S_OK);
  EXPECT_EQ(target->Object(), static_cast<IUnknown*>(static_cast<IOleObject*>(object.Get())));
  EXPECT_EQ(put(other), S_OK) << "taking the same object again changes nothing";

  sourceObject.Reset();
  ole->FreeValueBlock(nullptr, nullptr, static_cast<IFInstance*>(source), 0);
  ole->FreeValue(stack, &made);
}

}  // namespace
}  // namespace qm::objdb::engine::testing

namespace qm::objdb::engine::testing {
namespace {

TEST_F(SimpleKinds, EveryBuiltInKindAnswersItsOwnClass) {
  int made = 0;
  for (const OvKind& k : kOvKinds) {
    com::ComPtr<FTypeBase> type;
    type.Attach(NewBuiltInType(k.kind, root.Get()));
    if (!type) continue;
    ++made;
    ASSERT_EQ(type->Init(), S_OK) << k.kind;
    CLSID clsid{};
    ASSERT_EQ(type->GetClassID(&clsid), S_OK) << k.kind;
    EXPECT_TRUE(IsEqualCLSID(clsid, k.clsid)) << k.kind;
    type->Close();
  }
  EXPECT_EQ(made, 32) << "the 25 value kinds, the object type, the three method kinds, Method and the two members";
  com::ComPtr<FTypeBase> object;
  object.Attach(NewBuiltInType(6, root.Get()));
  ASSERT_TRUE(object);
  EXPECT_NE(object->GetFlags() & OvTypeFlags::Object, 0u);
}

TEST_F(EnumKinds, AnEnumerationTypeComesBackFromItsBinaryForm) {
  com::ComPtr<IFTypeDescRecord> record;
  ASSERT_EQ(Palette()->AddType(access.Get(), "Access", &record), S_OK);
  auto stream = StreamOf(Bytes{});
  ASSERT_EQ(access->Save(stream.Get(), TRUE), S_OK);
  auto copy = Make<FFlagsEnumType>();
  auto in = StreamOf(AllOf(stream.Get()));
  ASSERT_EQ(copy->Load(in.Get()), S_OK);
  ASSERT_EQ(copy->Elements().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(copy->Elements()[i].name, access->Elements()[i].name);
    EXPECT_EQ(copy->Elements()[i].value, access->Elements()[i].value);
  }
  EXPECT_EQ(copy->GetFlags(), access->GetFlags());
  copy->SetTypeDesc(nullptr);
  copy->Close();
}

}  // namespace
}  // namespace qm::objdb::engine::testing

namespace qm::objdb::engine::testing {
namespace {

TEST_F(KindsByAutomation, ALongStringValueGoesThroughItsObjectsTextWhole) {
  ASSERT_EQ(AddProp("Notes", "LongString"), S_OK);
  const std::string text =
      "first\n\nTerminator = {00000000-0000-0000-0000-000000000000}\n" + std::string(3000, 'x') + "\nlast\n";
  ASSERT_EQ(Put("Notes", com::Variant(text)), S_OK);
  com::ComPtr<IFTypeDescRecord> templateRecord;
  ASSERT_EQ(Palette()->FindType("Template", &templateRecord), S_OK);
  FTypeBase* owner = AsTypeBase(templateRecord->GetType());
  IFPropertyDesc* notes = owner->Folder()->GetAt(owner->Folder()->FindByName("Notes"));
  OvStack* stack = owner->OwnStack();
  OvValue number = 0;
  ASSERT_EQ(notes->GetValue(stack, &number, -1, 0), S_OK);
  OvStackItem item{notes, number, -1, 0, 0};
  com::ComPtr<IDataObject> data;
  ASSERT_EQ(
      notes->GetType()->GetInstanceObject(stack, &item, IID_IDataObject, reinterpret_cast<void**>(data.GetAddressOf())),
      S_OK);
  notes->ReleaseValue(stack, number);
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
  com::ComPtr<IFTypeDescRecord> templateRecord;
  ASSERT_EQ(Palette()->FindType("Template", &templateRecord), S_OK);
  FTypeBase* owner = AsTypeBase(templateRecord->GetType());
  IFPropertyDesc* notes = owner->Folder()->GetAt(owner->Folder()->FindByName("Notes"));
  OvStack* stack = owner->OwnStack();
  OvValue number = 0;
  ASSERT_EQ(notes->GetValue(stack, &number, -1, 0), S_OK);
  OvStackItem item{notes, number, -1, 0, 0};
  com::ComPtr<IDataObject> data;
  ASSERT_EQ(
      notes->GetType()->GetInstanceObject(stack, &item, IID_IDataObject, reinterpret_cast<void**>(data.GetAddressOf())),
      S_OK);
  notes->ReleaseValue(stack, number);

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

}  // namespace
}  // namespace qm::objdb::engine::testing

namespace qm::objdb::engine::testing {
namespace {

TEST_F(MoreKinds, AnOleObjectValueWritesAndReadsItsFileName) {
  com::ComPtr<FOleObjectType> ole(new FOleObjectType(root.Get()));
  ASSERT_EQ(ole->Init(), S_OK);
  ASSERT_EQ(Palette()->AddType(ole.Get(), "OleObject", nullptr), S_OK);
  ASSERT_EQ(ole->InitDefaultValue(nullptr), S_OK);
  ASSERT_EQ(AddProp("Doc", "OleObject"), S_OK);
  com::Variant object = Get("Doc");
  ASSERT_EQ(object.Type(), VT_DISPATCH);
  ASSERT_EQ(
      CallByName(object->pdispVal, "Filename", DISPATCH_PROPERTYPUT, {com::Variant("C:\\My Files\\a b.dtl")}, nullptr),
      S_OK);
  com::ComPtr<IDataObject> data;
  ASSERT_EQ(object->pdispVal->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(data.GetAddressOf())), S_OK);
  FORMATETC format{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
  STGMEDIUM medium{};
  ASSERT_EQ(data->GetData(&format, &medium), S_OK);
  EXPECT_EQ(TextOf(medium.pstm), "Filename = C:\\My Files\\a b.dtl\r\n");
  ReleaseStgMedium(&medium);
  auto old = StreamOf(std::string("ProgId = Word.Document.8\nsecond line\nFilename = D:\\old one.doc\n"));
  STGMEDIUM reading{};
  reading.tymed = TYMED_ISTREAM;
  reading.pstm = old.Get();
  ASSERT_EQ(data->SetData(&format, &reading, FALSE), S_OK);
  com::Variant name;
  ASSERT_EQ(CallByName(object->pdispVal, "Filename", DISPATCH_PROPERTYGET, {}, name.Get()), S_OK);
  EXPECT_EQ(Utf8(name), "D:\\old one.doc");
}

}  // namespace
}  // namespace qm::objdb::engine::testing

namespace qm::objdb::engine::testing {
namespace {

TEST_F(MoreKinds, AnInterfacePointerTypeKeepsItsIdAndRefusesWhatIsNoReference) {
  constexpr IID kId = com::MakeGuid("{12345678-9ABC-DEF0-1234-56789ABCDEF0}");
  com::ComPtr<FPPPType> type(new FPPPType(root.Get(), kId));
  ASSERT_EQ(type->Init(), S_OK);
  ASSERT_EQ(Palette()->AddType(type.Get(), "Pointer", nullptr), S_OK);
  EXPECT_EQ(type->GetFlags(), 0x200802u);
  EXPECT_EQ(type->GetValueSize(1), 8u);
  com::ComPtr<IFPPPValue> face;
  ASSERT_EQ(type->QueryInterface(IID_IFPPPValue, reinterpret_cast<void**>(face.GetAddressOf())), S_OK);
  IID got{};
  face->GetInterfaceId(&got);
  EXPECT_TRUE(IsEqualIID(got, kId));

  // Binary and text forms keep the id.
  auto binary = StreamOf(Bytes{});
  ASSERT_EQ(type->Save(binary.Get(), TRUE), S_OK);
  com::ComPtr<FPPPType> copy(new FPPPType(root.Get(), GUID{}));
  ASSERT_EQ(copy->Init(), S_OK);
  auto in = StreamOf(AllOf(binary.Get()));
  ASSERT_EQ(copy->Load(in.Get()), S_OK);
  EXPECT_TRUE(IsEqualIID(copy->InterfaceId(), kId));
  auto text = StreamOf(Bytes{});
  ASSERT_EQ(type->SaveAsText(text.Get()), S_OK);
  ovobj::ovResetTextDepth(text.Get());
  const std::string line = TextOf(text.Get());
  EXPECT_EQ(line, "Interface ID {12345678-9ABC-DEF0-1234-56789ABCDEF0}\r\n");
  copy->SetInterfaceId(GUID{});
  auto back = StreamOf(line);
  ASSERT_EQ(copy->LoadAsText(back.Get()), S_OK);
  EXPECT_TRUE(IsEqualIID(copy->InterfaceId(), kId));
  struct Case {
    std::string text;
    HRESULT hr;
  };
  const Case bad[] = {{"Interface ID\n", E_FAIL},
                      {"Interface ID   \n", E_FAIL},
                      {"Something else\n", E_FAIL},
                      {"", E_FAIL},
                      {"Interface ID {1234}\n", CO_E_IIDSTRING},
                      {"Interface ID {12345678-9ABC-DEF0-1234-56789ABCDEFG}\n", CO_E_IIDSTRING},
                      {"Interface ID " + std::string(5000, '{') + "\n", CO_E_IIDSTRING}};
  for (const Case& c : bad) {
    copy->SetInterfaceId(kId);
    auto stream = StreamOf(c.text);
    EXPECT_EQ(copy->LoadAsText(stream.Get()), c.hr) << c.text.substr(0, 40);
    EXPECT_TRUE(IsEqualIID(copy->InterfaceId(), kId)) << "a failed read keeps the id";
  }
  auto shortStream = StreamOf(Bytes{1, 2, 3});
  EXPECT_EQ(copy->LoadPropertyDescs(shortStream.Get()), STG_E_READFAULT);
  copy->SetTypeDesc(nullptr);
  copy->Close();

  // A value without a reference: no text, no object, accepted by the check; no text sets it.
  DWORD value[2] = {0, 0};
  OvStackItem item{nullptr, reinterpret_cast<OvValue>(value), -1, 0, 0};
  std::string written = "old";
  EXPECT_EQ(type->ValueToString(ModelTest::root->OwnStack(), &item, &written, 0), E_FAIL);
  EXPECT_EQ(written, "");
  EXPECT_EQ(type->CheckValue(ModelTest::root->OwnStack(), &item), S_OK);
  com::Variant result;
  EXPECT_EQ(type->InvokeGetImpl(ModelTest::root->OwnStack(), &item, 0, 0, 0, nullptr, result.Get(), nullptr), E_FAIL);
  EXPECT_EQ(type->StringToValue(nullptr, &item, "1", FALSE, 0), E_FAIL);
  // Set from automation: only an engine instance is taken.
  com::Variant number(5);
  DISPPARAMS params{number.Get(), nullptr, 1, 0};
  EXPECT_EQ(type->InvokePutImpl(nullptr, &item, 0, 0, 0, &params, nullptr, nullptr, nullptr, 0), E_FAIL);
  com::ComPtr<FStaticEnumType> other(new FStaticEnumType(root.Get()));
  ASSERT_EQ(other->Init(), S_OK);
  LONG block = 0;
  OvStackItem otherItem{nullptr, reinterpret_cast<OvValue>(&block), -1, 0, 0};
  com::ComPtr<IDispatch> notInstance;
  ASSERT_EQ(other->GetInstanceObject(nullptr, &otherItem, IID_IDispatch,
                                     reinterpret_cast<void**>(notInstance.GetAddressOf())),
            S_OK);
  com::Variant object = com::Variant::Dispatch(notInstance.Get());
  params.rgvarg = object.Get();
  EXPECT_EQ(type->InvokePutImpl(nullptr, &item, 0, 0, 0, &params, nullptr, nullptr, nullptr, 0), E_NOINTERFACE);
  EXPECT_EQ(value[0], 0u);
  EXPECT_EQ(value[1], 0u);
}

}  // namespace
}  // namespace qm::objdb::engine::testing

namespace qm::objdb::engine::testing {
namespace {

// A path through an interface-pointer property goes on inside the instance it refers to; a path
// ending at the property names the property, so an instance can be put into it.
TEST_F(MoreKinds, APathThroughAPointerPropertyContinuesInTheReferencedInstance) {
  com::ComPtr<FPPPType> type(new FPPPType(root.Get(), IID_IDispatch));
  ASSERT_EQ(type->Init(), S_OK);
  ASSERT_EQ(Palette()->AddType(type.Get(), "Pointer", nullptr), S_OK);
  com::ComPtr<IFTypeDescRecord> piece = AddObject("Piece"), string;
  ASSERT_EQ(Palette()->FindType("String", &string), S_OK);
  ASSERT_EQ(AddProperty(piece.Get(), "Label", string.Get()), S_OK);
  ASSERT_EQ(AddProp("Part", "Piece"), S_OK);
  ASSERT_EQ(AddProp("Link", "Pointer"), S_OK);
  com::Variant part = Get("Part");
  ASSERT_EQ(part.Type(), VT_DISPATCH);
  ASSERT_EQ(CallByName(part->pdispVal, "Label", DISPATCH_PROPERTYPUT, {com::Variant("here")}, nullptr), S_OK);
  auto throughPath = [&](const char* path) {
    com::Variant out;
    const HRESULT hr = CallByName(templ.Get(), "path", DISPATCH_PROPERTYGET, {com::Variant(path)}, out.Get());
    return FAILED(hr) ? "hr " + std::to_string(hr) : Utf8(out);
  };

  // No reference yet: the path cannot go on.
  EXPECT_EQ(throughPath("Link.Label"), "hr " + std::to_string(E_FAIL));
  ASSERT_EQ(CallByName(templ.Get(), "path", DISPATCH_PROPERTYPUT,
                       {com::Variant("Link"), com::Variant::Dispatch(part->pdispVal)}, nullptr),
            S_OK);
  EXPECT_EQ(throughPath("Link.Label"), "here");
  // A put through the path changes the referenced instance.
  ASSERT_EQ(CallByName(templ.Get(), "path", DISPATCH_PROPERTYPUT, {com::Variant("Link.Label"), com::Variant("there")},
                       nullptr),
            S_OK);
  com::Variant label;
  ASSERT_EQ(CallByName(part->pdispVal, "Label", DISPATCH_PROPERTYGET, {}, label.Get()), S_OK);
  EXPECT_EQ(Utf8(label), "there");
  // Something that is no instance is refused and the reference kept.
  EXPECT_EQ(Put("Link", com::Variant(5)), E_FAIL);
  EXPECT_EQ(throughPath("Link.Label"), "there");
}

TEST_F(MoreKinds, AnInterfacePointerReachesTheInstanceItRefersTo) {
  com::ComPtr<FPPPType> type(new FPPPType(root.Get(), IID_IDispatch));
  ASSERT_EQ(type->Init(), S_OK);
  ASSERT_EQ(Palette()->AddType(type.Get(), "Pointer", nullptr), S_OK);
  com::ComPtr<IFTypeDescRecord> templateRecord;
  ASSERT_EQ(Palette()->FindType("Template", &templateRecord), S_OK);
  FTypeBase* target = AsTypeBase(templateRecord->GetType());
  ASSERT_EQ(AddProp("Width", "Integer"), S_OK);
  ASSERT_EQ(Put("Width", com::Variant(640)), S_OK);
  com::ComPtr<IFPPPValue> face;
  ASSERT_EQ(type->QueryInterface(IID_IFPPPValue, reinterpret_cast<void**>(face.GetAddressOf())), S_OK);
  DWORD value[2] = {0, 0};
  OvStackItem item{nullptr, reinterpret_cast<OvValue>(value), -1, 0, 0};
  OvStack* stack = root->OwnStack();
  ASSERT_EQ(face->SetTarget(stack, &item, templateRecord.Get(), static_cast<DWORD>(target->DefaultValueWord())), S_OK);
  DWORD typeId = 0;
  ASSERT_EQ(root->DescToId(1, &typeId, templateRecord.Get(), 0), S_OK);
  EXPECT_EQ(value[0], typeId);
  com::Variant object;
  ASSERT_EQ(type->InvokeGetImpl(stack, &item, 0, 0, 0, nullptr, object.Get(), nullptr), S_OK);
  ASSERT_EQ(object.Type(), VT_DISPATCH);
  com::Variant width;
  ASSERT_EQ(CallByName(object->pdispVal, "Width", DISPATCH_PROPERTYGET, {}, width.Get()), S_OK);
  EXPECT_EQ(width->lVal, 640);
  com::ComPtr<IFType> referenced;
  ASSERT_EQ(face->GetTargetType(stack, &item, referenced.GetAddressOf()), S_OK);
  EXPECT_EQ(referenced.Get(), templateRecord->GetType());
  // A type id the document does not know refers to nothing.
  DWORD unknown[2] = {4000, 1};
  OvStackItem lost{nullptr, reinterpret_cast<OvValue>(unknown), -1, 0, 0};
  EXPECT_EQ(type->InvokeGetImpl(stack, &lost, 0, 0, 0, nullptr, object.Get(), nullptr), E_FAIL);
}

}  // namespace
}  // namespace qm::objdb::engine::testing

namespace qm::objdb::engine::testing {
namespace {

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

namespace qm::objdb::engine::testing {
namespace {

// ---- Paths to properties --------------------------------------------------------------------------

class PathKind : public MoreKinds {
 protected:
  void SetUp() override {
    MoreKinds::SetUp();
    Add<FPathType>("PathToProperty");
    ASSERT_EQ(Palette()->FindType("Template", &templateRecord), S_OK);
    ASSERT_EQ(AddProp("Count", "Integer"), S_OK);
    ASSERT_EQ(AddProp("Title", "String"), S_OK);
    ASSERT_EQ(AddProp("Link", "PathToProperty"), S_OK);
    link = PropertyOf("Template", "Link");
    ASSERT_NE(link, nullptr);
    pathType = dynamic_cast<FPathType*>(link->GetType());
    ASSERT_NE(pathType, nullptr);
  }
  OvStack* Stack() { return AsTypeBase(templateRecord->GetType())->OwnStack(); }
  // Stores `text` as the link's own path text (below its Virtual face).
  HRESULT SetPath(const std::string& text) {
    OvStackItem item{link, 0, -1, 0, 0};
    HRESULT hr = pathType->StringToValue(Stack(), &item, text.c_str(), TRUE, 0);
    if (FAILED(hr)) return hr;
    return link->StoreValue(Stack(), item.data, -1, 0);
  }
  std::string PathText() {
    OvValue stored = 0;
    EXPECT_EQ(link->GetValueDirect(Stack(), &stored, -1, 0), S_OK);
    return pathType->PathTextOf(Stack(), link, stored);
  }
  HRESULT GetLink(VARIANT* out) { return CallByName(templ.Get(), "Link", DISPATCH_PROPERTYGET, {}, out); }

  com::ComPtr<IFTypeDescRecord> templateRecord;
  IFPropertyDesc* link = nullptr;
  FPathType* pathType = nullptr;
};

TEST_F(PathKind, ThePathTypeIsSystemVirtualAndAnswersIFProperty) {
  com::ComPtr<IFTypeDescRecord> record;
  ASSERT_EQ(Palette()->FindType("PathToProperty", &record), S_OK);
  EXPECT_EQ(record->GetFlags() & 0x40400000u, 0x40400000u);
  EXPECT_TRUE(link->GetFlags() & OvPropFlags::Virtual);
  CLSID clsid{};
  ASSERT_EQ(pathType->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, *com::ParseGuid("{0A2E6C72-BDBD-11CE-B473-CAB837A117FF}")));
  com::ComPtr<FTypeBase> made;
  made.Attach(NewBuiltInType(19, root.Get()));
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(made->Init(), S_OK);
  made->Close();
  EXPECT_NE(dynamic_cast<FPathType*>(made.Get()), nullptr);
  com::ComPtr<IFProperty> face;
  EXPECT_EQ(pathType->QueryInterface(IID_IFProperty, reinterpret_cast<void**>(face.GetAddressOf())), S_OK);
}

TEST_F(PathKind, APathPropertyReadsAndWritesItsTargetThroughAutomation) {
  ASSERT_EQ(Put("Count", com::Variant(5)), S_OK);
  ASSERT_EQ(SetPath("Integer,Count"), S_OK);
  com::Variant got;
  ASSERT_EQ(GetLink(got.Get()), S_OK);
  EXPECT_EQ(got.Type(), VT_I4);
  EXPECT_EQ(got->lVal, 5);
  ASSERT_EQ(Put("Link", com::Variant("12")), S_OK);
  EXPECT_EQ(Get("Count")->lVal, 12);
  // The path text itself is untouched by the put.
  EXPECT_EQ(PathText(), "Integer,Count");
  // A string target, with blanks after the type name and the comma.
  ASSERT_EQ(Put("Title", com::Variant("first")), S_OK);
  ASSERT_EQ(SetPath("String , Title"), S_OK);
  ASSERT_EQ(GetLink(got.Get()), S_OK);
  EXPECT_EQ(Utf8(got), "first");
  ASSERT_EQ(Put("Link", com::Variant("second")), S_OK);
  EXPECT_EQ(Utf8(Get("Title")), "second");
}

TEST_F(PathKind, TheIFPropertyFaceNamesTheTypeAndForwardsToTheTarget) {
  ASSERT_EQ(Put("Count", com::Variant(9)), S_OK);
  ASSERT_EQ(SetPath("Integer,Count"), S_OK);
  com::ComPtr<IFProperty> face;
  ASSERT_EQ(pathType->QueryInterface(IID_IFProperty, reinterpret_cast<void**>(face.GetAddressOf())), S_OK);
  OvValue stored = 0;
  ASSERT_EQ(link->GetValueDirect(Stack(), &stored, -1, 0), S_OK);
  IFTypeDescRecord* named = nullptr;
  ASSERT_EQ(face->GetVirtualType(Stack(), link, stored, &named), S_OK);
  com::ComPtr<IFTypeDescRecord> integer;
  ASSERT_EQ(Palette()->FindType("Integer", &integer), S_OK);
  EXPECT_EQ(named, integer.Get());
  EXPECT_EQ(face->ReleasePropertyValue(Stack(), 0), S_FALSE);
  EXPECT_EQ(face->CallProperty(Stack(), link, stored, nullptr, -1, 0), E_FAIL);
  // A value written through the face lands in the target.
  LONG value = 31;
  ASSERT_EQ(face->SetPropertyValue(Stack(), link, stored, reinterpret_cast<OvValue>(&value), -1, 0, TRUE), S_OK);
  EXPECT_EQ(Get("Count")->lVal, 31);
}

TEST_F(PathKind, APathThatDoesNotResolveAnswersItsError) {
  const struct {
    const char* path;
  } cases[] = {{"Integer"}, {"Integer,"}, {"Integer,Nowhere"}, {"Nothing,Count"}, {"Integer,9Count"}, {""}};
  for (const auto& c : cases) {
    ASSERT_EQ(SetPath(c.path), S_OK) << c.path;
    com::Variant got;
    EXPECT_TRUE(FAILED(GetLink(got.Get()))) << c.path;
    EXPECT_TRUE(FAILED(Put("Link", com::Variant(1)))) << c.path;
    OvValue stored = 0;
    ASSERT_EQ(link->GetValueDirect(Stack(), &stored, -1, 0), S_OK);
    OvValue out = 0;
    EXPECT_EQ(pathType->GetTargetValue(Stack(), link, stored, &out, -1, 0), E_FAIL) << c.path;
    Messages();
  }
}

TEST_F(PathKind, APathLeadingToItselfEndsWithAnError) {
  ASSERT_EQ(SetPath("PathToProperty,Link"), S_OK);
  Messages();
  com::Variant got;
  EXPECT_TRUE(FAILED(GetLink(got.Get())));
  EXPECT_TRUE(FAILED(Put("Link", com::Variant(1))));
  const std::vector<std::string> said = Messages();
  EXPECT_NE(std::find(said.begin(), said.end(), "A path leads through too many path values\n"), said.end())
      << ::testing::PrintToString(said);
}

TEST_F(PathKind, PathTextsRoundTripWholeAndHostileTextsAreRefusedClearly) {
  // The text form keeps what was written, a text longer than 1023 characters included.
  std::string longPath = "Integer,Count";
  longPath.append(2000, ' ');
  for (const std::string& text : {std::string("Integer,Count"), std::string("String , Title"), longPath}) {
    ASSERT_EQ(SetPath(text), S_OK);
    EXPECT_EQ(PathText(), text);
  }
  // The long text still reaches its target: nothing was cut.
  ASSERT_EQ(Put("Count", com::Variant(3)), S_OK);
  ASSERT_EQ(SetPath(longPath), S_OK);
  com::Variant got;
  ASSERT_EQ(GetLink(got.Get()), S_OK);
  EXPECT_EQ(got->lVal, 3);

  // An unset path, a type name alone, and a name of exactly the longest length fail without a word
  // about long names: the message is for a name that really is too long.
  for (const std::string& text : {std::string(), std::string("Integer"), std::string(255, 'T') + ",Count"}) {
    ASSERT_EQ(SetPath(text), S_OK);
    Messages();
    EXPECT_TRUE(FAILED(GetLink(got.Get()))) << text;
    for (const std::string& said : Messages()) EXPECT_EQ(said.find("longer than"), std::string::npos) << said;
  }
  // An over-long type name, and a text beyond the longest path, fail with a message.
  ASSERT_EQ(SetPath(std::string(300, 'T') + ",Count"), S_OK);
  Messages();
  EXPECT_TRUE(FAILED(GetLink(got.Get())));
  EXPECT_EQ(Messages(), std::vector<std::string>{"The type name of a path is longer than 255 characters\n"});
  std::string huge = "Integer,Count";
  huge.append(kMaxPathValueText, '.');
  ASSERT_EQ(SetPath(huge), S_OK);
  EXPECT_TRUE(FAILED(GetLink(got.Get())));
  const std::vector<std::string> said = Messages();
  ASSERT_FALSE(said.empty());
  EXPECT_NE(said[0].find("longer than a path may be"), std::string::npos) << said[0];
}

TEST_F(PathKind, TheTextFormCarriesThePathAndNotTheTargetsValue) {
  ASSERT_EQ(Put("Count", com::Variant(77)), S_OK);
  std::string text = "Integer,Count";
  text.append(1500, ' ');  // longer than 1023 characters, and kept whole
  ASSERT_EQ(SetPath(text), S_OK);
  auto* property = dynamic_cast<FPropertyDesc*>(link);
  ASSERT_NE(property, nullptr);
  auto out = StreamOf(Bytes{});
  ASSERT_EQ(SaveTypePropertyValue(property, out.Get()), S_OK);
  ovobj::ovResetTextDepth(out.Get());
  const std::string written = TextOf(out.Get());
  EXPECT_NE(written.find("Integer,Count"), std::string::npos) << written;
  EXPECT_EQ(written.find("77"), std::string::npos) << written;
  ASSERT_EQ(SetPath("String,Title"), S_OK);
  auto in = StreamOf(written);
  ASSERT_EQ(LoadTypePropertyValue(property, in.Get(), false), S_OK);
  EXPECT_EQ(PathText().substr(0, 13), "Integer,Count");
  com::Variant got;
  ASSERT_EQ(GetLink(got.Get()), S_OK);
  EXPECT_EQ(got->lVal, 77);
}

TEST_F(PathKind, ThePathsObjectAnswersOnlyAdviseAndNeedsAPathThatResolves) {
  ASSERT_EQ(SetPath("Integer,Count"), S_OK);
  OvValue stored = 0;
  ASSERT_EQ(link->GetValueDirect(Stack(), &stored, -1, 0), S_OK);
  OvStackItem item{link, stored, -1, 0, 0};
  com::ComPtr<IFAdvise> advise;
  ASSERT_EQ(pathType->GetInstanceObject(Stack(), &item, IID_IFAdvise, reinterpret_cast<void**>(advise.GetAddressOf())),
            S_OK);
  com::ComPtr<IDispatch> none;
  EXPECT_EQ(advise->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(none.GetAddressOf())), E_NOINTERFACE);
  CodeSink listener;
  DWORD cookie = 0;
  ASSERT_EQ(advise->Advise(kAdviseMaskVirtualValue, &listener, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(advise->Unadvise(cookie), S_OK);

  // A path that does not resolve answers its error and registers nothing.
  ASSERT_EQ(SetPath("Integer,Nowhere"), S_OK);
  ASSERT_EQ(link->GetValueDirect(Stack(), &stored, -1, 0), S_OK);
  OvStackItem broken{link, stored, -1, 0, 0};
  com::ComPtr<IFAdvise> other;
  ASSERT_EQ(pathType->GetInstanceObject(Stack(), &broken, IID_IFAdvise, reinterpret_cast<void**>(other.GetAddressOf())),
            S_OK);
  DWORD cookie2 = 0;
  EXPECT_EQ(other->Advise(kAdviseMaskVirtualValue, &listener, &cookie2), E_FAIL);
  Messages();
}

// A sink advised on the path's object hears what changes the target: here a reset of the target
// through the instance's automation member, which announces 0x10000001 for the value.
TEST_F(PathKind, ASinkOnThePathsObjectHearsAChangeOfTheTargetMadeThroughAutomation) {
  ASSERT_EQ(Put("Count", com::Variant(9)), S_OK);
  ASSERT_EQ(SetPath("Integer,Count"), S_OK);
  OvValue stored = 0;
  ASSERT_EQ(link->GetValueDirect(Stack(), &stored, -1, 0), S_OK);
  OvStackItem item{link, stored, -1, 0, 0};
  CodeSink listener;  // outlives the path's object, which holds it while advised
  com::ComPtr<IFAdvise> advise;
  ASSERT_EQ(pathType->GetInstanceObject(Stack(), &item, IID_IFAdvise, reinterpret_cast<void**>(advise.GetAddressOf())),
            S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(advise->Advise(kAdviseMaskVirtualValue, &listener, &cookie), S_OK);
  com::Variant ignored;
  ASSERT_EQ(CallByName(templ.Get(), "Reset", DISPATCH_METHOD, {com::Variant("Count")}, ignored.Get()), S_OK);
  ASSERT_FALSE(listener.heard.empty()) << "the reset of the target reaches the path's sink";
  EXPECT_EQ(listener.heard.front().first, 0x10000001u);

  // Unadvised, the sink hears nothing more.
  ASSERT_EQ(advise->Unadvise(cookie), S_OK);
  listener.heard.clear();
  ASSERT_EQ(CallByName(templ.Get(), "Reset", DISPATCH_METHOD, {com::Variant("Count")}, ignored.Get()), S_OK);
  EXPECT_TRUE(listener.heard.empty());
  advise.Reset();
  // The path's object has gone: a further reset reaches nothing of it (the sanitizers watch).
  ASSERT_EQ(CallByName(templ.Get(), "Reset", DISPATCH_METHOD, {com::Variant("Count")}, ignored.Get()), S_OK);
  Messages();
}

// A path that leads through another path property: the middle step decides the target, so
// changing it moves the outer path, and breaking it makes the outer path fail cleanly.
TEST_F(PathKind, APathThroughAnotherPathFollowsItsMiddleStep) {
  ASSERT_EQ(AddProp("Other", "Integer"), S_OK);
  ASSERT_EQ(AddProp("Middle", "PathToProperty"), S_OK);
  IFPropertyDesc* middle = PropertyOf("Template", "Middle");
  ASSERT_NE(middle, nullptr);
  auto setMiddle = [&](const char* text) {
    OvStackItem item{middle, 0, -1, 0, 0};
    HRESULT hr = pathType->StringToValue(Stack(), &item, text, TRUE, 0);
    return FAILED(hr) ? hr : middle->StoreValue(Stack(), item.data, -1, 0);
  };
  ASSERT_EQ(Put("Count", com::Variant(3)), S_OK);
  ASSERT_EQ(Put("Other", com::Variant(4)), S_OK);
  ASSERT_EQ(setMiddle("Integer,Count"), S_OK);
  ASSERT_EQ(SetPath("Integer,Middle"), S_OK);

  const struct {
    const char* middle;
    HRESULT read;
    LONG value;
  } cases[] = {
      {"Integer,Count", S_OK, 3},
      {"Integer,Other", S_OK, 4},
      {"Integer,Nowhere", E_FAIL, 0},
      {"Integer", E_FAIL, 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(setMiddle(c.middle), S_OK) << c.middle;
    com::Variant got;
    EXPECT_EQ(GetLink(got.Get()), c.read) << c.middle;
    OvValue value = 0;
    EXPECT_EQ(link->GetValue(Stack(), &value, -1, 0), c.read) << c.middle;
    if (c.read == S_OK) {
      EXPECT_EQ(got->lVal, c.value) << c.middle;
      ASSERT_NE(value, 0u) << c.middle;
      EXPECT_EQ(*reinterpret_cast<const LONG*>(value), c.value) << c.middle;
      EXPECT_EQ(link->ReleaseValue(Stack(), value), S_OK) << c.middle;
    } else {
      EXPECT_EQ(value, 0u) << c.middle;
    }
  }
  // Writing through the outer path reaches the middle step's current target only.
  ASSERT_EQ(setMiddle("Integer,Other"), S_OK);
  ASSERT_EQ(Put("Link", com::Variant(40)), S_OK);
  EXPECT_EQ(Get("Other")->lVal, 40);
  EXPECT_EQ(Get("Count")->lVal, 3);
  Messages();
}

TEST(PathValueSplit, TypeNameThenOneCommaThenThePath) {
  const struct {
    const char* text;
    bool ok;
    const char* type;
    const char* path;
  } cases[] = {
      {"Integer,Count", true, "Integer", "Count"},
      {"Integer , Count.Next", true, "Integer", "Count.Next"},
      {"Integer Count", true, "Integer", "Count"},
      {"Integer", false, "Integer", ""},
      {"Integer,", false, "Integer", ""},
      {",Count", false, "", "Count"},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string type, path;
    EXPECT_EQ(SplitPathValue(c.text, &type, &path), c.ok) << c.text;
    EXPECT_EQ(type, c.type) << c.text;
    EXPECT_EQ(path, c.path) << c.text;
  }
  std::string type, path;
  EXPECT_FALSE(SplitPathValue(std::string(kMaxPathTypeName + 1, 'a') + ",b", &type, &path));
  EXPECT_TRUE(SplitPathValue(std::string(kMaxPathTypeName, 'a') + ",b", &type, &path));
}

}  // namespace
}  // namespace qm::objdb::engine::testing

namespace qm::objdb::engine::testing {
namespace {

// An interface-pointer value referring to the Template's own instance, as automation sets it.
class PointerKind : public PathKind {
 protected:
  void SetUp() override {
    PathKind::SetUp();
    com::ComPtr<FPPPType> type(new FPPPType(root.Get(), IID_IDispatch));
    ASSERT_EQ(type->Init(), S_OK);
    ASSERT_EQ(Palette()->AddType(type.Get(), "Pointer", nullptr), S_OK);
    pointer = type.Get();
    ASSERT_EQ(type->QueryInterface(IID_IFPPPValue, reinterpret_cast<void**>(face.GetAddressOf())), S_OK);
    target = AsTypeBase(templateRecord->GetType());
    ASSERT_EQ(face->SetTarget(Stack(), &item, templateRecord.Get(), static_cast<DWORD>(target->DefaultValueWord())),
              S_OK);
    ASSERT_NE(value[0], 0u);
  }
  FPPPType* pointer = nullptr;
  com::ComPtr<IFPPPValue> face;
  FTypeBase* target = nullptr;
  DWORD value[2] = {0, 0};
  OvStackItem item{nullptr, reinterpret_cast<OvValue>(value), -1, 0, 0};
};

TEST_F(PointerKind, ACopiedValueRefersToACopyOfTheInstance) {
  ASSERT_EQ(Put("Count", com::Variant(640)), S_OK);
  OvStackItem copy{nullptr, 0, -1, 0, 0};
  ASSERT_EQ(pointer->CopyValue(Stack(), &item, Stack(), &copy, TRUE), S_OK);
  ASSERT_NE(copy.data, 0u);
  const auto* copied = reinterpret_cast<const DWORD*>(copy.data);
  EXPECT_EQ(copied[0], value[0]);
  EXPECT_NE(copied[1], value[1]) << "the copy refers to the new instance, not the old one";
  DWORD docId = 0;
  ASSERT_EQ(target->GetDocId(&docId), S_OK);
  EXPECT_NE(target->ValueBlockOf(docId, copied[1]), nullptr) << "the new instance exists";

  // CopyTarget does the same into a destination that already has its storage.
  DWORD into[2] = {0, 0};
  OvStackItem destination{nullptr, reinterpret_cast<OvValue>(into), -1, 0, 0};
  ASSERT_EQ(face->CopyTarget(Stack(), &item, Stack(), &destination), S_OK);
  EXPECT_EQ(into[0], value[0]);
  EXPECT_NE(into[1], value[1]);
  EXPECT_NE(into[1], copied[1]);
  EXPECT_NE(target->ValueBlockOf(docId, into[1]), nullptr);
  CoTaskMemFree(reinterpret_cast<void*>(copy.data));
}

TEST_F(PointerKind, ValuesWithoutAReferenceOrWithAnUnknownTypeCopyNothing) {
  DWORD none[2] = {0, 0};
  DWORD lost[2] = {4000, 1};
  for (DWORD* source : {none, lost}) {
    OvStackItem from{nullptr, reinterpret_cast<OvValue>(source), -1, 0, 0};
    OvStackItem made{nullptr, 0, -1, 0, 0};
    EXPECT_EQ(pointer->CopyValue(Stack(), &from, Stack(), &made, TRUE), E_FAIL);
    EXPECT_EQ(made.data, 0u) << "the storage made for the copy is given back";
    DWORD into[2] = {7, 7};
    OvStackItem destination{nullptr, reinterpret_cast<OvValue>(into), -1, 0, 0};
    EXPECT_EQ(face->CopyTarget(Stack(), &from, Stack(), &destination), E_FAIL);
    EXPECT_EQ(into[0], 7u);
    IFPropertyDesc* descriptor = reinterpret_cast<IFPropertyDesc*>(1);
    EXPECT_EQ(face->GetTargetDescriptor(Stack(), &from, &descriptor), E_FAIL);
    EXPECT_EQ(descriptor, nullptr);
  }
}

TEST_F(PointerKind, TheTargetDescriptorIsOfTheReferencedType) {
  const DWORD depth = Stack()->count;
  com::ComPtr<IFPropertyDesc> descriptor;
  ASSERT_EQ(face->GetTargetDescriptor(Stack(), &item, descriptor.GetAddressOf()), S_OK);
  ASSERT_TRUE(descriptor);
  EXPECT_EQ(descriptor->GetType(), templateRecord->GetType());
  EXPECT_EQ(Stack()->count, depth) << "the step is taken off the stack again";
}

}  // namespace
}  // namespace qm::objdb::engine::testing

namespace qm::objdb::engine::testing {
namespace {

// Reading a path property whose target is an Inline value hands out a copy of the target's value;
// giving it back through the path property must free that copy (the sanitizers' leak check shows a
// copy that stays behind).
TEST_F(PathKind, ReadingAnInlineTargetThroughThePathLeavesNothingBehind) {
  ASSERT_EQ(Put("Count", com::Variant(21)), S_OK);
  ASSERT_EQ(SetPath("Integer,Count"), S_OK);
  for (int round = 0; round < 3; ++round) {
    OvValue value = 0;
    ASSERT_EQ(link->GetValue(Stack(), &value, -1, 0), S_OK);
    ASSERT_NE(value, 0u);
    EXPECT_EQ(*reinterpret_cast<const LONG*>(value), 21);
    EXPECT_EQ(link->ReleaseValue(Stack(), value), S_OK) << "the copy is given back to the target";
  }
  EXPECT_EQ(Get("Count")->lVal, 21) << "the target keeps its value";
  // A value the path did not hand out is not the path's to free.
  LONG other = 5;
  EXPECT_EQ(link->ReleaseValue(Stack(), reinterpret_cast<OvValue>(&other)), S_FALSE);
  // A path that does not resolve hands out nothing and leaves nothing behind.
  ASSERT_EQ(SetPath("Integer,Nowhere"), S_OK);
  OvValue none = 0;
  EXPECT_EQ(link->GetValue(Stack(), &none, -1, 0), E_FAIL);
  EXPECT_EQ(none, 0u);
  Messages();
}

}  // namespace
}  // namespace qm::objdb::engine::testing
