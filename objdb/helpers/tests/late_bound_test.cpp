// The late-bound wrappers against a recording IDispatch: which member is looked up, with which call
// flags, locale and arguments (in the member's own order), the named put argument and what comes back.
#include "objdb/helpers/ovobj.h"
#include "objdb/helpers/tests/stand_ins.h"
#include "platform/com/variant/dispatch.h"

#include <gtest/gtest.h>

#include <map>

namespace qm::objdb::testing {
namespace {

using namespace qm::ovobj;

struct Call {
  std::string name;
  WORD flags = 0;
  LCID lcid = 0;
  std::vector<com::Variant> args;  // natural order
  std::vector<DISPID> named;
};

struct RecordingDispatch : Counted<IDispatch> {
  std::vector<std::string> known = {
      "Item",           "Add",    "Insert",   "Remove",        "RemoveAll",    "Count",  "GetIndex",   "AddProperty",
      "DeleteProperty", "Advise", "Unadvise", "DisableAdvise", "EnableAdvise", "Parent", "CopyObject", "Name"};
  std::vector<std::string> lookups;
  std::vector<LCID> lookupLocales;
  std::vector<Call> calls;
  std::map<std::string, HRESULT> failures;
  std::map<std::string, com::Variant> results;

  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    EXPECT_TRUE(IsEqualIID(riid, IID_NULL));
    EXPECT_EQ(count, 1u);
    std::string name = com::Utf16ToUtf8(names[0]);
    lookups.push_back(name);
    lookupLocales.push_back(lcid);
    for (std::size_t i = 0; i < known.size(); ++i) {
      if (known[i] == name) {
        ids[0] = static_cast<DISPID>(i + 1);
        return S_OK;
      }
    }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    Call call;
    call.name = known.at(static_cast<std::size_t>(id - 1));
    call.flags = flags;
    call.lcid = lcid;
    for (UINT i = params->cArgs; i-- > 0;) call.args.emplace_back(params->rgvarg[i]);
    for (UINT i = 0; i < params->cNamedArgs; ++i) call.named.push_back(params->rgdispidNamedArgs[i]);
    calls.push_back(std::move(call));
    const std::string& name = calls.back().name;
    if (auto f = failures.find(name); f != failures.end()) return f->second;
    if (result) {
      VariantInit(result);
      if (auto r = results.find(name); r != results.end()) (void)VariantCopy(result, r->second.Get());
    }
    return S_OK;
  }
};

LONG LongOf(const com::Variant& v) {
  EXPECT_EQ(v.Type(), VT_I4);
  return v.Get()->lVal;
}
std::string TextOf(const com::Variant& v) {
  EXPECT_EQ(v.Type(), VT_BSTR);
  return com::Utf16ToUtf8(v.Get()->bstrVal);
}

TEST(LateBound, CollectionMembersByNameWithFlagsAndArgumentOrder) {
  RecordingDispatch d;
  d.results["Add"] = com::Variant(4);
  d.results["Insert"] = com::Variant(2);
  d.results["Count"] = com::Variant(LONG{9}, VT_I2);
  d.results["GetIndex"] = com::Variant(3);
  d.results["Item"] = com::Variant("element");

  LONG index = 0;
  com::Variant element;
  EXPECT_EQ(ovAddElement(&d, &index, element.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(index, 4);
  EXPECT_EQ(TextOf(element), "element");
  index = 1;
  EXPECT_EQ(ovInsertElements(&d, &index, element.ReleaseAndGetAddressOf(), 5), S_OK);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(ovRemoveElement(&d, 6, 1), S_OK);
  EXPECT_EQ(ovRemoveAllElements(&d, 0), S_OK);
  LONG count = -5;
  EXPECT_EQ(ovGetElementCount(&d, &count), S_OK);
  EXPECT_EQ(count, 9) << "the result's long";
  LONG found = 0;
  EXPECT_EQ(ovGetElementIndex(&d, "key", &found), S_OK);
  EXPECT_EQ(found, 3);
  EXPECT_EQ(ovAddProperty(&d, "Width", "Integer"), S_OK);
  EXPECT_EQ(ovDeleteProperty(&d, "Width"), S_OK);

  struct Expected {
    const char* name;
    WORD flags;
    std::vector<LONG> longs;  // VT_I4 arguments in member order (empty when the call has none of them)
  } expected[] = {
      {"Add", 3, {}},       {"Item", 3, {4}}, {"Insert", 3, {5, 1}}, {"Item", 3, {2}},       {"Remove", 3, {}},
      {"RemoveAll", 3, {}}, {"Count", 3, {}}, {"GetIndex", 3, {}},   {"AddProperty", 1, {}}, {"DeleteProperty", 1, {}},
  };
  ASSERT_EQ(d.calls.size(), std::size(expected));
  for (std::size_t i = 0; i < d.calls.size(); ++i) {
    const Call& c = d.calls[i];
    EXPECT_EQ(c.name, expected[i].name);
    EXPECT_EQ(c.flags, expected[i].flags) << c.name;
    EXPECT_EQ(c.lcid, LOCALE_SYSTEM_DEFAULT) << c.name;
    EXPECT_TRUE(c.named.empty()) << c.name;
    if (!expected[i].longs.empty()) {
      ASSERT_EQ(c.args.size(), expected[i].longs.size()) << c.name;
      for (std::size_t k = 0; k < c.args.size(); ++k) EXPECT_EQ(LongOf(c.args[k]), expected[i].longs[k]) << c.name;
    }
  }
  // Remove: flag as VT_BOOL, then the index; RemoveAll: the flag.
  ASSERT_EQ(d.calls[4].args.size(), 2u);
  EXPECT_EQ(d.calls[4].args[0].Type(), VT_BOOL);
  EXPECT_EQ(d.calls[4].args[0].Get()->boolVal, VARIANT_TRUE);
  EXPECT_EQ(LongOf(d.calls[4].args[1]), 6);
  EXPECT_EQ(d.calls[5].args[0].Get()->boolVal, VARIANT_FALSE);
  EXPECT_EQ(TextOf(d.calls[7].args[0]), "key");
  EXPECT_EQ(TextOf(d.calls[8].args[0]), "Width");
  EXPECT_EQ(TextOf(d.calls[8].args[1]), "Integer");
  for (LCID lcid : d.lookupLocales) EXPECT_EQ(lcid, 0x800u);
}

TEST(LateBound, PutsNameTheValueAsThePropertyPutArgument) {
  RecordingDispatch d;
  RecordingDispatch object;
  com::Variant number(7);
  EXPECT_EQ(ovSetProperty(&d, "Name", *number.Get()), S_OK);
  com::Variant obj = com::Variant::Dispatch(&object);
  EXPECT_EQ(ovSetProperty(&d, "Name", *obj.Get()), S_OK);
  com::Variant text("v");
  EXPECT_EQ(ovSetElement(&d, 3, *text.Get()), S_OK);
  obj = com::Variant();

  ASSERT_EQ(d.calls.size(), 3u);
  EXPECT_EQ(d.calls[0].flags, DISPATCH_PROPERTYPUT) << "a plain value: flag 4";
  EXPECT_EQ(d.calls[1].flags, DISPATCH_PROPERTYPUTREF) << "an object: flag 8";
  for (const Call& c : d.calls) EXPECT_EQ(c.named, std::vector<DISPID>{DISPID_PROPERTYPUT}) << c.name;
  EXPECT_EQ(LongOf(d.calls[0].args[0]), 7);
  EXPECT_EQ(d.calls[2].name, "Item");
  ASSERT_EQ(d.calls[2].args.size(), 2u);
  EXPECT_EQ(LongOf(d.calls[2].args[0]), 3) << "the index first, then the value";
  EXPECT_EQ(TextOf(d.calls[2].args[1]), "v");
  d.calls.clear();
  EXPECT_EQ(object.refs, 1u);
}

TEST(LateBound, GetPropertyPassesTheCallersParameters) {
  RecordingDispatch d;
  d.results["Name"] = com::Variant("n");
  com::Variant out;
  EXPECT_EQ(ovGetProperty(&d, "Name", out.ReleaseAndGetAddressOf(), nullptr), S_OK);
  EXPECT_EQ(TextOf(out), "n");
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_I4;
  arg.lVal = 12;
  DISPPARAMS params{&arg, nullptr, 1, 0};
  EXPECT_EQ(ovGetProperty(&d, "Name", out.ReleaseAndGetAddressOf(), &params), S_OK);
  ASSERT_EQ(d.calls.size(), 2u);
  EXPECT_EQ(d.calls[0].flags, 3);
  EXPECT_TRUE(d.calls[0].args.empty());
  ASSERT_EQ(d.calls[1].args.size(), 1u);
  EXPECT_EQ(LongOf(d.calls[1].args[0]), 12);
}

TEST(LateBound, FailuresUnknownNamesAndMissingArguments) {
  RecordingDispatch d;
  d.failures["Add"] = E_FAIL;
  LONG index = 99;
  com::Variant element;
  EXPECT_EQ(ovAddElement(&d, &index, element.ReleaseAndGetAddressOf()), E_FAIL);
  EXPECT_EQ(index, -1) << "a failed Add leaves -1";

  d.known.erase(std::find(d.known.begin(), d.known.end(), "Count"));
  LONG count = 5;
  EXPECT_EQ(ovGetElementCount(&d, &count), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(d.calls.size(), 1u) << "an unknown name calls nothing";

  com::Variant out;
  EXPECT_EQ(ovGetProperty(nullptr, "Name", out.ReleaseAndGetAddressOf(), nullptr), E_INVALIDARG);
  EXPECT_EQ(ovGetElementCount(&d, nullptr), E_INVALIDARG);
  EXPECT_EQ(ovAddProperty(&d, "x", nullptr), E_INVALIDARG);
  EXPECT_EQ(ovCopyObject(&d, nullptr), E_INVALIDARG);
}

TEST(LateBound, AdviseMembersAndTheParentsProperty) {
  RecordingDispatch d, sink, parent;
  d.results["Advise"] = com::Variant(17);
  d.results["Parent"] = com::Variant::Dispatch(&parent);
  parent.results["Name"] = com::Variant("parent's");
  LONG cookie = 0;
  EXPECT_EQ(ovPlaceAdvise(&d, &sink, "OnChange", 123, &cookie), S_OK);
  EXPECT_EQ(cookie, 17);
  EXPECT_EQ(ovDisableAdvise(&d, 17), S_OK);
  EXPECT_EQ(ovEnableAdvise(&d, 17), S_OK);
  EXPECT_EQ(ovRemoveAdvise(&d, 17), S_OK);
  ASSERT_EQ(d.calls.size(), 4u);
  const Call& advise = d.calls[0];
  ASSERT_EQ(advise.args.size(), 3u);
  EXPECT_EQ(advise.args[0].Type(), VT_DISPATCH);
  EXPECT_EQ(TextOf(advise.args[1]), "OnChange");
  EXPECT_EQ(LongOf(advise.args[2]), 0) << "the fourth word is passed as 0";
  EXPECT_EQ(d.calls[1].name, "DisableAdvise");
  EXPECT_EQ(d.calls[2].name, "EnableAdvise");
  EXPECT_EQ(d.calls[3].name, "Unadvise");
  EXPECT_EQ(LongOf(d.calls[3].args[0]), 17);

  com::Variant out;
  EXPECT_EQ(ovGetParentsProperty(&d, "Name", out.ReleaseAndGetAddressOf(), nullptr), S_OK);
  EXPECT_EQ(TextOf(out), "parent's");
  com::Variant value(5);
  EXPECT_EQ(ovSetParentsProperty(&d, "Name", *value.Get()), S_OK);
  ASSERT_EQ(parent.calls.size(), 2u);
  EXPECT_EQ(parent.calls[1].flags, DISPATCH_PROPERTYPUT);
  d.results["Parent"] = com::Variant(1);
  EXPECT_EQ(ovGetParentsProperty(&d, "Name", out.ReleaseAndGetAddressOf(), nullptr), DISP_E_TYPEMISMATCH)
      << "a parent that is no object gives nothing";

  EXPECT_EQ(ovCopyObject(&d, &sink), S_OK);
  EXPECT_EQ(d.calls.back().name, "CopyObject");
  EXPECT_EQ(d.calls.back().args[0].Type(), VT_DISPATCH);
  d.calls.clear();
  d.results.clear();
  parent.calls.clear();
  EXPECT_EQ(sink.refs, 1u);
  EXPECT_EQ(parent.refs, 1u);
}

// An advise source that records the sink and lets the test send notifications.
struct FakeSource : Counted<IFAdvise> {
  IFAdviseSink* sink = nullptr;
  DWORD mask = 0;
  std::vector<DWORD> unadvised;
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IFAdvise) || IsEqualIID(iid, IID_IUnknown)) {
      *out = static_cast<IFAdvise*>(this);
      ++refs;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Advise(DWORD m, IFAdviseSink* s, DWORD* cookie) override {
    sink = s;
    mask = m;
    *cookie = 5;
    return S_OK;
  }
  HRESULT Unadvise(DWORD cookie) override {
    unadvised.push_back(cookie);
    return S_OK;
  }
  HRESULT EnableAdvise(DWORD) override { return S_OK; }
  HRESULT DisableAdvise(DWORD) override { return S_OK; }
};

std::vector<DWORD> gCodes;
void Record(DWORD code, DWORD, DWORD, void*) {
  gCodes.push_back(code);
}

TEST(AdviseSink, CallsBackForItsMaskAndDisconnectsWhenTheSourceCloses) {
  gCodes.clear();
  FakeSource source;
  OvAdviseSink* sink = nullptr;
  ASSERT_EQ(ovCreateAdviseSink(Record, 0x04000003, &source, &sink), S_OK);
  EXPECT_EQ(source.mask, 0x04000003u);
  EXPECT_EQ(source.refs, 2u);
  EXPECT_EQ(source.sink->OnNotify(0x08000000, 1, 5, nullptr, 0), S_FALSE);
  EXPECT_EQ(source.sink->OnNotify(0x04000001, 1, 5, nullptr, 0), S_OK);
  EXPECT_EQ(source.sink->AddRef(), static_cast<ULONG>(-1));
  void* other = nullptr;
  EXPECT_EQ(source.sink->QueryInterface(IID_IUnknown, &other), E_FAIL);
  EXPECT_EQ(source.sink->OnNotify(0x100000, 1, 5, nullptr, 0), S_OK);
  EXPECT_EQ(gCodes, (std::vector<DWORD>{0x04000001, 0x100000}));
  EXPECT_EQ(source.unadvised, std::vector<DWORD>{5});
  EXPECT_EQ(source.refs, 1u) << "closing releases the source";
  EXPECT_EQ(ovDeleteAdviseSink(sink), S_OK);
  EXPECT_EQ(source.unadvised.size(), 1u) << "a disconnected sink is not unadvised again";
  EXPECT_EQ(ovDeleteAdviseSink(nullptr), S_OK);

  RecordingDispatch noAdvise;
  EXPECT_EQ(ovCreateAdviseSink(Record, 1, &noAdvise, &sink), E_FAIL);
}

TEST(ProcessWords, AdviseStateStartsAtOneTraceLevelAtZero) {
  EXPECT_EQ(ovGetTraceLevel(), 0u);
  EXPECT_EQ(ovSetAdviseState(0), 1u) << "the first change returns the start value 1";
  EXPECT_EQ(ovGetAdviseState(), 0u);
  EXPECT_EQ(ovSetAdviseState(1), 0u);
  EXPECT_EQ(ovSetTraceLevel(3), 3u);
  EXPECT_EQ(ovGetTraceLevel(), 3u);
  ovSetTraceLevel(0);
}

}  // namespace
}  // namespace qm::objdb::testing
