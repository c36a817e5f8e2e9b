// bddbuild: builds the shipped definitions data file (maindefs.bdd) from the definitions source.
//
//   bddbuild --source DIR --output FILE [--plain FILE] [--list]
//
// Reads every .defs file under DIR (sorted by path), flattens the templates, writes the export text,
// reads it back through the component's own reader (a file the component would skip lines of is refused)
// and writes it scrambled to FILE. --plain also writes the unscrambled text; --list prints the templates
// in the order the component walks them (longest match string first).
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "component/core/bdd_scramble.h"
#include "component/core/definitions_reader.h"
#include "data/tools/definitions_source.h"

using namespace qm::component::core;

namespace {

bool writeFile(const std::filesystem::path& path, const void* data, std::size_t size) {
  const std::filesystem::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  return !error;
}

int usage() {
  std::fprintf(stderr, "usage: bddbuild --source DIR --output FILE [--plain FILE] [--list]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path source, output, plain;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--list")
      list = true;
    else if (i + 1 < argc && argument == "--source")
      source = argv[++i];
    else if (i + 1 < argc && argument == "--output")
      output = argv[++i];
    else if (i + 1 < argc && argument == "--plain")
      plain = argv[++i];
    else
      return usage();
  }
  if (source.empty() || output.empty()) return usage();

  try {
    const qm::defsource::Definitions definitions = qm::defsource::readSources(qm::defsource::sourceFiles(source));
    const std::string text = qm::defsource::writeDataFileText(definitions);

    std::size_t templates = 0;
    for (const auto& block : definitions.blocks)
      if (block.kind != qm::defsource::BlockKind::Folder) ++templates;
    std::vector<std::string> problems;
    const DefinitionsLoad load = loadDefinitionsText(
        text, [&](const DataFileReport& report) { problems.push_back(formatDataFileReport(report)); });
    if (load.code != kDataFileLoaded || !load.definitions || load.problems != 0 ||
        load.definitions->BrowserList.size() != templates) {
      std::fprintf(stderr, "bddbuild: the component does not read the written text back whole (code %d):\n", load.code);
      for (const auto& problem : problems) std::fprintf(stderr, "  %s\n", problem.c_str());
      return 1;
    }

    std::vector<unsigned char> scrambled;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    if (const std::int32_t failure = scrambleBuffer({bytes, text.size()}, scrambled); failure != kScrambleOk) {
      std::fprintf(stderr, "bddbuild: Error: %d trying to export BDF.\n", failure);
      return 1;
    }
    if (!writeFile(output, scrambled.data(), scrambled.size())) {
      std::fprintf(stderr, "bddbuild: cannot write %s\n", output.string().c_str());
      return 1;
    }
    if (!plain.empty() && !writeFile(plain, text.data(), text.size())) {
      std::fprintf(stderr, "bddbuild: cannot write %s\n", plain.string().c_str());
      return 1;
    }
    if (list) {
      for (const dbBrowsers& browser : load.definitions->BrowserList)
        std::printf("%3zu  %-28s %-24s %s\n", browser.MatchString.size(), browser.Values.Browser.c_str(),
                    browser.Values.InternalName.c_str(), browser.MatchString.c_str());
    }
    std::printf("bddbuild: %zu templates, %zu filters, %zu custom properties, version %s -> %s\n", templates,
                definitions.filters.size(), load.definitions->Properties.customCount(), definitions.version.c_str(),
                output.string().c_str());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bddbuild: %s\n", error.what());
    return 1;
  }
}
