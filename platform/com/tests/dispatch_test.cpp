// The table dispatcher, driven only through GetIDsOfNames and Invoke as scripts drive it.
#include "platform/com/com.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

namespace qm::com {
namespace {

// A toy object: a few members of every kind plus dynamic names answered by the hooks
// (ids from 600 for names beginning with "dyn", 9999 for anything else).
class Toy final : public ComObject<Toy, DispatchImpl<Toy>, ISupportErrorInfo> {
 public:
  static const DispatchTable<Toy>& DispatchMembers();

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return IsEqualIID(riid, IID_IDispatch) ? S_OK : S_FALSE; }

  std::u16string name = u"initial";
  std::map<std::u16string, Variant> items;
  ComPtr<IDispatch> object;

 protected:
  HRESULT GetIDsOfNamesFallback(LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    std::u16string_view n = names[0] ? names[0] : u"";
    ids[0] = n.substr(0, 3) == u"dyn" ? 600 + static_cast<DISPID>(n.size()) : 9999;
    return S_OK;
  }
  HRESULT InvokeFallback(DISPID id, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id != 9999 && id < 600) return DISP_E_MEMBERNOTFOUND;
    if (!result) return S_OK;
    std::string text = id == 9999 ? "Undefined" : "dynamic:" + std::to_string(id);
    Variant::FromUtf8(text).Detach(result);
    return S_OK;
  }
};

const DispatchTable<Toy>& Toy::DispatchMembers() {
  static const DispMember<Toy> members[] = {
      {"Add",
       1,
       DISPATCH_METHOD,
       {{"a", VT_I4}, {"b", VT_I4, DispDefault::Int(10)}},
       [](Toy&, DispCall& call) { return call.SetResult(Variant(static_cast<int>(call.I4(0) + call.I4(1)))); }},
      {"Name",
       2,
       DISPATCH_PROPERTYGET,
       {},
       [](Toy& self, DispCall& call) { return call.SetResult(Variant(std::u16string_view(self.name))); }},
      {"Name",
       2,
       DISPATCH_PROPERTYPUT,
       {{"value", VT_BSTR}},
       [](Toy& self, DispCall& call) {
         self.name = std::u16string(BstrView(call.Bstr(0)));
         return S_OK;
       }},
      {"Item",
       DISPID_VALUE,
       DISPATCH_PROPERTYGET,
       {{"key", VT_BSTR}},
       [](Toy& self, DispCall& call) {
         auto it = self.items.find(std::u16string(BstrView(call.Bstr(0))));
         if (it == self.items.end()) return call.SetResult(Variant(u"item:" + std::u16string(BstrView(call.Bstr(0)))));
         return call.SetResult(it->second);
       }},
      {"Item",
       DISPID_VALUE,
       DISPATCH_PROPERTYPUT,
       {{"key", VT_BSTR}, {"value", VT_VARIANT}},
       [](Toy& self, DispCall& call) {
         self.items[std::u16string(BstrView(call.Bstr(0)))] = Variant(call.Arg(1));
         return S_OK;
       }},
      {"Fail",
       4,
       DISPATCH_METHOD,
       {{"message", VT_BSTR}},
       [](Toy&, DispCall& call) { return SetComError(u"Toy.Calc", BstrView(call.Bstr(0)), E_INVALIDARG); }},
      {"FailQuietly", 5, DISPATCH_METHOD, {}, [](Toy&, DispCall&) { return E_ACCESSDENIED; }},
      {"Optional",
       6,
       DISPATCH_METHOD,
       {{"x", VT_VARIANT, DispDefault::Missing()}},
       [](Toy&, DispCall& call) {
         return call.SetResult(Variant::FromUtf8(call.IsMissing(0) ? "missing" : VarTypeName(call.Arg(0).vt)));
       }},
      {"Describe",
       7,
       DISPATCH_METHOD | DISPATCH_PROPERTYGET,
       {{"loud", VT_BOOL, DispDefault::Bool(false)}, {"text", VT_BSTR, DispDefault::Text(u"hi")}},
       [](Toy&, DispCall& call) {
         std::u16string t(BstrView(call.Bstr(1)));
         return call.SetResult(Variant(std::u16string_view(call.Bool(0) ? t + u"!" : t)));
       }},
      {"Obj",
       8,
       DISPATCH_PROPERTYPUTREF,
       {{"value", VT_DISPATCH}},
       [](Toy& self, DispCall& call) {
         self.object = call.Dispatch(0);
         return S_OK;
       }},
      {"Obj",
       8,
       DISPATCH_PROPERTYGET,
       {},
       [](Toy& self, DispCall& call) { return call.SetResult(Variant::Dispatch(self.object.Get())); }},
      {"Bump",
       10,
       DISPATCH_METHOD,
       {{"counter", VT_BYREF | VT_VARIANT}},
       [](Toy&, DispCall& call) {
         VARIANT* counter = call.Ref(0);
         HRESULT hr = VariantChangeType(counter, counter, 0, VT_I4);
         if (FAILED(hr)) return hr;
         counter->lVal += 1;
         return S_OK;
       }},
      {"Ratio",
       9,
       DISPATCH_PROPERTYGET,
       {{"scale", VT_R8, DispDefault::Real(0.5)}},
       [](Toy&, DispCall& call) { return call.SetResult(Variant(call.R8(0) * 2)); }},
  };
  static const DispatchTable<Toy> table(members);
  return table;
}

DISPID IdOf(IDispatch* disp, const char16_t* name) {
  LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
  DISPID id = -100;
  EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id), S_OK) << Utf16ToUtf8(name);
  return id;
}

struct Call {
  std::vector<Variant> args;  // natural order
  bool namedPut = false;      // the last argument goes as DISPID_PROPERTYPUT
};

HRESULT RunInvoke(IDispatch* disp, DISPID id, WORD flags, const Call& call, VARIANT* result, EXCEPINFO* info,
                  UINT* argErr) {
  std::vector<VARIANT> reversed;
  for (auto it = call.args.rbegin(); it != call.args.rend(); ++it) reversed.push_back(*it->Get());
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), call.namedPut ? &put : nullptr, static_cast<UINT>(reversed.size()),
                    call.namedPut ? 1u : 0u};
  return disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, info, argErr);
}

struct InvokeCase {
  const char* name;
  const char16_t* member;
  WORD flags;
  Call call;
  HRESULT expectedHr;
  Variant expected;  // compared as text when the call succeeds and this is not EMPTY
  UINT expectedArgErr = ~0u;
};

class ComDispatch : public ::testing::Test {
 protected:
  ComPtr<Toy> toy = MakeComObject<Toy>();
  ComPtr<IDispatch> disp = toy.As<IDispatch>();
};

TEST_F(ComDispatch, InvokeTable) {
  constexpr WORD M = DISPATCH_METHOD;
  constexpr WORD G = DISPATCH_PROPERTYGET;
  constexpr WORD P = DISPATCH_PROPERTYPUT;
  const InvokeCase cases[] = {
      {"method with both arguments", u"Add", M, {{Variant(2), Variant(3)}}, S_OK, Variant(5)},
      {"optional argument takes its default", u"Add", M, {{Variant(2)}}, S_OK, Variant(12)},
      {"missing marker takes the default", u"Add", M, {{Variant(2), Variant::Missing()}}, S_OK, Variant(12)},
      {"no arguments for a required parameter", u"Add", M, {}, DISP_E_BADPARAMCOUNT, {}},
      {"too many arguments", u"Add", M, {{Variant(1), Variant(2), Variant(3)}}, DISP_E_BADPARAMCOUNT, {}},
      {"text coerced to the declared number", u"Add", M, {{Variant(u"4"), Variant(1)}}, S_OK, Variant(5)},
      {"uncoercible argument names its position", u"Add", M, {{Variant(u"x"), Variant(1)}}, DISP_E_TYPEMISMATCH, {}, 1},
      {"overflowing argument", u"Add", M, {{Variant(1e12), Variant(1)}}, DISP_E_OVERFLOW, {}, 1},
      {"missing marker for a required parameter",
       u"Add",
       M,
       {{Variant::Missing(), Variant(1)}},
       DISP_E_PARAMNOTOPTIONAL,
       {},
       1},
      {"method called with method|get", u"Add", M | G, {{Variant(2), Variant(3)}}, S_OK, Variant(5)},
      {"method called as a property get", u"Add", G, {{Variant(2), Variant(3)}}, DISP_E_MEMBERNOTFOUND, {}},
      {"property get", u"Name", G, {}, S_OK, Variant(u"initial")},
      {"property get called with method|get", u"Name", M | G, {}, S_OK, Variant(u"initial")},
      {"property get with an argument it has no room for", u"Name", G, {{Variant(1)}}, DISP_E_BADPARAMCOUNT, {}},
      {"default member with an argument", u"Item", M | G, {{Variant(u"k")}}, S_OK, Variant(u"item:k")},
      {"default member key coerced to text", u"Item", G, {{Variant(7)}}, S_OK, Variant(u"item:7")},
      {"put without a value", u"Name", P, {}, DISP_E_BADPARAMCOUNT, {}},
      {"omitted variant reaches the handler as missing", u"Optional", M, {}, S_OK, Variant(u"missing")},
      {"given variant keeps its type", u"Optional", M, {{Variant(5)}}, S_OK, Variant(u"VT_I4")},
      {"all defaults", u"Describe", M | G, {}, S_OK, Variant(u"hi")},
      {"bool coerced from text", u"Describe", G, {{Variant(u"True"), Variant(u"yo")}}, S_OK, Variant(u"yo!")},
      {"real default", u"Ratio", G, {}, S_OK, Variant(1.0)},
      {"putref with a non-object", u"Obj", DISPATCH_PROPERTYPUTREF, {{Variant(1)}, true}, DISP_E_TYPEMISMATCH, {}, 0},
      {"putref called as put", u"Obj", P, {{Variant(1)}, true}, DISP_E_MEMBERNOTFOUND, {}},
      {"failing handler without error info", u"FailQuietly", M, {}, E_ACCESSDENIED, {}},
  };
  for (const auto& c : cases) {
    Variant result;
    UINT argErr = ~0u;
    EXCEPINFO info{};
    HRESULT hr = RunInvoke(disp.Get(), IdOf(disp.Get(), c.member), c.flags, c.call, result.Get(), &info, &argErr);
    EXPECT_EQ(HresultName(hr), HresultName(c.expectedHr)) << c.name;
    if (SUCCEEDED(hr) && !c.expected.IsEmpty()) {
      std::string got, want;
      (void)result.ToUtf8(&got);
      (void)c.expected.ToUtf8(&want);
      EXPECT_EQ(got, want) << c.name;
    }
    if (FAILED(hr)) {
      EXPECT_EQ(result.Type(), VT_EMPTY) << c.name;
    }
    if (c.expectedArgErr != ~0u) {
      EXPECT_EQ(argErr, c.expectedArgErr) << c.name;
    }
    ClearExcepInfo(&info);
  }
}

TEST_F(ComDispatch, PropertyPutWithNamedValue) {
  DISPID name = IdOf(disp.Get(), u"name");
  ASSERT_EQ(RunInvoke(disp.Get(), name, DISPATCH_PROPERTYPUT, {{Variant(u"bob")}, true}, nullptr, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(toy->name, u"bob");
  // A put whose value comes positionally is accepted too.
  ASSERT_EQ(RunInvoke(disp.Get(), name, DISPATCH_PROPERTYPUT, {{Variant(42)}}, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(toy->name, u"42") << "the value is coerced to the declared text";

  // An indexed put: the index positionally, the value named.
  ASSERT_EQ(RunInvoke(disp.Get(), DISPID_VALUE, DISPATCH_PROPERTYPUT, {{Variant(u"k"), Variant(3.5)}, true}, nullptr,
                      nullptr, nullptr),
            S_OK);
  Variant got;
  ASSERT_EQ(RunInvoke(disp.Get(), DISPID_VALUE, DISPATCH_PROPERTYGET, {{Variant(u"k")}}, got.Get(), nullptr, nullptr),
            S_OK);
  EXPECT_EQ(got.Type(), VT_R8);
  EXPECT_EQ(got->dblVal, 3.5);

  auto other = MakeComObject<Toy>();
  ASSERT_EQ(PutProperty(disp.Get(), "Obj", Variant::Dispatch(other.As<IDispatch>().Get())), S_OK)
      << "objects go by putref";
  EXPECT_TRUE(toy->object);
}

TEST_F(ComDispatch, NamedArgumentsByParameterPosition) {
  LPOLESTR names[2] = {const_cast<LPOLESTR>(u"ADD"), const_cast<LPOLESTR>(u"B")};
  DISPID ids[2] = {0, 0};
  ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, names, 2, LOCALE_SYSTEM_DEFAULT, ids), S_OK);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 1) << "parameter b is the second parameter";

  // Add(1, b:=5): named arguments come first in rgvarg.
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  args[0].vt = VT_I4;
  args[0].lVal = 5;
  args[1].vt = VT_I4;
  args[1].lVal = 1;
  DISPID named = 1;
  DISPPARAMS params{args, &named, 2, 1};
  Variant result;
  ASSERT_EQ(disp->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, result.Get(), nullptr, nullptr), S_OK);
  EXPECT_EQ(result->lVal, 6);

  named = 7;
  UINT argErr = 99;
  EXPECT_EQ(disp->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, result.Get(), nullptr, &argErr),
            DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(argErr, 0u);

  names[1] = const_cast<LPOLESTR>(u"zz");
  EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, names, 2, LOCALE_SYSTEM_DEFAULT, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN) << "an unknown parameter name is not sent to the hook";
}

TEST_F(ComDispatch, ExceptionInfoComesFromTheThreadsErrorInfo) {
  DISPID fail = IdOf(disp.Get(), u"Fail");
  EXCEPINFO info;
  std::memset(&info, 0xAB, sizeof info);  // an out-parameter: whatever it held is not freed
  Variant result;
  HRESULT hr = RunInvoke(disp.Get(), fail, DISPATCH_METHOD, {{Variant(u"boom")}}, result.Get(), &info, nullptr);
  EXPECT_EQ(HresultName(hr), "DISP_E_EXCEPTION");
  EXPECT_EQ(HresultName(info.scode), "E_INVALIDARG");
  EXPECT_EQ(BstrView(info.bstrSource), u"Toy.Calc");
  EXPECT_EQ(BstrView(info.bstrDescription), u"boom");
  ClearExcepInfo(&info);
  ComPtr<IErrorInfo> left;
  EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE) << "the dispatcher took the error info into EXCEPINFO";

  // Without an EXCEPINFO the handler's code comes back and the error info stays for the caller.
  hr = RunInvoke(disp.Get(), fail, DISPATCH_METHOD, {{Variant(u"bang")}}, nullptr, nullptr, nullptr);
  EXPECT_EQ(HresultName(hr), "E_INVALIDARG");
  ComErrorText error = TakeComError();
  EXPECT_TRUE(error.present);
  EXPECT_EQ(error.description, "bang");

  // Stale error info from an earlier failure is not reported for a later one.
  (void)SetComError("Old", "stale", E_FAIL);
  info = EXCEPINFO{};
  hr = RunInvoke(disp.Get(), IdOf(disp.Get(), u"FailQuietly"), DISPATCH_METHOD, {}, nullptr, &info, nullptr);
  EXPECT_EQ(HresultName(hr), "E_ACCESSDENIED");
  EXPECT_EQ(info.bstrDescription, nullptr);
}

TEST_F(ComDispatch, DynamicNamesAndIdsGoToTheHooks) {
  EXPECT_EQ(IdOf(disp.Get(), u"dynWidth"), 608);
  EXPECT_EQ(IdOf(disp.Get(), u"nothingLikeThis"), 9999);
  EXPECT_EQ(IdOf(disp.Get(), u"aDD"), 1) << "table names compare without regard to case";

  Variant result;
  ASSERT_EQ(RunInvoke(disp.Get(), 608, DISPATCH_PROPERTYGET, {}, result.Get(), nullptr, nullptr), S_OK);
  EXPECT_EQ(BstrView(result->bstrVal), u"dynamic:608");
  ASSERT_EQ(RunInvoke(disp.Get(), 9999, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, result.ReleaseAndGetAddressOf(),
                      nullptr, nullptr),
            S_OK);
  EXPECT_EQ(BstrView(result->bstrVal), u"Undefined");
  EXPECT_EQ(RunInvoke(disp.Get(), 9999, DISPATCH_PROPERTYPUT, {{Variant(1)}, true}, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(RunInvoke(disp.Get(), 42, DISPATCH_METHOD, {}, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
}

TEST_F(ComDispatch, ProtocolChecks) {
  UINT count = 7;
  EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  ITypeInfo* typeInfo = reinterpret_cast<ITypeInfo*>(1);
  EXPECT_EQ(disp->GetTypeInfo(0, 0, &typeInfo), E_NOTIMPL);
  EXPECT_EQ(typeInfo, nullptr);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(disp->Invoke(2, IID_IUnknown, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  LPOLESTR names[1] = {const_cast<LPOLESTR>(u"Add")};
  DISPID id;
  EXPECT_EQ(disp->GetIDsOfNames(IID_IUnknown, names, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);

  ComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(toy->QueryInterface(IID_PPV_ARGS(&support)), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_OK);
  ComPtr<IEnumVARIANT> notThere;
  EXPECT_EQ(toy->QueryInterface(IID_PPV_ARGS(&notThere)), E_NOINTERFACE);
  EXPECT_FALSE(notThere);
}

TEST_F(ComDispatch, InOutParameterWritesThroughToTheCaller) {
  DISPID bump = IdOf(disp.Get(), u"Bump");
  Variant counter(u"41");
  // By value: the caller's VARIANT stays as it was (the handler works on a copy).
  ASSERT_EQ(InvokeDispatch(disp.Get(), bump, DISPATCH_METHOD, std::span<const VARIANT>(counter.Get(), 1), nullptr),
            S_OK);
  EXPECT_EQ(BstrView(counter->bstrVal), u"41");
  // By reference, as script engines pass variables: the handler writes through.
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_VARIANT;
  ref.pvarVal = counter.Get();
  ASSERT_EQ(InvokeDispatch(disp.Get(), bump, DISPATCH_METHOD, std::span<const VARIANT>(&ref, 1), nullptr), S_OK);
  EXPECT_EQ(counter.Type(), VT_I4);
  EXPECT_EQ(counter->lVal, 42);
}

TEST_F(ComDispatch, LateBoundHelpers) {
  Variant result;
  ASSERT_EQ(CallMethod(disp.Get(), "add", {Variant(20), Variant(22)}, &result), S_OK);
  EXPECT_EQ(result->lVal, 42);
  ASSERT_EQ(PutProperty(disp.Get(), "Name", Variant(u"late")), S_OK);
  ASSERT_EQ(GetProperty(disp.Get(), "Name", &result), S_OK);
  EXPECT_EQ(BstrView(result->bstrVal), u"late");
  EXPECT_EQ(InvokeByName(nullptr, "x", DISPATCH_METHOD, {}, nullptr), E_INVALIDARG);
}

// Names of any length and text, and argument lists of any length, reach the object whole and in order
// (the object's hook answers 600 + the length for a name starting with "dyn").
TEST_F(ComDispatch, LateBoundNamesAndArgumentsOfAnyLength) {
  struct NameCase {
    std::string utf8;
    DISPID expected;
  };
  const NameCase names[] = {
      {"dyn" + std::string(57, 'x'), 660},
      {"dyn" + std::string(97, 'x'), 700},
      {"dyn\xC3\xA9", 604},  // dyné: four UTF-16 units
      {"aDD", 1},
  };
  for (const NameCase& c : names) {
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(GetDispId(disp.Get(), std::string_view(c.utf8), &id), S_OK) << c.utf8;
    EXPECT_EQ(id, c.expected) << c.utf8;
    const std::u16string wide = Utf8ToUtf16(c.utf8);
    ASSERT_EQ(GetDispId(disp.Get(), std::u16string_view(wide), &id), S_OK) << c.utf8;
    EXPECT_EQ(id, c.expected) << c.utf8;
  }

  const Variant loud(true);
  const Variant text(u"x");
  const VARIANT two[] = {*loud.Get(), *text.Get()};
  Variant result;
  ASSERT_EQ(InvokeDispatch(disp.Get(), 7, DISPATCH_METHOD, two, result.Get(), nullptr), S_OK);
  EXPECT_EQ(BstrView(result->bstrVal), u"x!") << "arguments in natural order";
  std::vector<VARIANT> many(12, *text.Get());
  many[0] = *loud.Get();
  EXPECT_EQ(InvokeDispatch(disp.Get(), 7, DISPATCH_METHOD, many, result.ReleaseAndGetAddressOf(), nullptr),
            DISP_E_BADPARAMCOUNT);
}

}  // namespace
}  // namespace qm::com
