// Arrays and named collections: the element-type life cycle, path steps, the automation members
// on a filter-row array (seven properties per element) and on a string array, IFArray with its
// access flags and the document's read-only bit, notifications, and persistence of array values;
// an array held by a document root's own property, its elements' puts saved and reopened.
#include "objdb/engine/internal/data/kinds_built_in.h"
#include "objdb/engine/internal/documents/root.h"
#include "objdb/engine/internal/kinds/kinds_array.h"
#include "objdb/engine/internal/kinds/kinds_more.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/kinds/array_inst.h"
#include "objdb/engine/internal/values/instance.h"
#include "objdb/engine/internal/values/instance_palette.h"
#include "objdb/engine/server.h"
#include "objdb/engine/tests/model_fixture.h"
#include "objdb/engine/tests/test_allocators.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/ids.h"
#include "platform/com/core/bstr.h"
#include "platform/com/dispatch/enum_variant.h"
#include "platform/com/runtime/activation.h"
#include "platform/com/variant/safearray.h"
#include "platform/com/variant/variant.h"
#include "platform/testing/call_by_name.h"
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qm::objdb::engine::testing {
namespace {

std::u16string Wide(const char* text) {
  return qm::text::utf8ToUtf16(text);
}

std::string Text(const VARIANT& v) {
  if (v.vt != VT_BSTR) return "<vt " + std::to_string(v.vt) + ">";
  return qm::text::utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(v.bstrVal), SysStringLen(v.bstrVal)));
}

com::Variant Int(LONG value) {
  com::Variant v;
  v->vt = VT_I4;
  v->lVal = value;
  return v;
}

com::Variant Short(SHORT value) {
  com::Variant v;
  v->vt = VT_I2;
  v->iVal = value;
  return v;
}

com::Variant Bool(bool value) {
  com::Variant v;
  v->vt = VT_BOOL;
  v->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

DISPID IdOf(IDispatch* disp, const char* name) {
  const std::u16string wide = Wide(name);
  LPOLESTR names[] = {reinterpret_cast<LPOLESTR>(const_cast<char16_t*>(wide.c_str()))};
  DISPID id = 12345;
  if (FAILED(disp->GetIDsOfNames(IID_NULL, names, 1, 0, &id))) return 12345;
  return id;
}

using ::qm::testing::CallByName;

constexpr WORD kMethodGet = DISPATCH_METHOD | DISPATCH_PROPERTYGET;

class ArrayTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    integer = AddKind(1, "Integer");
    boolean = AddKind(20, "Boolean");
    anyType = AddKind(23, "AnyType");
    string = AddKind(4, "String");
    // The filter row: seven properties in the order the editor reads them.
    filters = AddObject("Filters");
    const std::pair<const char*, IFTypeDescRecord*> rows[] = {
        {"propToSet", string.Get()}, {"matchStr", string.Get()}, {"valToSet", string.Get()},
        {"priority", integer.Get()}, {"uId", integer.Get()},     {"filterType", integer.Get()},
        {"DataField", string.Get()},
    };
    for (const auto& [name, type] : rows) ASSERT_EQ(AddProperty(filters.Get(), name, type), S_OK) << name;
    filtersArray = AddArray("FiltersArray", filters.Get());
    names = AddArray("NameList", string.Get());
    doc = AddObject("Doc");
    ASSERT_EQ(AddProperty(doc.Get(), "FiltersArray", filtersArray.Get()), S_OK);
    ASSERT_EQ(AddProperty(doc.Get(), "bdfName", names.Get()), S_OK);
    ASSERT_EQ(ovobj::ovInitStack(&docStack, doc->GetType(), 1, AsTypeBase(doc->GetType())->DefaultValueWord()), S_OK);
    com::ComPtr<IDispatch> docDisp;
    OvStackItem own{nullptr, AsTypeBase(doc->GetType())->DefaultValueWord(), -1, 0, 1};
    ASSERT_EQ(doc->GetType()->GetInstanceObject(&docStack, &own, IID_IDispatch,
                                                reinterpret_cast<void**>(docDisp.GetAddressOf())),
              S_OK);
    document = docDisp;
    rowsArray = Member("FiltersArray");
    textArray = Member("bdfName");
    ASSERT_TRUE(rowsArray && textArray);
  }
  void TearDown() override {
    rowsArray.Reset();
    textArray.Reset();
    document.Reset();
    ovobj::ovClearStack(&docStack);
    ModelTest::TearDown();
  }

  com::ComPtr<IFTypeDescRecord> AddKind(int kind, const char* name) {
    FTypeBase* type = NewBuiltInType(kind, root.Get());
    EXPECT_NE(type, nullptr) << kind;
    EXPECT_EQ(type->Init(), S_OK);
    com::ComPtr<IFTypeDescRecord> record;
    EXPECT_EQ(Palette()->AddType(type, name, &record), S_OK) << name;
    type->Release();
    return record;
  }
  com::ComPtr<IFTypeDescRecord> AddArray(const char* name, IFTypeDescRecord* element) {
    com::ComPtr<IFTypeDescRecord> record = AddKind(14, name);
    EXPECT_EQ(Array(record.Get())->SetElementType(element), S_OK) << name;
    return record;
  }
  static FArrayType* Array(IFTypeDescRecord* record) { return dynamic_cast<FArrayType*>(record->GetType()); }
  com::ComPtr<IDispatch> Member(const char* name) {
    com::Variant out;
    if (FAILED(CallByName(document.Get(), name, kMethodGet, {}, out.ReleaseAndGetAddressOf())) ||
        out->vt != VT_DISPATCH)
      return {};
    return com::ComPtr<IDispatch>(out->pdispVal);
  }
  static LONG Count(IDispatch* array) {
    com::Variant out;
    EXPECT_EQ(CallByName(array, "Count", kMethodGet, {}, out.ReleaseAndGetAddressOf()), S_OK);
    return out->vt == VT_I4 ? out->lVal : -99;
  }
  static LONG Add(IDispatch* array) {
    com::Variant out;
    EXPECT_EQ(CallByName(array, "Add", kMethodGet, {}, out.ReleaseAndGetAddressOf()), S_OK);
    return out->vt == VT_I4 ? out->lVal : -99;
  }
  // Element n (1-based) of a string array, or the failure.
  static std::string TextAt(IDispatch* array, LONG n) {
    com::Variant out;
    const HRESULT hr = CallByName(array, "Item", kMethodGet, {Int(n)}, out.ReleaseAndGetAddressOf());
    return FAILED(hr) ? "hr " + std::to_string(hr) : Text(*out.Get());
  }
  static HRESULT PutText(IDispatch* array, LONG n, const char* text) {
    return CallByName(array, "Item", DISPATCH_PROPERTYPUT, {Int(n), com::Variant(text)}, nullptr);
  }
  // Element n's property of the row array.
  static std::string RowText(IDispatch* array, LONG n, const char* property) {
    com::Variant row;
    if (FAILED(CallByName(array, "Item", kMethodGet, {Int(n)}, row.ReleaseAndGetAddressOf())) || row->vt != VT_DISPATCH)
      return "no row";
    com::Variant value;
    if (FAILED(CallByName(row->pdispVal, property, kMethodGet, {}, value.ReleaseAndGetAddressOf()))) return "no value";
    if (value->vt == VT_I4) return std::to_string(value->lVal);
    return Text(*value.Get());
  }
  static HRESULT PutRow(IDispatch* array, LONG n, const char* property, com::Variant value) {
    com::Variant row;
    HRESULT hr = CallByName(array, "Item", kMethodGet, {Int(n)}, row.ReleaseAndGetAddressOf());
    if (FAILED(hr) || row->vt != VT_DISPATCH) return E_FAIL;
    return CallByName(row->pdispVal, property, DISPATCH_PROPERTYPUT, {value}, nullptr);
  }
  void FillTexts(std::initializer_list<const char*> texts) {
    for (const char* text : texts) {
      const LONG at = Add(textArray.Get());
      ASSERT_GT(at, 0);
      ASSERT_EQ(PutText(textArray.Get(), at, text), S_OK);
    }
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (LONG i = 1; i <= Count(textArray.Get()); ++i) out.push_back(TextAt(textArray.Get(), i));
    return out;
  }
  com::ComPtr<IFArray> Face(IDispatch* array) {
    com::ComPtr<IFArray> face;
    array->QueryInterface(IID_IFArray, reinterpret_cast<void**>(face.GetAddressOf()));
    return face;
  }

  com::ComPtr<IFTypeDescRecord> integer, boolean, anyType, string, filters, filtersArray, names, doc;
  OvStack docStack{};
  com::ComPtr<IDispatch> document, rowsArray, textArray;
};

// ---- Element-type life cycle --------------------------------------------------------------------

TEST_F(ArrayTest, ANewArrayHasOnlyElementTypeUntilItsElementTypeIsSet) {
  com::ComPtr<IFTypeDescRecord> fresh = AddKind(14, "Fresh");
  FArrayType* type = Array(fresh.Get());
  PropertyFolder* folder = type->Folder();
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->GetCount(), 1);
  EXPECT_STREQ(folder->GetAt(0)->GetName(), "ElementType");
  EXPECT_TRUE(type->GetFlags() & OvTypeFlags::Unitialized);
  EXPECT_EQ(type->GetFlags() & 0x8402u, 0x8402u);
  OvValue value = 0;
  EXPECT_EQ(type->GetDefaultValue(&value), E_FAIL);
  // No values while uninitialised.
  OvStackItem item{nullptr, 0, -1, 0, 1};
  type->NewValue(nullptr, &item);
  EXPECT_EQ(item.data, 0u);

  ASSERT_EQ(type->SetElementType(integer.Get()), S_OK);
  EXPECT_FALSE(type->GetFlags() & OvTypeFlags::Unitialized);
  std::vector<std::string> properties;
  for (INT i = 0; i < folder->GetCount(); ++i) properties.push_back(folder->GetAt(i)->GetName());
  EXPECT_EQ(properties, (std::vector<std::string>{"ElementType", "Index1", "IsUnique"}));
  EXPECT_EQ(type->GetElementTypeRecord(), integer.Get());
  EXPECT_TRUE(type->ElementDesc()->GetFlags() & OvPropFlags::Inline);
  // Only the system names may be added to an array type.
  EXPECT_TRUE(FAILED(folder->AddProperty(nullptr, "Other", integer.Get(), 0, 0)));
}

TEST_F(ArrayTest, AVirtualElementTypeIsRefusedWithItsMessage) {
  com::ComPtr<IFTypeDescRecord> fresh = AddKind(14, "Fresh");
  com::ComPtr<IFTypeDescRecord> path = AddKind(19, "PathToProperty");
  ASSERT_TRUE(path->GetType()->GetFlags() & OvTypeFlags::Virtual);
  Messages();
  EXPECT_EQ(Array(fresh.Get())->SetElementType(path.Get()), E_FAIL);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Cannot set an array element type to a virtual type\n"}));
  EXPECT_TRUE(Array(fresh.Get())->GetFlags() & OvTypeFlags::Unitialized);
  EXPECT_EQ(Array(fresh.Get())->GetElementTypeRecord(), nullptr);
}

TEST_F(ArrayTest, ChangingTheElementTypeRaisesTheVersionAndEmptiesTheValues) {
  FillTexts({"a", "b"});
  FArrayType* type = Array(names.Get());
  DWORD before = 0, after = 0;
  type->GetVersion(&before);
  ASSERT_EQ(type->SetElementType(integer.Get()), S_OK);
  type->GetVersion(&after);
  EXPECT_GT(after, before);
  EXPECT_EQ(Count(textArray.Get()), 0);
  EXPECT_EQ(type->GetElementTypeRecord(), integer.Get());
  // The new layout holds integers by value.
  ASSERT_EQ(Add(textArray.Get()), 1);
  ASSERT_EQ(CallByName(textArray.Get(), "Item", DISPATCH_PROPERTYPUT, {Int(1), Int(42)}, nullptr), S_OK);
  com::Variant got;
  ASSERT_EQ(CallByName(textArray.Get(), "Item", kMethodGet, {Int(1)}, got.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(got->vt, VT_I4);
  EXPECT_EQ(got->lVal, 42);
  // Setting the same type again changes nothing.
  type->GetVersion(&before);
  ASSERT_EQ(type->SetElementType(integer.Get()), S_OK);
  type->GetVersion(&after);
  EXPECT_EQ(after, before);
  EXPECT_EQ(Count(textArray.Get()), 1);
}

TEST_F(ArrayTest, IsUniqueLocksOnFirstSetAndRefusesDuplicateTexts) {
  FArrayType* type = Array(names.Get());
  FillTexts({"one", "two", "three"});
  OvStack* own = type->OwnStack();
  IFPropertyDesc* isUnique = nullptr;
  ASSERT_EQ(type->FindProperty(&isUnique, "IsUnique"), S_OK);
  LONG yes = 1;
  ASSERT_EQ(isUnique->SetValue(own, reinterpret_cast<OvValue>(&yes), -1, 0, TRUE), S_OK);
  EXPECT_TRUE(type->IsUnique());
  EXPECT_TRUE(isUnique->GetFlags() & OvPropFlags::Locked);
  LONG no = 0;
  EXPECT_TRUE(FAILED(isUnique->SetValue(own, reinterpret_cast<OvValue>(&no), -1, 0, TRUE)));
  isUnique->Release();
  // Replacing element 2 with its own text succeeds; a duplicate of another element fails.
  EXPECT_EQ(PutText(textArray.Get(), 2, "two"), S_OK);
  EXPECT_TRUE(FAILED(PutText(textArray.Get(), 2, "one")));
  // Adding: a new default element "" is unique once; a second empty one is refused.
  EXPECT_EQ(Add(textArray.Get()), 4);
  EXPECT_EQ(Add(textArray.Get()), -1);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"one", "two", "three", ""}));
  // The whole text decides, beyond any fixed buffer.
  const std::string longA(3000, 'x');
  std::string longB = longA;
  longB.back() = 'y';
  ASSERT_EQ(PutText(textArray.Get(), 4, longA.c_str()), S_OK);
  EXPECT_EQ(Add(textArray.Get()), 5);
  EXPECT_EQ(PutText(textArray.Get(), 5, longB.c_str()), S_OK);
  EXPECT_TRUE(FAILED(PutText(textArray.Get(), 5, longA.c_str())));
}

TEST_F(ArrayTest, CloneKeepsTheElementTypeAndTheFirstEditorTable) {
  com::ComPtr<IFType> clone;
  ASSERT_EQ(Array(names.Get())->CloneArrayType(&clone), S_OK);
  auto* copy = dynamic_cast<FArrayType*>(clone.Get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetElementTypeRecord(), string.Get());
  EXPECT_EQ(copy->ElementType(), string->GetType());
  EXPECT_FALSE(copy->UsesEditorTable());
  EXPECT_TRUE(Array(names.Get())->UsesEditorTable());
  copy->Close();
}

TEST_F(ArrayTest, TheExportMakesArraysAndNotNamedCollections) {
  com::ComPtr<IFTypeDescRecord> made;
  ASSERT_EQ(ovCreateArrayType(Palette(), "Numbers", 0, integer.Get(), FALSE, &made), S_OK);
  FArrayType* type = Array(made.Get());
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->GetElementTypeRecord(), integer.Get());
  EXPECT_EQ(type->GetFlags() & 0x8402u, 0x8402u);
  com::ComPtr<IFTypeDescRecord> none;
  EXPECT_EQ(ovCreateNamedCollectionType(Palette(), "Named", 0, integer.Get(), &none), E_FAIL);
  EXPECT_EQ(none.Get(), nullptr);
  com::ComPtr<IFTypeDescRecord> found;
  EXPECT_TRUE(FAILED(Palette()->FindType("Named", &found)));
}

// ---- Automation ---------------------------------------------------------------------------------

TEST_F(ArrayTest, ItemOnEmptyAndFilledArrays) {
  for (IDispatch* array : {rowsArray.Get(), textArray.Get()}) {
    com::Variant out;
    EXPECT_EQ(CallByName(array, "Item", kMethodGet, {Int(1)}, out.ReleaseAndGetAddressOf()), E_FAIL);
    // No arguments: the array object itself.
    ASSERT_EQ(CallByName(array, "Item", kMethodGet, {}, out.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(out->vt, VT_DISPATCH);
    com::ComPtr<IFArray> a = Face(array), b;
    out->pdispVal->QueryInterface(IID_IFArray, reinterpret_cast<void**>(b.GetAddressOf()));
    EXPECT_EQ(a.Get(), b.Get());
  }
  FillTexts({"abc", "def"});
  EXPECT_EQ(TextAt(textArray.Get(), 1), "abc");
  com::Variant out;
  EXPECT_EQ(CallByName(textArray.Get(), "Item", kMethodGet, {Int(0)}, out.ReleaseAndGetAddressOf()), DISP_E_BADINDEX);
  EXPECT_EQ(CallByName(textArray.Get(), "Item", kMethodGet, {Int(3)}, out.ReleaseAndGetAddressOf()), DISP_E_BADINDEX);
  // 16-bit, by-reference and text indices.
  ASSERT_EQ(CallByName(textArray.Get(), "Item", kMethodGet, {Short(2)}, out.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(Text(*out.Get()), "def");
  LONG two = 2;
  com::Variant byRef;
  byRef->vt = VT_I4 | VT_BYREF;
  byRef->plVal = &two;
  ASSERT_EQ(CallByName(textArray.Get(), "Item", kMethodGet, {byRef}, out.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(Text(*out.Get()), "def");
  ASSERT_EQ(CallByName(textArray.Get(), "Item", kMethodGet, {com::Variant("def")}, out.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(Text(*out.Get()), "def");
  EXPECT_EQ(CallByName(textArray.Get(), "Item", kMethodGet, {com::Variant("DEF")}, out.ReleaseAndGetAddressOf()),
            DISP_E_BADINDEX);
  // A put needs the index and the value.
  EXPECT_EQ(CallByName(textArray.Get(), "Item", DISPATCH_PROPERTYPUT, {Int(1)}, nullptr), DISP_E_PARAMNOTOPTIONAL);
}

TEST_F(ArrayTest, CountIsAMethodMember) {
  FillTexts({"a", "b", "c"});
  com::Variant out;
  EXPECT_EQ(CallByName(textArray.Get(), "Count", DISPATCH_PROPERTYGET, {}, out.ReleaseAndGetAddressOf()),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(CallByName(textArray.Get(), "Count", DISPATCH_PROPERTYPUT, {Int(7)}, nullptr), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(Count(textArray.Get()), 3);
}

// The member table: each name, in any case, gives its DISPID; the members that are not taken with
// any call flags want the method bit and answer "member not found" to a property get alone.
TEST_F(ArrayTest, TheMembersAnswerTheirIdsAndWhichCallsTheyTake) {
  FillTexts({"a"});
  const struct {
    const char* name;
    DISPID id;
    bool anyCall;
  } members[] = {
      {"Item", 0, true},
      {"getelementtype", 0x6FF7, false},
      {"GETINDEX", 0x6FF8, false},
      {"ValueArray", 0x6FF9, true},
      {"advise", 0x6FFA, true},
      {"RemoveAll", 0x6FFB, false},
      {"remove", 0x6FFC, false},
      {"Insert", 0x6FFD, false},
      {"ADD", 0x6FFE, false},
      {"count", 0x6FFF, false},
      {"_newenum", DISPID_NEWENUM, true},
  };
  for (const auto& member : members) {
    SCOPED_TRACE(member.name);
    EXPECT_EQ(IdOf(textArray.Get(), member.name), member.id);
    if (member.anyCall || member.id == 0x6FFA) continue;
    com::Variant out;
    EXPECT_EQ(CallByName(textArray.Get(), member.name, DISPATCH_PROPERTYGET, {}, out.ReleaseAndGetAddressOf()),
              DISP_E_MEMBERNOTFOUND);
  }
  com::Variant out;
  EXPECT_EQ(CallByName(textArray.Get(), "ValueArray", DISPATCH_PROPERTYGET, {}, out.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(out->vt, VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(CallByName(textArray.Get(), "_NewEnum", DISPATCH_PROPERTYGET, {}, out.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(out->vt, VT_UNKNOWN);
  EXPECT_EQ(Count(textArray.Get()), 1) << "no call changed the array";
}

TEST_F(ArrayTest, InsertTwoBeforeTheFirstOfThree) {
  FillTexts({"a", "b", "c"});
  com::Variant out;
  ASSERT_EQ(CallByName(textArray.Get(), "Insert", kMethodGet, {Int(2), Int(1)}, out.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(out->lVal, 1);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"", "", "a", "b", "c"}));
  // The same on object elements: two default rows before the first.
  for (int i = 0; i < 3; ++i) {
    const LONG at = Add(rowsArray.Get());
    ASSERT_EQ(PutRow(rowsArray.Get(), at, "propToSet", com::Variant(std::string(1, static_cast<char>('a' + i)))), S_OK);
  }
  ASSERT_EQ(CallByName(rowsArray.Get(), "Insert", kMethodGet, {Int(2), Int(1)}, out.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(out->lVal, 1);
  EXPECT_EQ(Count(rowsArray.Get()), 5);
  std::vector<std::string> props;
  for (LONG i = 1; i <= 5; ++i) props.push_back(RowText(rowsArray.Get(), i, "propToSet"));
  EXPECT_EQ(props, (std::vector<std::string>{"", "", "a", "b", "c"}));
  // Errors.
  EXPECT_EQ(CallByName(textArray.Get(), "Insert", kMethodGet, {Int(1)}, out.ReleaseAndGetAddressOf()),
            DISP_E_PARAMNOTOPTIONAL);
  EXPECT_EQ(CallByName(textArray.Get(), "Insert", kMethodGet, {Int(1), Int(0)}, out.ReleaseAndGetAddressOf()),
            DISP_E_BADINDEX);
  EXPECT_EQ(CallByName(textArray.Get(), "Insert", kMethodGet, {Int(0), Int(1)}, out.ReleaseAndGetAddressOf()),
            DISP_E_PARAMNOTOPTIONAL);
  EXPECT_EQ(CallByName(textArray.Get(), "Insert", kMethodGet, {Int(0x7FFFFFFF), Int(1)}, out.ReleaseAndGetAddressOf()),
            E_OUTOFMEMORY);
  EXPECT_EQ(Count(textArray.Get()), 5);
}

TEST_F(ArrayTest, RemoveWithAndWithoutFreeingAndOutOfRange) {
  for (int i = 0; i < 3; ++i) {
    const LONG at = Add(rowsArray.Get());
    ASSERT_EQ(PutRow(rowsArray.Get(), at, "uId", Int(10 + i)), S_OK);
  }
  FTypeBase* filtersType = AsTypeBase(filters->GetType());
  auto liveRows = [&] {
    DWORD n = 0;
    filtersType->InstancePaletteFor(1)->Values().ForEach([&](DWORD, BYTE*&) { ++n; });
    return n;
  };
  const DWORD before = liveRows();
  // Remove(False, 2): the second row leaves the array but its value is not freed.
  com::Variant out;
  ASSERT_EQ(CallByName(rowsArray.Get(), "Remove", kMethodGet, {Bool(false), Int(2)}, out.ReleaseAndGetAddressOf()),
            S_OK);
  EXPECT_EQ(out->vt, VT_BOOL);
  EXPECT_EQ(out->boolVal, VARIANT_TRUE);
  EXPECT_EQ(liveRows(), before);
  EXPECT_EQ(RowText(rowsArray.Get(), 1, "uId"), "10");
  EXPECT_EQ(RowText(rowsArray.Get(), 2, "uId"), "12");
  // Remove(5) of two: a bad index, nothing freed.
  EXPECT_EQ(CallByName(rowsArray.Get(), "Remove", kMethodGet, {Int(5)}, out.ReleaseAndGetAddressOf()), DISP_E_BADINDEX);
  EXPECT_EQ(liveRows(), before);
  EXPECT_EQ(CallByName(rowsArray.Get(), "Remove", kMethodGet, {}, out.ReleaseAndGetAddressOf()),
            DISP_E_PARAMNOTOPTIONAL);
  // Remove(1) frees the value.
  ASSERT_EQ(CallByName(rowsArray.Get(), "Remove", kMethodGet, {Int(1)}, out.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(out->boolVal, VARIANT_TRUE);
  EXPECT_EQ(liveRows(), before - 1);
  EXPECT_EQ(RowText(rowsArray.Get(), 1, "uId"), "12");
}

TEST_F(ArrayTest, GetIndexTakesTextOnly) {
  FillTexts({"x", "y", "y"});
  struct Case {
    com::Variant key;
    LONG expected;
  };
  const Case cases[] = {
      {com::Variant("y"), 2}, {com::Variant("x"), 1}, {com::Variant("z"), -1}, {Int(2), -1}, {com::Variant("Y"), -1}};
  for (const Case& c : cases) {
    com::Variant out;
    ASSERT_EQ(CallByName(textArray.Get(), "GetIndex", kMethodGet, {c.key}, out.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(out->lVal, c.expected);
  }
  com::Variant out;
  EXPECT_EQ(CallByName(textArray.Get(), "GetIndex", kMethodGet, {}, out.ReleaseAndGetAddressOf()),
            DISP_E_PARAMNOTOPTIONAL);
}

TEST_F(ArrayTest, AddWithoutTheAddFlagReturnsMinusOne) {
  FillTexts({"a"});
  com::ComPtr<IFArray> face = Face(textArray.Get());
  ASSERT_TRUE(face);
  DWORD flags = 0;
  ASSERT_EQ(face->GetAccessFlags(-1, &flags), S_OK);
  EXPECT_EQ(flags & 0xF, 0xFu);
  EXPECT_EQ(face->GetAccessFlags(0, &flags), E_NOTIMPL);
  ASSERT_EQ(face->SetAccessFlags(-1, 0xF & ~ArrayAccess::Add), S_OK);
  EXPECT_EQ(Add(textArray.Get()), -1);
  EXPECT_EQ(Add(rowsArray.Get()), 1);  // another value keeps its flags
  EXPECT_EQ(Texts(), (std::vector<std::string>{"a"}));
  // The other flags each guard their operations.
  ASSERT_EQ(face->SetAccessFlags(-1, ArrayAccess::Add), S_OK);
  OvValue value = 0;
  EXPECT_EQ(face->ElementAt(0, &value), E_FAIL);
  EXPECT_EQ(face->RemoveElementsAt(0, 1), E_FAIL);
  EXPECT_EQ(face->ReplaceElement(0, 0), E_FAIL);
  ASSERT_EQ(face->SetAccessFlags(-1, 0xF), S_OK);
  EXPECT_EQ(face->ElementAt(1, &value), DISP_E_BADINDEX);
  EXPECT_EQ(face->ElementAt(-1, &value), DISP_E_BADINDEX);
  EXPECT_EQ(face->ReplaceElement(1, 0), DISP_E_BADINDEX);
  EXPECT_EQ(face->ElementCount(), 1);
}

// The instance's own stack, which the engine keeps to itself.
struct OwnStackOf : FArrayInst {
  static OvStack* Of(FArrayInst* array) { return &(array->*(&OwnStackOf::ownStack_)); }
};

TEST_F(ArrayTest, AnElementThatCannotBeCopiedIsAFailureNotAnEmptyValue) {
  // Integers are held by value: each read hands out a copy from the instance's own allocator.
  ASSERT_EQ(Array(names.Get())->SetElementType(integer.Get()), S_OK);
  ASSERT_EQ(Add(textArray.Get()), 1);
  ASSERT_EQ(CallByName(textArray.Get(), "Item", DISPATCH_PROPERTYPUT, {Int(1), Int(42)}, nullptr), S_OK);
  auto* array = dynamic_cast<FArrayInst*>(AsInstance(textArray.Get()));
  ASSERT_NE(array, nullptr);
  OvStack* own = OwnStackOf::Of(array);
  ASSERT_NE(own->root, nullptr);
  com::ComPtr<IFArray> face = Face(textArray.Get());
  ASSERT_TRUE(face);
  IMalloc* allocator = own->allocator;
  EmptyAllocator empty;
  own->allocator = &empty;
  OvValue value = 0x1234;
  const HRESULT hr = face->ElementAt(0, &value);
  own->allocator = allocator;
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  EXPECT_EQ(value, 0u);
  // With memory again the element reads as it was.
  ASSERT_EQ(face->ElementAt(0, &value), S_OK);
  ASSERT_NE(value, 0u);
  EXPECT_EQ(*reinterpret_cast<const LONG*>(value), 42);
  allocator->Free(reinterpret_cast<void*>(value));
}

TEST_F(ArrayTest, ValueArrayInPropertyOrder) {
  const char* rows[][2] = {{"Browser", "*MSIE*"}, {"Platform", "*Win*"}};
  for (const auto& row : rows) {
    const LONG at = Add(rowsArray.Get());
    ASSERT_EQ(PutRow(rowsArray.Get(), at, "propToSet", com::Variant(row[0])), S_OK);
    ASSERT_EQ(PutRow(rowsArray.Get(), at, "matchStr", com::Variant(row[1])), S_OK);
    ASSERT_EQ(PutRow(rowsArray.Get(), at, "valToSet", com::Variant("v")), S_OK);
    ASSERT_EQ(PutRow(rowsArray.Get(), at, "priority", Int(at * 10)), S_OK);
    ASSERT_EQ(PutRow(rowsArray.Get(), at, "uId", Int(at)), S_OK);
    ASSERT_EQ(PutRow(rowsArray.Get(), at, "filterType", Int(3)), S_OK);
    ASSERT_EQ(PutRow(rowsArray.Get(), at, "DataField", com::Variant("df")), S_OK);
  }
  com::Variant out;
  ASSERT_EQ(CallByName(rowsArray.Get(), "valuearray", DISPATCH_PROPERTYGET, {}, out.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(out->vt, VT_ARRAY | VT_VARIANT);
  ASSERT_EQ(com::SafeArrayElementCount(out->parray), 2u);
  for (LONG i = 0; i < 2; ++i) {
    com::Variant row;
    ASSERT_EQ(SafeArrayGetElement(out->parray, &i, row.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(row->vt, VT_ARRAY | VT_VARIANT);
    ASSERT_EQ(com::SafeArrayElementCount(row->parray), 7u);
    std::vector<std::string> fields;
    for (LONG k = 0; k < 7; ++k) {
      com::Variant field;
      (void)SafeArrayGetElement(row->parray, &k, field.ReleaseAndGetAddressOf());
      fields.push_back(field->vt == VT_I4 ? std::to_string(field->lVal) : Text(*field.Get()));
    }
    const std::string priority = std::to_string((i + 1) * 10), id = std::to_string(i + 1);
    EXPECT_EQ(fields, (std::vector<std::string>{rows[i][0], rows[i][1], "v", priority, id, "3", "df"}));
  }
  // A string array gives its texts.
  FillTexts({"p", "q"});
  ASSERT_EQ(CallByName(textArray.Get(), "ValueArray", kMethodGet, {}, out.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(com::SafeArrayElementCount(out->parray), 2u);
  LONG one = 1;
  com::Variant second;
  (void)SafeArrayGetElement(out->parray, &one, second.ReleaseAndGetAddressOf());
  EXPECT_EQ(Text(*second.Get()), "q");
}

// A new element's values are the element type's defaults, inherited; a put in place makes the
// one value the element's own, read back as put, while the other element and the defaults stay.
TEST_F(ArrayTest, APutOnANewElementIsItsOwnAndLeavesTheDefaults) {
  FTypeBase* type = AsTypeBase(filters->GetType());
  OvStack own{};
  ASSERT_EQ(ovobj::ovInitStack(&own, type, 1, type->DefaultValueWord()), S_OK);
  com::ComPtr<IDispatch> defaults;
  OvStackItem item{nullptr, type->DefaultValueWord(), -1, 0, 1};
  ASSERT_EQ(type->GetInstanceObject(&own, &item, IID_IDispatch, reinterpret_cast<void**>(defaults.GetAddressOf())),
            S_OK);
  ASSERT_EQ(CallByName(defaults.Get(), "propToSet", DISPATCH_PROPERTYPUT, {com::Variant("Browser")}, nullptr), S_OK);
  ASSERT_EQ(CallByName(defaults.Get(), "priority", DISPATCH_PROPERTYPUT, {Int(7)}, nullptr), S_OK);
  const LONG first = Add(rowsArray.Get()), second = Add(rowsArray.Get());
  EXPECT_EQ(RowText(rowsArray.Get(), first, "propToSet"), "Browser");
  EXPECT_EQ(RowText(rowsArray.Get(), second, "priority"), "7");
  ASSERT_EQ(PutRow(rowsArray.Get(), first, "propToSet", com::Variant("Platform")), S_OK);
  ASSERT_EQ(PutRow(rowsArray.Get(), first, "priority", Int(1)), S_OK);
  EXPECT_EQ(RowText(rowsArray.Get(), first, "propToSet"), "Platform");
  EXPECT_EQ(RowText(rowsArray.Get(), first, "priority"), "1");
  EXPECT_EQ(RowText(rowsArray.Get(), second, "propToSet"), "Browser");
  EXPECT_EQ(RowText(rowsArray.Get(), second, "priority"), "7");
  com::Variant kept;
  ASSERT_EQ(CallByName(defaults.Get(), "propToSet", kMethodGet, {}, kept.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(Text(*kept.Get()), "Browser");
  defaults.Reset();
  ovobj::ovClearStack(&own);
}

TEST_F(ArrayTest, ForEachGoesInOrderAndNewEnumAnswersByName) {
  FillTexts({"first", "second", "third"});
  com::Variant out;
  ASSERT_EQ(textArray->Invoke(DISPID_NEWENUM, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, out.ReleaseAndGetAddressOf(),
                              nullptr, nullptr),
            S_OK);
  ASSERT_EQ(out->vt, VT_UNKNOWN);
  com::ComPtr<IEnumVARIANT> items;
  ASSERT_EQ(out->punkVal->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(items.GetAddressOf())), S_OK);
  std::vector<std::string> seen;
  VARIANT one;
  VariantInit(&one);
  ULONG fetched = 0;
  while (items->Next(1, &one, &fetched) == S_OK && fetched == 1) {
    seen.push_back(Text(one));
    VariantClear(&one);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(items->Next(0, &one, &fetched), E_INVALIDARG);
  EXPECT_EQ(IdOf(textArray.Get(), "_NewEnum"), DISPID_NEWENUM);
  // Object elements enumerate as their objects.
  Add(rowsArray.Get());
  ASSERT_EQ(PutRow(rowsArray.Get(), 1, "matchStr", com::Variant("m")), S_OK);
  ASSERT_EQ(CallByName(rowsArray.Get(), "_NewEnum", kMethodGet, {}, out.ReleaseAndGetAddressOf()), S_OK);
  com::ComPtr<IEnumVARIANT> rows;
  ASSERT_EQ(out->punkVal->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(rows.GetAddressOf())), S_OK);
  com::Variant row;
  ASSERT_EQ(rows->Next(1, row.ReleaseAndGetAddressOf(), &fetched), S_OK);
  ASSERT_EQ(row->vt, VT_DISPATCH);
  com::Variant match;
  ASSERT_EQ(CallByName(row->pdispVal, "matchStr", kMethodGet, {}, match.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(Text(*match.Get()), "m");
}

TEST_F(ArrayTest, AReadOnlyDocumentRefusesEveryChangeAndFreesNothing) {
  FillTexts({"a", "b"});
  for (int i = 0; i < 2; ++i) Add(rowsArray.Get());
  FTypeBase* filtersType = AsTypeBase(filters->GetType());
  auto liveRows = [&] {
    DWORD n = 0;
    filtersType->InstancePaletteFor(1)->Values().ForEach([&](DWORD, BYTE*&) { ++n; });
    return n;
  };
  const DWORD rowsBefore = liveRows();
  root->SetRawFlags(root->GetFlags() | OvTypeFlags::ReadOnly);
  com::Variant out;
  EXPECT_EQ(Add(textArray.Get()), -1);
  ASSERT_EQ(CallByName(textArray.Get(), "Insert", kMethodGet, {Int(1), Int(1)}, out.ReleaseAndGetAddressOf()), E_FAIL);
  EXPECT_EQ(out->lVal, -1);
  ASSERT_EQ(CallByName(textArray.Get(), "Remove", kMethodGet, {Int(1)}, out.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(out->boolVal, VARIANT_FALSE);
  EXPECT_EQ(CallByName(rowsArray.Get(), "RemoveAll", kMethodGet, {Bool(true)}, out.ReleaseAndGetAddressOf()), E_FAIL);
  EXPECT_EQ(CallByName(rowsArray.Get(), "RemoveAll", kMethodGet, {}, out.ReleaseAndGetAddressOf()), E_FAIL);
  com::ComPtr<IFArray> face = Face(textArray.Get());
  EXPECT_EQ(face->ClearElements(), E_FAIL);
  EXPECT_EQ(face->RemoveElementsAt(0, 1), E_FAIL);
  EXPECT_EQ(face->ReplaceElement(0, 0), E_FAIL);
  EXPECT_EQ(face->SetAccessFlags(-1, 0), E_FAIL);
  EXPECT_EQ(face->AppendElement(0, nullptr), E_FAIL);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(liveRows(), rowsBefore);
  EXPECT_EQ(Count(rowsArray.Get()), 2);
  // Every row still reads: nothing points at a freed value.
  EXPECT_EQ(RowText(rowsArray.Get(), 2, "uId"), "0");
  root->SetRawFlags(root->GetFlags() & ~OvTypeFlags::ReadOnly);
  ASSERT_EQ(CallByName(rowsArray.Get(), "RemoveAll", kMethodGet, {}, out.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(Count(rowsArray.Get()), 0);
  EXPECT_EQ(liveRows(), rowsBefore - 2);
}

TEST_F(ArrayTest, AddRemoveAndInsertReachAnAdviseSinkAndReplaceDoesNot) {
  FillTexts({"a"});
  CodeSink codes;
  // The array instance announces on the holder of its document's instance palette.
  FAdviseHolder* holder = AsTypeBase(names->GetType())->InstancePaletteFor(1)->AdviseHolder();
  DWORD cookie = 0;
  ASSERT_EQ(holder->Advise(kArrayAdviseMask, 0, &codes, &cookie), S_OK);
  ASSERT_EQ(Add(textArray.Get()), 2);
  ASSERT_EQ(PutText(textArray.Get(), 2, "b"), S_OK);
  com::Variant out;
  ASSERT_EQ(CallByName(textArray.Get(), "Insert", kMethodGet, {Int(1), Int(1)}, out.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(CallByName(textArray.Get(), "Remove", kMethodGet, {Int(1)}, out.ReleaseAndGetAddressOf()), S_OK);
  std::vector<DWORD> heard;
  for (const auto& [code, param] : codes.heard) {
    heard.push_back(code);
    EXPECT_EQ(param, 1u) << "every array change is announced with the word 1";
  }
  EXPECT_EQ(heard, (std::vector<DWORD>{0x10000004, 0x10000040, 0x10000008}));
  EXPECT_EQ(holder->Unadvise(cookie), S_OK);
}

TEST_F(ArrayTest, AdviseByAutomationRegistersTheElementMask) {
  com::Variant out;
  EXPECT_EQ(CallByName(textArray.Get(), "Advise", kMethodGet, {com::Variant("x")}, out.ReleaseAndGetAddressOf()),
            DISP_E_PARAMNOTOPTIONAL);
  EXPECT_EQ(CallByName(textArray.Get(), "Advise", kMethodGet, {Int(1), com::Variant("OnChange")},
                       out.ReleaseAndGetAddressOf()),
            E_INVALIDARG);
  com::Variant self;
  self->vt = VT_DISPATCH;
  self->pdispVal = document.Get();
  document->AddRef();
  EXPECT_EQ(CallByName(textArray.Get(), "Advise", kMethodGet, {self, com::Variant("")}, out.ReleaseAndGetAddressOf()),
            E_INVALIDARG);
}

// ---- Paths --------------------------------------------------------------------------------------

TEST_F(ArrayTest, PathStepsNameElementsByPositionKeyAndCount) {
  FillTexts({"abc", "def", "ghi", "jkl", "mno"});
  struct Case {
    const char* path;
    bool found;
    const char* text;  // the element's text, or the count
  };
  const Case cases[] = {
      {"bdfName(1)", true, "abc"},     {"bdfName[1]", true, "abc"},     {"bdfName[0]", false, ""},
      {"bdfName(5)", true, "mno"},     {"bdfName[6]", false, ""},       {"bdfName[\"def\"]", true, "def"},
      {"bdfName['ghi']", true, "ghi"}, {"bdfName[\"ABC\"]", false, ""}, {"bdfName.Count", true, "5"},
      {"bdfName[x!]", false, ""},
  };
  for (const Case& c : cases) {
    OvStack stack{};
    ASSERT_EQ(ovobj::ovCopyStack(&docStack, &stack), S_OK);
    const char* end = nullptr;
    const HRESULT hr = ovobj::ovResolvePath(&stack, c.path, &end);
    if (c.found) {
      EXPECT_EQ(hr, S_OK) << c.path;
      ASSERT_TRUE(stack.top && stack.top->object) << c.path;
      std::string text;
      IFType* type = stack.top->object->GetType();
      OvStackItem item = *stack.top;
      ASSERT_EQ(type->ValueToString(&stack, &item, &text, 0), S_OK) << c.path;
      EXPECT_EQ(text, c.text) << c.path;
    } else {
      EXPECT_TRUE(FAILED(hr)) << c.path;
    }
    ovobj::ovClearStack(&stack);
  }
}

TEST_F(ArrayTest, AnIndexReadThroughAPathMustBeNumeric) {
  FillTexts({"abc", "2", "ghi"});
  ASSERT_EQ(AddProperty(doc.Get(), "Pick", integer.Get()), S_OK);
  ASSERT_EQ(AddProperty(doc.Get(), "Word", string.Get()), S_OK);
  ASSERT_EQ(CallByName(document.Get(), "Pick", DISPATCH_PROPERTYPUT, {Int(3)}, nullptr), S_OK);
  ASSERT_EQ(CallByName(document.Get(), "Word", DISPATCH_PROPERTYPUT, {com::Variant("2")}, nullptr), S_OK);
  for (const auto& [path, found] :
       std::vector<std::pair<const char*, bool>>{{"bdfName[Pick]", true}, {"bdfName[Word]", false}}) {
    OvStack stack{};
    ASSERT_EQ(ovobj::ovCopyStack(&docStack, &stack), S_OK);
    const char* end = nullptr;
    const HRESULT hr = ovobj::ovResolvePath(&stack, path, &end);
    if (found) {
      ASSERT_EQ(hr, S_OK) << path;
      EXPECT_EQ(stack.top->element, 2) << path;
    } else {
      EXPECT_TRUE(FAILED(hr)) << path;
    }
    ovobj::ovClearStack(&stack);
  }
}

TEST_F(ArrayTest, ElementPathTextCountsFromOne) {
  FillTexts({"a", "b", "c"});
  OvStack stack{};
  ASSERT_EQ(ovobj::ovCopyStack(&docStack, &stack), S_OK);
  const char* end = nullptr;
  ASSERT_EQ(ovobj::ovResolvePath(&stack, "bdfName[3]", &end), S_OK);
  std::string text;
  ASSERT_EQ(ovobj::ovGetPathFromStack(&stack, &text), S_OK);
  EXPECT_NE(text.find("bdfName(3)"), std::string::npos) << text;
  ovobj::ovClearStack(&stack);
}

}  // namespace
}  // namespace qm::objdb::engine::testing

#include "objdb/engine/internal/types/type_desc_record.h"
#include "objdb/engine/tests/persist_fixture.h"

namespace qm::objdb::engine::testing {
namespace {

// Makes the built-in kinds by class id, as the class table does.
HRESULT MakeBuiltIn(REFCLSID clsid, IFType** out) {
  const int kind = OvKindOf(clsid);
  FTypeBase* type = kind == 6 ? new FObjectType(nullptr, 0) : NewBuiltInType(kind, nullptr);
  if (!type) return REGDB_E_CLASSNOTREG;
  if (kind == 6) type->AddRef();
  type->Init();
  *out = type;
  return S_OK;
}

class ArrayPersist : public ArrayTest {
 protected:
  void SetUp() override {
    ArrayTest::SetUp();
    oldMaker = SetTypeMaker(MakeBuiltIn);
  }
  void TearDown() override {
    SetTypeMaker(oldMaker);
    ArrayTest::TearDown();
  }
  static std::string Write(FTypePalette* palette) {
    auto stream = StreamOf(Bytes{});
    FORMATETC format{CF_TEXT, nullptr, 0x1000, -1, TYMED_ISTREAM};
    STGMEDIUM medium{};
    medium.tymed = TYMED_ISTREAM;
    medium.pstm = stream.Get();
    EXPECT_EQ(palette->GetTextHere(&format, &medium), S_OK);
    return TextOf(stream.Get());
  }
  static HRESULT Read(FTypePalette* palette, const std::string& text) {
    auto stream = StreamOf(text);
    FORMATETC format{CF_TEXT, nullptr, 0x1000, -1, TYMED_ISTREAM};
    STGMEDIUM medium{};
    medium.tymed = TYMED_ISTREAM;
    medium.pstm = stream.Get();
    return palette->SetData(&format, &medium, FALSE);
  }
  TypeMaker oldMaker = nullptr;
};

// Reviewed against the line formats: the type's line "elements of type %s %s" after its base
// lines, the ElementType value in its Any-type block, and per array value "Number of elements = %d"
// with "[i] = text" lines for plain elements and "Begin [i]" / "End [i]" blocks for object elements.
TEST_F(ArrayPersist, ArraysAndTheirValuesRoundTripThroughTypeText) {
  for (const char* row : {"Browser", "Platform"}) {
    const LONG at = Add(rowsArray.Get());
    ASSERT_EQ(PutRow(rowsArray.Get(), at, "propToSet", com::Variant(row)), S_OK);
    ASSERT_EQ(PutRow(rowsArray.Get(), at, "priority", Int(at * 10)), S_OK);
  }
  FillTexts({"C:\\docs\\one.bdf", "two words"});
  const std::string text = Write(Palette());
  for (const char* line :
       {"\telements of type Filters \r\n", "\t\t\tType = Filters\r\n", "\t\t\tNumber of elements = 2\r\n",
        "\t\t\t[1] = C:\\docs\\one.bdf\r\n", "\t\t\t[2] = two words\r\n", "\t\t\tBegin [2]\r\n", "\t\t\tEnd [2]\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  com::ComPtr<TestRoot> other(new TestRoot(2));
  ASSERT_EQ(other->Init(), S_OK);
  Messages();
  ASSERT_EQ(Read(other->Palette(), text), S_OK) << ::testing::PrintToString(Messages());
  EXPECT_EQ(Messages(), std::vector<std::string>{});
  EXPECT_EQ(Write(other->Palette()), text);
  com::ComPtr<IFTypeDescRecord> copy;
  ASSERT_EQ(other->Palette()->FindType("FiltersArray", &copy), S_OK);
  auto* array = dynamic_cast<FArrayType*>(copy->GetType());
  ASSERT_NE(array, nullptr);
  ASSERT_NE(array->GetElementTypeRecord(), nullptr);
  EXPECT_STREQ(array->GetElementTypeRecord()->GetName(), "Filters");
  std::vector<std::string> properties;
  for (INT i = 0; i < array->Folder()->GetCount(); ++i) properties.push_back(array->Folder()->GetAt(i)->GetName());
  EXPECT_EQ(properties, (std::vector<std::string>{"ElementType", "Index1", "IsUnique"}));
  other->Close();
}

}  // namespace
}  // namespace qm::objdb::engine::testing

namespace qm::objdb::engine::testing {
namespace {

Bytes SavedValues(FTypeBase* type, DWORD docId) {
  auto stream = StreamOf(Bytes{});
  EXPECT_EQ(type->InstancePaletteFor(docId)->SaveValues(stream.Get()), S_OK);
  return AllOf(stream.Get());
}

HRESULT LoadValues(FTypeBase* type, DWORD docId, const Bytes& bytes) {
  auto stream = StreamOf(bytes);
  return type->InstancePaletteFor(docId)->LoadValues(stream.Get());
}

std::vector<std::string> ElementTexts(FArrayType* type, DWORD docId, OvValue number) {
  std::vector<std::string> out;
  ArrayValue* value = type->ValueOf(docId, number);
  if (!value) return {"no value"};
  for (INT i = 0; i < value->values.GetSize(); ++i) {
    std::string text;
    out.push_back(type->ElementText(nullptr, value, i, docId, &text) ? text : "?");
  }
  return out;
}

// The array's value number in the document's Doc value.
OvValue ArrayNumber(IDispatch* array) {
  com::ComPtr<IFArray> face;
  array->QueryInterface(IID_IFArray, reinterpret_cast<void**>(face.GetAddressOf()));
  OvStackItem item{};
  face->GetStack(nullptr, &item);
  if (item.object) item.object->Release();
  return item.data;
}

// Reviewed against the stream form of a value array (format word, element size, count, flags, the
// element bytes: 4-byte placeholders for elements held elsewhere) followed by the value numbers of
// those elements.
TEST_F(ArrayPersist, AValueBlockIsTheValueArrayThenItsElementNumbers) {
  FillTexts({"x", "y"});
  FArrayType* type = Array(names.Get());
  const OvValue number = ArrayNumber(textArray.Get());
  ArrayValue* value = type->ValueOf(1, number);
  ASSERT_NE(value, nullptr);
  DWORD version = 0;
  type->GetVersion(&version);
  auto stream = StreamOf(Bytes{});
  type->SaveValueBlock(stream.Get(), value);
  const auto first = static_cast<std::uint32_t>(value->values.GetAtCopy(0));
  const auto second = static_cast<std::uint32_t>(value->values.GetAtCopy(1));
  EXPECT_NE(first, second);
  const Bytes golden = ByteBuilder{}.U32(version).U32(4).U32(2).U32(15).U32(0).U32(0).U32(first).U32(second).bytes;
  EXPECT_EQ(Hex(AllOf(stream.Get())), Hex(golden));
  // Integers are held by value: their bytes are the elements, nothing follows.
  ASSERT_EQ(type->SetElementType(integer.Get()), S_OK);
  ASSERT_EQ(Add(textArray.Get()), 1);
  ASSERT_EQ(CallByName(textArray.Get(), "Item", DISPATCH_PROPERTYPUT, {Int(1), Int(-2)}, nullptr), S_OK);
  type->GetVersion(&version);
  auto again = StreamOf(Bytes{});
  type->SaveValueBlock(again.Get(), type->ValueOf(1, number));
  EXPECT_EQ(Hex(AllOf(again.Get())),
            Hex(ByteBuilder{}.U32(version).U32(4).U32(1).U32(15 | CFValueArray::kByValue).U32(0xFFFFFFFE).bytes));
}

TEST_F(ArrayPersist, InstanceStreamsRoundTripIntoAnotherDocumentByteForByte) {
  for (const char* row : {"Browser", "Platform"}) {
    const LONG at = Add(rowsArray.Get());
    ASSERT_EQ(PutRow(rowsArray.Get(), at, "propToSet", com::Variant(row)), S_OK);
  }
  FillTexts({"one", "two", "three"});
  std::vector<FTypeBase*> types;
  for (IFTypeDescRecord* record : {string.Get(), filters.Get(), filtersArray.Get(), names.Get()})
    types.push_back(AsTypeBase(record->GetType()));
  std::vector<Bytes> saved;
  Messages();
  for (FTypeBase* type : types) saved.push_back(SavedValues(type, 1));
  EXPECT_EQ(Messages(), std::vector<std::string>{});
  for (std::size_t i = 0; i < types.size(); ++i) ASSERT_EQ(LoadValues(types[i], 2, saved[i]), S_OK) << i;
  for (std::size_t i = 0; i < types.size(); ++i) EXPECT_EQ(SavedValues(types[i], 2), saved[i]) << i;
  EXPECT_EQ(ElementTexts(Array(names.Get()), 2, ArrayNumber(textArray.Get())),
            (std::vector<std::string>{"one", "two", "three"}));
  // The rows came back as rows of the other document.
  FArrayType* rows = Array(filtersArray.Get());
  ArrayValue* loaded = rows->ValueOf(2, ArrayNumber(rowsArray.Get()));
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->values.GetSize(), 2);
  auto* filtersType = dynamic_cast<FObjectType*>(filters->GetType());
  for (INT i = 0; i < 2; ++i) EXPECT_NE(filtersType->ValueBlockOf(2, loaded->values.GetAtCopy(i)), nullptr) << i;
}

TEST_F(ArrayPersist, CorruptArrayStreamsFailClearlyAndChangeNothing) {
  FillTexts({"one", "two"});
  FTypeBase* type = AsTypeBase(names->GetType());
  const Bytes good = SavedValues(type, 1);
  // Cut inside the last block: the whole stream is refused before anything changes.
  Bytes cut(good.begin(), good.end() - 3);
  Messages();
  EXPECT_EQ(LoadValues(type, 1, cut), E_FAIL);
  EXPECT_FALSE(Messages().empty());
  EXPECT_EQ(Texts(), (std::vector<std::string>{"one", "two"}));
  // A block whose value array announces more elements than it holds reads as an empty array.
  FArrayType* array = Array(names.Get());
  ArrayValue probe;
  array->InitLayout(&probe);
  DWORD version = 0;
  array->GetVersion(&version);
  auto lying = StreamOf(ByteBuilder{}.U32(version).U32(4).U32(1000).U32(15).U32(0).bytes);
  array->LoadValueBlock(lying.Get(), &probe);
  EXPECT_EQ(probe.values.GetSize(), 0);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"The elements of an array of type NameList could not be read\n"}));
  // A block length of its own beyond the stream.
  EXPECT_EQ(LoadValues(type, 1, Bytes(good.begin(), good.begin() + 20)), E_FAIL);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"one", "two"}));
}

}  // namespace
}  // namespace qm::objdb::engine::testing

namespace qm::objdb::engine::testing {
namespace {

// A direct sink that keeps each notification's eight info words.
class InfoSink final : public IFAdviseSink {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IFAdviseSink)) return E_NOINTERFACE;
    *out = this;
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnNotify(DWORD code, DWORD, DWORD, void* info, DWORD size) override {
    std::vector<DWORD_PTR> words;
    if (info && size == 32)
      for (int i = 0; i < 8; ++i) words.push_back(static_cast<DWORD_PTR*>(info)[i]);
    heard.emplace_back(code, words);
    return S_OK;
  }
  std::vector<std::pair<DWORD, std::vector<DWORD_PTR>>> heard;
};

TEST_F(ArrayTest, TheElementDescriptorWritesThroughTheStatusWordAndAnnouncesReplacements) {
  FArrayType* type = Array(names.Get());
  ASSERT_EQ(type->SetElementType(integer.Get()), S_OK);
  for (LONG v : {5, 6}) {
    const LONG at = Add(textArray.Get());
    ASSERT_EQ(CallByName(textArray.Get(), "Item", DISPATCH_PROPERTYPUT, {Int(at), Int(v)}, nullptr), S_OK);
  }
  com::ComPtr<IFArray> face = Face(textArray.Get());
  com::ComPtr<IFPropertyDesc> desc;
  ASSERT_EQ(face->GetElementDesc(&desc), S_OK);
  EXPECT_EQ(desc->GetName(), nullptr);
  EXPECT_EQ(desc->GetType(), integer->GetType());
  OvStack stack{};
  OvStackItem own{};
  ASSERT_EQ(face->GetStack(&stack, &own), S_FALSE);
  ASSERT_EQ(ovobj::ovPushStackEx(&stack, &own, FALSE), S_OK);
  own.object->Release();
  InfoSink replaced;
  DWORD cookie = 0;
  FAdviseHolder* holder = type->InstancePaletteFor(1)->AdviseHolder();
  ASSERT_NE(holder, nullptr);
  ASSERT_EQ(holder->Advise(0x10000002, 0, &replaced, &cookie), S_OK);
  OvValue read = 0;
  ASSERT_EQ(desc->GetValue(&stack, &read, 1, 0), S_OK);
  EXPECT_EQ(*reinterpret_cast<const LONG*>(read), 6);
  desc->ReleaseValue(&stack, read);
  LONG seven = 7;
  ASSERT_EQ(desc->SetValue(&stack, reinterpret_cast<OvValue>(&seven), 1, 0, FALSE), S_OK);
  ASSERT_EQ(replaced.heard.size(), 1u);
  EXPECT_EQ(replaced.heard[0].first, 0x10000002u);
  const std::vector<DWORD_PTR>& words = replaced.heard[0].second;
  ASSERT_EQ(words.size(), 8u);
  EXPECT_EQ(words[1], reinterpret_cast<DWORD_PTR>(static_cast<IFType*>(type)));
  EXPECT_EQ(words[6], reinterpret_cast<DWORD_PTR>(&seven));
  EXPECT_EQ(words[7], 1u);
  // Without the writable bit nothing is written and nothing is sent; index 2 names no element.
  ASSERT_EQ(face->SetAccessFlags(-1, 0xF & ~ArrayAccess::Replace), S_OK);
  LONG eight = 8;
  EXPECT_EQ(desc->SetValue(&stack, reinterpret_cast<OvValue>(&eight), 1, 0, FALSE), E_FAIL);
  ASSERT_EQ(face->SetAccessFlags(-1, 0xF), S_OK);
  EXPECT_EQ(desc->SetValue(&stack, reinterpret_cast<OvValue>(&eight), 2, 0, FALSE), E_FAIL);
  // The access changes are announced too (a mask matches every code of its category); no second
  // replacement is.
  EXPECT_EQ(std::count_if(replaced.heard.begin(), replaced.heard.end(),
                          [](const auto& heard) { return heard.first == 0x10000002u; }),
            1);
  com::Variant got;
  ASSERT_EQ(CallByName(textArray.Get(), "Item", kMethodGet, {Int(2)}, got.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(got->lVal, 7);
  EXPECT_EQ(holder->Unadvise(cookie), S_OK);
  ovobj::ovClearStack(&stack);
}

class NamedCollection : public ArrayTest {
 protected:
  void SetUp() override {
    ArrayTest::SetUp();
    collection = AddKind(15, "Settings");
    named = dynamic_cast<FNamedCollectionType*>(collection->GetType());
    ASSERT_NE(named, nullptr);
    named->SetNameSizeInternal(8);
    ASSERT_EQ(named->SetElementType(integer.Get()), S_OK);
    ASSERT_EQ(AddProperty(doc.Get(), "Settings", collection.Get()), S_OK);
    com::ComPtr<IDispatch> disp = Member("Settings");
    ASSERT_TRUE(disp);
    ASSERT_EQ(disp->QueryInterface(IID_IFNamedCollection, reinterpret_cast<void**>(names_.GetAddressOf())), S_OK);
    dispatch = disp;
  }
  void TearDown() override {
    names_.Reset();
    dispatch.Reset();
    ArrayTest::TearDown();
  }
  HRESULT Set(const char* name, LONG value) { return names_->SetByName(name, reinterpret_cast<OvValue>(&value)); }
  LONG Get(const char* name) {
    OvValue value = 0;
    if (FAILED(names_->GetByName(name, &value))) return -999;
    const LONG result = *reinterpret_cast<const LONG*>(value);
    com::ComPtr<IFSet> set;
    names_->QueryInterface(IID_IFSet, reinterpret_cast<void**>(set.GetAddressOf()));
    set->ReleaseElementValue(value);
    return result;
  }
  com::ComPtr<IFTypeDescRecord> collection;
  FNamedCollectionType* named = nullptr;
  com::ComPtr<IFNamedCollection> names_;
  com::ComPtr<IDispatch> dispatch;
};

TEST_F(NamedCollection, InterfacesOfTheTypeAndTheInstance) {
  com::ComPtr<IUnknown> face;
  EXPECT_EQ(named->QueryInterface(IID_IFArrayType, reinterpret_cast<void**>(face.GetAddressOf())), E_NOINTERFACE);
  EXPECT_EQ(face.Get(), nullptr);
  com::ComPtr<IFNamedCollectionType> typeFace;
  ASSERT_EQ(named->QueryInterface(IID_IFNamedCollectionType, reinterpret_cast<void**>(typeFace.GetAddressOf())), S_OK);
  EXPECT_EQ(typeFace->GetNameSize(), 8u);
  EXPECT_EQ(typeFace->SetNameSize(16), E_FAIL);
  EXPECT_EQ(typeFace->GetElementTypeRecord(), integer.Get());
  com::ComPtr<IFArrayType> arrayFace;
  ASSERT_EQ(Array(names.Get())->QueryInterface(IID_IFArrayType, reinterpret_cast<void**>(arrayFace.GetAddressOf())),
            S_OK);
  EXPECT_EQ(arrayFace->GetElementTypeRecord(), string.Get());
  EXPECT_EQ(arrayFace->SetElementTypeRecord(integer.Get()), E_FAIL);
  com::ComPtr<IFArray> refused;
  EXPECT_EQ(dispatch->QueryInterface(IID_IFArray, reinterpret_cast<void**>(refused.GetAddressOf())), E_NOINTERFACE);
  EXPECT_EQ(refused.Get(), nullptr);
}

TEST_F(NamedCollection, NamesAddReplaceFindAndRemove) {
  EXPECT_EQ(names_->NameCount(), 0);
  ASSERT_EQ(Set("alpha", 1), S_OK);
  ASSERT_EQ(Set("beta", 2), S_OK);
  ASSERT_EQ(Set("alpha", 3), S_OK);
  EXPECT_EQ(names_->NameCount(), 2);
  EXPECT_EQ(Get("alpha"), 3);
  EXPECT_EQ(Get("beta"), 2);
  EXPECT_EQ(Get("gamma"), -999);
  EXPECT_EQ(Get("ALPHA"), -999);
  // Names compare over the name size: a longer name is cut to 7 characters and a zero.
  ASSERT_EQ(Set("longername", 9), S_OK);
  EXPECT_EQ(Get("longern"), 9);
  com::ComPtr<IFEnumNames> each;
  ASSERT_EQ(names_->EnumNames(&each), S_OK);
  std::vector<std::string> seen;
  LPOLESTR name = nullptr;
  ULONG fetched = 0;
  while (each->Next(1, &name, &fetched) == S_OK) {
    seen.push_back(qm::text::utf16ToUtf8(reinterpret_cast<const char16_t*>(name)));
    CoTaskMemFree(name);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"alpha", "beta", "longern"}));
  EXPECT_EQ(names_->RemoveByName("beta"), S_OK);
  EXPECT_EQ(names_->RemoveByName("beta"), E_FAIL);
  EXPECT_EQ(names_->NameCount(), 2);
  EXPECT_EQ(Get("longern"), 9);
  // Access flags decide as for arrays.
  com::ComPtr<IFSet> set;
  ASSERT_EQ(dispatch->QueryInterface(IID_IFSet, reinterpret_cast<void**>(set.GetAddressOf())), S_OK);
  LONG count = 0;
  ASSERT_EQ(set->ElementCount(&count), S_OK);
  EXPECT_EQ(count, 2);
}

TEST_F(NamedCollection, PathStepsTakeNamesOnly) {
  ASSERT_EQ(Set("alpha", 41), S_OK);
  struct Case {
    const char* path;
    bool found;
  };
  const Case cases[] = {{"Settings.alpha", true},
                        {"Settings alpha", true},
                        {"Settings.gamma", false},
                        {"Settings(1)", false},
                        {"Settings.Count", false}};
  for (const Case& c : cases) {
    OvStack stack{};
    ASSERT_EQ(ovobj::ovCopyStack(&docStack, &stack), S_OK);
    const char* end = nullptr;
    const HRESULT hr = ovobj::ovResolvePath(&stack, c.path, &end);
    if (c.found) {
      ASSERT_EQ(hr, S_OK) << c.path;
      ASSERT_TRUE(stack.top && stack.top->element == 0) << c.path;
      EXPECT_EQ(*reinterpret_cast<const LONG*>(stack.top->data), 41) << c.path;
    } else {
      EXPECT_TRUE(FAILED(hr)) << c.path;
    }
    ovobj::ovClearStack(&stack);
  }
  // The type itself answers an unknown name with S_FALSE and leaves the position at the step.
  OvStack stack{};
  ASSERT_EQ(ovobj::ovCopyStack(&docStack, &stack), S_OK);
  const char* end = nullptr;
  ASSERT_EQ(ovobj::ovResolvePath(&stack, "Settings", &end), S_OK);
  const char* step = ".gamma";
  EXPECT_EQ(named->ResolvePath(&stack, step, &end, 0), S_FALSE);
  EXPECT_EQ(end, step);
  ovobj::ovClearStack(&stack);
}

TEST_F(NamedCollection, ANameSizeBelowTwoMakesNoValues) {
  com::ComPtr<IFTypeDescRecord> tiny = AddKind(15, "Tiny");
  auto* type = dynamic_cast<FNamedCollectionType*>(tiny->GetType());
  type->SetNameSizeInternal(1);
  ASSERT_EQ(type->SetElementType(integer.Get()), S_OK);
  OvStackItem item{nullptr, 0, -1, 0, 1};
  Messages();
  type->NewValue(nullptr, &item);
  EXPECT_EQ(item.data, 0u);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"A named collection needs names of at least one character\n"}));
}

}  // namespace
}  // namespace qm::objdb::engine::testing

namespace qm::objdb::engine::testing {
namespace {

// The object access library's element wrappers call the members by name.
TEST_F(ArrayTest, TheElementWrappersWorkOnArrays) {
  LONG index = 0;
  com::Variant element;
  ASSERT_EQ(ovobj::ovAddElement(textArray.Get(), &index, element.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(index, 1);
  ASSERT_EQ(ovobj::ovSetElement(textArray.Get(), 1, *com::Variant("first").Get()), S_OK);
  ASSERT_EQ(ovobj::ovAddElement(textArray.Get(), &index, element.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(ovobj::ovSetElement(textArray.Get(), 2, *com::Variant("second").Get()), S_OK);
  LONG inserted = 1;
  ASSERT_EQ(ovobj::ovInsertElements(textArray.Get(), &inserted, element.ReleaseAndGetAddressOf(), 1), S_OK);
  EXPECT_EQ(inserted, 1);
  ASSERT_EQ(ovobj::ovSetElement(textArray.Get(), 1, *com::Variant("zero").Get()), S_OK);
  LONG count = 0;
  ASSERT_EQ(ovobj::ovGetElementCount(textArray.Get(), &count), S_OK);
  EXPECT_EQ(count, 3);
  LONG found = 0;
  ASSERT_EQ(ovobj::ovGetElementIndex(textArray.Get(), "second", &found), S_OK);
  EXPECT_EQ(found, 3);
  com::Variant got;
  ASSERT_EQ(ovobj::ovGetElement(textArray.Get(), 2, got.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(Text(*got.Get()), "first");
  ASSERT_EQ(ovobj::ovRemoveElement(textArray.Get(), 2, TRUE), S_OK);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"zero", "second"}));
  ASSERT_EQ(ovobj::ovRemoveAllElements(textArray.Get(), TRUE), S_OK);
  EXPECT_EQ(Count(textArray.Get()), 0);
  // A row comes back as its object, whose properties are set by name.
  ASSERT_EQ(ovobj::ovAddElement(rowsArray.Get(), &index, element.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(element->vt, VT_DISPATCH);
  ASSERT_EQ(ovobj::ovSetProperty(element->pdispVal, "matchStr", *com::Variant("*Gecko*").Get()), S_OK);
  EXPECT_EQ(RowText(rowsArray.Get(), 1, "matchStr"), "*Gecko*");
}

}  // namespace
}  // namespace qm::objdb::engine::testing

namespace qm::objdb::engine::testing {
namespace {

// Adding makes the list the holder's own: that status lies in the holder's value, never in the
// array's (an earlier fault wrote it there and lost the count).
TEST_F(ArrayTest, TwentyRowsAddAndReadBackInOrder) {
  for (int i = 0; i < 20; ++i) {
    const LONG at = Add(rowsArray.Get());
    ASSERT_EQ(at, i + 1);
    ASSERT_EQ(PutRow(rowsArray.Get(), at, "uId", Int(100 + i)), S_OK) << i;
  }
  EXPECT_EQ(Count(rowsArray.Get()), 20);
  for (LONG n = 1; n <= 20; ++n) EXPECT_EQ(RowText(rowsArray.Get(), n, "uId"), std::to_string(99 + n));
}

}  // namespace
}  // namespace qm::objdb::engine::testing

namespace qm::objdb::engine::testing {
namespace {

// A document root whose own property "List" holds an array of the object type Item {Name, Count,
// Title}, reached through the root's own automation object, as a program holding the document works.
class RootArray : public ::testing::Test {
 protected:
  // A document's text and storage name its types by class id: the engine's class objects are
  // registered in this process, as an installed engine's are.
  static void SetUpTestSuite() {
    for (const OvKind& entry : kOvKinds) {
      com::ComPtr<IClassFactory> factory;
      if (FAILED(
              GetEngineClassObject(entry.clsid, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf()))))
        continue;
      DWORD cookie = 0;
      (void)CoRegisterClassObject(entry.clsid, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    }
  }
  void SetUp() override {
    doc = NewRoot();
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->InitDefaultValue(doc->Null()), S_OK);
    ASSERT_EQ(doc->CreateSystemTypes(), S_OK);
    com::ComPtr<IFType> itemType(new FObjectType(nullptr, 0));
    ASSERT_EQ(itemType->Init(), S_OK);
    com::ComPtr<IFTypeDescRecord> item, items;
    ASSERT_EQ(doc->OwnPalette()->AddType(itemType.Get(), "Item", &item), S_OK);
    for (const auto& [name, type] :
         {std::pair{"Name", "String"}, std::pair{"Count", "Integer"}, std::pair{"Title", "String"}})
      ASSERT_EQ(AsTypeBase(item->GetType())->Folder()->AddProperty(nullptr, name, Find(type).Get(), 0, 0), S_OK);
    com::ComPtr<FTypeBase> kind = com::ComPtr<FTypeBase>::Adopt(NewBuiltInType(14, doc.Get()));
    ASSERT_TRUE(kind);
    ASSERT_EQ(kind->Init(), S_OK);
    ASSERT_EQ(doc->OwnPalette()->AddType(kind.Get(), "Items", &items), S_OK);
    ASSERT_EQ(dynamic_cast<FArrayType*>(items->GetType())->SetElementType(item.Get()), S_OK);
    ASSERT_EQ(AsTypeBase(static_cast<IFType*>(doc.Get()))->Folder()->AddProperty(nullptr, "List", items.Get(), 0, 0),
              S_OK);
  }
  void TearDown() override {
    if (doc) doc->Close();
  }

  static com::ComPtr<FRootObjectType> NewRoot() {
    com::ComPtr<IFType> type;
    EXPECT_EQ(CreateRootObject(nullptr, IID_IFType, reinterpret_cast<void**>(type.GetAddressOf())), S_OK);
    return com::ComPtr<FRootObjectType>(type ? AsRoot(type.Get()) : nullptr);
  }
  com::ComPtr<IFTypeDescRecord> Find(const char* name) const {
    com::ComPtr<IFTypeDescRecord> record;
    doc->OwnPalette()->FindType(name, &record);
    return record;
  }
  // The root's "List", through the root's own automation object.
  static com::ComPtr<IDispatch> List(FRootObjectType* root) {
    com::ComPtr<IDispatch> self;
    com::Variant list;
    if (FAILED(
            root->GetInstanceObject(nullptr, nullptr, IID_IDispatch, reinterpret_cast<void**>(self.GetAddressOf()))) ||
        FAILED(ovobj::ovGetProperty(self.Get(), "List", list.ReleaseAndGetAddressOf(), nullptr)) ||
        list->vt != VT_DISPATCH)
      return {};
    return com::ComPtr<IDispatch>(list->pdispVal);
  }
  // A property of the list's element n read through the element's path member (which reaches a
  // property whatever its name), as text.
  static std::string ByPath(IDispatch* list, LONG n, const char* property) {
    com::Variant element, value;
    if (FAILED(ovobj::ovGetElement(list, n, element.ReleaseAndGetAddressOf())) || element->vt != VT_DISPATCH)
      return "no element";
    if (FAILED(CallByName(element->pdispVal, "path", kMethodGet, {com::Variant(property)},
                          value.ReleaseAndGetAddressOf())))
      return "no value";
    return value->vt == VT_I4 ? std::to_string(value->lVal) : Text(*value.Get());
  }

  com::ComPtr<FRootObjectType> doc;
  qm::testing::TempFolder folder{"root_array_test"};
};

// A put on a new element of the root's list stores the value, read back by name and after a save
// and a reopen. A name is first a system member's, then a property's: the String property "Name"
// is reached by name as the system member Name (whose put, with no result to write, fails), and
// by its path as the property.
TEST_F(RootArray, PutsOnANewElementStoreTheValueAndTheSystemMemberNameTakesThePropertyNamedName) {
  enum class Through { Name, Path };
  const struct {
    const char* property;
    com::Variant value;
    Through through;
    HRESULT put;
    const char* stored;  // as read through the path afterwards
  } cases[] = {
      {"Title", com::Variant("first title"), Through::Name, S_OK, "first title"},
      {"Count", Int(5), Through::Name, S_OK, "5"},
      {"Name", com::Variant("by name"), Through::Name, E_FAIL, ""},
      {"Name", com::Variant("by path"), Through::Path, S_OK, "by path"},
  };
  com::ComPtr<IDispatch> list = List(doc.Get());
  ASSERT_TRUE(list);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.property);
    LONG index = 0;
    com::Variant element;
    ASSERT_EQ(ovobj::ovAddElement(list.Get(), &index, element.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(element->vt, VT_DISPATCH);
    const HRESULT hr = c.through == Through::Name ? ovobj::ovSetProperty(element->pdispVal, c.property, *c.value.Get())
                                                  : CallByName(element->pdispVal, "path", DISPATCH_PROPERTYPUT,
                                                               {com::Variant(c.property), c.value}, nullptr);
    EXPECT_EQ(hr, c.put);
    EXPECT_EQ(ByPath(list.Get(), index, c.property), c.stored);
    if (c.through == Through::Name && c.put == S_OK) {
      com::Variant read;
      ASSERT_EQ(ovobj::ovGetProperty(element->pdispVal, c.property, read.ReleaseAndGetAddressOf(), nullptr), S_OK);
      EXPECT_EQ(read->vt == VT_I4 ? std::to_string(read->lVal) : Text(*read.Get()), c.stored);
    }
  }
  list.Reset();
  for (const char* file : {"list.dtl", "list.dtx"}) {
    SCOPED_TRACE(file);
    ASSERT_EQ(doc->SaveFile(folder.file(file).c_str(), FALSE), S_OK);
    com::ComPtr<FRootObjectType> again = NewRoot();
    ASSERT_TRUE(again);
    ASSERT_EQ(again->LoadFile(folder.file(file).c_str()), S_OK);
    com::ComPtr<IDispatch> reread = List(again.Get());
    ASSERT_TRUE(reread);
    LONG count = 0;
    ASSERT_EQ(ovobj::ovGetElementCount(reread.Get(), &count), S_OK);
    ASSERT_EQ(count, static_cast<LONG>(std::size(cases)));
    for (LONG n = 1; n <= count; ++n)
      EXPECT_EQ(ByPath(reread.Get(), n, cases[n - 1].property), cases[n - 1].stored) << n;
    reread.Reset();
    again->Close();
  }
}

}  // namespace
}  // namespace qm::objdb::engine::testing
