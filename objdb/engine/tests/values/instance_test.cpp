// Automation of instances by member name: the name lookup (system member, property, palette type),
// a table over every system member with its argument and call-kind rules, the default member, the
// sum and the message member, on a stand-in document root.
#include "objdb/engine/internal/values/instance.h"
#include "objdb/engine/internal/kinds/kinds_inst.h"
#include "objdb/engine/tests/model_fixture.h"
#include "platform/com/core/bstr.h"
#include "platform/com/dispatch/enum_variant.h"
#include "platform/com/variant/safearray.h"
#include "platform/com/variant/variant.h"
#include "platform/storage/storage.h"
#include "objdb/helpers/ovobj.h"
#include "platform/testing/call_by_name.h"

#include <gtest/gtest.h>
#include <cctype>

#include <set>
#include <string>
#include <vector>

namespace qm::objdb::engine::testing {
namespace {

using ::qm::testing::CallByName;

// A numeric stand-in whose automation get answers a fixed value (or a fixed failure).
class FixedType : public FValueType {
 public:
  FixedType(IFType* root, com::Variant value, DWORD flags = OvTypeFlags::Simple, HRESULT hr = S_OK)
      : FValueType(root, flags | OvTypeFlags::Inline), value_(std::move(value)), hr_(hr) {}
  DWORD GetExtraSize() override { return 0; }
  HRESULT GetClassID(CLSID* out) override {
    *out = ClassOfKind(1);
    return S_OK;
  }
  HRESULT InvokeGet(OvStack*, OvStackItem*, DISPID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                    UINT*) override {
    if (FAILED(hr_)) return hr_;
    return result ? value_.CopyTo(result) : S_OK;
  }

 private:
  com::Variant value_;
  HRESULT hr_;
};

// An object type with a palette of nested types.
class NestingType : public FObjectType {
 public:
  explicit NestingType(IFType* root) : FObjectType(root, 0) {}
  HRESULT CreateOwnPalette() override { return CreateTypePalette(this, &ownPalette_, 0); }
};

com::Variant Currency(LONGLONG tenThousandths) {
  com::Variant v;
  v->vt = VT_CY;
  v->cyVal.int64 = tenThousandths;
  return v;
}

com::Variant Single(float value) {
  com::Variant v;
  v->vt = VT_R4;
  v->fltVal = value;
  return v;
}

std::vector<std::string> Names(const VARIANT& array) {
  std::vector<std::string> out;
  if (array.vt != (VT_ARRAY | VT_VARIANT) || !array.parray) return out;
  for (LONG i = 0; i < static_cast<LONG>(com::SafeArrayElementCount(array.parray)); ++i) {
    com::Variant element;
    (void)SafeArrayGetElement(array.parray, &i, element.ReleaseAndGetAddressOf());
    std::string text;
    (void)element.ToUtf8(&text);
    out.push_back(text);
  }
  return out;
}

class InstanceTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    integer = AddInt("Integer");
    // The type of the instance under test: an object type that takes Parameter properties and
    // holds no property of its own in the root.
    com::ComPtr<FObjectType> type(new FObjectType(root.Get(), OvTypeFlags::Parameter));
    ASSERT_EQ(type->Init(), S_OK);
    ASSERT_EQ(Palette()->AddTypeEx(type.Get(), "Host", 0, &host, TRUE), S_OK);
    instance = Make(host->GetType());
  }

  static com::ComPtr<FInstance> Make(IFType* type) { return com::ComPtr<FInstance>(new FInstance(type, 0)); }
  static com::ComPtr<IDispatch> Disp(FInstance* of) {
    com::ComPtr<IDispatch> disp;
    of->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(disp.GetAddressOf()));
    return disp;
  }
  com::ComPtr<IFTypeDescRecord> AddFixed(const char* name, com::Variant value, DWORD flags = OvTypeFlags::Simple,
                                         HRESULT hr = S_OK) {
    com::ComPtr<FixedType> type(new FixedType(root.Get(), std::move(value), flags, hr));
    EXPECT_EQ(type->Init(), S_OK);
    com::ComPtr<IFTypeDescRecord> record;
    EXPECT_EQ(Palette()->AddType(type.Get(), name, &record), S_OK) << name;
    return record;
  }

  static DISPID IdOf(FInstance* of, const char* name, HRESULT* hr = nullptr) {
    const std::u16string wide = com::Utf8ToUtf16(name);
    LPOLESTR names[] = {const_cast<LPOLESTR>(wide.c_str())};
    DISPID id = 12345;
    const HRESULT got = Disp(of)->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    if (hr) *hr = got;
    return id;
  }

  // Arguments in call order.
  static HRESULT Call(FInstance* of, DISPID id, WORD flags, std::vector<com::Variant> args, VARIANT* result) {
    std::vector<VARIANT> reversed;
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(*it->Get());
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    return Disp(of)->Invoke(id, IID_NULL, 0, flags, &params, result, nullptr, nullptr);
  }
  HRESULT Call(const char* name, WORD flags, const std::vector<com::Variant>& args, VARIANT* result) {
    return CallByName(Disp(instance.Get()).Get(), name, flags, args, result);
  }

  com::ComPtr<IFTypeDescRecord> integer;
  com::ComPtr<IFTypeDescRecord> host;
  com::ComPtr<FInstance> instance;
};

TEST_F(InstanceTest, NamesResolveSystemFirstThenPropertiesThenTypes) {
  struct Case {
    const char* name;
    DISPID id;
  };
  const Case system[] = {
      {"PATH", 0x7FFF},
      {"reset", 0x7FFE},
      {"name", 0x7FFD},
      {"Parent", 0x7FFC},
      {"ADDPROPERTY", 0x7FFB},
      {"deleteproperty", 0x7FFA},
      {"advise", 0x7FF9},
      {"Unadvise", 0x7FF8},
      {"DisableAdvise", 0x7FF7},
      {"EnableAdvise", 0x7FF6},
      {"ValueArray", 0x7FF5},
      {"CopyObject", 0x7FF4},
      {"Types", 0x7FF3},
      {"addtype", 0x7FF2},
      {"deletetype", 0x7FF1},
      {"Message", 0x7FF0},
      {"addinheritedtype", 0x7FEF},
      {"getbasetype", 0x7FEE},
      {"getdefault", 0x7FED},
      {"rename", 0x7FEC},
      {"AddParameter", 0x7FEB},
      {"GetPropertyType", 0x7FEA},
      {"Parameters", 0x7FE9},
      {"SetParamDefValue", 0x7FE8},
      {"OV", 0x7FE7},
      {"IsArray", 0x7FE6},
      {"Contents", 0x7FE5},
      {"AddArrayType", 0x7FE4},
      {"GetScriptText", 0x7FE3},
      {"SetScriptText", 0x7FE2},
      {"IsAdvisePending", 0x7FE1},
  };
  for (const Case& c : system) {
    EXPECT_EQ(instance->GetSystemDispId(c.name), c.id) << c.name;
    EXPECT_EQ(IdOf(instance.Get(), c.name), c.id) << c.name;
  }
  EXPECT_EQ(instance->GetSystemDispId("pathx"), 0);
  EXPECT_EQ(instance->GetSystemDispId("ovv"), 0);
  EXPECT_EQ(instance->GetSystemDispId(""), 0);

  // A property named Parent loses to the system member; one named "Parents" is the folder's.
  PropertyFolder* folder = FolderOf(host.Get());
  ASSERT_EQ(folder->AddProperty(nullptr, "Parent", integer.Get(), 0, 0), S_OK);
  ASSERT_EQ(folder->AddProperty(nullptr, "Parents", integer.Get(), 0, 0), S_OK);
  EXPECT_EQ(IdOf(instance.Get(), "Parent"), 0x7FFC);
  EXPECT_EQ(IdOf(instance.Get(), "parents"), 2);  // the folder's number
  // A palette type answers at 2000 + its palette id; an unknown name at -1.
  DWORD typeId = 0;
  ASSERT_EQ(Palette()->DescToId(integer.Get(), &typeId), S_OK);
  EXPECT_GT(typeId, 0u);
  EXPECT_EQ(IdOf(instance.Get(), "integer"), 2000 + static_cast<DISPID>(typeId));
  HRESULT hr = S_OK;
  EXPECT_EQ(IdOf(instance.Get(), "Nothing", &hr), DISPID_UNKNOWN);
  EXPECT_EQ(hr, DISP_E_UNKNOWNNAME);
}

// Every row of the system member table is found by its name in upper and in lower case and answers
// its own id; the rows cover the 31 DISPIDs from 0x7FE1 to 0x7FFF once each.
TEST_F(InstanceTest, EverySystemMemberRowAnswersItsIdByName) {
  std::set<DISPID> ids;
  for (const SystemMember& member : SystemMembers()) {
    std::string upper(member.name), lower(member.name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(SystemDispIdOf(upper.c_str()), member.id) << upper;
    EXPECT_EQ(instance->GetSystemDispId(lower.c_str()), member.id) << lower;
    EXPECT_EQ(IdOf(instance.Get(), upper.c_str()), member.id) << upper;
    EXPECT_TRUE(ids.insert(member.id).second) << member.name;
    EXPECT_NE(member.handler, nullptr) << member.name;
    EXPECT_GE(member.id, 0x7FE1);
    EXPECT_LE(member.id, 0x7FFF);
  }
  EXPECT_EQ(ids.size(), 31u);
}

TEST_F(InstanceTest, NestedTypeAnswersAtTwoThousandPlusId) {
  com::ComPtr<NestingType> type(new NestingType(root.Get()));
  ASSERT_EQ(type->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> thing;
  ASSERT_EQ(Palette()->AddTypeEx(type.Get(), "Thing", 0, &thing, TRUE), S_OK);
  ASSERT_NE(type->OwnPalette(), nullptr);  // made by Init
  com::ComPtr<IFTypeDescRecord> inner = AddObject("Inner", TRUE, AsTypePalette(type->OwnPalette()));
  com::ComPtr<FInstance> of = Make(type.Get());
  DWORD innerId = 0;
  ASSERT_EQ(type->OwnPalette()->DescToId(inner.Get(), &innerId), S_OK);
  EXPECT_GT(innerId, 0u);
  const DISPID id = IdOf(of.Get(), "Inner");
  EXPECT_EQ(id, 2000 + static_cast<DISPID>(innerId));
  // A palette type is got or called, never put.
  com::Variant result;
  EXPECT_EQ(Call(of.Get(), id, DISPATCH_PROPERTYPUT, {com::Variant(1)}, result.Get()), E_FAIL);
  EXPECT_EQ(Call(of.Get(), 2999, DISPATCH_METHOD, {}, result.Get()), DISP_E_MEMBERNOTFOUND);
}

TEST_F(InstanceTest, PropertyNumberedAboveNineHundredNinetyNineIsReachedByName) {
  com::ComPtr<IFTypeDescRecord> wide = AddObject("Wide");
  PropertyFolder* folder = FolderOf(wide.Get());
  for (int i = 1; i <= 1001; ++i)
    ASSERT_EQ(folder->AddProperty(nullptr, ("p" + std::to_string(i)).c_str(), integer.Get(), 0, 0), S_OK);
  com::ComPtr<FInstance> of = Make(wide->GetType());
  const DISPID id = IdOf(of.Get(), "p1000");
  EXPECT_EQ(id, kWidePropertyIdBase + 1000);
  EXPECT_EQ(IdOf(of.Get(), "p999"), 999);
  // The id is the property's, not a palette type's: the call reaches the property.
  com::Variant result;
  EXPECT_NE(Call(of.Get(), id, DISPATCH_PROPERTYGET, {}, result.Get()), DISP_E_MEMBERNOTFOUND);
}

TEST_F(InstanceTest, DefaultMemberAnswersByTheResultType) {
  com::Variant result;
  EXPECT_EQ(Call(instance.Get(), DISPID_VALUE, DISPATCH_PROPERTYGET, {}, result.Get()), S_OK);
  ASSERT_EQ(result.Type(), VT_DISPATCH);
  EXPECT_EQ(result->pdispVal, Disp(instance.Get()).Get());
  com::Variant number(5);
  EXPECT_EQ(Call(instance.Get(), DISPID_VALUE, DISPATCH_PROPERTYGET, {}, number.Get()), E_FAIL);
  EXPECT_EQ(Call(instance.Get(), DISPID_VALUE, DISPATCH_PROPERTYGET, {}, nullptr), E_FAIL);
  // Without a parent there is no value text.
  com::Variant text("x");
  EXPECT_EQ(Call(instance.Get(), DISPID_VALUE, DISPATCH_PROPERTYGET, {}, text.Get()), E_FAIL);
  // With an argument it is the path member.
  EXPECT_EQ(Call(instance.Get(), DISPID_VALUE, DISPATCH_PROPERTYGET, {com::Variant("Missing")}, result.Get()), E_FAIL);
}

TEST_F(InstanceTest, EveryMemberFailsWhenTheTypeIsClosed) {
  Object(host.Get())->Close();
  HRESULT hr = S_OK;
  IdOf(instance.Get(), "path", &hr);
  EXPECT_EQ(hr, E_FAIL);
  com::Variant result;
  EXPECT_EQ(Call(instance.Get(), kDispName, DISPATCH_PROPERTYGET, {}, result.Get()), E_FAIL);
}

// The system members in sequence: argument counts, call kinds and results, each with its code.
TEST_F(InstanceTest, TableOverEverySystemMember) {
  com::ComPtr<IFTypeDescRecord> thing = AddObject("Thing");
  com::ComPtr<IFTypeDescRecord> spare = AddObject("Spare", TRUE);
  com::ComPtr<FInstance> sinkInstance = Make(root.Get());
  com::ComPtr<IDispatch> sinkDisp = Disp(sinkInstance.Get());
  com::ComPtr<FInstance> other = Make(thing->GetType());
  FAdviseHolder* holder = instance->AdviseHolder();
  ASSERT_NE(holder, nullptr);

  constexpr WORD M = DISPATCH_METHOD;
  constexpr WORD G = DISPATCH_PROPERTYGET;
  const com::Variant empty;
  const com::Variant object = com::Variant::Dispatch(sinkDisp.Get());
  const std::string longText(512, 'm');
  const std::string longestText(511, 'n');
  struct Row {
    const char* member;
    WORD flags;
    std::vector<com::Variant> args;
    bool withResult;
    HRESULT hr;
  };
  std::vector<Row> rows = {
      {"path", G, {}, true, E_FAIL},
      {"path", G, {com::Variant("Missing")}, true, E_FAIL},
      {"path", G, {com::Variant(1)}, true, E_FAIL},
      {"reset", M, {}, false, E_FAIL},  // no parent
      {"reset", M, {com::Variant("Missing")}, false, E_FAIL},
      {"Name", G, {}, false, E_FAIL},
      {"Name", G, {}, true, S_OK},
      {"Parent", G, {}, false, S_OK},
      {"Parent", G, {}, true, S_OK},
      {"addproperty", G, {com::Variant("p1"), com::Variant("Integer")}, true, E_FAIL},
      {"addproperty", M, {com::Variant("p1")}, true, DISP_E_PARAMNOTOPTIONAL},
      {"addproperty",
       M,
       {com::Variant("p1"), com::Variant("Integer"), com::Variant(0), com::Variant(0)},
       true,
       DISP_E_BADPARAMCOUNT},
      {"addproperty", M, {com::Variant("p1"), com::Variant("Integer"), object}, true, E_INVALIDARG},
      {"addproperty", M, {com::Variant("p1"), com::Variant("Integer"), empty}, true, E_INVALIDARG},
      {"addproperty", M, {com::Variant("p1"), com::Variant("NoSuchType")}, true, DISP_E_MEMBERNOTFOUND},
      {"addproperty", M, {com::Variant("p1"), com::Variant("Integer")}, true, S_OK},
      {"addproperty", M, {com::Variant("p2"), com::Variant("Integer"), com::Variant("letters")}, false, S_OK},
      {"deleteproperty", G, {com::Variant("p2")}, true, E_FAIL},
      {"deleteproperty", M, {}, true, E_FAIL},
      {"deleteproperty", M, {com::Variant("p2"), com::Variant("x")}, true, E_FAIL},
      {"deleteproperty", M, {com::Variant("Missing")}, true, E_FAIL},
      {"deleteproperty", M, {com::Variant("p2")}, true, S_OK},
      {"Advise", G, {object}, true, DISP_E_PARAMNOTOPTIONAL},
      {"Advise", G, {object, com::Variant("Name")}, false, E_INVALIDARG},
      {"Advise", G, {empty, com::Variant("Name")}, true, E_INVALIDARG},
      {"Advise", G, {object, com::Variant("Name"), com::Variant(1)}, true, S_OK},
      {"Unadvise", G, {}, false, E_FAIL},
      {"Unadvise", G, {com::Variant(1), com::Variant(2)}, false, E_FAIL},
      {"Unadvise", G, {empty}, false, DISP_E_BADVARTYPE},
      {"DisableAdvise", G, {empty}, false, DISP_E_BADVARTYPE},
      {"DisableAdvise", G, {com::Variant(1)}, false, S_OK},
      {"EnableAdvise", G, {}, false, E_FAIL},
      {"EnableAdvise", G, {com::Variant(1)}, false, S_OK},
      {"Unadvise", G, {com::Variant("1")}, false, S_OK},
      {"ValueArray", G, {}, false, E_FAIL},
      {"ValueArray", G, {}, true, S_OK},
      {"CopyObject", G, {}, false, DISP_E_PARAMNOTOPTIONAL},
      {"CopyObject", G, {object, object}, false, DISP_E_PARAMNOTOPTIONAL},
      {"CopyObject", G, {com::Variant("text")}, false, DISP_E_BADVARTYPE},
      {"CopyObject", G, {com::Variant::Dispatch(Disp(other.Get()).Get())}, false, DISP_E_EXCEPTION},
      {"Types", G, {}, false, E_FAIL},
      {"Types", G, {empty}, true, DISP_E_BADVARTYPE},
      {"Types", G, {}, true, S_OK},
      {"addtype", G, {com::Variant("T"), com::Variant("No.Such.Class")}, true, E_FAIL},
      {"addtype", M, {com::Variant("T")}, true, E_FAIL},
      {"addtype",
       M,
       {com::Variant("T"), com::Variant("No.Such.Class"), com::Variant(1), com::Variant(2)},
       true,
       E_FAIL},
      {"addtype", M, {com::Variant("T"), com::Variant("No.Such.Class"), object}, true, DISP_E_BADVARTYPE},
      {"addtype", M, {com::Variant("T"), com::Variant("No.Such.Class"), empty}, true, DISP_E_BADVARTYPE},
      {"deletetype", G, {com::Variant("Spare")}, true, E_FAIL},
      {"deletetype", M, {}, true, DISP_E_PARAMNOTOPTIONAL},
      {"deletetype", M, {com::Variant("Spare"), com::Variant("x")}, true, DISP_E_BADPARAMCOUNT},
      {"deletetype", M, {com::Variant("Missing")}, true, S_OK},
      {"deletetype", M, {com::Variant("Spare")}, true, S_OK},
      {"message", G, {}, false, DISP_E_PARAMNOTOPTIONAL},
      {"message", G, {com::Variant("100% done: %s %n")}, false, S_OK},
      {"message", M, {com::Variant(longText)}, false, S_OK},
      {"message", M, {com::Variant(longestText)}, false, S_OK},
      {"addinheritedtype", G, {com::Variant("Sub"), com::Variant("Thing")}, true, DISP_E_MEMBERNOTFOUND},
      {"addinheritedtype", M, {com::Variant("Sub")}, true, E_FAIL},
      {"addinheritedtype",
       M,
       {com::Variant("Sub"), com::Variant("Thing"), com::Variant(0), com::Variant(0)},
       true,
       E_FAIL},
      {"addinheritedtype", M, {com::Variant("Sub"), com::Variant("Thing"), empty}, true, DISP_E_BADVARTYPE},
      {"addinheritedtype", M, {com::Variant("Sub"), com::Variant("Missing")}, true, E_FAIL},
      {"addinheritedtype", M, {com::Variant("Sub"), com::Variant("Thing")}, false, S_OK},
      {"getbasetype", G, {}, false, E_FAIL},
      {"getbasetype", G, {}, true, S_OK},
      {"getdefault", G, {}, false, E_FAIL},
      {"getdefault", G, {}, true, S_OK},
      {"rename", G, {com::Variant("p1"), com::Variant("q1")}, false, DISP_E_MEMBERNOTFOUND},
      {"rename", M, {com::Variant("p1")}, false, DISP_E_PARAMNOTOPTIONAL},
      {"rename", M, {com::Variant("p1"), com::Variant("q1"), com::Variant("x")}, false, E_INVALIDARG},
      {"rename", M, {com::Variant("p1"), com::Variant("q1")}, false, S_OK},
      {"rename", M, {com::Variant("nothing"), com::Variant("x")}, false, S_FALSE},
      {"rename", M, {com::Variant("nothing"), com::Variant("x")}, true, S_OK},
      {"AddParameter", G, {com::Variant("par"), com::Variant("Integer")}, true, E_FAIL},
      {"AddParameter", M, {com::Variant("par")}, true, DISP_E_PARAMNOTOPTIONAL},
      {"AddParameter", M, {com::Variant("par"), com::Variant("Integer"), com::Variant(0)}, true, DISP_E_BADPARAMCOUNT},
      {"AddParameter", M, {com::Variant("par"), com::Variant("Integer")}, true, S_OK},
      {"GetPropertyType", G, {com::Variant("q1")}, true, E_FAIL},
      {"GetPropertyType", M, {}, false, S_OK},
      {"GetPropertyType", M, {}, true, DISP_E_PARAMNOTOPTIONAL},
      {"GetPropertyType", M, {com::Variant("q1"), com::Variant("x")}, true, DISP_E_BADPARAMCOUNT},
      {"GetPropertyType", M, {com::Variant("Missing")}, true, DISP_E_MEMBERNOTFOUND},
      {"GetPropertyType", M, {com::Variant("q1")}, true, S_OK},
      {"Parameters", G, {}, true, DISP_E_MEMBERNOTFOUND},
      {"Parameters", M, {}, false, DISP_E_MEMBERNOTFOUND},
      {"Parameters", M, {}, true, S_OK},
      {"SetParamDefValue", G, {com::Variant("par"), com::Variant("1")}, true, DISP_E_MEMBERNOTFOUND},
      {"SetParamDefValue", M, {com::Variant("par")}, true, DISP_E_PARAMNOTOPTIONAL},
      {"SetParamDefValue", M, {com::Variant("par"), com::Variant("1"), com::Variant("2")}, true, DISP_E_BADPARAMCOUNT},
      {"SetParamDefValue", M, {com::Variant("Missing"), com::Variant("1")}, true, DISP_E_MEMBERNOTFOUND},
      {"ov", G, {com::Variant("sum"), com::Variant("*")}, true, DISP_E_MEMBERNOTFOUND},
      {"ov", M, {com::Variant("sum")}, true, DISP_E_PARAMNOTOPTIONAL},
      {"ov", M, {com::Variant("sum"), com::Variant("*"), com::Variant(1)}, true, DISP_E_BADPARAMCOUNT},
      {"ov", M, {com::Variant("avg"), com::Variant("*")}, true, DISP_E_MEMBERNOTFOUND},
      {"ov", M, {com::Variant("SUM"), com::Variant("x")}, true, DISP_E_MEMBERNOTFOUND},
      {"ov", M, {com::Variant("sum"), com::Variant("*.")}, true, DISP_E_MEMBERNOTFOUND},
      {"ov", M, {com::Variant("Sum"), com::Variant("  *")}, true, S_OK},
      {"IsArray", G, {}, true, DISP_E_MEMBERNOTFOUND},
      {"IsArray", M, {}, false, S_FALSE},
      {"IsArray", M, {}, true, S_OK},
      {"Contents", G, {com::Variant(2)}, true, DISP_E_MEMBERNOTFOUND},
      {"Contents", M, {}, true, DISP_E_PARAMNOTOPTIONAL},
      {"Contents", M, {com::Variant(2), com::Variant(2)}, true, DISP_E_BADPARAMCOUNT},
      {"Contents", M, {com::Variant(2)}, false, S_OK},
      {"Contents", M, {com::Variant("x")}, true, DISP_E_TYPEMISMATCH},
      {"Contents", M, {com::Variant(6)}, true, S_OK},
      {"AddArrayType", G, {com::Variant("A"), com::Variant("Integer")}, true, DISP_E_MEMBERNOTFOUND},
      {"AddArrayType", M, {com::Variant("A")}, true, DISP_E_PARAMNOTOPTIONAL},
      {"AddArrayType", M, {com::Variant("A"), com::Variant("Missing")}, true, E_FAIL},
      {"GetScriptText", G, {com::Variant("q1")}, true, DISP_E_MEMBERNOTFOUND},
      {"GetScriptText", M, {com::Variant("q1")}, false, S_OK},
      {"GetScriptText", M, {}, true, DISP_E_PARAMNOTOPTIONAL},
      {"GetScriptText", M, {com::Variant("Missing")}, true, DISP_E_UNKNOWNNAME},
      {"GetScriptText", M, {com::Variant("q1")}, true, DISP_E_UNKNOWNNAME},  // Integer has no script text
      {"SetScriptText", M, {com::Variant("q1")}, false, DISP_E_PARAMNOTOPTIONAL},
      {"SetScriptText", M, {com::Variant("q1"), com::Variant("text")}, false, DISP_E_UNKNOWNNAME},
      {"IsAdvisePending", G, {com::Variant(1)}, true, E_FAIL},
      {"IsAdvisePending", M, {com::Variant(0)}, true, DISP_E_BADPARAMCOUNT},
      {"IsAdvisePending", M, {empty}, true, DISP_E_BADVARTYPE},
      {"IsAdvisePending", M, {com::Variant(1)}, false, DISP_E_BADPARAMCOUNT},
  };
  std::vector<std::string> heard;
  for (Row& row : rows) {
    com::Variant result;
    Messages();
    const HRESULT hr = Call(row.member, row.flags, row.args, row.withResult ? result.Get() : nullptr);
    if (std::string(row.member) == "message")
      for (std::string& text : Messages()) heard.push_back(std::move(text));
    EXPECT_EQ(hr, row.hr) << row.member << " with " << row.args.size() << " arguments, flags " << row.flags
                          << (row.withResult ? ", result" : "");
    const std::string member = row.member;
    // What the successful calls left behind.
    if (hr != S_OK || !row.withResult) continue;
    if (member == "Name") {
      std::string name;
      (void)result.ToUtf8(&name);
      EXPECT_EQ(name, "Root");
    } else if (member == "Parent") {
      ASSERT_EQ(result.Type(), VT_DISPATCH);  // an instance without a parent answers itself
      EXPECT_EQ(result->pdispVal, Disp(instance.Get()).Get());
    } else if (member == "addproperty" || member == "deleteproperty" || member == "deletetype" ||
               member == "AddParameter") {
      ASSERT_EQ(result.Type(), VT_BOOL) << member;
      const bool expected = !(member == "deletetype" && row.args[0]->bstrVal[0] == u'M');
      EXPECT_EQ(result->boolVal, expected ? VARIANT_TRUE : VARIANT_FALSE) << member;
    } else if (member == "Advise") {
      ASSERT_EQ(result.Type(), VT_I4);
      EXPECT_EQ(result->lVal, 1);
      EXPECT_EQ(holder->DispatchSinkCount(), 1u);
    } else if (member == "Types") {
      const auto names = Names(*result.Get());
      EXPECT_NE(std::find(names.begin(), names.end(), "Integer"), names.end());
      EXPECT_NE(std::find(names.begin(), names.end(), "Thing"), names.end());
    } else if (member == "rename" || member == "IsArray") {
      ASSERT_EQ(result.Type(), VT_BOOL);
      EXPECT_EQ(result->boolVal, VARIANT_FALSE);
    } else if (member == "GetPropertyType") {
      std::string name;
      (void)result.ToUtf8(&name);
      EXPECT_EQ(name, "Integer");
    } else if (member == "Parameters") {
      EXPECT_EQ(Names(*result.Get()), std::vector<std::string>{"par"});
    } else if (member == "Contents") {
      // Properties that are not parameters (2) and parameters (4); "Parent" is not one here.
      EXPECT_EQ(Names(*result.Get()), (std::vector<std::string>{"q1", "par"}));
    } else if (member == "ov") {
      ASSERT_EQ(result.Type(), VT_I4);  // no numeric property: the start value
      EXPECT_EQ(result->lVal, 0);
    }
  }
  // Effects: the second Advise registered nothing; Unadvise took the one sink away; Spare is gone;
  // Sub derives from Thing; p1 is q1.
  EXPECT_EQ(holder->DispatchSinkCount(), 0u);
  com::ComPtr<IFTypeDescRecord> found;
  EXPECT_NE(Palette()->FindType("Spare", &found), S_OK);
  com::ComPtr<IFTypeDescRecord> sub;
  ASSERT_EQ(Palette()->FindType("Sub", &sub), S_OK);
  EXPECT_TRUE(sub->GetType()->IsDerivedFrom(thing->GetType()));
  PropertyFolder* folder = FolderOf(host.Get());
  EXPECT_GE(folder->FindByName("q1"), 0);
  EXPECT_LT(folder->FindByName("p1"), 0);
  EXPECT_LT(folder->FindByName("p2"), 0);
  const INT par = folder->FindByName("par");
  ASSERT_GE(par, 0);
  EXPECT_TRUE(folder->GetAt(par)->GetFlags() & OvPropFlags::Parameter);
  // The message member: the text unchanged (not a format), the long one replaced by the warning.
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[0], "100% done: %s %n");
  EXPECT_EQ(heard[1], "Warning: Ignoring long message. Max: 511 chars");
  EXPECT_EQ(heard[2], longestText);
}

TEST_F(InstanceTest, IsAdvisePendingReadsTheHolder) {
  com::ComPtr<FInstance> sinkInstance = Make(root.Get());
  com::Variant cookie;
  ASSERT_EQ(Call("Advise", DISPATCH_METHOD,
                 {com::Variant::Dispatch(Disp(sinkInstance.Get()).Get()), com::Variant("Name")}, cookie.Get()),
            S_OK);
  com::Variant pending;
  EXPECT_EQ(Call("IsAdvisePending", DISPATCH_METHOD, {cookie, com::Variant(false)}, pending.Get()), S_OK);
  ASSERT_EQ(pending.Type(), VT_BOOL);
  // Nothing was notified: the holder answers 1 (not pending), written as true.
  EXPECT_EQ(pending->boolVal, VARIANT_TRUE);
  DISPPARAMS* none = nullptr;
  EXPECT_EQ(Disp(instance.Get())
                ->Invoke(kDispIsAdvisePending, IID_NULL, 0, DISPATCH_METHOD, none, pending.Get(), nullptr, nullptr),
            DISP_E_BADPARAMCOUNT);
}

struct SumCase {
  const char* label;
  std::vector<com::Variant> values;  // one property each; VT_ERROR marks a failing get
  VARTYPE vt;
  double value;      // numeric results
  const char* text;  // text results
};

TEST_F(InstanceTest, SumAddsNumericPropertiesWithPromotion) {
  const SumCase cases[] = {
      {"integer and double", {com::Variant(1), com::Variant(2.5)}, VT_R8, 3.5, nullptr},
      {"integers", {com::Variant(2), com::Variant(40)}, VT_I4, 42, nullptr},
      {"currency", {Currency(15000), Currency(22500)}, VT_CY, 3.75, nullptr},
      {"integer then currency", {com::Variant(1), Currency(5000)}, VT_CY, 1.5, nullptr},
      {"single and double", {Single(1.5f), com::Variant(2.0)}, VT_R8, 3.5, nullptr},
      {"singles", {Single(1.5f), Single(0.25f)}, VT_R4, 1.75, nullptr},
      {"text stops the adding", {com::Variant(1), com::Variant("x"), com::Variant(2.5)}, VT_BSTR, 0, "1"},
      {"a failing get ends the loop",
       {com::Variant(1), com::Variant::Error(E_FAIL), com::Variant(2.5)},
       VT_I4,
       1,
       nullptr},
  };
  int serial = 0;
  for (const SumCase& c : cases) {
    com::ComPtr<IFTypeDescRecord> holder = AddObject(("Sum" + std::to_string(serial)).c_str());
    int n = 0;
    for (const com::Variant& value : c.values) {
      const std::string typeName = "V" + std::to_string(serial) + "_" + std::to_string(n);
      const bool fails = value.Type() == VT_ERROR;
      com::ComPtr<IFTypeDescRecord> type =
          AddFixed(typeName.c_str(), value, OvTypeFlags::Simple, fails ? E_FAIL : S_OK);
      ASSERT_EQ(AddProperty(holder.Get(), ("m" + std::to_string(n)).c_str(), type.Get()), S_OK);
      ++n;
    }
    // A property of a type that is not numeric is not counted.
    com::ComPtr<IFTypeDescRecord> other = AddFixed(("Other" + std::to_string(serial)).c_str(), com::Variant(100), 0);
    ASSERT_EQ(AddProperty(holder.Get(), "notCounted", other.Get()), S_OK);
    ++serial;
    com::ComPtr<FInstance> of = Make(holder->GetType());
    com::Variant result;
    ASSERT_EQ(Call(of.Get(), kDispOv, DISPATCH_METHOD, {com::Variant("sum"), com::Variant("*")}, result.Get()), S_OK)
        << c.label;
    ASSERT_EQ(result.Type(), c.vt) << c.label;
    if (c.text) {
      std::string text;
      (void)result.ToUtf8(&text);
      EXPECT_EQ(text, c.text) << c.label;
    } else if (c.vt == VT_CY) {
      EXPECT_EQ(result->cyVal.int64, static_cast<LONGLONG>(c.value * 10000)) << c.label;
    } else {
      double got = 0;
      (void)result.ToDouble(&got);
      EXPECT_DOUBLE_EQ(got, c.value) << c.label;
    }
  }
}

// The parameter names are cut out of a list as long as all the properties (the names move over).
TEST_F(InstanceTest, ParametersListsOnlyTheParameterProperties) {
  PropertyFolder* folder = FolderOf(host.Get());
  ASSERT_EQ(folder->AddProperty(nullptr, "plain", integer.Get(), 0, 0), S_OK);
  ASSERT_EQ(folder->AddProperty(nullptr, "count", integer.Get(), OvPropFlags::Parameter, 0), S_OK);
  ASSERT_EQ(folder->AddProperty(nullptr, "other", integer.Get(), 0, 0), S_OK);
  com::Variant result;
  ASSERT_EQ(Call(instance.Get(), kDispParameters, DISPATCH_METHOD, {}, result.Get()), S_OK);
  ASSERT_EQ(result.Type(), VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(Names(*result.Get()), std::vector<std::string>{"count"});
}

TEST_F(InstanceTest, NewEnumListsVisibleProperties) {
  PropertyFolder* folder = FolderOf(host.Get());
  ASSERT_EQ(folder->AddProperty(nullptr, "shown", integer.Get(), 0, 0), S_OK);
  ASSERT_EQ(folder->AddProperty(nullptr, "hidden", integer.Get(), OvPropFlags::Hidden, 0), S_OK);
  com::Variant result;
  ASSERT_EQ(Call(instance.Get(), DISPID_NEWENUM, DISPATCH_PROPERTYGET, {}, result.Get()), S_OK);
  ASSERT_EQ(result.Type(), VT_UNKNOWN);
  com::ComPtr<IEnumVARIANT> names;
  ASSERT_EQ(result->punkVal->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(names.GetAddressOf())), S_OK);
  std::vector<std::string> seen;
  com::Variant name;
  while (names->Next(1, name.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    std::string text;
    (void)name.ToUtf8(&text);
    seen.push_back(text);
  }
  EXPECT_EQ(seen, std::vector<std::string>{"shown"});
}

// Types, properties and values made and read back through member names only, from an instance of
// the document root, as the editor works. The fixture provides the kinds a document starts with.
TEST_F(InstanceTest, BuildsTypesPropertiesAndValuesThroughMemberNames) {
  com::ComPtr<IFTypeDescRecord> text = AddString("Text");
  com::ComPtr<IFTypeDescRecord> base = AddObject("Base", TRUE);
  com::ComPtr<FInstance> document = Make(root.Get());
  auto text8 = [](const com::Variant& v) {
    std::string out;
    (void)v.ToUtf8(&out);
    return out;
  };
  com::ComPtr<IDispatch> doc = Disp(document.Get());

  com::Variant made;
  ASSERT_EQ(CallByName(doc.Get(), "addinheritedtype", DISPATCH_METHOD, {com::Variant("Template"), com::Variant("Base")},
                       made.Get()),
            S_OK);
  ASSERT_EQ(made.Type(), VT_DISPATCH);
  IDispatch* templ = made->pdispVal;
  com::Variant ok;
  ASSERT_EQ(
      CallByName(templ, "addproperty", DISPATCH_METHOD, {com::Variant("Width"), com::Variant("Integer")}, ok.Get()),
      S_OK);
  EXPECT_EQ(ok->boolVal, VARIANT_TRUE);
  ASSERT_EQ(CallByName(templ, "addproperty", DISPATCH_METHOD, {com::Variant("Title"), com::Variant("Text")}, ok.Get()),
            S_OK);
  EXPECT_EQ(ok->boolVal, VARIANT_TRUE);
  EXPECT_EQ(CallByName(templ, "Width", DISPATCH_PROPERTYPUT, {com::Variant(800)}, nullptr), S_OK);
  EXPECT_EQ(CallByName(templ, "path", DISPATCH_PROPERTYPUT, {com::Variant("Title"), com::Variant("Quelmar")}, nullptr),
            S_OK);

  // Read back by property name and by path text.
  com::Variant width, title;
  ASSERT_EQ(CallByName(templ, "width", DISPATCH_PROPERTYGET, {}, width.Get()), S_OK);
  ASSERT_EQ(width.Type(), VT_I4);
  EXPECT_EQ(width->lVal, 800);
  ASSERT_EQ(CallByName(templ, "path", DISPATCH_PROPERTYGET, {com::Variant("Title")}, title.Get()), S_OK);
  EXPECT_EQ(text8(title), "Quelmar");
  com::Variant byDefault;
  ASSERT_EQ(CallByName(templ, "", DISPATCH_PROPERTYGET, {}, byDefault.Get()), DISP_E_UNKNOWNNAME);
  ASSERT_EQ(templ->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, byDefault.Get(), nullptr, nullptr),
            S_OK);
  EXPECT_EQ(byDefault.Type(), VT_DISPATCH);
  com::Variant values;
  ASSERT_EQ(CallByName(templ, "ValueArray", DISPATCH_PROPERTYGET, {}, values.Get()), S_OK);
  ASSERT_EQ(values.Type(), VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(com::SafeArrayElementCount(values->parray), 2u);

  // The type's default value has one live instance: asking again answers the same object.
  com::Variant again;
  ASSERT_EQ(CallByName(templ, "getdefault", DISPATCH_METHOD, {}, again.Get()), S_OK);
  ASSERT_EQ(again.Type(), VT_DISPATCH);
  EXPECT_EQ(again->pdispVal, templ);
  com::Variant name;
  ASSERT_EQ(CallByName(templ, "Name", DISPATCH_PROPERTYGET, {}, name.Get()), S_OK);
  EXPECT_EQ(text8(name), "Template");

  // The document lists the new type, and a derived type reads the base's values and keeps its own.
  com::Variant types;
  ASSERT_EQ(CallByName(doc.Get(), "Types", DISPATCH_PROPERTYGET, {}, types.Get()), S_OK);
  const auto listed = Names(*types.Get());
  EXPECT_NE(std::find(listed.begin(), listed.end(), "Template"), listed.end());
  com::Variant child;
  ASSERT_EQ(CallByName(doc.Get(), "addinheritedtype", DISPATCH_METHOD,
                       {com::Variant("Child"), com::Variant("Template")}, child.Get()),
            S_OK);
  ASSERT_EQ(child.Type(), VT_DISPATCH);
  com::Variant inherited;
  ASSERT_EQ(CallByName(child->pdispVal, "Width", DISPATCH_PROPERTYGET, {}, inherited.Get()), S_OK);
  EXPECT_EQ(inherited->lVal, 800);
  EXPECT_EQ(CallByName(child->pdispVal, "Width", DISPATCH_PROPERTYPUT, {com::Variant(1024)}, nullptr), S_OK);
  com::Variant own, kept;
  ASSERT_EQ(CallByName(child->pdispVal, "Width", DISPATCH_PROPERTYGET, {}, own.Get()), S_OK);
  ASSERT_EQ(CallByName(templ, "Width", DISPATCH_PROPERTYGET, {}, kept.Get()), S_OK);
  EXPECT_EQ(own->lVal, 1024);
  EXPECT_EQ(kept->lVal, 800);
  com::Variant baseObject, baseName;
  ASSERT_EQ(CallByName(child->pdispVal, "getbasetype", DISPATCH_METHOD, {}, baseObject.Get()), S_OK);
  ASSERT_EQ(baseObject.Type(), VT_DISPATCH);
  EXPECT_EQ(baseObject->pdispVal, templ);
}

// A light value object with no text of its own.
class PlainSimpleInst final : public FSimpleInst {
 public:
  using FSimpleInst::FSimpleInst;
  HRESULT SaveAsText(IStream*) override { return E_NOTIMPL; }
  HRESULT LoadAsText(IStream*) override { return E_NOTIMPL; }
};

// An Inline integer whose default's copies are counted while they live, and whose value objects
// are made as `make` says: a full instance, a light value object, an instance of another value, or
// none.
class CountedDefaultType : public IntType {
 public:
  enum class Make { Instance, Simple, Another, None };
  CountedDefaultType(IFType* root, Make make) : IntType(root), make_(make) {}
  ~CountedDefaultType() override { CoTaskMemFree(another_); }
  HRESULT CopyValue(OvStack* source, OvStackItem* from, OvStack* target, OvStackItem* to, BOOL newBlock) override {
    const HRESULT hr = IntType::CopyValue(source, from, target, to, newBlock);
    if (SUCCEEDED(hr) && newBlock) live.insert(to->data);
    return hr;
  }
  HRESULT FreeValue(OvStack* stack, OvStackItem* item) override {
    if (item) live.erase(item->data);
    return IntType::FreeValue(stack, item);
  }
  HRESULT GetInstanceObject(OvStack* stack, OvStackItem* item, REFIID iid, void** out) override {
    *out = nullptr;
    switch (make_) {
      case Make::Instance:
      case Make::Another: {
        const OvValue value = make_ == Make::Instance ? item->data : reinterpret_cast<OvValue>(another_);
        com::ComPtr<FInstance> made(new FInstance(this, value));
        const HRESULT hr = made->QueryInterface(iid, out);
        made->SetParentItem(stack, item);
        return hr;
      }
      case Make::Simple: {
        auto* made = new PlainSimpleInst(this, stack, item);
        const HRESULT hr = made->QueryInterface(iid, out);
        made->Release();
        return hr;
      }
      case Make::None:
        break;
    }
    return E_FAIL;
  }
  std::set<OvValue> live;  // copies of the default made and not yet given back

 private:
  Make make_;
  void* another_ = CoTaskMemAlloc(sizeof(LONG));
};

// The object of an Inline type's default ("getdefault", and "parent" of a value whose path is the
// bare type) is made from a fresh copy of the default. The object made from exactly that copy owns
// it and gives it back when it goes; when no object is made, or one of another value, the copy goes
// back at once. Before, every such copy was lost.
TEST_F(InstanceTest, TheObjectOfAnInlineDefaultGivesItsCopyBack) {
  using Kind = CountedDefaultType::Make;
  const struct {
    Kind make;
    bool object;  // an object is answered
    bool held;    // the copy lives while the object does
  } cases[] = {
      {Kind::Instance, true, true},
      {Kind::Simple, true, true},
      {Kind::Another, true, false},
      {Kind::None, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.make));
    com::ComPtr<CountedDefaultType> type(new CountedDefaultType(root.Get(), c.make));
    ASSERT_EQ(type->Init(), S_OK);
    com::ComPtr<IFTypeDescRecord> record;
    ASSERT_EQ(Palette()->AddType(type.Get(), ("Counted" + std::to_string(static_cast<int>(c.make))).c_str(), &record),
              S_OK);
    com::ComPtr<FInstance> own = Make(type.Get());
    // A value held by a property, on a path that is the bare type: its parent is the type's default.
    com::ComPtr<FInstance> held = Make(type.Get());
    OvStack bare{};
    ASSERT_EQ(ovobj::ovInitStack(&bare, type.Get(), 1, 0), S_OK);
    OvStackItem item{integer.Get(), 0, -1, 0, 0};
    held->SetParentItem(&bare, &item);
    ovobj::ovClearStack(&bare);
    const std::size_t before = type->live.size();  // the held value's own path keeps one

    for (const auto& [on, member] : {std::pair{own.Get(), "getdefault"}, std::pair{held.Get(), "parent"}}) {
      SCOPED_TRACE(member);
      com::Variant object;
      ASSERT_EQ(Call(on, IdOf(on, member), DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, object.Get()), S_OK);
      // No object: "getdefault" writes nothing, "parent" writes null.
      const VARTYPE none = on == own.Get() ? VARTYPE{VT_EMPTY} : VARTYPE{VT_NULL};
      ASSERT_EQ(object.Type(), c.object ? VARTYPE{VT_DISPATCH} : none);
      // The path the object keeps holds a copy of its own, so the object's value adds one more.
      EXPECT_EQ(type->live.size(), before + (c.object ? 1 : 0) + (c.held ? 1 : 0));
      object = com::Variant();
      EXPECT_EQ(type->live.size(), before) << "a copy of the default was not given back";
    }
    held = nullptr;
    EXPECT_TRUE(type->live.empty());
  }
}

// A value type that keeps the arguments of the last put it was given.
class RecordingPutType : public FValueType {
 public:
  explicit RecordingPutType(IFType* root) : FValueType(root, OvTypeFlags::Inline) {}
  DWORD GetExtraSize() override { return 0; }
  HRESULT GetClassID(CLSID* out) override {
    *out = ClassOfKind(1);
    return S_OK;
  }
  HRESULT InvokePut(OvStack*, OvStackItem*, DISPID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                    UINT*) override {
    putFlags = flags;
    argCount = params ? params->cArgs : 99;
    namedCount = params ? params->cNamedArgs : 99;
    named = params && params->rgdispidNamedArgs ? params->rgdispidNamedArgs[0] : 0;
    if (params && params->cArgs == 1) value = com::Variant(params->rgvarg[0]);
    return S_OK;
  }
  WORD putFlags = 0;
  UINT argCount = 0;
  UINT namedCount = 0;
  DISPID named = 0;
  com::Variant value;
};

// The stand-in kinds with the type level's get, which fetches the value from the item's property
// first (the stand-ins' own get expects the value in the item).
class FetchingInt : public IntType {
 public:
  using IntType::IntType;
  HRESULT InvokeGet(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override {
    return FTypeBase::InvokeGet(stack, item, id, lcid, flags, params, result, excepInfo, argErr);
  }
};
class FetchingString : public StringType {
 public:
  using StringType::StringType;
  HRESULT InvokeGet(OvStack* stack, OvStackItem* item, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override {
    return FTypeBase::InvokeGet(stack, item, id, lcid, flags, params, result, excepInfo, argErr);
  }
};

// The typed accessors and text bodies of an instance of a type's default value.
class InstanceValues : public InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    com::ComPtr<FetchingString> textType(new FetchingString(root.Get()));
    ASSERT_EQ(textType->Init(), S_OK);
    ASSERT_EQ(Palette()->AddTypeEx(textType.Get(), "Text", 0, &text, TRUE), S_OK);
    com::ComPtr<FetchingInt> numberType(new FetchingInt(root.Get()));
    ASSERT_EQ(numberType->Init(), S_OK);
    ASSERT_EQ(Palette()->AddTypeEx(numberType.Get(), "Number", 0, &number, TRUE), S_OK);
    templ = AddObject("Template", TRUE);
    PropertyFolder* folder = FolderOf(templ.Get());
    ASSERT_EQ(folder->AddProperty(nullptr, "Count", number.Get(), 0, 0), S_OK);
    ASSERT_EQ(folder->AddProperty(nullptr, "Label", text.Get(), 0, 0), S_OK);
    of = com::ComPtr<FInstance>(new FInstance(templ->GetType(), AsTypeBase(templ->GetType())->DefaultValueWord()));
  }
  com::ComPtr<IStream> StreamOf(const std::string& content) {
    com::ComPtr<IStream> stream;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    stream->Write(content.data(), static_cast<ULONG>(content.size()), nullptr);
    stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
    return stream;
  }
  static std::string Rest(IStream* stream) {
    std::string out;
    char buffer[256];
    ULONG got = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got) out.append(buffer, got);
    return out;
  }
  com::ComPtr<IFTypeDescRecord> text;
  com::ComPtr<IFTypeDescRecord> number;
  com::ComPtr<IFTypeDescRecord> templ;
  com::ComPtr<FInstance> of;
};

TEST_F(InstanceValues, TypedAccessorsConvertOrLeaveTheOutputAlone) {
  ASSERT_EQ(of->SetStringByName("Label", "12"), S_OK);
  LONG got = -1;
  EXPECT_EQ(of->GetLongByName("Label", &got), S_OK);
  EXPECT_EQ(got, 12);
  double real = 0;
  EXPECT_EQ(of->GetDoubleByName("Label", &real), S_OK);
  EXPECT_DOUBLE_EQ(real, 12.0);
  ASSERT_EQ(of->SetLongByName("Count", 7), S_OK);
  std::string textOut;
  EXPECT_EQ(of->GetStringByName("Count", &textOut), S_OK);
  EXPECT_EQ(textOut, "7");
  ASSERT_EQ(of->SetStringByName("Label", "not a number"), S_OK);
  got = -1;  // untouched by the failures below
  EXPECT_EQ(of->GetLongByName("Label", &got), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(got, -1);
  EXPECT_EQ(of->GetLongByName("Missing", &got), E_FAIL);
  EXPECT_EQ(got, -1);
  std::string kept = "kept";
  EXPECT_EQ(of->GetStringByName("Missing", &kept), E_FAIL);
  EXPECT_EQ(kept, "kept");
  EXPECT_EQ(of->GetLongByName(nullptr, &got), E_INVALIDARG);
  EXPECT_EQ(of->GetProperty(nullptr, com::Variant().Get()), E_INVALIDARG);
}

TEST_F(InstanceValues, SetPropertyNamesItsOneArgumentAsThePutValue) {
  com::ComPtr<RecordingPutType> type(new RecordingPutType(root.Get()));
  ASSERT_EQ(type->Init(), S_OK);
  com::ComPtr<IFTypeDescRecord> record;
  ASSERT_EQ(Palette()->AddTypeEx(type.Get(), "Recorder", 0, &record, TRUE), S_OK);
  ASSERT_EQ(FolderOf(templ.Get())->AddProperty(nullptr, "Seen", record.Get(), 0, 0), S_OK);
  ASSERT_EQ(of->SetLongByName("Seen", 5), S_OK);
  EXPECT_EQ(type->putFlags, DISPATCH_PROPERTYPUT);
  EXPECT_EQ(type->argCount, 1u);
  EXPECT_EQ(type->namedCount, 1u);
  EXPECT_EQ(type->named, DISPID_PROPERTYPUT);
  LONG seen = 0;
  EXPECT_EQ(type->value.ToInt32(&seen), S_OK);
  EXPECT_EQ(seen, 5);
}

TEST_F(InstanceValues, TextTransferOffersOneFormatCheckedInOrder) {
  com::ComPtr<IDataObject> data;
  ASSERT_EQ(of->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(data.GetAddressOf())), S_OK);
  struct Case {
    DWORD aspect;
    CLIPFORMAT format;
    LONG lindex;
    DWORD tymed;
    HRESULT hr;
  };
  const Case cases[] = {
      {0x1000, CF_TEXT, -1, TYMED_ISTREAM, S_OK},
      {DVASPECT_CONTENT, CF_TEXT, -1, TYMED_ISTREAM | TYMED_HGLOBAL, S_OK},
      {DVASPECT_CONTENT, CF_TEXT, 0, TYMED_HGLOBAL, DV_E_LINDEX},  // before the medium is looked at
      {2, CF_TEXT, -1, TYMED_ISTREAM, DV_E_DVASPECT},
      {DVASPECT_CONTENT, 2, 0, TYMED_ISTREAM, DV_E_FORMATETC},
      {DVASPECT_CONTENT, CF_TEXT, -1, TYMED_HGLOBAL, DV_E_TYMED},
  };
  for (const Case& c : cases) {
    FORMATETC format{c.format, nullptr, c.aspect, c.lindex, c.tymed};
    EXPECT_EQ(data->QueryGetData(&format), c.hr) << c.aspect << " " << c.format << " " << c.lindex;
  }
  FORMATETC in{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM}, out{};
  EXPECT_EQ(data->GetCanonicalFormatEtc(&in, &out), DATA_S_SAMEFORMATETC);
  in.lindex = 3;
  EXPECT_EQ(data->GetCanonicalFormatEtc(&in, &out), DV_E_LINDEX);
  EXPECT_EQ(data->DAdvise(nullptr, 0, nullptr, nullptr), OLE_E_ADVISENOTSUPPORTED);
}

TEST_F(InstanceValues, TextBodyWritesValuesAndReadsOnlyUpToEnd) {
  ASSERT_EQ(of->SetStringByName("Label", "Quelmar"), S_OK);
  ASSERT_EQ(of->SetLongByName("Count", 3), S_OK);
  com::ComPtr<IStream> written = StreamOf("");
  ASSERT_EQ(of->SaveAsText(written.Get()), S_OK);
  written->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  const std::string body = Rest(written.Get());
  // Values set here have the full status: no attributes, two blanks before "=".
  EXPECT_NE(body.find("Count  = 3"), std::string::npos) << body;
  EXPECT_NE(body.find("Label  = Quelmar"), std::string::npos) << body;

  // A value line is the instance's own value; an unknown name and a nested block are skipped; the
  // body ends only at a line whose first word is End, which is left for the caller.
  com::ComPtr<IStream> read =
      StreamOf("Label = Loaded\nUnknown = 5\nBegin Nested\n  Label = Inner\n  End\nEndless = 1\nEnd\nLabel = After\n");
  ASSERT_EQ(of->LoadAsText(read.Get()), S_OK);
  std::string label;
  ASSERT_EQ(of->GetStringByName("Label", &label), S_OK);
  EXPECT_EQ(label, "Loaded");
  EXPECT_EQ(Rest(read.Get()), "End\nLabel = After\n");
}

TEST_F(InstanceValues, CopyObjectCopiesIntoAnInstanceOfTheSameTypeOnly) {
  ASSERT_EQ(of->SetStringByName("Label", "Source"), S_OK);
  ASSERT_EQ(of->SetLongByName("Count", 9), S_OK);
  // A second value of the type and its instance.
  FTypeBase* type = AsTypeBase(templ->GetType());
  OvStack stack{};
  ASSERT_EQ(ovobj::ovInitStack(&stack, type, 1, 0), S_OK);
  OvStackItem item{nullptr, 0, -1, 0, 0};
  ASSERT_EQ(type->NewValue(&stack, &item), S_OK);
  com::ComPtr<IDispatch> second;
  ASSERT_EQ(type->GetInstanceObject(&stack, &item, IID_IDispatch, reinterpret_cast<void**>(second.GetAddressOf())),
            S_OK);
  ovobj::ovClearStack(&stack);
  com::ComPtr<FInstance> target(AsInstance(second.Get()));
  ASSERT_EQ(target->SetStringByName("Label", "Target"), S_OK);

  com::ComPtr<FInstance> stranger = Make(host->GetType());
  com::Variant result;
  EXPECT_EQ(Call(of.Get(), kDispCopyObject, DISPATCH_METHOD, {com::Variant::Dispatch(Disp(stranger.Get()).Get())},
                 result.Get()),
            DISP_E_EXCEPTION);
  std::string label;
  ASSERT_EQ(target->GetStringByName("Label", &label), S_OK);
  EXPECT_EQ(label, "Target");
  EXPECT_EQ(Call(of.Get(), kDispCopyObject, DISPATCH_METHOD, {com::Variant::Dispatch(second.Get())}, result.Get()),
            S_OK);
  ASSERT_EQ(target->GetStringByName("Label", &label), S_OK);
  EXPECT_EQ(label, "Source");
  LONG count = 0;
  ASSERT_EQ(target->GetLongByName("Count", &count), S_OK);
  EXPECT_EQ(count, 9);
  // The source keeps its own value.
  ASSERT_EQ(of->GetStringByName("Label", &label), S_OK);
  EXPECT_EQ(label, "Source");
}

}  // namespace
}  // namespace qm::objdb::engine::testing
