// Access by name: GetIDsOfNames and Invoke beyond the member table (custom properties from 600, the
// answer "Undefined" at 9999), Item and Path, and the enumeration of property names with Count.
#include <gtest/gtest.h>

#include "component/object/browser_obj_members.h"
#include "component/tests/object/surface_test_support.h"
#include "platform/pages/fake_page_objects.h"

namespace qm::component::object {

using namespace core;
using namespace surfacetest;

namespace {
using namespace surfacetest;

class Access : public ::testing::Test {
 protected:
  Runtime runtime;
  com::ComPtr<CBrowserObj> chrome = runtime.object(kChrome);
  IDispatch* d = dispatchOf(chrome);

  DISPID idOf(std::u16string_view name) {
    std::u16string copy(name);
    LPOLESTR names[] = {copy.data()};
    DISPID id = 0;
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << com::Utf16ToUtf8(name);
    return id;
  }
  Outcome item(com::Variant index) { return call(d, "Item", DISPATCH_PROPERTYGET, {std::move(index)}); }
};

TEST_F(Access, NamesGetTheirIds) {
  struct Case {
    const char16_t* name;
    DISPID id;
  };
  const Case cases[] = {
      {u"Browser", 0x1},    {u"bRoWsEr", 0x1},
      {u"Touch", 600},      {u"SCREENS", 601},
      {u"pixelratio", 602}, {u"Engine", 603},
      {u"Unfilled", 604},   {u"NoSuchProperty", 9999},
      {u"", 9999},          {u"Versionpos", BrowserDispid::HiddenPropertyBase + 143},
  };
  for (const Case& c : cases) EXPECT_EQ(idOf(c.name), c.id) << com::Utf16ToUtf8(c.name);
  EXPECT_EQ(idOf(std::u16string(99, u'a')), 9999);
  EXPECT_EQ(idOf(u"Touch" + std::u16string(95, u'x')), 9999) << "100 characters or more match nothing";
}

// What every page does with the object through Invoke: the page hooks as the host calls them and the
// record's fields read without arguments. Each form of such a call answers as the member table answers
// it, and a hook that fails gives its caller the exception record once.
TEST_F(Access, PageHooksAndFieldReadsAnswerThroughInvokeAsTheTableDoes) {
  struct Call {
    HRESULT hr = S_OK;
    com::Variant value;
    EXCEPINFO error{};
    ~Call() { com::ClearExcepInfo(&error); }
  };
  auto invoke = [](IDispatch* object, DISPID id, WORD flags, std::vector<VARIANT> args, Call& call,
                   bool wantResult = true, bool wantError = true) {
    DISPPARAMS params{args.empty() ? nullptr : args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    call.hr =
        object->Invoke(id, IID_NULL, 0, flags, &params, wantResult ? call.value.ReleaseAndGetAddressOf() : nullptr,
                       wantError ? &call.error : nullptr, nullptr);
  };

  qm::pages::FakePage page;
  page.userAgent(std::string(kChrome));
  com::ComPtr<CBrowserObj> object = runtime.object();
  IDispatch* o = dispatchOf(object);
  VARIANT context{};
  context.vt = VT_UNKNOWN;
  context.punkVal = page.context();
  {
    Call start;
    invoke(o, BrowserDispid::OnStartPage, DISPATCH_METHOD, {context}, start);
    EXPECT_EQ(start.hr, S_OK);
    EXPECT_EQ(start.value.Type(), VT_EMPTY);
    EXPECT_EQ(object->UserAgent, kChrome);
    EXPECT_TRUE(object->Request && object->Response && object->Server);
  }

  struct Read {
    const char* what;
    DISPID id;
    WORD flags;
    std::vector<VARIANT> args;
    HRESULT hr;
    VARTYPE vt;
    std::string value;
  };
  VARIANT one{};
  one.vt = VT_I4;
  one.lVal = 1;
  const Read reads[] = {
      {"text field", 0x1, DISPATCH_PROPERTYGET, {}, S_OK, VT_BSTR, "Chrome"},
      {"read as a method too", 0x1, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, S_OK, VT_BSTR, "Chrome"},
      {"number field", idOf(u"Version"), DISPATCH_PROPERTYGET, {}, S_OK, VT_R8, "120"},
      {"flag field", idOf(u"Frames"), DISPATCH_PROPERTYGET, {}, S_OK, VT_BOOL, "True"},
      {"hidden field", idOf(u"Versionpos"), DISPATCH_PROPERTYGET, {}, S_OK, VT_I4, "1"},
      {"a field takes no argument", 0x1, DISPATCH_PROPERTYGET, {one}, DISP_E_BADPARAMCOUNT, VT_EMPTY, ""},
      {"a field cannot be set", 0x1, DISPATCH_PROPERTYPUT, {one}, DISP_E_MEMBERNOTFOUND, VT_EMPTY, ""},
  };
  for (const Read& r : reads) {
    Call read;
    invoke(o, r.id, r.flags, r.args, read);
    EXPECT_EQ(read.hr, r.hr) << r.what;
    EXPECT_EQ(read.value.Type(), r.vt) << r.what;
    EXPECT_EQ(text(read.value), r.value) << r.what;
  }
  Call noResult;
  invoke(o, 0x1, DISPATCH_PROPERTYGET, {}, noResult, /*wantResult=*/false);
  EXPECT_EQ(noResult.hr, S_OK) << "a read whose value nobody takes";

  {
    Call end;
    invoke(o, BrowserDispid::OnEndPage, DISPATCH_METHOD, {}, end);
    EXPECT_EQ(end.hr, S_OK);
    EXPECT_FALSE(object->Request || object->Response || object->Server);
  }

  // A failing start: the exception record when one is asked for, else the failure's own code; the
  // failing member is called once per call either way.
  qm::pages::FakePage failing;
  failing.userAgent(std::string(kChrome)).failOn("ScriptingContext.Server", E_ACCESSDENIED);
  context.punkVal = failing.context();
  com::ComPtr<CBrowserObj> refused = runtime.object();
  Call withRecord;
  invoke(dispatchOf(refused), BrowserDispid::OnStartPage, DISPATCH_METHOD, {context}, withRecord);
  EXPECT_EQ(withRecord.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(withRecord.error.scode, E_ACCESSDENIED);
  EXPECT_EQ(com::BstrToUtf8(withRecord.error.bstrDescription), "Injected failure of ScriptingContext.Server.");
  EXPECT_EQ(withRecord.value.Type(), VT_EMPTY);
  EXPECT_EQ(failing.calls("ScriptingContext.Server"), 1);
  Call withoutRecord;
  invoke(dispatchOf(refused), BrowserDispid::OnStartPage, DISPATCH_METHOD, {context}, withoutRecord, true, false);
  EXPECT_EQ(withoutRecord.hr, E_ACCESSDENIED);
  EXPECT_EQ(failing.calls("ScriptingContext.Server"), 2);
  Call noContext;
  invoke(dispatchOf(refused), BrowserDispid::OnStartPage, DISPATCH_METHOD, {}, noContext);
  EXPECT_EQ(noContext.hr, DISP_E_BADPARAMCOUNT) << "the context is required";
}

TEST_F(Access, OnlyTheFirstNameIsLookedUpBeyondTheTable) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"Engine"), const_cast<LPOLESTR>(u"whatever")};
  DISPID ids[2] = {0, 0};
  EXPECT_EQ(d->GetIDsOfNames(IID_NULL, names, 2, 0, ids), S_OK) << "every name gets an id, none fails";
  EXPECT_EQ(ids[0], 603);
}

TEST_F(Access, CustomValuesByTypeAndUndefined) {
  struct Case {
    const char* ua;
    const char* name;
    VARTYPE vt;
    std::string value;
  };
  const Case cases[] = {
      {kChrome.data(), "Touch", VT_BOOL, "False"},  // the digit 1 is not true
      {kFirefox.data(), "Touch", VT_BOOL, "True"},        {kChrome.data(), "Screens", VT_I4, "2"},
      {kFirefox.data(), "Screens", VT_I4, "12"},  // 12 followed by letters
      {kChrome.data(), "PixelRatio", VT_R8, "1.5"},       {kChrome.data(), "Engine", VT_BSTR, "Blink & V8"},
      {kChrome.data(), "Unfilled", VT_BSTR, "Undefined"},  // declared, no value in the template
      {kIe6.data(), "Touch", VT_BSTR, "Undefined"},       {kChrome.data(), "NoSuchProperty", VT_BSTR, "Undefined"},
  };
  for (const Case& c : cases) {
    com::ComPtr<CBrowserObj> object = runtime.object(c.ua);
    Outcome byName = get(dispatchOf(object), c.name);
    ASSERT_EQ(byName.hr, S_OK) << c.name;
    EXPECT_EQ(byName.value.Type(), c.vt) << c.name;
    EXPECT_EQ(text(byName.value), c.value) << c.name;
    Outcome byItem = call(dispatchOf(object), "Item", DISPATCH_PROPERTYGET, {com::Variant(c.name)});
    EXPECT_EQ(text(byItem.value), c.value) << c.name;
    EXPECT_FALSE(object->Refreshed) << "custom values never start the request pass";
  }
}

TEST_F(Access, InvokeOfTheFallbackIdsIgnoresTheCallFlags) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(d->Invoke(9999, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(d->Invoke(603, IID_NULL, 0, DISPATCH_PROPERTYPUT, &none, nullptr, nullptr, nullptr), S_OK);
  com::Variant value;
  EXPECT_EQ(d->Invoke(603, IID_NULL, 0, DISPATCH_METHOD, &none, value.ReleaseAndGetAddressOf(), nullptr, nullptr),
            S_OK);
  EXPECT_EQ(text(value), "Blink & V8");
  EXPECT_EQ(d->Invoke(605, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, value.ReleaseAndGetAddressOf(), nullptr, nullptr),
            S_OK)
      << "600 + N itself is still in the custom range";
  EXPECT_EQ(text(value), "Undefined");
  EXPECT_EQ(d->Invoke(606, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, value.ReleaseAndGetAddressOf(), nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(d->Invoke(500, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, value.ReleaseAndGetAddressOf(), nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
}

TEST_F(Access, ItemAndPath) {
  struct Case {
    const char* what;
    com::Variant index;
    HRESULT hr;
    std::string value;
  };
  const Case cases[] = {
      {"a built-in name", com::Variant("browser"), S_OK, "Chrome"},
      {"a custom name", com::Variant("ENGINE"), S_OK, "Blink & V8"},
      {"an unknown name", com::Variant("nothing"), S_OK, "Undefined"},
      {"a number turns into a name", com::Variant(1), S_OK, "Undefined"},
      {"a null index", com::Variant::Null(), S_OK, "Undefined"},
      {"a method", com::Variant("Initialize"), DISP_E_MEMBERNOTFOUND, ""},
      {"a method with optional arguments", com::Variant("DataFile"), DISP_E_MEMBERNOTFOUND, ""},
      {"a write-only option", com::Variant("HighSecurityLink"), DISP_E_MEMBERNOTFOUND, ""},
      {"a readable option", com::Variant("PopupTimeout"), S_OK, "2000"},
      {"the count", com::Variant("Count"), S_OK, "0"},
  };
  for (const Case& c : cases) {
    for (const char* member : {"Item", "Path"}) {
      Outcome got = call(d, member, DISPATCH_PROPERTYGET, {c.index});
      EXPECT_EQ(got.hr, c.hr) << c.what << " through " << member;
      if (SUCCEEDED(c.hr)) {
        EXPECT_EQ(text(got.value), c.value) << c.what << " through " << member;
      }
    }
  }
  // The default member: the object applied to a name.
  com::Variant value;
  com::Variant name("Majorver");
  DISPPARAMS params{name.Get(), nullptr, 1, 0};
  ASSERT_EQ(d->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET | DISPATCH_METHOD, &params,
                      value.ReleaseAndGetAddressOf(), nullptr, nullptr),
            S_OK);
  EXPECT_EQ(value->lVal, 120);
}

TEST_F(Access, EnumerationListsBuiltinThenDeclaredThenUndeclaredNames) {
  EXPECT_EQ(get(d, "Count").value->lVal, 0) << "nothing enumerated yet";
  // A value under a name that no declaration knows (as the client test's results may add).
  CDynamicProp extra;
  extra.PropertyId = 700;
  extra.PropertyName = "ExtraResult";
  extra.LowerName = "extraresult";
  extra.PropertyValue = "x";
  chrome->Values.edit().DynamicProps.set(extra);

  Outcome enumerator = get(d, "_NewEnum");
  ASSERT_EQ(enumerator.hr, S_OK);
  ASSERT_EQ(enumerator.value.Type(), VT_UNKNOWN);
  com::ComPtr<IEnumVARIANT> names;
  ASSERT_EQ(enumerator.value->punkVal->QueryInterface(IID_PPV_ARGS(&names)), S_OK);
  std::vector<std::string> listed;
  VARIANT v;
  VariantInit(&v);
  ULONG fetched = 0;
  while (names->Next(1, &v, &fetched) == S_OK) {
    com::Variant held = com::Variant::Adopt(&v);
    listed.push_back(text(held));
  }
  ASSERT_EQ(listed.size(), 144u + 5u + 1u);
  EXPECT_EQ(get(d, "Count").value->lVal, 150);
  EXPECT_EQ(listed.front(), "Majorver");
  EXPECT_EQ(listed[144], "Touch");
  EXPECT_EQ(listed[148], "Unfilled");
  EXPECT_EQ(listed.back(), "ExtraResult");
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "Versionpos"), 0);
  EXPECT_EQ(text(item(com::Variant("extraresult")).value), "x")
      << "an undeclared value is found by its lower-case name";

  // A later enumeration rebuilds the list; the earlier enumerator keeps its own copies.
  chrome->Values.edit().DynamicProps.erase(700);
  EXPECT_EQ(get(d, "_NewEnum").hr, S_OK);
  EXPECT_EQ(get(d, "Count").value->lVal, 149);
  ASSERT_EQ(names->Reset(), S_OK);
  ULONG count = 0;
  while (names->Next(1, &v, &fetched) == S_OK) {
    VariantClear(&v);
    ++count;
  }
  EXPECT_EQ(count, 150u);
}

TEST_F(Access, EqualNamesAmongDynamicValuesTakeTheLowestId) {
  for (std::int32_t id : {720, 710}) {
    CDynamicProp prop;
    prop.PropertyId = id;
    prop.PropertyName = "Twin";
    prop.LowerName = "twin";
    prop.PropertyValue = std::to_string(id);
    chrome->Values.edit().DynamicProps.set(prop);
  }
  EXPECT_EQ(idOf(u"TWIN"), 710);
  EXPECT_EQ(text(item(com::Variant("twin")).value), "710");
}

TEST_F(Access, BeforeInitializeTheNamesOfTheLoadedDefinitionsAnswer) {
  com::ComPtr<CBrowserObj> fresh = runtime.object();
  IDispatch* f = dispatchOf(fresh);
  EXPECT_EQ(text(call(f, "Item", DISPATCH_PROPERTYGET, {com::Variant("Engine")}).value), "Undefined");
  EXPECT_EQ(get(f, "_NewEnum").hr, S_OK);
  EXPECT_GE(get(f, "Count").value->lVal, 144);
}

}  // namespace

}  // namespace qm::component::object
