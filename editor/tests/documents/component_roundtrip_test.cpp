// The options dialog's OK read back by the detection component: the component is registered into the
// test's private registry store, created by its ProgID afterwards in the same test (its process-wide
// state starts with this process), and uses the logging and cache settings OK wrote: its log file gets
// the user agent and its cache counters move. An OK refused for a bad cache field writes nothing first.
#include "component/object/browser_obj.h"
#include "component/tests/object/object_test_support.h"
#include "editor/tests/options_fixture.h"
#include "platform/com/com.h"
#include "platform/pages/fake_page_objects.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qm::editor::testing {
namespace {

constexpr const char kAgent[] =
    "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0 EditorRoundTrip";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

double Number(IDispatch* object, std::string_view name) {
  com::Variant value;
  EXPECT_EQ(com::GetProperty(object, name, &value), S_OK) << name;
  double number = -1;
  EXPECT_EQ(value.ToDouble(&number), S_OK) << name << " vt " << value->vt;
  return number;
}

// Creates a browser object by its ProgID and runs a page's start with `agent`.
com::ComPtr<IDispatch> DetectOnAPage(const char* agent) {
  com::ComPtr<IDispatch> object;
  EXPECT_EQ(com::CreateInstanceByProgId("Quelmar.browserObj", IID_PPV_ARGS(&object)), S_OK);
  if (!object) return object;
  com::ComPtr<qm::component::object::IBrowserObj> browser;
  EXPECT_EQ(object.As(&browser), S_OK);
  qm::pages::FakePage page;
  page.userAgent(agent);
  EXPECT_EQ(browser->OnStartPage(page.context()), S_OK);
  EXPECT_EQ(browser->OnEndPage(), S_OK);
  return object;
}

TEST_F(OptionsTest, DetectionComponentUsesTheCacheAndLoggingSettingsOkWrote) {
  qm::component::objtest::writeDataFile(state.baseDir + "/maindefs.bdd",
                                        qm::component::objtest::smallDefinitionsText());
  ASSERT_EQ(qm::registry::writeString(qm::registry::Hive::LocalMachine, kInstallKey, "basedir", state.baseDir),
            ERROR_SUCCESS);
  const std::string regsvr = std::string(QM_REGSVR_PATH) + " -s " + QM_COMPONENT_PATH;
  ASSERT_EQ(std::system(regsvr.c_str()), 0);

  model->Load();
  model->Activate();
  model->SetEnableLogging(true);
  model->controls().cbLoggingType.text = "All browsers";
  const std::string logFile = root() + "/agents.log";
  model->controls().txLogFile.text = logFile;
  model->SetPerfMode(true);
  // A bad field first: OK refuses it before the first write.
  model->controls().txCacheMax.text = "4294967296";
  ASSERT_FALSE(model->Ok());
  EXPECT_FALSE(qm::registry::Key::exists(qm::registry::Hive::LocalMachine, kOptionsKey)) << "nothing written";
  ASSERT_EQ(Messages().size(), 1u);
  model->controls().txCacheMax.text = "360000";
  model->controls().txCacheTO.text = "7200";
  ASSERT_TRUE(model->Ok());

  com::ComPtr<IDispatch> first = DetectOnAPage(kAgent);
  ASSERT_TRUE(first);
  EXPECT_EQ(Number(first.Get(), "i__cacheMaximum"), 360000);
  EXPECT_EQ(Number(first.Get(), "i__cacheCount"), 1) << "the first visit is stored in the cache";
  const double hitsBefore = Number(first.Get(), "i__cacheHits");
  com::ComPtr<IDispatch> second = DetectOnAPage(kAgent);
  ASSERT_TRUE(second);
  EXPECT_EQ(Number(second.Get(), "i__cacheHits"), hitsBefore + 1) << "the second visit is answered from the cache";
  EXPECT_EQ(Number(second.Get(), "i__cacheCount"), 1);
  EXPECT_EQ(Number(second.Get(), "i__cacheSize"), 1500);

  const std::string log = ReadAll(logFile);
  EXPECT_NE(log.find(kAgent), std::string::npos) << "the log file names the user agent:\n" << log;
}

}  // namespace
}  // namespace qm::editor::testing
