// A browser definition document made by the engine in the test's process, by member name as the
// editor's structure upgrade makes one: the row type Filters and the document's array of rows FiltersArray, the version
// type Internals, the root template DefaultBrowser with its internal and declared parameters, and the
// templates and folders derived from it. Saved as .dtl or .dtx and bound again by file name.
#pragma once

#include "editor/definition_document.h"
#include "objdb/ids.h"
#include "objdb/tools/process_kinds.h"
#include "platform/com/activation.h"
#include "platform/com/oletypes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qm::editor::testing {

namespace fs = std::filesystem;

struct Parameter {
  const char* name;
  const char* type;
  const char* defaultValue;
};

// The internal parameters every template has.
inline const std::vector<Parameter> kInternalParameters = {
    {"i__type", "Integer", "0"},    {"i__description", "String", ""}, {"i__icon", "String", ""},
    {"i__lastupd", "DateTime", ""}, {"i__userAgent", "String", ""},
};

class DefinitionsBuilder {
 public:
  DefinitionsBuilder() {
    EXPECT_EQ(objdb::tools::RegisterProcessKinds(), S_OK);
    ComPtr<IDispatch> made;
    EXPECT_EQ(CoCreateInstance(objdb::CLSID_UserRootObjType, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(made.GetAddressOf())),
              S_OK);
    document_ = DefinitionDocument(made);
    Doc().Call("Initialize", {Variant(1)});
    const DocumentObject filters = Doc().GetObject("addtype", {Variant("Filters"), Variant("CLSID_ObjType")});
    for (const auto& [name, type] : {std::pair{"propToSet", "String"},
                                     {"matchStr", "String"},
                                     {"valToSet", "String"},
                                     {"priority", "Integer"},
                                     {"uId", "Integer"},
                                     {"filterType", "Integer"},
                                     {"DataField", "String"}})
      filters.Call("addproperty", {Variant(name), Variant(type)});
    Doc().Call("AddArrayType", {Variant(std::string(kFilterRowsType)), Variant("Filters")});
    Doc().Call("addproperty", {Variant("FiltersArray"), Variant(std::string(kFilterRowsType))});
    const DocumentObject internals = Doc().GetObject("addtype", {Variant("Internals"), Variant("CLSID_ParamObjType")});
    for (const char* name : {"BDFMajorVer", "BDFMinorver", "BDFStructure"})
      internals.Call("AddParameter", {Variant(name), Variant("Integer")});
    internals.Call("AddParameter", {Variant("BDFLastUpdate"), Variant("DateTime")});
    const DocumentObject root = Doc().GetObject("addtype", {Variant("DefaultBrowser"), Variant("CLSID_ParamObjType")});
    for (const Parameter& p : kInternalParameters) root.Call("AddParameter", {Variant(p.name), Variant(p.type)});
  }

  DefinitionDocument& Document() { return document_; }
  DocumentObject Doc() const { return document_.Root(); }

  void SetVersion(int major, int minor, int structure, const char* lastUpdate) {
    const DocumentType internals = document_.Internals();
    internals.SetParamDefValue("BDFMajorVer", Variant(major));
    internals.SetParamDefValue("BDFMinorver", Variant(minor));
    internals.SetParamDefValue("BDFStructure", Variant(structure));
    internals.SetParamDefValue("BDFLastUpdate", Variant(lastUpdate));
  }

  void Declare(const char* name, const char* type, const char* rootValue) {
    const DocumentType root = document_.DefaultBrowser();
    ASSERT_TRUE(root.AddParameter(name, type)) << name;
    root.SetParamDefValue(name, Variant(rootValue));
  }

  // A template (kind 0), folder (2) or deleted template (-1) under `parent`.
  DocumentType Add(const char* name, const char* parent, int kind, const char* description, const char* match) {
    const DocumentType type = document_.AddInheritedType(name, parent);
    type.SetParamDefValue("i__type", Variant(kind));
    type.SetParamDefValue("i__description", Variant(description));
    type.SetParamDefValue("i__userAgent", Variant(match));
    return type;
  }

  void AddFilter(const FilterRow& row) {
    const FilterArray filters = document_.Filters();
    filters.SetRow(filters.Add(), row, true);
  }

 private:
  DefinitionDocument document_;
};

// A private folder for a test's files.
class TempFolder {
 public:
  explicit TempFolder(const std::string& name)
      : path_(fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code error;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(path_, error);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace qm::editor::testing
