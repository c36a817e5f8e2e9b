// vantora-build: makes the shipped definition documents from the definitions source through the object
// database, and exports the data file from them with the editor's export.
//
//   vantora-build --source DIR --out DIR [--bdd FILE] [--plain FILE]
//       maindefs.bdf, intmpl.bdf and the empty internal data intdata.dtl in the out folder, and the data file (default:
//       maindefs.bdd there)
//   vantora-build --export FILE.bdf --bdd FILE [--plain FILE]
//       exports an existing definition file
//
// The exported file is read back through the component's reader: a file the component would skip any
// line or block of is a failure. --plain also writes the unscrambled text.
// maindefs.bdf holds every folder, template and filter of the source; intmpl.bdf the same structure,
// declarations and root template without the other templates and the filters. Faults in the source and
// refused exports are reported on stderr and end the program with status 1.
#include "platform/base/process_start.h"
#include "component/core/bdd_scramble.h"
#include "component/core/definitions_reader.h"
#include "data/tools/definitions_source.h"
#include "editor/documents/editing_support.h"
#include "editor/messages.h"
#include "editor/documents/new_document.h"
#include "editor/documents/recent_files.h"
#include "editor/shell/session.h"
#include "objdb/tools/process_kinds.h"
#include "platform/ui/ui_services.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace qm::editor;
namespace defs = qm::defsource;

// Message boxes become lines on stderr; prompts are cancelled.
class StderrUi final : public qm::ui::UiServices {
 public:
  int MessageBox(const qm::ui::MessageBoxRequest& request) override {
    std::fprintf(stderr, "vantora-build: %s: %s\n", request.title.c_str(), request.text.c_str());
    return qm::ui::kIdOk;
  }
  void Beep() override {}
  std::optional<std::string> InputBox(const std::string&, const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> PromptOpenFile(const qm::ui::FilePrompt&) override { return std::nullopt; }
  std::optional<std::string> PromptSaveFile(const qm::ui::FilePrompt&) override { return std::nullopt; }
  void SetWaitCursor(bool) override {}
  bool OpenUrl(const std::string&) override { return false; }
  bool ShowHelpTopic(int) override { return false; }
};

const char* EngineType(defs::ValueKind kind) {
  switch (kind) {
    case defs::ValueKind::Integer:
      return "Integer";
    case defs::ValueKind::Boolean:
      return "Boolean";
    case defs::ValueKind::Single:
      return "Single";
    case defs::ValueKind::Double:
      return "Double";
    case defs::ValueKind::Text:
      return "String";
  }
  return "String";
}

std::int32_t FilterTypeCode(const std::string& word) {
  for (std::int32_t code = 0; code <= 3; ++code)
    if (filterTypeName(code).word == word) return code;
  return -1;
}

void Require(bool done, const std::string& what) {
  if (!done) throw std::runtime_error(what);
}

// The source as a definition document; `withTemplates` false keeps only the root template.
DefinitionDocument BuildDocument(const defs::Definitions& source, bool withTemplates) {
  DefinitionDocument document = NewDefinitionDocument();
  const std::size_t point = source.version.find('.');
  const std::string major = source.version.substr(0, point);
  const std::string minor = point == std::string::npos ? std::string("0") : source.version.substr(point + 1);
  const DocumentType internals = document.Internals();
  Require(internals.SetParamDefValue("BDFMajorVer", qm::com::Variant(major)), "the major version " + major);
  Require(internals.SetParamDefValue("BDFMinorver", qm::com::Variant(minor)), "the minor version " + minor);
  Require(internals.SetParamDefValue("BDFLastUpdate", qm::com::Variant(source.date)), "the date " + source.date);

  const DocumentType root = document.DefaultBrowser();
  for (const defs::Declaration& declaration : source.declarations) {
    Require(root.AddParameter(declaration.name, EngineType(declaration.kind)),
            "the property " + declaration.name + " is refused by the document");
    if (!declaration.defaultValue.empty())
      Require(root.SetParamDefValue(declaration.name, qm::com::Variant(declaration.defaultValue)),
              "the default of " + declaration.name);
  }

  std::map<std::string, std::string> typeOfDescription;
  for (const defs::Block& block : source.blocks) {
    const bool isRoot = block.kind == defs::BlockKind::Root;
    if (!isRoot && !withTemplates) continue;
    const DocumentType type =
        isRoot ? root : document.AddInheritedType(block.typeName, typeOfDescription.at(block.parent));
    typeOfDescription[block.description] = isRoot ? std::string("DefaultBrowser") : block.typeName;
    const int kind = block.kind == defs::BlockKind::Folder ? 2 : 0;
    Require(type.SetParamDefValue("i__type", qm::com::Variant(kind)), block.where + ": i__type");
    Require(type.SetParamDefValue("i__description", qm::com::Variant(block.description)),
            block.where + ": description");
    Require(type.SetParamDefValue("i__userAgent", qm::com::Variant(block.match.value_or(""))), block.where + ": match");
    Require(type.SetParamDefValue("i__lastupd", qm::com::Variant(source.date)), block.where + ": i__lastupd");
    for (const auto& [name, value] : block.values)
      Require(type.SetParamDefValue(name, qm::com::Variant(value)), block.where + ": " + name);
  }
  if (!withTemplates) return document;

  // The rows in priority order, numbered in that order.
  std::vector<FilterRow> rows;
  for (const defs::Filter& filter : source.filters)
    rows.push_back({filter.property, filter.condition, filter.valueToSet, filter.priority, 0,
                    FilterTypeCode(filter.type), filter.dataField});
  rows = sortedFilterRows(std::move(rows));
  const FilterArray filters = document.Filters();
  std::int32_t id = 0;
  for (FilterRow& row : rows) {
    row.uId = ++id;
    filters.SetRow(filters.Add(), row, true);
  }
  return document;
}

// Reads the exported file back as the component does; false (reported) when it skips anything.
bool CheckedByTheReader(const std::string& bdd, const std::string& plain) {
  std::ifstream in(bdd, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  namespace core = qm::component::core;
  std::vector<std::string> problems;
  const core::DefinitionsLoad load = core::loadDefinitionsBytes(
      {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()},
      [&](const core::DataFileReport& report) { problems.push_back(core::formatDataFileReport(report)); });
  if (load.code != core::kDataFileLoaded || !load.definitions || load.problems != 0) {
    std::fprintf(stderr, "vantora-build: the component does not read %s whole (code %d):\n", bdd.c_str(), load.code);
    for (const std::string& problem : problems) std::fprintf(stderr, "  %s\n", problem.c_str());
    return false;
  }
  if (!plain.empty()) {
    core::scrambleInPlace(std::span<char>(bytes.data(), bytes.size()));
    std::ofstream out(plain, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) {
      std::fprintf(stderr, "vantora-build: cannot write %s\n", plain.c_str());
      return false;
    }
  }
  std::printf("vantora-build: %zu templates, %zu filters, %zu custom properties -> %s\n",
              load.definitions->BrowserList.size(),
              load.definitions->UaFilters.size() + load.definitions->OtherFilters.size(),
              load.definitions->Properties.customCount(), bdd.c_str());
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: vantora-build --source DIR --out DIR [--bdd FILE] [--plain FILE] | "
               "--export FILE.bdf --bdd FILE [--plain FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  qm::IgnoreFileSizeSignal();
  std::string source, out, bdd, existing, plain;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--source")
      source = argv[i + 1];
    else if (option == "--out")
      out = argv[i + 1];
    else if (option == "--bdd")
      bdd = argv[i + 1];
    else if (option == "--plain")
      plain = argv[i + 1];
    else if (option == "--export")
      existing = argv[i + 1];
    else
      return Usage();
  }
  if (argc % 2 == 0 || (existing.empty() && (source.empty() || out.empty())) || (!existing.empty() && bdd.empty()))
    return Usage();

  StderrUi ui;
  qm::ui::SetUiServices(&ui);
  if (FAILED(qm::objdb::tools::RegisterProcessKinds())) {
    std::fprintf(stderr, "vantora-build: the object database's classes cannot be registered\n");
    return 1;
  }
  try {
    EditorSession session;
    DefinitionDocument document;
    if (!existing.empty()) {
      document = DefinitionDocument::Open(existing);
    } else {
      const defs::Definitions definitions = defs::readSources(defs::sourceFiles(source));
      std::filesystem::create_directories(out);
      DefinitionDocument templates = BuildDocument(definitions, false);
      templates.Save((std::filesystem::path(out) / "intmpl.bdf").string());
      templates.Close();
      CreateInternalData((std::filesystem::path(out) / "intdata.dtl").string());
      document = BuildDocument(definitions, true);
      document.Save((std::filesystem::path(out) / "maindefs.bdf").string());
      if (bdd.empty()) bdd = (std::filesystem::path(out) / "maindefs.bdd").string();
    }
    const bool exported = session.exportFile(bdd, &document, false);
    document.Close();
    if (!exported || !CheckedByTheReader(bdd, plain)) return 1;
    return 0;
  } catch (const EngineError& error) {
    std::fprintf(stderr, "vantora-build: %s\n", error.what());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vantora-build: %s\n", error.what());
  }
  return 1;
}
