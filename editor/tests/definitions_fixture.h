// A browser definition document made by the engine in the test's process (the editor's new document),
// with declared parameters on DefaultBrowser and templates and folders derived from it. Saved as .dtl
// or .dtx and bound again by file name.
#pragma once

#include "editor/documents/definition_document.h"
#include "editor/documents/new_document.h"
#include "objdb/ids.h"
#include "objdb/tools/process_kinds.h"
#include "platform/com/runtime/activation.h"
#include "platform/com/core/oletypes.h"
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qm::editor::testing {

namespace fs = std::filesystem;

class DefinitionsBuilder {
 public:
  // The engine's kinds are registered in a store of the builder's own, never the machine's or the
  // user's: a fixture that sets its store later (in SetUp) sets it over this one.
  DefinitionsBuilder() {
    EXPECT_EQ(objdb::tools::RegisterProcessKinds(), S_OK);
    document_ = NewDefinitionDocument();
  }

  DefinitionDocument& Document() { return document_; }
  DocumentObject Doc() const { return document_.Root(); }

  void SetVersion(int major, int minor, int structure, const char* lastUpdate) {
    const DocumentType internals = document_.Internals();
    internals.SetParamDefValue("BDFMajorVer", com::Variant(major));
    internals.SetParamDefValue("BDFMinorver", com::Variant(minor));
    internals.SetParamDefValue("BDFStructure", com::Variant(structure));
    internals.SetParamDefValue("BDFLastUpdate", com::Variant(lastUpdate));
  }

  void Declare(const char* name, const char* type, const char* rootValue) {
    const DocumentType root = document_.DefaultBrowser();
    ASSERT_TRUE(root.AddParameter(name, type)) << name;
    root.SetParamDefValue(name, com::Variant(rootValue));
  }

  // A template (kind 0), folder (2) or deleted template (-1) under `parent`.
  DocumentType Add(const char* name, const char* parent, int kind, const char* description, const char* match) {
    const DocumentType type = document_.AddInheritedType(name, parent);
    type.SetParamDefValue("i__type", com::Variant(kind));
    type.SetParamDefValue("i__description", com::Variant(description));
    type.SetParamDefValue("i__userAgent", com::Variant(match));
    return type;
  }

  void AddFilter(const FilterRow& row) {
    const FilterArray filters = document_.Filters();
    filters.SetRow(filters.Add(), row, true);
  }

 private:
  ::qm::testing::RegistryStore store_{"qm-definitions-registry"};
  DefinitionDocument document_;
};

// A private folder for a test's files.
using ::qm::testing::TempFolder;

}  // namespace qm::editor::testing
