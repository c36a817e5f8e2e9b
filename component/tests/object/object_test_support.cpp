// Helpers of the browser object's tests.
#include "component/tests/object/object_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "component/core/definitions_reader.h"
#include "component/object/result_cache.h"
#include "component/object/ua_detection.h"
#include "component/tests/core/model_bdd_text.h"

namespace qm::component::objtest {

using namespace core;
using namespace state;
using namespace object;
using namespace bddtext;

RuntimeClock ManualClock::clock() {
  return {[this] { return seconds_.load(); },
          [this] { return 25569.0 + static_cast<double>(seconds_.load()) / 86400.0; }};
}

RuntimeSettings runtimeSettings(const TempRoot& root, ManualClock& clock) {
  RuntimeSettings s;
  s.clock = clock.clock();
  s.moduleDirectory = root.path();
  return s;
}

void RuntimeFixture::useDefinitions(std::string_view text) {
  writeDataFile(dataFile(), text, 1000);
  runtime.setDataFilePath(dataFile());
}

std::string smallDefinitionsText() {
  std::ifstream in(std::string(QM_TEST_SOURCE_DIR) + "/component/tests/testdata/model_small_defs.txt",
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string definitionsText(std::string_view body, std::string_view version) {
  std::string text =
      "<!-- test definitions -->\n<BrowserInfo>\n"
      "<Property name=\"Browser\">\n<type>4</type>\n</Property>\n";
  text += body;
  text += "<BDDInfo>\n<BDDVersion>";
  text += version;
  text += "</BDDVersion>\n<BDDDate>1/2/2026</BDDDate>\n</BDDInfo>\n</BrowserInfo>\n";
  return text;
}

void writeDataFile(const std::string& path, std::string_view text, std::int64_t mtimeSeconds) {
  const std::string temporary = path + ".writing";
  writeDefinitionsFile(temporary, text);
  if (mtimeSeconds >= 0) {
    struct timespec times[2] = {{static_cast<time_t>(mtimeSeconds), 0}, {static_cast<time_t>(mtimeSeconds), 0}};
    utimensat(AT_FDCWD, temporary.c_str(), times, 0);
  }
  std::filesystem::rename(temporary, path);
}

std::shared_ptr<LoadedDefinitions> loadedFromText(std::string_view text) {
  DefinitionsLoad load = loadDefinitionsText(text);
  if (load.code != 0) throw std::runtime_error("definitions text does not load");
  auto definitions = std::make_shared<LoadedDefinitions>();
  definitions->core = load.definitions;
  prepareMatching(*definitions);
  definitions->cache = std::make_shared<ResultCache>();
  return definitions;
}

}  // namespace qm::component::objtest
