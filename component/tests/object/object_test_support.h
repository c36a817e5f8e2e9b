// Shared helpers of the browser object's tests: a temporary folder that is also the registry store's
// root, a clock the test moves by hand, a runtime over both, definitions data files written from text,
// and the options key.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "component/object/definitions_loader.h"
#include "component/state/loaded_definitions.h"
#include "platform/testing/temp_folder.h"

namespace qm::component::objtest {

// A fresh folder under the system's temporary folder, removed with everything in it on destruction.
// While it lives, QM_REGISTRY_ROOT points at its "registry" subfolder.
class TempRoot {
 public:
  const std::string& path() const { return store_.folder().path(); }
  std::string file(std::string_view name) const { return store_.folder().file(name); }

 private:
  ::qm::testing::RegistryStore store_{"qm-object", "registry"};
};

// Seconds and local date moved by the test.
class ManualClock {
 public:
  std::int64_t seconds() const { return seconds_.load(); }
  void set(std::int64_t seconds) { seconds_.store(seconds); }
  void advance(std::int64_t seconds) { seconds_.fetch_add(seconds); }
  object::RuntimeClock clock();

 private:
  std::atomic<std::int64_t> seconds_{1'800'000'000};
};

// Runtime settings with `root` as the component's own folder and the test's clock.
object::RuntimeSettings runtimeSettings(const TempRoot& root, ManualClock& clock);

// The usual fixture of the browser object's tests: a component runtime over a temporary folder and a
// clock the test moves.
struct RuntimeFixture {
  TempRoot root;
  ManualClock clock;
  object::ComponentRuntime runtime{runtimeSettings(root, clock)};

  std::string dataFile() const { return root.file("defs.bdd"); }
  // Writes `text` as the data file dataFile() (modified at second 1000) and points the runtime at it.
  void useDefinitions(std::string_view text);
};

// The options key HKLM SOFTWARE\Quelmar\Browser Editor\1.0\options.
inline constexpr std::string_view kOptionsPath = "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\options";

// The fixture definitions (model_small_defs.txt) as text.
std::string smallDefinitionsText();
// A definitions text with the given templates (match string, browser name) and filters appended.
std::string definitionsText(std::string_view body, std::string_view version = "1.0");
// Writes the scrambled data file; sets its modification time to `mtimeSeconds` when not negative.
void writeDataFile(const std::string& path, std::string_view text, std::int64_t mtimeSeconds = -1);

// A published set made straight from definitions text, with an empty cache of default options.
std::shared_ptr<state::LoadedDefinitions> loadedFromText(std::string_view text);

}  // namespace qm::component::objtest
