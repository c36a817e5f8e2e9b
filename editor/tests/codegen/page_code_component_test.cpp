// The code generator's extended list from the real detection component: registered into the test's
// private registry store and created by its ProgID (its process-wide state starts with this process),
// it answers IsExtProperty once Initialize("dummy") loaded the definitions. The three system names
// that it calls extended never reach the list.
#include "component/tests/object/object_test_support.h"
#include "editor/codegen/code_cut_paste.h"
#include "editor/tests/options_fixture.h"
#include "editor/tests/codegen/page_code_fixture.h"
#include "platform/com/com.h"
#include "platform/com/dispatch/dispatch_call.h"

#include <cstdlib>

namespace qm::editor::testing {
namespace {

TEST_F(OptionsTest, ExtendedListComesFromTheComponentWithoutTheSystemNames) {
  qm::component::objtest::writeDataFile(state.baseDir + "/maindefs.bdd",
                                        qm::component::objtest::smallDefinitionsText());
  ASSERT_EQ(qm::registry::writeString(qm::registry::Hive::LocalMachine, kInstallKey, "basedir", state.baseDir),
            ERROR_SUCCESS);
  const std::string regsvr = std::string(QM_REGSVR_PATH) + " -s " + QM_COMPONENT_PATH;
  ASSERT_EQ(std::system(regsvr.c_str()), 0);

  const ExtPropertyQuery component = ComponentExtPropertyQuery();
  ASSERT_TRUE(component) << "the component is created and initialised";
  // The component itself calls the system names extended; the list leaves them out.
  EXPECT_TRUE(component("OSName"));
  EXPECT_TRUE(component("Width"));
  EXPECT_FALSE(component("Browser"));

  const ExtPropList list =
      generateExtPropList("Width,OSName,Browser,osversion,OSDetails,Country,TimeZoneDiff", component);
  EXPECT_EQ(list.list, "Width, TimeZoneDiff");
  EXPECT_TRUE(list.countrySelected);

  // The dialog asks the component at each activation.
  const FixedPageClock clock;
  CodeCutPasteModel dialog(clock);
  dialog.Tag = "Browser,Height,OSVersion";
  dialog.Activate();
  EXPECT_EQ(dialog.extPropList(), "Height");
}

}  // namespace
}  // namespace qm::editor::testing
