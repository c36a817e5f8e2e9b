// Many requests on many threads while the data file is rewritten and reloaded: every answer belongs
// wholly to one of the two sets of definitions, the cache never mixes them, and nothing a reader uses
// is freed under it (run under ThreadSanitizer in the concurrent tree).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "component/object/browser_obj.h"
#include "component/object/definitions_loader.h"
#include "component/tests/object/object_test_support.h"
#include "platform/pages/fake_page_objects.h"

namespace qm::component::object {

using namespace core;

namespace {

std::string definitionSet(std::string_view name, std::string_view version) {
  const std::string browser = std::string(name) + "-Browser";
  return objtest::definitionsText(
      "<BrowserTemplate name=\"Agent\">\n<matchString>*agent*</matchString>\n<Browser>" + browser +
          "</Browser>\n<Platform>" + std::string(name) +
          "</Platform>\n</BrowserTemplate>\n"
          "<filter id=\"L\">\n<priority>1</priority>\n<property>Language</property>\n<condition>*</condition>\n"
          "<valueToSet>" +
          std::string(name) +
          "-lang</valueToSet>\n<type>ENV</type>\n<dataField>HTTP_X_LANG</dataField>\n"
          "</filter>\n",
      version);
}

TEST(ConcurrentReload, EveryAnswerBelongsToOneDefinitionSet) {
  objtest::TempRoot root;
  objtest::ManualClock clock;
  ComponentRuntime runtime(objtest::runtimeSettings(root, clock));
  const std::string path = root.file("defs.bdd");
  const std::string setA = definitionSet("A", "1.0");
  const std::string setB = definitionSet("B", "2.0");
  objtest::writeDataFile(path, setA, 1000);
  runtime.setDataFilePath(path);
  ASSERT_EQ(runtime.CheckDataFile(), S_OK);

  constexpr int kReaders = 8;
  constexpr int kRewrites = 40;
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::atomic<long> answers{0};

  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&, t] {
      int i = 0;
      while (!stop.load()) {
        auto object = com::MakeComObject<CBrowserObj>(runtime);
        const std::string agent = "agent " + std::to_string((t * 7 + i++) % 50);
        if (FAILED(object->InitializeText(agent))) {
          ++failures;
          continue;
        }
        const CPropvalues& values = object->Values.get();
        const std::string& version = object->definitions()->BddVersion;
        const bool isA = values.Browser == "A-Browser" && values.Platform == "A" && version == "1.0";
        const bool isB = values.Browser == "B-Browser" && values.Platform == "B" && version == "2.0";
        if (!isA && !isB) ++failures;
        if (i % 8 == 0) {  // a request pass over the object's own set of filters
          qm::pages::FakePage page;
          page.header("X-Lang", "x");
          object->Request = page.request();
          object->refreshBeforeRead(PropId::Language);
          if (object->Values->Language != (isA ? "A-lang" : "B-lang")) ++failures;
          object->Request = nullptr;
        }
        ++answers;
      }
    });
  }
  for (int n = 0; n < kRewrites; ++n) {
    objtest::writeDataFile(path, n % 2 == 0 ? setB : setA, 2000 + n);
    const std::string expected = n % 2 == 0 ? "2.0" : "1.0";
    // A reader may be checking at this moment (then this call goes on without waiting), or may have
    // looked just before the rewrite: move the clock on until the new file is the published set.
    while (true) {
      clock.advance(5);
      if (FAILED(runtime.CheckDataFile())) {
        ++failures;
        break;
      }
      if (runtime.current()->BddVersion == expected) break;
      std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop = true;
  for (auto& reader : readers) reader.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(answers.load(), 0);
  EXPECT_GE(runtime.loadCount(), static_cast<std::uint64_t>(kRewrites + 1));
}

}  // namespace

}  // namespace qm::component::object
