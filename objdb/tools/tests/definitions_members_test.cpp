// The members the editor and the object browser call on a definitions document, on one built the
// way the editor builds it: the version type Internals, the filter rows (FiltersArray of Filters),
// the template DefaultBrowser with two templates below it, and the recent-file list lru.bdfName.
// Each member is shown working and failing as the editor expects: a failing call is an error, a
// refused name a False answer.
#include "objdb/array_faces.h"
#include "objdb/engine/internal/documents/root.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/ids.h"
#include "objdb/interfaces.h"
#include "objdb/tools/dump.h"
#include "objdb/tools/process_kinds.h"
#include "platform/com/runtime/activation.h"
#include "platform/com/dispatch/dispatch_call.h"
#include "platform/com/dispatch/enum_variant.h"
#include "platform/com/variant/variant.h"
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace qm::objdb::engine {
namespace {

namespace fs = std::filesystem;

std::string Text(const Variant& value) {
  if (value.Type() & VT_ARRAY) return tools::VariantText(*value.Get());
  Variant copy(value);
  std::string text;
  if (FAILED(copy.ChangeType(VT_BSTR)) || FAILED(copy.ToUtf8(&text))) return "<no text>";
  return text;
}

ComPtr<IDispatch> ObjectOf(const Variant& value) {
  if (value.Type() != VT_DISPATCH || !value->pdispVal) return {};
  return ComPtr<IDispatch>(value->pdispVal);
}

// The items For Each gives, as texts.
std::vector<std::string> Each(IDispatch* object) {
  std::vector<std::string> items;
  Variant result;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (FAILED(object->Invoke(DISPID_NEWENUM, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none,
                            result.ReleaseAndGetAddressOf(), nullptr, nullptr)) ||
      result.Type() != VT_UNKNOWN || !result->punkVal)
    return {"<no enumeration>"};
  ComPtr<IEnumVARIANT> each;
  if (FAILED(result->punkVal->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(each.GetAddressOf()))))
    return {"<no enumeration>"};
  Variant item;
  ULONG got = 0;
  while (each->Next(1, item.ReleaseAndGetAddressOf(), &got) == S_OK && got == 1) items.push_back(Text(item));
  return items;
}

class DefinitionsMembers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const qm::testing::RegistryStore registry("definitions_members_registry");
    ASSERT_EQ(tools::RegisterProcessKinds(), S_OK);
  }

  void SetUp() override {
    ASSERT_EQ(CoCreateInstance(CLSID_UserRootObjType, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(doc.GetAddressOf())),
              S_OK);
    ASSERT_EQ(CallMethod(doc.Get(), "Initialize", {Variant(1)}), S_OK);
    // As the structure upgrade makes them.
    ASSERT_EQ(CallMethod(doc.Get(), "AddType", {Variant("Internals"), Variant("CLSID_ParamObjType")}), S_OK);
    ComPtr<IDispatch> internals = Member(doc.Get(), "Internals");
    ASSERT_TRUE(internals);
    for (const char* name : {"BDFMajorver", "BDFMinorver", "BDFStructure"})
      ASSERT_EQ(CallMethod(internals.Get(), "AddProperty", {Variant(name), Variant("integer")}), S_OK) << name;
    ASSERT_EQ(CallMethod(internals.Get(), "AddProperty", {Variant("BDFLastUpdate"), Variant("datetime")}), S_OK);
    ASSERT_EQ(CallMethod(doc.Get(), "AddType", {Variant("Filters"), Variant("CLSID_ParamObjType")}), S_OK);
    ComPtr<IDispatch> filters = Member(doc.Get(), "Filters");
    ASSERT_TRUE(filters);
    const std::pair<const char*, const char*> columns[] = {
        {"PropToSet", "string"}, {"MatchStr", "string"},    {"ValToSet", "string"},  {"Priority", "integer"},
        {"uid", "integer"},      {"filterType", "integer"}, {"dataField", "string"},
    };
    for (const auto& [name, type] : columns)
      ASSERT_EQ(CallMethod(filters.Get(), "AddProperty", {Variant(name), Variant(type)}), S_OK) << name;
    ASSERT_EQ(CallMethod(doc.Get(), "addArrayType", {Variant("FiltersArray"), Variant("Filters")}), S_OK);
    // The template root and two templates.
    ASSERT_EQ(CallMethod(doc.Get(), "AddType", {Variant("DefaultBrowser"), Variant("CLSID_ParamObjType")}), S_OK);
    ComPtr<IDispatch> defaults = Member(doc.Get(), "DefaultBrowser");
    ASSERT_TRUE(defaults);
    const std::pair<const char*, const char*> parameters[] = {
        {"i__type", "Integer"}, {"i__description", "String"}, {"i__lastupd", "DateTime"},
        {"Browser", "String"},  {"Version", "Single"},        {"Cookies", "Boolean"},
    };
    for (const auto& [name, type] : parameters)
      ASSERT_EQ(Call(defaults.Get(), "AddParameter", {Variant(name), Variant(type)}), "True") << name;
    ASSERT_EQ(Call(defaults.Get(), "SetParamDefValue", {Variant("Browser"), Variant("Default")}), "True");
    ASSERT_EQ(Call(doc.Get(), "AddInheritedType", {Variant("IE"), Variant("DefaultBrowser")}), "<no text>");
    ASSERT_EQ(Call(Member(doc.Get(), "IE").Get(), "SetParamDefValue", {Variant("Browser"), Variant("IE")}), "True");
    ASSERT_EQ(Call(doc.Get(), "AddInheritedType", {Variant("Bots"), Variant("DefaultBrowser")}), "<no text>");
    ASSERT_EQ(Call(Member(doc.Get(), "Bots").Get(), "SetParamDefValue", {Variant("i__type"), Variant(2)}), "True");
    // The recent-file list of the editor's own data document: a string array on the type lru.
    ASSERT_EQ(CallMethod(doc.Get(), "addArrayType", {Variant("NameList"), Variant("String")}), S_OK);
    ASSERT_EQ(CallMethod(doc.Get(), "AddType", {Variant("lru"), Variant("CLSID_ParamObjType")}), S_OK);
    ASSERT_EQ(CallMethod(Member(doc.Get(), "lru").Get(), "AddProperty", {Variant("bdfName"), Variant("NameList")}),
              S_OK);
  }
  void TearDown() override {
    if (doc) (void)CallMethod(doc.Get(), "close", {});
  }

  // A member read as a script reads it, as an object.
  static ComPtr<IDispatch> Member(IDispatch* object, const char* name, std::initializer_list<Variant> args = {}) {
    Variant result;
    if (!object || FAILED(CallMethod(object, name, args, &result))) return {};
    return ObjectOf(result);
  }
  // A member called as a script calls it: its answer as text, or "error" when the call fails.
  static std::string Call(IDispatch* object, const char* name, std::initializer_list<Variant> args = {}) {
    Variant result;
    if (!object || FAILED(CallMethod(object, name, args, &result))) return "error";
    return Text(result);
  }

  ComPtr<IDispatch> doc;
};

TEST_F(DefinitionsMembers, TypesByNamePathAndTheirValues) {
  // Names that are no members of the engine reach the document's types; other names fail.
  ComPtr<IDispatch> ie = Member(doc.Get(), "ie");
  ASSERT_TRUE(ie);
  EXPECT_EQ(Call(ie.Get(), "Name"), "IE");
  EXPECT_EQ(Call(doc.Get(), "Name"), "Root");
  EXPECT_EQ(Call(doc.Get(), "NoSuchType"), "error");
  // Path: a type, a type's property, a property on a type object; own and inherited values.
  EXPECT_EQ(Call(Member(doc.Get(), "Path", {Variant("Bots")}).Get(), "Name"), "Bots");
  const struct {
    IDispatch* on;
    const char* path;
    const char* answer;
  } paths[] = {
      {doc.Get(), "IE.Browser", "IE"},       {doc.Get(), "Bots.Browser", "Default"},
      {doc.Get(), "Bots.i__type", "2"},      {ie.Get(), "Browser", "IE"},
      {doc.Get(), "NoSuchType", "error"},    {doc.Get(), "IE.NoSuchProperty", "error"},
      {ie.Get(), "NoSuchProperty", "error"},
  };
  for (const auto& p : paths) EXPECT_EQ(Call(p.on, "Path", {Variant(p.path)}), p.answer) << p.path;
  // Template properties read by name on the type object answer as Path does.
  EXPECT_EQ(Call(Member(doc.Get(), "Bots").Get(), "i__type"), "2");
  EXPECT_EQ(Call(Member(doc.Get(), "Bots").Get(), "Browser"), "Default");
  // getbasetype, and the names For Each gives over a type, internal ones included.
  EXPECT_EQ(Call(Member(ie.Get(), "getbasetype").Get(), "Name"), "DefaultBrowser");
  EXPECT_EQ(Each(Member(doc.Get(), "DefaultBrowser").Get()),
            (std::vector<std::string>{"i__type", "i__description", "i__lastupd", "Browser", "Version", "Cookies"}));
  // types: every type name in the document's order, the editor's own ones among them.
  const std::string types = Call(doc.Get(), "types");
  for (const char* name : {"Internals", "Filters", "FiltersArray", "DefaultBrowser", "IE", "Bots", "lru"})
    EXPECT_NE(types.find(name), std::string::npos) << name;
  EXPECT_LT(types.find("DefaultBrowser"), types.find("Bots"));
}

TEST_F(DefinitionsMembers, TemplateMembersAnswerAndRefuseAsTheEditorExpects) {
  ComPtr<IDispatch> ie = Member(doc.Get(), "IE");
  ComPtr<IDispatch> defaults = Member(doc.Get(), "DefaultBrowser");
  ASSERT_TRUE(ie && defaults);
  const struct {
    IDispatch* on;
    const char* member;
    std::vector<Variant> args;
    const char* answer;
  } calls[] = {
      // GetPropertyType names the editor's five types; a missing property is an error.
      {ie.Get(), "GetPropertyType", {Variant("Browser")}, "String"},
      {ie.Get(), "GetPropertyType", {Variant("Version")}, "Single"},
      {ie.Get(), "GetPropertyType", {Variant("Cookies")}, "Boolean"},
      {ie.Get(), "GetPropertyType", {Variant("i__type")}, "Integer"},
      {ie.Get(), "GetPropertyType", {Variant("i__lastupd")}, "DateTime"},
      {ie.Get(), "GetPropertyType", {Variant("Missing")}, "error"},
      // AddParameter: a used or invalid name is a False answer, an unknown type an error.
      {defaults.Get(), "AddParameter", {Variant("Cookies"), Variant("String")}, "False"},
      {defaults.Get(), "AddParameter", {Variant("9lives"), Variant("String")}, "False"},
      {defaults.Get(), "AddParameter", {Variant("Frames"), Variant("NoSuchType")}, "error"},
      // SetParamDefValue: stored, a text the type cannot read is no error, a missing property is.
      {ie.Get(), "SetParamDefValue", {Variant("Version"), Variant("7.5")}, "True"},
      {ie.Get(), "SetParamDefValue", {Variant("Missing"), Variant("1")}, "error"},
      // Rename: a property, else a type; neither, or a refused new name, is a False answer.
      {defaults.Get(), "Rename", {Variant("Missing"), Variant("Other")}, "False"},
      {defaults.Get(), "Rename", {Variant("Browser"), Variant("bad name")}, "False"},
      {defaults.Get(), "Rename", {Variant("Browser"), Variant("Cookies")}, "False"},
      {defaults.Get(), "Rename", {Variant("i__description"), Variant("i__desc")}, "True"},
      // deleteProperty: True when removed, a missing name is an error.
      {defaults.Get(), "deleteProperty", {Variant("i__desc")}, "True"},
      {defaults.Get(), "deleteProperty", {Variant("i__desc")}, "error"},
      // AddInheritedType: a missing parent is an error.
      {doc.Get(), "AddInheritedType", {Variant("Opera"), Variant("NoSuchParent")}, "error"},
  };
  for (const auto& c : calls) {
    Variant result;
    const HRESULT hr =
        InvokeByName(c.on, c.member, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                     std::span<const VARIANT>(reinterpret_cast<const VARIANT*>(c.args.data()), c.args.size()),
                     result.ReleaseAndGetAddressOf());
    EXPECT_EQ(FAILED(hr) ? std::string("error") : Text(result), c.answer) << c.member;
  }
  EXPECT_EQ(Call(doc.Get(), "Path", {Variant("IE.Version")}), "7.5");
  EXPECT_EQ(Each(defaults.Get()), (std::vector<std::string>{"i__type", "i__lastupd", "Browser", "Version", "Cookies"}));
}

TEST_F(DefinitionsMembers, VersionFilterRowsAndRecentFiles) {
  // Internals: written by assignment and read by name on its object.
  ComPtr<IDispatch> internals = Member(doc.Get(), "Internals");
  ASSERT_TRUE(internals);
  ASSERT_EQ(PutProperty(internals.Get(), "BDFMajorVer", Variant(1)), S_OK);
  ASSERT_EQ(PutProperty(internals.Get(), "BDFStructure", Variant(3)), S_OK);
  EXPECT_EQ(Call(Member(doc.Get(), "Internals").Get(), "bdfmajorver"), "1");
  EXPECT_EQ(Call(Member(doc.Get(), "Internals").Get(), "BDFStructure"), "3");
  // FiltersArray: Add answers the new row's number; rows by position; valuearray in column order.
  ComPtr<IDispatch> rows = Member(doc.Get(), "FiltersArray");
  ASSERT_TRUE(rows);
  EXPECT_EQ(Call(rows.Get(), "Count"), "0");
  EXPECT_EQ(Call(rows.Get(), "Add"), "1");
  EXPECT_EQ(Call(rows.Get(), "Add"), "2");
  ComPtr<IDispatch> second = Member(doc.Get(), "FiltersArray", {Variant(2)});
  ASSERT_TRUE(second);
  ASSERT_EQ(PutProperty(second.Get(), "propToSet", Variant("Cookies")), S_OK);
  ASSERT_EQ(PutProperty(second.Get(), "uId", Variant(77)), S_OK);
  ASSERT_EQ(PutProperty(second.Get(), "DataField", Variant("session")), S_OK);
  EXPECT_EQ(Call(rows.Get(), "valuearray"), "((, , , 0, 0, 0, ), (Cookies, , , 0, 77, 0, session))");
  // A position out of range: Item fails; through the document's member no row comes (the type's
  // read answers S_OK and leaves the result empty).
  EXPECT_EQ(Call(rows.Get(), "Item", {Variant(3)}), "error");
  EXPECT_FALSE(Member(doc.Get(), "FiltersArray", {Variant(3)}));
  EXPECT_EQ(Call(rows.Get(), "Remove", {Variant(1)}), "True");
  EXPECT_EQ(Call(Member(doc.Get(), "FiltersArray", {Variant(1)}).Get(), "propToSet"), "Cookies");
  // The recent-file list: a string array read and written by position.
  ComPtr<IDispatch> lru = Member(doc.Get(), "lru");
  ASSERT_TRUE(lru);
  ComPtr<IDispatch> names = Member(lru.Get(), "bdfName");
  ASSERT_TRUE(names);
  DISPID id = 0;
  ASSERT_EQ(GetDispId(lru.Get(), "bdfName", &id), S_OK);
  for (const char* path : {"/data/a.bdf", "/data/B.bdf"}) {
    Variant at;
    ASSERT_EQ(CallMethod(names.Get(), "Add", {}, &at), S_OK);
    const Variant text(path);
    const VARIANT put[] = {*at.Get(), *text.Get()};
    ASSERT_EQ(InvokeDispatch(lru.Get(), id, DISPATCH_PROPERTYPUT, put, nullptr), S_OK) << path;
  }
  EXPECT_EQ(Call(names.Get(), "Count"), "2");
  EXPECT_EQ(Call(lru.Get(), "bdfName", {Variant(2)}), "/data/B.bdf");
  EXPECT_EQ(Call(names.Get(), "valuearray"), "(/data/a.bdf, /data/B.bdf)");
}

TEST_F(DefinitionsMembers, ObjectBrowserInterfacesOnTheDocument) {
  FRootObjectType* root = AsRoot(doc.Get());
  ASSERT_NE(root, nullptr);
  ComPtr<IFTypeDescRecord> filters;
  ASSERT_EQ(root->OwnPalette()->FindType("filters", &filters), S_OK);
  IFType* type = filters->GetType();
  ASSERT_NE(type, nullptr);
  // A type of the document has the root above it, its record and the document's id.
  EXPECT_EQ(type->GetRoot(), static_cast<IFType*>(root));
  EXPECT_EQ(type->GetTypeDesc(), filters.Get());
  EXPECT_EQ(static_cast<IFType*>(root)->GetTypeDesc(), nullptr);
  DWORD typeId = 0, rootId = 0;
  EXPECT_EQ(type->GetDocId(&typeId), S_OK);
  EXPECT_EQ(static_cast<IFType*>(root)->GetDocId(&rootId), S_OK);
  EXPECT_EQ(typeId, rootId);
  // Its properties in folder order, with growing ids.
  ComPtr<IUnknown> collection;
  ASSERT_EQ(type->GetCollection(2, &collection, 0, 0), S_OK);
  ComPtr<IFPropertyFolder> folder;
  ASSERT_EQ(collection->QueryInterface(IID_IFPropertyFolder, reinterpret_cast<void**>(folder.GetAddressOf())), S_OK);
  EXPECT_EQ(folder->FindByName("MATCHSTR"), 1);
  EXPECT_EQ(folder->FindByName("missing"), -1);
  DWORD first = 0, last = 0;
  EXPECT_EQ(type->DescToId(2, &first, folder->GetAt(0), 0), S_OK);
  EXPECT_EQ(type->DescToId(2, &last, folder->GetAt(6), 0), S_OK);
  EXPECT_LT(first, last);
  // The rows' value answers IFArray with the Filters element type.
  ComPtr<IFTypeDescRecord> rowsRecord;
  ASSERT_EQ(root->OwnPalette()->FindType("FiltersArray", &rowsRecord), S_OK);
  EXPECT_TRUE(rowsRecord->GetFlags() & OvTypeFlags::Array);
  ComPtr<IDispatch> rows = Member(doc.Get(), "FiltersArray");
  ComPtr<IFArray> array;
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->QueryInterface(IID_IFArray, reinterpret_cast<void**>(array.GetAddressOf())), S_OK);
  ComPtr<IFType> elements;
  ASSERT_EQ(array->GetElementTypeObject(&elements), S_OK);
  EXPECT_EQ(elements.Get(), type);
  // The document interface: its name while unsaved.
  ComPtr<IFRoot> face;
  ASSERT_EQ(doc->QueryInterface(IID_IFRoot, reinterpret_cast<void**>(face.GetAddressOf())), S_OK);
  std::string name;
  EXPECT_EQ(face->GetDocumentName(&name), S_OK);
  EXPECT_EQ(name, "Untitled");
}

TEST_F(DefinitionsMembers, AddTypeAnswersTheTemplateAndTheDocumentsMemberItsOwnValue) {
  // What AddType answers is the type's object on its default value (the template), and it stays
  // that while properties are added; the document's member of that name is the document's own value
  // of the type, which reads the template's values until it is given its own.
  Variant made;
  ASSERT_EQ(CallMethod(doc.Get(), "AddType", {Variant("Shape"), Variant("CLSID_ParamObjType")}, &made), S_OK);
  ComPtr<IDispatch> kept = ObjectOf(made);
  ASSERT_TRUE(kept);
  for (const char* name : {"Width", "Height"})
    ASSERT_EQ(CallMethod(kept.Get(), "AddProperty", {Variant(name), Variant("integer")}), S_OK) << name;
  ASSERT_EQ(PutProperty(kept.Get(), "Width", Variant(40)), S_OK);
  ASSERT_EQ(CallMethod(kept.Get(), "AddProperty", {Variant("Label"), Variant("string")}), S_OK);
  ASSERT_EQ(PutProperty(kept.Get(), "Label", Variant("box")), S_OK);
  EXPECT_EQ(Call(kept.Get(), "Width"), "40");
  ComPtr<IDispatch> own = Member(doc.Get(), "Shape");
  ASSERT_TRUE(own);
  EXPECT_EQ(Call(own.Get(), "Width"), "40");
  EXPECT_EQ(Call(own.Get(), "Label"), "box");
  // The document's own value changes alone; the template keeps its value.
  ASSERT_EQ(PutProperty(own.Get(), "Height", Variant(7)), S_OK);
  EXPECT_EQ(Call(own.Get(), "Height"), "7");
  EXPECT_EQ(Call(kept.Get(), "Height"), "0");
  // A property added later through the kept object reaches both.
  ASSERT_EQ(CallMethod(kept.Get(), "AddProperty", {Variant("Depth"), Variant("integer")}), S_OK);
  ASSERT_EQ(PutProperty(kept.Get(), "Depth", Variant(3)), S_OK);
  EXPECT_EQ(Call(Member(doc.Get(), "Shape").Get(), "Depth"), "3");
  EXPECT_EQ(Call(kept.Get(), "Width"), "40");
  EXPECT_EQ(Call(Member(doc.Get(), "Shape").Get(), "Height"), "7");
}

}  // namespace
}  // namespace qm::objdb::engine
