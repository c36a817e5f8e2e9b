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

std::string Text(const com::Variant& value) {
  if (value.Type() & VT_ARRAY) return tools::VariantText(*value.Get());
  com::Variant copy(value);
  std::string text;
  if (FAILED(copy.ChangeType(VT_BSTR)) || FAILED(copy.ToUtf8(&text))) return "<no text>";
  return text;
}

com::ComPtr<IDispatch> ObjectOf(const com::Variant& value) {
  if (value.Type() != VT_DISPATCH || !value->pdispVal) return {};
  return com::ComPtr<IDispatch>(value->pdispVal);
}

// The items For Each gives, as texts.
std::vector<std::string> Each(IDispatch* object) {
  std::vector<std::string> items;
  com::Variant result;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (FAILED(object->Invoke(DISPID_NEWENUM, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none,
                            result.ReleaseAndGetAddressOf(), nullptr, nullptr)) ||
      result.Type() != VT_UNKNOWN || !result->punkVal)
    return {"<no enumeration>"};
  com::ComPtr<IEnumVARIANT> each;
  if (FAILED(result->punkVal->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(each.GetAddressOf()))))
    return {"<no enumeration>"};
  com::Variant item;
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
    ASSERT_EQ(com::CallMethod(doc.Get(), "Initialize", {com::Variant(1)}), S_OK);
    // As the structure upgrade makes them.
    ASSERT_EQ(com::CallMethod(doc.Get(), "AddType", {com::Variant("Internals"), com::Variant("CLSID_ParamObjType")}),
              S_OK);
    com::ComPtr<IDispatch> internals = Member(doc.Get(), "Internals");
    ASSERT_TRUE(internals);
    for (const char* name : {"BDFMajorver", "BDFMinorver", "BDFStructure"})
      ASSERT_EQ(com::CallMethod(internals.Get(), "AddProperty", {com::Variant(name), com::Variant("integer")}), S_OK)
          << name;
    ASSERT_EQ(
        com::CallMethod(internals.Get(), "AddProperty", {com::Variant("BDFLastUpdate"), com::Variant("datetime")}),
        S_OK);
    ASSERT_EQ(com::CallMethod(doc.Get(), "AddType", {com::Variant("Filters"), com::Variant("CLSID_ParamObjType")}),
              S_OK);
    com::ComPtr<IDispatch> filters = Member(doc.Get(), "Filters");
    ASSERT_TRUE(filters);
    const std::pair<const char*, const char*> columns[] = {
        {"PropToSet", "string"}, {"MatchStr", "string"},    {"ValToSet", "string"},  {"Priority", "integer"},
        {"uid", "integer"},      {"filterType", "integer"}, {"dataField", "string"},
    };
    for (const auto& [name, type] : columns)
      ASSERT_EQ(com::CallMethod(filters.Get(), "AddProperty", {com::Variant(name), com::Variant(type)}), S_OK) << name;
    ASSERT_EQ(com::CallMethod(doc.Get(), "addArrayType", {com::Variant("FiltersArray"), com::Variant("Filters")}),
              S_OK);
    // The template root and two templates.
    ASSERT_EQ(
        com::CallMethod(doc.Get(), "AddType", {com::Variant("DefaultBrowser"), com::Variant("CLSID_ParamObjType")}),
        S_OK);
    com::ComPtr<IDispatch> defaults = Member(doc.Get(), "DefaultBrowser");
    ASSERT_TRUE(defaults);
    const std::pair<const char*, const char*> parameters[] = {
        {"i__type", "Integer"}, {"i__description", "String"}, {"i__lastupd", "DateTime"},
        {"Browser", "String"},  {"Version", "Single"},        {"Cookies", "Boolean"},
    };
    for (const auto& [name, type] : parameters)
      ASSERT_EQ(Call(defaults.Get(), "AddParameter", {com::Variant(name), com::Variant(type)}), "True") << name;
    ASSERT_EQ(Call(defaults.Get(), "SetParamDefValue", {com::Variant("Browser"), com::Variant("Default")}), "True");
    ASSERT_EQ(Call(doc.Get(), "AddInheritedType", {com::Variant("IE"), com::Variant("DefaultBrowser")}), "<no text>");
    ASSERT_EQ(Call(Member(doc.Get(), "IE").Get(), "SetParamDefValue", {com::Variant("Browser"), com::Variant("IE")}),
              "True");
    ASSERT_EQ(Call(doc.Get(), "AddInheritedType", {com::Variant("Bots"), com::Variant("DefaultBrowser")}), "<no text>");
    ASSERT_EQ(Call(Member(doc.Get(), "Bots").Get(), "SetParamDefValue", {com::Variant("i__type"), com::Variant(2)}),
              "True");
    // The recent-file list of the editor's own data document: a string array on the type lru.
    ASSERT_EQ(com::CallMethod(doc.Get(), "addArrayType", {com::Variant("NameList"), com::Variant("String")}), S_OK);
    ASSERT_EQ(com::CallMethod(doc.Get(), "AddType", {com::Variant("lru"), com::Variant("CLSID_ParamObjType")}), S_OK);
    ASSERT_EQ(com::CallMethod(Member(doc.Get(), "lru").Get(), "AddProperty",
                              {com::Variant("bdfName"), com::Variant("NameList")}),
              S_OK);
  }
  void TearDown() override {
    if (doc) (void)com::CallMethod(doc.Get(), "close", {});
  }

  // A member read as a script reads it, as an object.
  static com::ComPtr<IDispatch> Member(IDispatch* object, const char* name,
                                       std::initializer_list<com::Variant> args = {}) {
    com::Variant result;
    if (!object || FAILED(com::CallMethod(object, name, args, &result))) return {};
    return ObjectOf(result);
  }
  // A member called as a script calls it: its answer as text, or "error" when the call fails.
  static std::string Call(IDispatch* object, const char* name, std::initializer_list<com::Variant> args = {}) {
    com::Variant result;
    if (!object || FAILED(com::CallMethod(object, name, args, &result))) return "error";
    return Text(result);
  }

  com::ComPtr<IDispatch> doc;
};

TEST_F(DefinitionsMembers, TypesByNamePathAndTheirValues) {
  // Names that are no members of the engine reach the document's types; other names fail.
  com::ComPtr<IDispatch> ie = Member(doc.Get(), "ie");
  ASSERT_TRUE(ie);
  EXPECT_EQ(Call(ie.Get(), "Name"), "IE");
  EXPECT_EQ(Call(doc.Get(), "Name"), "Root");
  EXPECT_EQ(Call(doc.Get(), "NoSuchType"), "error");
  // Path: a type, a type's property, a property on a type object; own and inherited values.
  EXPECT_EQ(Call(Member(doc.Get(), "Path", {com::Variant("Bots")}).Get(), "Name"), "Bots");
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
  for (const auto& p : paths) EXPECT_EQ(Call(p.on, "Path", {com::Variant(p.path)}), p.answer) << p.path;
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
  com::ComPtr<IDispatch> ie = Member(doc.Get(), "IE");
  com::ComPtr<IDispatch> defaults = Member(doc.Get(), "DefaultBrowser");
  ASSERT_TRUE(ie && defaults);
  const struct {
    IDispatch* on;
    const char* member;
    std::vector<com::Variant> args;
    const char* answer;
  } calls[] = {
      // GetPropertyType names the editor's five types; a missing property is an error.
      {ie.Get(), "GetPropertyType", {com::Variant("Browser")}, "String"},
      {ie.Get(), "GetPropertyType", {com::Variant("Version")}, "Single"},
      {ie.Get(), "GetPropertyType", {com::Variant("Cookies")}, "Boolean"},
      {ie.Get(), "GetPropertyType", {com::Variant("i__type")}, "Integer"},
      {ie.Get(), "GetPropertyType", {com::Variant("i__lastupd")}, "DateTime"},
      {ie.Get(), "GetPropertyType", {com::Variant("Missing")}, "error"},
      // AddParameter: a used or invalid name is a False answer, an unknown type an error.
      {defaults.Get(), "AddParameter", {com::Variant("Cookies"), com::Variant("String")}, "False"},
      {defaults.Get(), "AddParameter", {com::Variant("9lives"), com::Variant("String")}, "False"},
      {defaults.Get(), "AddParameter", {com::Variant("Frames"), com::Variant("NoSuchType")}, "error"},
      // SetParamDefValue: stored, a text the type cannot read is no error, a missing property is.
      {ie.Get(), "SetParamDefValue", {com::Variant("Version"), com::Variant("7.5")}, "True"},
      {ie.Get(), "SetParamDefValue", {com::Variant("Missing"), com::Variant("1")}, "error"},
      // Rename: a property, else a type; neither, or a refused new name, is a False answer.
      {defaults.Get(), "Rename", {com::Variant("Missing"), com::Variant("Other")}, "False"},
      {defaults.Get(), "Rename", {com::Variant("Browser"), com::Variant("bad name")}, "False"},
      {defaults.Get(), "Rename", {com::Variant("Browser"), com::Variant("Cookies")}, "False"},
      {defaults.Get(), "Rename", {com::Variant("i__description"), com::Variant("i__desc")}, "True"},
      // deleteProperty: True when removed, a missing name is an error.
      {defaults.Get(), "deleteProperty", {com::Variant("i__desc")}, "True"},
      {defaults.Get(), "deleteProperty", {com::Variant("i__desc")}, "error"},
      // AddInheritedType: a missing parent is an error.
      {doc.Get(), "AddInheritedType", {com::Variant("Opera"), com::Variant("NoSuchParent")}, "error"},
  };
  for (const auto& c : calls) {
    com::Variant result;
    const HRESULT hr =
        com::InvokeByName(c.on, c.member, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                          std::span<const VARIANT>(reinterpret_cast<const VARIANT*>(c.args.data()), c.args.size()),
                          result.ReleaseAndGetAddressOf());
    EXPECT_EQ(FAILED(hr) ? std::string("error") : Text(result), c.answer) << c.member;
  }
  EXPECT_EQ(Call(doc.Get(), "Path", {com::Variant("IE.Version")}), "7.5");
  EXPECT_EQ(Each(defaults.Get()), (std::vector<std::string>{"i__type", "i__lastupd", "Browser", "Version", "Cookies"}));
}

TEST_F(DefinitionsMembers, VersionFilterRowsAndRecentFiles) {
  // Internals: written by assignment and read by name on its object.
  com::ComPtr<IDispatch> internals = Member(doc.Get(), "Internals");
  ASSERT_TRUE(internals);
  ASSERT_EQ(com::PutProperty(internals.Get(), "BDFMajorVer", com::Variant(1)), S_OK);
  ASSERT_EQ(com::PutProperty(internals.Get(), "BDFStructure", com::Variant(3)), S_OK);
  EXPECT_EQ(Call(Member(doc.Get(), "Internals").Get(), "bdfmajorver"), "1");
  EXPECT_EQ(Call(Member(doc.Get(), "Internals").Get(), "BDFStructure"), "3");
  // FiltersArray: Add answers the new row's number; rows by position; valuearray in column order.
  com::ComPtr<IDispatch> rows = Member(doc.Get(), "FiltersArray");
  ASSERT_TRUE(rows);
  EXPECT_EQ(Call(rows.Get(), "Count"), "0");
  EXPECT_EQ(Call(rows.Get(), "Add"), "1");
  EXPECT_EQ(Call(rows.Get(), "Add"), "2");
  com::ComPtr<IDispatch> second = Member(doc.Get(), "FiltersArray", {com::Variant(2)});
  ASSERT_TRUE(second);
  ASSERT_EQ(com::PutProperty(second.Get(), "propToSet", com::Variant("Cookies")), S_OK);
  ASSERT_EQ(com::PutProperty(second.Get(), "uId", com::Variant(77)), S_OK);
  ASSERT_EQ(com::PutProperty(second.Get(), "DataField", com::Variant("session")), S_OK);
  EXPECT_EQ(Call(rows.Get(), "valuearray"), "((, , , 0, 0, 0, ), (Cookies, , , 0, 77, 0, session))");
  // A position out of range: Item fails; through the document's member no row comes (the type's
  // read answers S_OK and leaves the result empty).
  EXPECT_EQ(Call(rows.Get(), "Item", {com::Variant(3)}), "error");
  EXPECT_FALSE(Member(doc.Get(), "FiltersArray", {com::Variant(3)}));
  EXPECT_EQ(Call(rows.Get(), "Remove", {com::Variant(1)}), "True");
  EXPECT_EQ(Call(Member(doc.Get(), "FiltersArray", {com::Variant(1)}).Get(), "propToSet"), "Cookies");
  // The recent-file list: a string array read and written by position.
  com::ComPtr<IDispatch> lru = Member(doc.Get(), "lru");
  ASSERT_TRUE(lru);
  com::ComPtr<IDispatch> names = Member(lru.Get(), "bdfName");
  ASSERT_TRUE(names);
  DISPID id = 0;
  ASSERT_EQ(com::GetDispId(lru.Get(), "bdfName", &id), S_OK);
  for (const char* path : {"/data/a.bdf", "/data/B.bdf"}) {
    com::Variant at;
    ASSERT_EQ(com::CallMethod(names.Get(), "Add", {}, &at), S_OK);
    const com::Variant text(path);
    const VARIANT put[] = {*at.Get(), *text.Get()};
    ASSERT_EQ(com::InvokeDispatch(lru.Get(), id, DISPATCH_PROPERTYPUT, put, nullptr), S_OK) << path;
  }
  EXPECT_EQ(Call(names.Get(), "Count"), "2");
  EXPECT_EQ(Call(lru.Get(), "bdfName", {com::Variant(2)}), "/data/B.bdf");
  EXPECT_EQ(Call(names.Get(), "valuearray"), "(/data/a.bdf, /data/B.bdf)");
}

TEST_F(DefinitionsMembers, ObjectBrowserInterfacesOnTheDocument) {
  FRootObjectType* root = AsRoot(doc.Get());
  ASSERT_NE(root, nullptr);
  com::ComPtr<IFTypeDescRecord> filters;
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
  com::ComPtr<IUnknown> collection;
  ASSERT_EQ(type->GetCollection(2, &collection, 0, 0), S_OK);
  com::ComPtr<IFPropertyFolder> folder;
  ASSERT_EQ(collection->QueryInterface(IID_IFPropertyFolder, reinterpret_cast<void**>(folder.GetAddressOf())), S_OK);
  EXPECT_EQ(folder->FindByName("MATCHSTR"), 1);
  EXPECT_EQ(folder->FindByName("missing"), -1);
  DWORD first = 0, last = 0;
  EXPECT_EQ(type->DescToId(2, &first, folder->GetAt(0), 0), S_OK);
  EXPECT_EQ(type->DescToId(2, &last, folder->GetAt(6), 0), S_OK);
  EXPECT_LT(first, last);
  // The rows' value answers IFArray with the Filters element type.
  com::ComPtr<IFTypeDescRecord> rowsRecord;
  ASSERT_EQ(root->OwnPalette()->FindType("FiltersArray", &rowsRecord), S_OK);
  EXPECT_TRUE(rowsRecord->GetFlags() & OvTypeFlags::Array);
  com::ComPtr<IDispatch> rows = Member(doc.Get(), "FiltersArray");
  com::ComPtr<IFArray> array;
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->QueryInterface(IID_IFArray, reinterpret_cast<void**>(array.GetAddressOf())), S_OK);
  com::ComPtr<IFType> elements;
  ASSERT_EQ(array->GetElementTypeObject(&elements), S_OK);
  EXPECT_EQ(elements.Get(), type);
  // The document interface: its name while unsaved.
  com::ComPtr<IFRoot> face;
  ASSERT_EQ(doc->QueryInterface(IID_IFRoot, reinterpret_cast<void**>(face.GetAddressOf())), S_OK);
  std::string name;
  EXPECT_EQ(face->GetDocumentName(&name), S_OK);
  EXPECT_EQ(name, "Untitled");
}

TEST_F(DefinitionsMembers, AddTypeAnswersTheTemplateAndTheDocumentsMemberItsOwnValue) {
  // What AddType answers is the type's object on its default value (the template), and it stays
  // that while properties are added; the document's member of that name is the document's own value
  // of the type, which reads the template's values until it is given its own.
  com::Variant made;
  ASSERT_EQ(com::CallMethod(doc.Get(), "AddType", {com::Variant("Shape"), com::Variant("CLSID_ParamObjType")}, &made),
            S_OK);
  com::ComPtr<IDispatch> kept = ObjectOf(made);
  ASSERT_TRUE(kept);
  for (const char* name : {"Width", "Height"})
    ASSERT_EQ(com::CallMethod(kept.Get(), "AddProperty", {com::Variant(name), com::Variant("integer")}), S_OK) << name;
  ASSERT_EQ(com::PutProperty(kept.Get(), "Width", com::Variant(40)), S_OK);
  ASSERT_EQ(com::CallMethod(kept.Get(), "AddProperty", {com::Variant("Label"), com::Variant("string")}), S_OK);
  ASSERT_EQ(com::PutProperty(kept.Get(), "Label", com::Variant("box")), S_OK);
  EXPECT_EQ(Call(kept.Get(), "Width"), "40");
  com::ComPtr<IDispatch> own = Member(doc.Get(), "Shape");
  ASSERT_TRUE(own);
  EXPECT_EQ(Call(own.Get(), "Width"), "40");
  EXPECT_EQ(Call(own.Get(), "Label"), "box");
  // The document's own value changes alone; the template keeps its value.
  ASSERT_EQ(com::PutProperty(own.Get(), "Height", com::Variant(7)), S_OK);
  EXPECT_EQ(Call(own.Get(), "Height"), "7");
  EXPECT_EQ(Call(kept.Get(), "Height"), "0");
  // A property added later through the kept object reaches both.
  ASSERT_EQ(com::CallMethod(kept.Get(), "AddProperty", {com::Variant("Depth"), com::Variant("integer")}), S_OK);
  ASSERT_EQ(com::PutProperty(kept.Get(), "Depth", com::Variant(3)), S_OK);
  EXPECT_EQ(Call(Member(doc.Get(), "Shape").Get(), "Depth"), "3");
  EXPECT_EQ(Call(kept.Get(), "Width"), "40");
  EXPECT_EQ(Call(Member(doc.Get(), "Shape").Get(), "Height"), "7");
}

}  // namespace
}  // namespace qm::objdb::engine
