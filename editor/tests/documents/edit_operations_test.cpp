// The edit operations and their dialogs' rules on a document the engine makes in the test's process:
// the property dialog, the new-browser dialog and the input boxes, the filter dialog, the merge record
// each operation writes (byte for byte), and the filter sort.
#include "editor/documents/data_file_export.h"
#include "editor/documents/edit_operations.h"
#include "editor/documents/editing_support.h"
#include "editor/tests/definitions_fixture.h"
#include "editor/tests/edit_window_fixture.h"
#include "platform/ui/scripted_ui_services.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <sstream>

namespace qm::editor {
namespace {

using testing::DefinitionsBuilder;
using testing::FakeEditWindow;
using testing::ScriptedForms;
using testing::TempFolder;

// 14 December 2026 15:04:05.
constexpr double kStart = 46370 + (15 * 3600 + 4 * 60 + 5) / 86400.0;
// The same moment as kStart, spelled as the document and the merge records show it: 54245 seconds
// past midnight is 3:04:05 PM. The two constants have to change together, since tests compare
// stamps against this text.
constexpr const char kStartText[] = "12/14/2026 3:04:05 PM";

// Counts the records in a merge file, because each record the tests expect ends in "\r\n" and so
// holds one '\n'. The result is signed, which lets it be compared with a plain int.
std::ptrdiff_t LineCount(const std::string& text) {
  return std::count(text.begin(), text.end(), '\n');
}

// Opened in binary so that "\r\n" reaches the byte-for-byte comparisons unchanged. A file that
// cannot be opened reads as an empty string, so an expected "" means that no record is there to be
// read.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Holds one small document, a fake window that mirrors it, and an open merge log. The templates
// form DefaultBrowser > Modern > A > B, with C directly under the root. A test selects a node,
// queues a script for the dialog, runs an operation, and then compares the document, the window
// and the record text.
class EditTest : public ::testing::Test {
 protected:
  // The steps are ordered: the document is filled first, the log is started in the temporary
  // folder, and then the session is given the document. ASSERT_TRUE here also keeps the test body
  // from running when the log cannot be opened.
  void SetUp() override {
    builder_.SetVersion(4, 2, 3, "12/14/2026");
    builder_.Declare("Browser", "String", "Default");
    builder_.Declare("frames", "Boolean", "False");
    builder_.Declare("tables", "Integer", "0");
    // The root is a handle on the type inside the document, so setting a value through it changes
    // the document itself.
    const DocumentType root = Doc().DefaultBrowser();
    root.SetParamDefValue("i__description", com::Variant("Default Browser"));
    builder_.Add("Modern", "DefaultBrowser", 2, "Modern browsers", "");
    builder_.Add("A", "Modern", 0, "Alpha", "*alpha/*");
    builder_.Add("B", "A", 0, "Beta", "*beta/*");
    builder_.Add("C", "DefaultBrowser", 0, "Gamma", "*gamma/*");
    // Kind -1 marks a template as deleted while its type stays in the document. It gets no tree
    // node below, and tests rely on its description being free for use again.
    builder_.Add("Gone", "DefaultBrowser", -1, "Deleted one", "*gone*");
    // The window is filled by hand with the same names, parents and descriptions as the document.
    // A template added above and used as a selection also needs its node here.
    window_.AddTreeNode("DefaultBrowser", "", "Default Browser");
    window_.AddTreeNode("Modern", "DefaultBrowser", "Modern browsers");
    window_.AddTreeNode("A", "Modern", "Alpha");
    window_.AddTreeNode("B", "A", "Beta");
    window_.AddTreeNode("C", "DefaultBrowser", "Gamma");
    // The base folder must be set before the log starts, because Start is handed this path and
    // Merged() later reads merge.tmp from the same folder.
    session_.shared.baseDir = folder_.path();
    ASSERT_TRUE(session_.mergeLog.Start(session_.shared.baseDir));
    session_.bdfDoc = builder_.Document();
    // A fixed session start makes every stamp predictable: the i__lastupd values and the last
    // field of the stamped records come out as kStartText.
    session_.sessionStartDate = kStart;
    // Replaces chance with a queue. A test lists the draws it wants in draws_, each call takes the
    // front one, and an empty queue answers 0.5, so generated names and ids can be written out in
    // the expectations.
    ops_.draw = [this] {
      if (draws_.empty()) return 0.5;
      const double next = draws_.front();
      draws_.pop_front();
      return next;
    };
  }
  // Ends the log before the members are destroyed, so that merge.tmp is no longer in use when the
  // temporary folder goes.
  void TearDown() override { session_.mergeLog.End(); }

  const DefinitionDocument& Doc() { return builder_.Document(); }
  // Reads the file while the log is still open, so these tests also require a record to have
  // reached the file by the time its operation returns.
  std::string Merged() const { return ReadAll(folder_.file("merge.tmp")); }
  // Answers the value as seen from the type, inherited or its own. For example C sets no Browser
  // of its own, and Value("C", "Browser") gives "Default" from the root.
  std::string Value(const std::string& type, const std::string& property) {
    return ValueText(*Doc().PathValue(type + "." + property).Get());
  }
  // Gives the message boxes since the last ClearCalls, oldest first. Tests that run several cases
  // clear the calls before each one, or the expected count of one would be wrong from the second
  // refusal on.
  std::vector<ui::UiCall> Messages() const { return ui_->CallsOf(ui::UiCallKind::MessageBox); }
  std::vector<std::string> MessageTitles() const {
    std::vector<std::string> titles;
    for (const ui::UiCall& call : Messages()) titles.push_back(call.message.title);
    return titles;
  }
  // Rebuilds the property list as it looks for one template: names from the root, values as seen
  // from the type, system properties left out. Every row comes back unselected, so call this
  // before SelectRows, not after.
  void ShowRows(const std::string& type) {
    window_.rows.clear();
    for (const std::string& name : Doc().DefaultBrowser().PropertyNames())
      if (!isSystemProperty(name)) window_.rows.push_back({name, Value(type, name), false});
  }
  // Sets the selection of the whole list, so rows not named are deselected. Names are compared
  // exactly, and one that is not in the list selects nothing without any complaint.
  void SelectRows(std::initializer_list<std::string> names) {
    for (PropertyListRow& row : window_.rows)
      row.selected = std::find(names.begin(), names.end(), row.text) != names.end();
  }

  // Declaration order matters from here on: members are built top to bottom and destroyed in
  // reverse. The folder comes first and so outlives everything that may use files in it.
  TempFolder folder_{"edit_operations"};
  DefinitionsBuilder builder_;
  // Mutable because the const helper Messages() reads the recorded calls through it.
  mutable ui::ScopedScriptedUi ui_;
  FakeEditWindow window_;
  ScriptedForms forms_;
  EditorSession session_{&window_};
  // Takes references to the session, the window and the forms, so all three must be declared above
  // it.
  EditOperations ops_{session_, window_, forms_};
  // Declared after ops_, which is fine because the draw function set in SetUp touches the queue
  // only when it is called.
  std::deque<double> draws_;
};

// --- The property dialog --------------------------------------------------------------------------------

TEST_F(EditTest, PropertyDialogSwitchesToAndFromBoolean) {
  // This is the form the operations themselves use, so the test drives it directly without showing
  // it through an operation.
  PropForm& form = ops_.propForm;
  form.SetDataType("String");
  form.Activate();
  form.txPropName.text = "Cookies";
  // Typing goes through SetValueText because that is where the switch of type happens. The word's
  // case does not matter: "FALSE" chooses Boolean and the list then shows "False".
  form.SetValueText("FALSE");
  EXPECT_EQ(form.comboDataType.text, "Boolean") << "typing a Boolean word chooses Boolean";
  EXPECT_TRUE(form.cbValue.visible);
  EXPECT_FALSE(form.txInitialValue.visible);
  EXPECT_EQ(form.cbValue.text, "False");
  EXPECT_EQ(form.cbDefaultValue.text, "False") << "an empty default reads as False";
  EXPECT_EQ(form.focus, "cbValue");

  form.SetDataType("Integer");
  EXPECT_EQ(form.txInitialValue.text, "") << "leaving Boolean while shown empties the value";
  EXPECT_EQ(form.txDefaultValue.text, "");
  EXPECT_TRUE(form.txInitialValue.visible);
  EXPECT_FALSE(form.cbValue.visible);
  EXPECT_EQ(form.focus, "txInitialValue");

  // Starts again from an empty value to show that value and default fall opposite ways on becoming
  // Boolean: an empty value turns into True, while the empty default above turned into False.
  form.SetValueText("");
  form.SetDataType("Boolean");
  EXPECT_EQ(form.cbValue.text, "True") << "an empty value reads as True";
}

// Checks the general naming rule and that a refusal leaves the dialog open with the focus on the
// name, ready for correction.
TEST_F(EditTest, PropertyDialogRefusesBadNames) {
  struct Case {
    const char* name;
    bool accepted;
  };
  // "browser" clashes with the existing "Browser", and "MAJORVER" and "Fullversion" with system
  // names, so both checks ignore case. A digit is refused at the start, as in "1abc", but accepted
  // later, as in "Colour2".
  const Case cases[] = {
      {"Colour", true},    {"", false},          {"1abc", false},        {"with space", false}, {"browser", false},
      {"MAJORVER", false}, {"i__Custom", false}, {"Fullversion", false}, {"Colour2", true},
  };
  for (const Case& c : cases) {
    ui_->ClearCalls();
    // A new form for each case keeps the visible flag, Canceled and the focus of one case from
    // leaking into the next.
    PropForm form;
    form.existingNames = {"Browser", "frames"};
    form.SetDataType("String");
    form.Activate();
    form.txPropName.text = c.name;
    EXPECT_EQ(form.Ok(), c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_FALSE(form.Canceled) << c.name;
      EXPECT_TRUE(Messages().empty()) << c.name;
    } else {
      ASSERT_EQ(Messages().size(), 1u) << c.name;
      EXPECT_EQ(Messages()[0].message.title, "Invalid Property Name");
      EXPECT_EQ(Messages()[0].message.text,
                "The property name entered is invalid. A property name must\r\nbe unique, begin with a letter and "
                "contain only letters and numbers.\r\nAdditionally, it can not be a system property name.");
      EXPECT_TRUE(form.Canceled) << "the dialog stays open, still cancelled";
      EXPECT_TRUE(form.visible);
      EXPECT_EQ(form.focus, "txPropName");
    }
  }
}

// Names the data file writes in every browser template itself, or at which its reader ends a template:
// a property of that name would break every template block, so the dialog refuses it with its reason.
TEST_F(EditTest, PropertyDialogRefusesNamesTheDataFileWritesItself) {
  struct Case {
    std::string name;
    const char* reason;
  };
  // Case is ignored when the name is matched, but the message quotes the name as typed and the
  // reason uses the file's own spelling: "parentid" is told about a "parentID" line. The last name
  // is 1 + 99 = 100 characters, one over the limit.
  const Case cases[] = {
      {"matchString", "the data file writes a \"matchString\" line of its own in every browser template"},
      {"MATCHSTRING", "the data file writes a \"matchString\" line of its own in every browser template"},
      {"desc", "the data file writes a \"desc\" line of its own in every browser template"},
      {"Desc", "the data file writes a \"desc\" line of its own in every browser template"},
      {"parentid", "the data file writes a \"parentID\" line of its own in every browser template"},
      {"bddinfo", "a \"BDDInfo\" line ends the browser templates of the data file"},
      {"a" + std::string(99, 'b'), "it is longer than 99 characters"},
  };
  for (const Case& c : cases) {
    ui_->ClearCalls();
    // No existing names are given to the form here, so a refusal cannot come from the check for
    // duplicates.
    PropForm form;
    form.SetDataType("String");
    form.Activate();
    form.txPropName.text = c.name;
    EXPECT_FALSE(form.Ok()) << c.name;
    ASSERT_EQ(Messages().size(), 1u) << c.name;
    EXPECT_EQ(Messages()[0].message.title, "Invalid Property Name");
    // These names have the title of the general refusal but a text of their own, because they
    // satisfy the letters-and-digits rule and the general text would not tell the user what is
    // wrong.
    EXPECT_EQ(Messages()[0].message.text,
              "The name \"" + c.name + "\" can not be used for a property:\r\n" + c.reason + ".");
    EXPECT_TRUE(form.visible);
    EXPECT_EQ(form.focus, "txPropName");
  }
  // Names that only hold such a word pass, and so does a name of 99 characters.
  for (const std::string& name :
       {std::string("descText"), std::string("matchStrings"), std::string("ParentIDs"), "a" + std::string(98, 'b')}) {
    PropForm form;
    form.SetDataType("String");
    form.Activate();
    form.txPropName.text = name;
    EXPECT_TRUE(form.Ok()) << name;
  }
}

// Both boxes are checked against the chosen type, and the title of the message says which of them
// was refused.
TEST_F(EditTest, PropertyDialogChecksValueAndDefaultForTheType) {
  struct Case {
    const char* type;
    const char* value;
    const char* defaultValue;
    const char* refusal;  // nullptr: accepted
  };
  // An Integer refuses "1.5" although it is a number, where a Single takes it. An empty box passes
  // the check: in the last case the empty value of a Double is let through and the default "x" is
  // what gets refused.
  const Case cases[] = {
      {"Integer", "12", "0", nullptr},
      {"Integer", "1.5", "0", "Invalid Property Value Specified"},
      {"Integer", "3", "x", "Invalid Property Default Value Specified"},
      {"Single", "1.5", "", nullptr},
      {"DateTime", "12/14/2026", "", nullptr},
      {"DateTime", "yesterday", "", "Invalid Property Value Specified"},
      {"Double", "3.2", "2", nullptr},
      {"Double", "3.2.1", "", "Invalid Property Value Specified"},
      {"Double", "", "x", "Invalid Property Default Value Specified"},
  };
  for (const Case& c : cases) {
    ui_->ClearCalls();
    PropForm form;
    form.SetDataType(c.type);
    form.Activate();
    form.txPropName.text = "NewOne";
    // Written straight into the box, not through SetValueText, so that the type under test stays
    // the one chosen above.
    form.txInitialValue.text = c.value;
    form.txDefaultValue.text = c.defaultValue;
    EXPECT_EQ(form.Ok(), c.refusal == nullptr) << c.type << " " << c.value;
    if (c.refusal) {
      ASSERT_EQ(Messages().size(), 1u);
      EXPECT_EQ(Messages()[0].message.title, c.refusal);
      // Works out which of the two texts the message has to quote. A title that contains "Default"
      // is about the default value, any other about the value.
      const std::string shown = std::string(c.refusal).find("Default") != std::string::npos ? c.defaultValue : c.value;
      EXPECT_EQ(Messages()[0].message.text,
                "The specified value \"" + shown + "\" is not valid for the selected data type.");
    } else {
      EXPECT_TRUE(Messages().empty());
    }
  }
}

// Adds a property while A is selected. The root and C, which lie outside A's branch, must show the
// default, and B below A must show A's value.
TEST_F(EditTest, AddingOnALeafGivesItTheValueAndEveryOtherTemplateTheDefault) {
  window_.selected = "A";
  ShowRows("A");
  // The script stands in for the user: it is queued first and runs when the operation shows the
  // dialog. It checks how the dialog opened, fills it in and closes it with Ok, after which the
  // operation writes the result.
  forms_.prop.push_back([](PropForm& form) {
    EXPECT_EQ(form.caption, "Add New Property");
    EXPECT_TRUE(form.txDefaultValue.enabled) << "a template that is not the root takes a default";
    EXPECT_TRUE(form.chkApply.checked);
    EXPECT_FALSE(form.chkApply.enabled);
    EXPECT_EQ(form.comboDataType.text, "String") << "the first use starts on String";
    form.txPropName.text = "Vendor";
    form.txDefaultValue.text = "Unknown";
    form.SetValueText("Alpha Corp");
    EXPECT_TRUE(form.Ok());
  });
  ops_.addProperty();
  EXPECT_EQ(Value("A", "Vendor"), "Alpha Corp");
  EXPECT_EQ(Value("B", "Vendor"), "Alpha Corp") << "descendants get the value";
  EXPECT_EQ(Value("C", "Vendor"), "Unknown");
  EXPECT_EQ(Value("DefaultBrowser", "Vendor"), "Unknown");
  EXPECT_EQ(Doc().DefaultBrowser().PropertyType("Vendor"), "String");
  // Record 6 carries the property name, the template, the type, the default and then the value, so
  // the default "Unknown" stands before "Alpha Corp".
  EXPECT_EQ(Merged(), "6,\"Vendor\",\"A\",\"String\",\"Unknown\",\"Alpha Corp\"\r\n");
  // The new property is expected as the last row, selected and clicked, so the user lands on what
  // was just added.
  ASSERT_EQ(window_.rows.back().text, "Vendor");
  EXPECT_EQ(window_.rows.back().value, "Alpha Corp");
  EXPECT_TRUE(window_.rows.back().selected);
  EXPECT_EQ(window_.clickedRows, std::vector<std::string>{"Vendor"});
  EXPECT_TRUE(session_.propertyListChanged);
  EXPECT_TRUE(session_.docChanged);
  EXPECT_TRUE(session_.bddOutOfDate);
  EXPECT_EQ(window_.panels[""], "");
}

// On the root the value is what all other templates inherit, so a separate default would have no
// meaning and its controls are disabled.
TEST_F(EditTest, AddingOnTheRootDisablesTheDefaultAndKeepsTheLastTypeForTheNextUse) {
  window_.selected = "DefaultBrowser";
  ShowRows("DefaultBrowser");
  forms_.prop.push_back([](PropForm& form) {
    EXPECT_FALSE(form.txDefaultValue.enabled);
    EXPECT_FALSE(form.cbDefaultValue.enabled) << "the list follows the box on activation";
    form.txPropName.text = "Javascript";
    form.SetDataType("Boolean");
    form.cbValue.text = "False";
    EXPECT_TRUE(form.Ok());
  });
  ops_.addProperty();
  for (const char* type : {"DefaultBrowser", "Modern", "A", "C"}) EXPECT_EQ(Value(type, "Javascript"), "False") << type;

  // The next Add opens on Boolean with True; Cancel leaves the document alone.
  const std::string before = Merged();
  // The dialog remembers the type between uses but not the content: the last value was "False",
  // yet it opens on "True", with no name.
  forms_.prop.push_back([](PropForm& form) {
    EXPECT_EQ(form.comboDataType.text, "Boolean");
    EXPECT_EQ(form.cbValue.text, "True");
    EXPECT_EQ(form.txPropName.text, "") << "the name is emptied";
    form.Cancel();
  });
  ops_.addProperty();
  EXPECT_EQ(Merged(), before);
}

// Runs a change through one refusal and one acceptance within the same opening of the dialog. The
// type that counts is the one the property was declared with, here Integer.
TEST_F(EditTest, ChangingAValueChecksItAgainstThePropertysOwnType) {
  window_.selected = "A";
  ShowRows("A");
  SelectRows({"tables"});
  forms_.prop.push_back([this](PropForm& form) {
    EXPECT_EQ(form.caption, "Change property from: (0)");
    EXPECT_FALSE(form.txPropName.enabled);
    EXPECT_FALSE(form.comboDataType.enabled);
    EXPECT_EQ(form.comboDataType.text, "Integer");
    EXPECT_TRUE(form.chkApply.enabled) << "A has a child";
    // Typing "True" moves the list to Boolean even though the list is disabled for the user. Ok
    // must still judge the text as an Integer, or a word would end up in a numeric property.
    form.SetValueText("True");
    EXPECT_EQ(form.comboDataType.text, "Boolean") << "the list switches, the check does not";
    EXPECT_FALSE(form.Ok());
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].message.title, "Invalid Property Value Specified");
    EXPECT_EQ(Messages()[0].message.text, "The specified value \"True\" is not valid for the selected data type.");
    // Going back to Integer first brings the text box back and empties it, so the "7" is typed
    // into a clean field.
    form.SetDataType("Integer");
    form.SetValueText("7");
    EXPECT_TRUE(form.Ok());
  });
  ops_.changePropertyValue();
  EXPECT_EQ(Value("A", "tables"), "7");
  EXPECT_EQ(Value("A", "i__lastupd"), kStartText);
  // Record 8 carries the template, the property, the new value, a field that is empty when the
  // change is not passed on to descendants, and the stamp.
  EXPECT_EQ(Merged(), std::string("8,\"A\",\"tables\",\"7\",\"\",\"") + kStartText + "\"\r\n");
  // Adding and changing share one form object, so a change has to undo its disabling, or the next
  // Add would open with a name box that cannot be used.
  EXPECT_TRUE(ops_.propForm.txPropName.enabled) << "the name box is enabled again for the next use";
  EXPECT_TRUE(ops_.propForm.comboDataType.enabled);
}

// A DateTime property added with an empty default: the root answers an unset date, which the Change
// dialog's disabled default box shows as empty (not as midnight); changing the value must be accepted.
TEST_F(EditTest, ADateTimePropertyWithAnEmptyDefaultCanBeChanged) {
  window_.selected = "A";
  ShowRows("A");
  // The default is left empty on purpose, which leaves the root without a set date. That is the
  // state the change below has to cope with.
  forms_.prop.push_back([](PropForm& form) {
    form.txPropName.text = "Released";
    form.SetDataType("DateTime");
    form.SetValueText("12/14/2026");
    EXPECT_TRUE(form.Ok());
  });
  ops_.addProperty();
  ASSERT_EQ(Doc().DefaultBrowser().PropertyType("Released"), "DateTime");
  // The list is built again so that the row the add left selected is cleared and Released is
  // picked explicitly.
  ShowRows("A");
  SelectRows({"Released"});
  ui_->ClearCalls();
  forms_.prop.push_back([this](PropForm& form) {
    EXPECT_FALSE(form.txDefaultValue.enabled);
    EXPECT_EQ(form.txDefaultValue.text, "") << "a date never set shows nothing";
    form.SetValueText("12/15/2026");
    EXPECT_TRUE(form.Ok()) << "default shown: " << form.txDefaultValue.text;
    EXPECT_TRUE(Messages().empty());
  });
  ops_.changePropertyValue();
  // An empty queue proves that the dialog was really shown. Without this check the expectations
  // inside the script could be skipped unnoticed.
  EXPECT_EQ(forms_.prop.size(), 0u);
  EXPECT_EQ(Value("A", "Released"), "12/15/2026");
  // Compared with the root's own text, not with a literal, so the test does not depend on how an
  // unset date is spelled.
  EXPECT_EQ(Value("C", "Released"), Doc().DefaultBrowser().ValueAsText("Released")) << "other templates keep theirs";
  // A value that is no date is still refused against the property's type.
  ui_->ClearCalls();
  forms_.prop.push_back([this](PropForm& form) {
    form.SetValueText("someday");
    EXPECT_FALSE(form.Ok());
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].message.title, "Invalid Property Value Specified");
    form.Cancel();
  });
  ops_.changePropertyValue();
  EXPECT_EQ(Value("A", "Released"), "12/15/2026");
}

// A value longer than the data file's limit is told by that limit whatever the property's type, and the
// message quotes it by its start and end (a whole one would run off the box); a short value that is no
// number is still refused by its type, whole.
TEST_F(EditTest, ALongValueIsToldByTheLimitAndQuotedByItsEnds) {
  struct Case {
    const char* type;
    std::string value;
    std::string text;
  };
  // 120 digits, so the text looks like a number but is over the limit of 99. The halves differ so
  // that the expected quote shows both ends: 28 ones, three dots, 28 twos.
  const std::string digits = std::string(60, '1') + std::string(60, '2');
  // The 70 z's are under the limit of 99 and are refused by type, yet still quoted by their ends.
  // Shortening the quote is therefore separate from the length check, and the short "12a" is shown
  // whole.
  const Case cases[] = {
      {"Integer", digits,
       "The value \"" + std::string(28, '1') + "..." + std::string(28, '2') +
           "\" of Size for \"Alpha\" can not be used: it is longer than 99 characters,\r\nwhich the data file "
           "cannot carry."},
      {"Single", std::string(100, 'x'),
       "The value \"" + std::string(28, 'x') + "..." + std::string(28, 'x') +
           "\" of Size for \"Alpha\" can not be used: it is longer than 99 characters,\r\nwhich the data file "
           "cannot carry."},
      {"Integer", "12a", "The specified value \"12a\" is not valid for the selected data type."},
      {"Double", std::string(70, 'z'),
       "The specified value \"" + std::string(28, 'z') + "..." + std::string(28, 'z') +
           "\" is not valid for the selected data type."},
  };
  for (const Case& c : cases) {
    ui_->ClearCalls();
    PropForm form;
    form.SetDataType(c.type);
    // The message names the template by this description, which is where "Alpha" in the expected
    // texts comes from.
    form.templateDescription = "Alpha";
    form.Activate();
    form.txPropName.text = "Size";
    form.txInitialValue.text = c.value;
    EXPECT_FALSE(form.Ok()) << c.type << " " << c.value;
    ASSERT_EQ(Messages().size(), 1u) << c.value;
    EXPECT_EQ(Messages()[0].message.text, c.text);
  }
  // The quote cuts between characters, never inside one.
  const std::string accented =
      std::string(27, 'a') + "\xC3\xA9" + std::string(40, 'b') + "\xC3\xA9" + std::string(27, 'c');
  // The accented letter takes two bytes, the 28th and 29th. Keeping 28 bytes would split it, so
  // the quote drops back to the 27 a's. At the other end the last 28 bytes would start inside the
  // second one, so the quote begins with the c's.
  const std::string quoted = quotedInMessage(accented);
  EXPECT_EQ(quoted, std::string(27, 'a') + "..." + std::string(27, 'c'));
}

// A value the data file cannot carry whole (a "<", a line end, more than 99 characters) would make
// every later save fail: the dialogs refuse it, naming the property and the template as shown.
TEST_F(EditTest, ThePropertyDialogRefusesValuesTheDataFileCannotCarry) {
  struct Case {
    const char* what;
    std::string value;
    std::string defaultValue;
    std::string refusal;  // empty: accepted
  };
  // Exactly at the limit: 99 characters pass, and one more "v" makes the refused value of 100.
  const std::string longest(99, 'v');
  // A refused default is not blamed on the selected template but on "every other browser", since
  // that is where it would be stored. A ">" or "&" is no obstacle, only the "<" is refused among
  // these signs.
  const Case cases[] = {
      {"a tag start in the value", "a<b", "",
       "The value \"a<b\" of Vendor for \"Alpha\" can not be used: it holds \"<\""},
      {"a value of 100, quoted by its start and end", longest + "v", "",
       "The value \"" + std::string(28, 'v') + "..." + std::string(28, 'v') +
           "\" of Vendor for \"Alpha\" can not be used: it is longer than 99 characters"},
      {"a tag start in the default", "ok", "<x>",
       "The value \"<x>\" of Vendor for every other browser (the default value) can not be used: it holds \"<\""},
      {"a value of 99 and a default of 99", longest, longest, ""},
      {"a greater-than and an ampersand", "a>b & c", "d&e", ""},
  };
  for (const Case& c : cases) {
    ui_->ClearCalls();
    PropForm form;
    form.SetDataType("String");
    form.templateDescription = "Alpha";
    form.Activate();
    form.txPropName.text = "Vendor";
    form.txInitialValue.text = c.value;
    form.txDefaultValue.text = c.defaultValue;
    EXPECT_EQ(form.Ok(), c.refusal.empty()) << c.what;
    if (c.refusal.empty()) {
      EXPECT_TRUE(Messages().empty()) << c.what;
    } else {
      ASSERT_EQ(Messages().size(), 1u) << c.what;
      EXPECT_EQ(Messages()[0].message.title, "Invalid Property Value Specified");
      EXPECT_EQ(Messages()[0].message.text, c.refusal + ",\r\nwhich the data file cannot carry.") << c.what;
      EXPECT_TRUE(form.visible) << c.what;
      EXPECT_TRUE(form.Canceled) << c.what;
    }
  }
  // Through the operation: what the dialog accepts at the limit exports.
  window_.selected = "A";
  ShowRows("A");
  // Captures by reference, which holds because the script runs inside addProperty below, while the
  // locals are still alive.
  forms_.prop.push_back([&](PropForm& form) {
    form.txPropName.text = "Vendor";
    form.SetDataType("String");
    form.SetValueText(longest);
    form.txDefaultValue.text = "a>b";
    EXPECT_TRUE(form.Ok());
  });
  ops_.addProperty();
  EXPECT_EQ(Value("A", "Vendor"), longest);
  // Ties the dialog's limit to the exporter's. If one of them moved without the other, a value
  // accepted in the dialog could fail or be cut here.
  const std::string text = buildExportText(Doc(), ExportSource{"4", "02", "filler"});
  EXPECT_NE(text.find("<Vendor>" + longest + "</Vendor>"), std::string::npos);
}

TEST_F(EditTest, ChangingWithApplyReachesTheDescendantsAndTheRecordSaysChildren) {
  // B gets a value of its own first, which hides whatever Modern holds. Without it B would simply
  // inherit the change and the test could not show that applying to children clears their own
  // values.
  Doc().Type("B").SetParamDefValue("Browser", com::Variant("Own"));
  window_.selected = "Modern";
  ShowRows("Modern");
  SelectRows({"Browser"});
  forms_.prop.push_back([](PropForm& form) {
    // Browser is a String property, so this switch to Boolean affects only the dialog. What gets
    // stored is the text "False" from the list, not the "FALSE" that was typed.
    form.SetValueText("FALSE");
    EXPECT_EQ(form.comboDataType.text, "Boolean");
    form.chkApply.checked = true;
    EXPECT_TRUE(form.Ok());
  });
  ops_.changePropertyValue();
  EXPECT_EQ(Value("Modern", "Browser"), "False") << "a String stores the word the list gave";
  EXPECT_EQ(Value("B", "Browser"), "False") << "the descendant loses its own value";
  EXPECT_EQ(Value("C", "Browser"), "Default");
  // The same record 8 as for a single template, with "children" in the field that is otherwise
  // empty.
  EXPECT_EQ(Merged(), std::string("8,\"Modern\",\"Browser\",\"False\",\"children\",\"") + kStartText + "\"\r\n");
}

// The refusal must come before the dialog is shown, so no script is queued and the count of shown
// forms has to stay at zero.
TEST_F(EditTest, ASystemPropertysValueIsNotChangedAndTheDialogIsNotTouched) {
  window_.selected = "A";
  // The row is written by hand because ShowRows leaves system properties out.
  window_.rows = {{"i__userAgent", "*alpha/*", true}};
  ops_.changePropertyValue();
  EXPECT_EQ(forms_.shown, 0);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].message.title, "Property may not be changed");
  EXPECT_EQ(Messages()[0].message.text, "The property you are trying to change\r\nis a read-only system property.");
  EXPECT_EQ(Messages()[0].message.icon, ui::Icon::Information);
  EXPECT_EQ(Merged(), "");
}

// A rename has to reach three places that hold the name: the property itself, the filter rows in
// the document and the items in the window's filter list.
TEST_F(EditTest, RenamingFollowsTheFiltersWithoutRegardToCase) {
  // The filter spells the property "BROWSER" while it is declared as "Browser". An exact
  // comparison would leave this filter pointing at a property that no longer exists.
  builder_.AddFilter({"BROWSER", "*x*", "X", 1, 11, 0, ""});
  builder_.AddFilter({"tables", "*y*", "2", 1, 12, 0, ""});
  // The window items repeat the rows by hand. Their key is "K" followed by the filter's id, and
  // the texts are condition, value, priority, type and data.
  window_.filters = {{"K11", "BROWSER", {"*x*", "X", "1", "UA", ""}}, {"K12", "tables", {"*y*", "2", "1", "UA", ""}}};
  EXPECT_TRUE(ops_.renameProperty("Browser", "Product"));
  EXPECT_EQ(Doc().Filters().Rows()[0].propToSet, "Product");
  EXPECT_EQ(Doc().Filters().Rows()[1].propToSet, "tables");
  EXPECT_EQ(window_.filters[0].text, "Product");
  EXPECT_EQ(window_.filters[1].text, "tables");
  // One record 7 covers the filters too: there is none for the filter that followed the rename.
  EXPECT_EQ(Merged(), "7,\"Browser\",\"Product\",\"\",\"\",\"\"\r\n");

  // Refusals answer false and change nothing: a system property (with its box), a name taken.
  EXPECT_FALSE(ops_.renameProperty("majorver", "Major"));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].message.title, "Can not rename this property");
  // "tables" is already declared, so the rename is refused and the filter keeps following
  // "Product".
  EXPECT_FALSE(ops_.renameProperty("Product", "tables"));
  EXPECT_EQ(Doc().Filters().Rows()[0].propToSet, "Product");
  // A name the data file writes in every template itself never reaches the document.
  for (const char* reserved : {"desc", "MatchString", "parentID"}) {
    EXPECT_FALSE(ops_.renameProperty("Product", reserved)) << reserved;
    EXPECT_EQ(Doc().DefaultBrowser().PropertyType("Product"), "String") << reserved;
  }
  // The text is the same as after the first rename, so none of the refused attempts left a record
  // behind.
  EXPECT_EQ(Merged(), "7,\"Browser\",\"Product\",\"\",\"\",\"\"\r\n");
}

// Two of the three filters set the removed property, one as "FRAMES" and one as "frames". Filter
// 22 belongs to Browser and must survive in the document as well as in the window.
TEST_F(EditTest, RemovingAPropertyRemovesItsFiltersWhateverTheirCase) {
  builder_.AddFilter({"FRAMES", "*a*", "True", 1, 21, 0, ""});
  builder_.AddFilter({"Browser", "*b*", "B", 1, 22, 0, ""});
  builder_.AddFilter({"frames", "*c*", "False", 2, 23, 0, ""});
  window_.filters = {{"K21", "FRAMES", {}}, {"K22", "Browser", {}}, {"K23", "frames", {}}};
  window_.selected = "A";
  ShowRows("A");
  SelectRows({"frames"});
  ops_.removeProperties();
  EXPECT_TRUE(Messages().empty()) << "one property is removed without asking";
  const std::vector<FilterRow> rows = Doc().Filters().Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].uId, 22);
  ASSERT_EQ(window_.filters.size(), 1u);
  EXPECT_EQ(window_.filters[0].key, "K22");
  for (const std::string& name : Doc().DefaultBrowser().PropertyNames()) EXPECT_NE(name, "frames");
  for (const PropertyListRow& row : window_.rows) EXPECT_NE(row.text, "frames");
  EXPECT_EQ(Merged(), "9,\"frames\",\"\",\"\",\"\",\"\"\r\n") << "no code 12 records for the filters";
}

TEST_F(EditTest, RemovingTwoPropertiesAsksOnce) {
  window_.selected = "A";
  ShowRows("A");
  SelectRows({"Browser", "tables"});
  // Cancel is tried first and must leave the document, the log and the selection alone. The second
  // call then works on the same two selected rows without selecting them again.
  ui_->messageAnswers = {ui::kIdCancel};
  ops_.removeProperties();
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].message.title, "Remove multiple browser properties");
  EXPECT_EQ(Messages()[0].message.text,
            "You have chosen to remove 2 properties from all defined browsers.\nThis operation can not be undone.  Do "
            "you wish to procede?");
  EXPECT_EQ(Messages()[0].message.defaultButton, ui::kIdCancel);
  EXPECT_EQ(Doc().DefaultBrowser().PropertyType("tables"), "Integer") << "Cancel removes neither";
  EXPECT_EQ(Merged(), "");

  ui_->messageAnswers = {ui::kIdOk};
  ops_.removeProperties();
  // There is one record 9 for each property, in the order of the list.
  EXPECT_EQ(Merged(), "9,\"Browser\",\"\",\"\",\"\",\"\"\r\n9,\"tables\",\"\",\"\",\"\",\"\"\r\n");
  // Of the three declared properties just "frames" is left.
  EXPECT_EQ(window_.rows.size(), 1u);
}

// --- Templates and folders -------------------------------------------------------------------------------

TEST(TypeNames, FollowTheDescription) {
  struct Case {
    const char* description;
    const char* templateStem;  // before the seven digits; "" when none is made
    const char* folderStem;
  };
  // Letters and digits are kept in lower case and everything else is dropped, non-ASCII letters
  // included. The limit of 20 falls differently for a leading digit: a template puts "A" in front
  // and then cuts, keeping 19 digits, while a folder cuts to 20 and then adds "x", giving 21.
  const Case cases[] = {
      {"Opera 7.0", "opera70", "opera70"},
      {"4 Kids", "A4kids", "x4kids"},
      {"2000", "A2000", "x2000"},
      {"i__Test", "itest", "itest"},
      {"Netscape Navigator Gold Edition 3", "netscapenavigatorgol", "netscapenavigatorgol"},
      {"12345678901234567890x", "A1234567890123456789", "x12345678901234567890"},
      {"Ünïcode_é", "ncode", "ncode"},
      {"-----", "", ""},
  };
  for (const Case& c : cases) {
    // The two draws cover both ends of the number: 0.0 gives 1000000 and 0.999999999 gives
    // 9999999. The suffix is 1000000 plus the draw times 9000000, cut to a whole number, so it has
    // seven digits for every draw from 0 up to but not including 1.
    const std::string made = TemplateTypeName(c.description, 0.0);
    const std::string folder = FolderTypeName(c.description, 0.999999999);
    // A description with no usable character gives an empty name with no digits after it, so
    // callers can tell that no name could be made.
    if (*c.templateStem == 0) {
      EXPECT_EQ(made, "") << c.description;
      EXPECT_EQ(folder, "") << c.description;
      continue;
    }
    EXPECT_EQ(made, std::string(c.templateStem) + "1000000") << c.description;
    EXPECT_EQ(folder, std::string(c.folderStem) + "9999999") << c.description;
  }
  EXPECT_EQ(TemplateTypeName("Opera 7.0", 0.5), "opera705500000");
}

// Each case breaks one rule and must produce exactly one message, leaving the dialog open and
// still cancelled.
TEST_F(EditTest, TheNewBrowserDialogRefusesBadDescriptionsAndMatchStrings) {
  struct Case {
    std::string description;
    std::string userAgent;
    const char* title;
  };
  // "alpha" clashes with "Alpha", so case is ignored. "2000" and "1e5" are refused because the
  // whole text reads as a number, and "-----" because nothing is left to build a type name from.
  // "Chrome " has 7 characters, so 93 more make 100, one too many. The match string has its own
  // limit of 75.
  const Case cases[] = {
      {"", "", "Description Required"},
      {"alpha", "", "Description Already Exists"},
      {"2000", "", "Invalid Description Entered"},
      {"1e5", "", "Invalid Description Entered"},
      {"i__Test", "", "Invalid Description Entered"},
      {"-----", "", "Invalid Description Entered"},
      {"Opera", std::string(76, 'x'), "Invalid user agent string"},
      {"Opera", "Mozilla<b>", "Invalid user agent string"},
      {"Opera", "Mozilla\r\n*", "Invalid user agent string"},
      // Descriptions the data file cannot carry, refused where they are typed rather than at every save.
      {"Chrome <beta>", "", "Invalid Description Entered"},
      {"Chrome " + std::string(93, 'x'), "", "Invalid Description Entered"},
  };
  for (const Case& c : cases) {
    ui_->ClearCalls();
    BrowForm form(&Doc());
    form.Activate();
    form.txDescription.text = c.description;
    form.txUserAgent.text = c.userAgent;
    EXPECT_FALSE(form.Ok()) << c.description;
    ASSERT_EQ(Messages().size(), 1u) << c.description;
    EXPECT_EQ(Messages()[0].message.title, c.title) << c.description;
    EXPECT_TRUE(form.Canceled);
    EXPECT_TRUE(form.visible) << "the dialog stays open with its values";
  }
  ui_->ClearCalls();
  // A separate run for the full text and the focus, which the loop above does not check.
  BrowForm tagged(&Doc());
  tagged.Activate();
  tagged.txDescription.text = "Chrome <beta>";
  EXPECT_FALSE(tagged.Ok());
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].message.text,
            "The description \"Chrome <beta>\" can not be used: it holds \"<\",\r\nwhich the data file cannot carry.");
  EXPECT_EQ(tagged.focus, "txDescription");
  // What is refused is a whole description; "12 Monkeys", a deleted one's description, one of 99
  // characters and a 75 character match string pass.
  for (const std::string& description :
       {std::string("12 Monkeys"), std::string("Deleted one"), "Chrome " + std::string(92, 'x')}) {
    BrowForm form(&Doc());
    form.Activate();
    form.txDescription.text = description;
    form.txUserAgent.text = std::string(75, 'x');
    EXPECT_TRUE(form.Ok()) << description;
    EXPECT_FALSE(form.Canceled);
  }
}

// Follows one new browser through all its traces: the type and its values, record 4, the tree
// node, the selection, the quick-find list and the refresh.
TEST_F(EditTest, AddingABrowserUnderAFolder) {
  window_.selected = "Modern";
  // A draw of 0.25 gives 1000000 + 2250000 = 3250000, the digits at the end of the expected type
  // name.
  draws_ = {0.25};
  forms_.brow.push_back([](BrowForm& form) {
    EXPECT_EQ(form.cbParent.text, "Modern browsers") << "the selected node is the parent offered";
    // Folders and browsers are both offered as parents, while the deleted template is absent from
    // the list.
    EXPECT_EQ(form.cbParent.items,
              (std::vector<std::string>{"Default Browser", "Modern browsers", "Alpha", "Beta", "Gamma"}));
    form.txDescription.text = "Test Browser";
    form.txUserAgent.text = "*testbrowser/1*";
    EXPECT_TRUE(form.Ok());
  });
  ops_.addBrowser();
  const std::string name = "testbrowser3250000";
  EXPECT_EQ(ops_.browForm.txGeneratedName.text, name);
  EXPECT_EQ(Doc().Type(name).BaseType().Name(), "Modern");
  EXPECT_EQ(Value(name, "i__description"), "Test Browser");
  EXPECT_EQ(Value(name, "i__userAgent"), "*testbrowser/1*");
  // Kind 0 is a browser template, in contrast to 2 for a folder and -1 for a deleted one.
  EXPECT_EQ(Doc().Type(name).TemplateKind(), 0);
  EXPECT_EQ(Value(name, "i__lastupd"), kStartText);
  EXPECT_EQ(Merged(), "4,\"" + name + "\",\"Modern\",\"Test Browser\",\"*testbrowser/1*\",\"" + kStartText + "\"\r\n");
  ASSERT_NE(window_.Find(name), nullptr);
  EXPECT_EQ(window_.Find(name)->parent, "Modern");
  EXPECT_EQ(window_.Find(name)->image, "browser");
  EXPECT_EQ(window_.selected, name);
  EXPECT_EQ(window_.quickFind, std::vector<std::string>{"Test Browser"});
  EXPECT_EQ(window_.refreshed, (std::vector<std::pair<std::string, bool>>{{name, false}}));

  // Closing the dialog from its frame adds nothing.
  forms_.brow.push_back([](BrowForm& form) { form.txDescription.text = "Other"; });
  // The script ended without Ok, so the form still counts as cancelled although a description was
  // typed. The one record is the one from the first add.
  ops_.addBrowser();
  EXPECT_EQ(LineCount(Merged()), 1);
}

TEST_F(EditTest, ACollidingTypeNameIsDrawnAgain) {
  // The name is built to be hit: "opera70" from the description "Opera 7.0", followed by 1000000,
  // the number that a draw of 0.0 gives.
  builder_.Add("opera701000000", "DefaultBrowser", 0, "Old Opera", "");
  draws_ = {0.0, 0.0, 0.5};
  BrowForm form(&Doc());
  // This form is built by the test and not by the operations, so it has to be given the scripted
  // draw itself.
  form.draw = ops_.draw;
  form.Activate();
  form.txDescription.text = "Opera 7.0";
  ASSERT_TRUE(form.Ok());
  EXPECT_EQ(form.txGeneratedName.text, "opera705500000");
  EXPECT_TRUE(draws_.empty()) << "two draws fell on the name in use";
}

TEST_F(EditTest, CreatingAFolderAsksAgainForATakenTitle) {
  window_.selected = "A";
  // "ALPHA" is taken by the template Alpha and leads to a second question. "2000" is then
  // accepted, although the new-browser dialog refuses a number as a description. The folder's type
  // name gets an "x" in front of the digit.
  ui_->inputAnswers = {std::string("ALPHA"), std::string("2000")};
  draws_ = {0.5};
  ops_.createFolder();
  const auto asked = ui_->CallsOf(ui::UiCallKind::InputBox);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].title, "Create Browser Folder");
  EXPECT_EQ(asked[0].topic, 1186);
  EXPECT_EQ(asked[0].initialText, "");
  EXPECT_EQ(asked[0].text,
            "Please enter a title for the new folder:\n\nExamples:\n\n\tNetscape v3\n\tMSIE v4\n\tNCSA Mosaic v3\n\n");
  EXPECT_EQ(MessageTitles(), std::vector<std::string>{"Description Already Exists"});
  const std::string name = "x20005500000";
  EXPECT_EQ(Doc().Type(name).BaseType().Name(), "A") << "a folder can go under a template";
  EXPECT_EQ(Doc().Type(name).TemplateKind(), 2);
  // Record 1 has the layout of record 4 for a browser: type name, parent, description, match
  // string and stamp. A folder leaves the match string empty.
  EXPECT_EQ(Merged(), "1,\"" + name + "\",\"A\",\"2000\",\"\",\"" + kStartText + "\"\r\n");
  ASSERT_NE(window_.Find(name), nullptr);
  EXPECT_EQ(window_.Find(name)->image, "folder");
  EXPECT_EQ(window_.Find(name)->selectedImage, "foldersel");
  EXPECT_EQ(window_.selected, name);
  EXPECT_EQ(window_.refreshed, (std::vector<std::pair<std::string, bool>>{{name, true}}));

  // A title that keeps no character, and Cancel.
  ui_->ClearCalls();
  // The empty optional stands for Cancel in the input box, as distinct from an answer that is an
  // empty string.
  ui_->inputAnswers = {std::string("-----"), std::nullopt};
  ops_.createFolder();
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].message.title, "Vantora");
  ops_.createFolder();
  EXPECT_EQ(LineCount(Merged()), 1);

  // A title the data file could not carry is refused, and nothing is added.
  ui_->ClearCalls();
  ui_->inputAnswers = {std::string("Bots <old>")};
  ops_.createFolder();
  EXPECT_EQ(MessageTitles(), std::vector<std::string>{"Invalid Description Entered"});
  // Still the single record of the folder created at the start, so none of the later attempts
  // reached the log.
  EXPECT_EQ(LineCount(Merged()), 1);
}

// Deleting does not remove the type from the document. It sets the kind to -1 and notes the name
// in the session, so the type can still be looked up afterwards while the tree and the quick-find
// list no longer show it.
TEST_F(EditTest, DeletingMarksTheTypeAndSelectsTheParent) {
  window_.selected = "B";
  ops_.deleteBrowser();
  EXPECT_EQ(Doc().Type("B").TemplateKind(), -1);
  EXPECT_EQ(session_.deletedTypes, std::vector<std::string>{"B"});
  EXPECT_EQ(Merged(), "3,\"B\",\"\",\"\",\"\",\"\"\r\n");
  EXPECT_EQ(window_.Find("B"), nullptr);
  EXPECT_EQ(window_.selected, "A");
  EXPECT_EQ(window_.quickFind, (std::vector<std::string>{"Default Browser", "Modern browsers", "Alpha", "Gamma"}));
  // The lookup has to pass over deleted types, or their descriptions would stay blocked although
  // the user no longer sees them.
  EXPECT_FALSE(descriptionExists("Beta", Doc())) << "the description may be used again";
}

TEST_F(EditTest, SettingTheMatchString) {
  window_.selected = "A";
  window_.showSystem = true;
  // The same text, an empty answer: nothing. A string the reader cannot take: asked again with it.
  ui_->inputAnswers = {std::string("*alpha/*"), std::string(""), std::string("Alpha<1>"), std::string("*Alpha/2*")};
  // The first call is answered with the text already set and the second with an empty string, and
  // neither may write a record. The third call uses the remaining two answers.
  ops_.setUserAgent();
  ops_.setUserAgent();
  EXPECT_EQ(Merged(), "");
  ops_.setUserAgent();
  const auto asked = ui_->CallsOf(ui::UiCallKind::InputBox);
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0].title, "Set matching user agent string");
  EXPECT_EQ(asked[0].topic, 827);
  EXPECT_EQ(asked[0].initialText, "*alpha/*");
  // The second question starts from the refused text and not from the stored one, so the user can
  // correct it without typing it again.
  EXPECT_EQ(asked[3].initialText, "Alpha<1>");
  EXPECT_EQ(MessageTitles(), std::vector<std::string>{"Invalid user agent string"});
  EXPECT_EQ(Value("A", "i__userAgent"), "*Alpha/2*");
  // Record 5 holds the new match string in its fourth field, after an empty third one.
  EXPECT_EQ(Merged(), std::string("5,\"A\",\"\",\"*Alpha/2*\",\"\",\"") + kStartText + "\"\r\n");
  EXPECT_EQ(window_.title, "Browser: Alpha  (*Alpha/2*)");
  EXPECT_EQ(window_.refreshed, (std::vector<std::pair<std::string, bool>>{{"A", true}}));
}

// --- Filters -------------------------------------------------------------------------------------------

// Adds a filter through the dialog with the given priority text.
void AddThroughDialog(ScriptedForms& forms, EditOperations& ops, const std::string& property,
                      const std::string& priority, const std::string& value = "X") {
  // Captures by value, so the queued script owns its texts and does not depend on the arguments of
  // this call.
  forms.filter.push_back([=](FilterForm& form) {
    // The property is chosen before the value is filled in, because its type decides which value
    // control is in use.
    form.SetProperty(property);
    // Builds the condition from the priority, for example "*5*", so a test can recognise a row
    // later. The asterisks also keep the question about an exact match from coming up.
    form.txMatchCond.text = "*" + priority + "*";
    form.txValueToSet.text = value;
    form.txPriority.text = priority;
    EXPECT_TRUE(form.Ok());
  });
  ops.addFilter();
}

TEST_F(EditTest, FiltersAddedAtFiveOneFiveThreeExportAsFiveFiveThreeOne) {
  // Four different draws give four different ids, which is what tells the two filters of priority
  // 5 apart after the sort.
  draws_ = {0.1, 0.2, 0.3, 0.4};
  for (const char* priority : {"5", "1", "5", "3"}) AddThroughDialog(forms_, ops_, "Browser", priority);
  EXPECT_TRUE(session_.filtersNeedSort);
  // Adding appends the rows and raises the flag. The order 5, 5, 3, 1 comes about in this separate
  // step, which has to run before the export.
  ASSERT_TRUE(session_.sortFilters(Doc()));
  ExportSource source{"4", "02", "filler"};
  const std::string text = buildExportText(Doc(), source);
  std::vector<std::string> order;
  // "<priority>" is 10 characters long, so the text after it starts at at + 10. Just one character
  // is taken, which suits the single-digit priorities used here. Searching on from at + 1 finds
  // the next tag and not the same one again.
  for (std::size_t at = text.find("<priority>"); at != std::string::npos; at = text.find("<priority>", at + 1))
    order.push_back(text.substr(at + 10, 1));
  EXPECT_EQ(order, (std::vector<std::string>{"5", "5", "3", "1"}));
  const std::vector<FilterRow> rows = Doc().Filters().Rows();
  EXPECT_EQ(rows[0].matchStr, "*5*");
  // Rows of equal priority have to stay in the order they were added: the first draw, 0.1, comes
  // before the third, 0.3.
  EXPECT_EQ(rows[0].uId, FilterIdFromDraw(0.1)) << "the two fives keep their order";
  EXPECT_EQ(rows[1].uId, FilterIdFromDraw(0.3));
}

// Compares the three forms one filter takes. They differ on purpose: the row holds the rounded
// priority and a number for the type, while the window item and the record keep the priority as
// typed.
TEST_F(EditTest, AddingAFilterWritesTheRowTheItemAndRecordTen) {
  draws_ = {0.5};
  forms_.filter.push_back([](FilterForm& form) {
    EXPECT_EQ(form.caption, "Add New Filter");
    EXPECT_EQ(form.cbProperty.items, (std::vector<std::string>{"Browser", "frames", "tables"}));
    EXPECT_EQ(form.cbProperty.text, "Browser") << "the first opening chooses the first property";
    EXPECT_EQ(form.txPriority.text, "1");
    EXPECT_EQ(form.cbBasedOn.text, "Browser user agent");
    // Choosing a type other than the user agent is what enables the data field, so it comes before
    // the field is filled in.
    form.SetBasedOn("Cookie value");
    EXPECT_TRUE(form.txData.enabled);
    form.txData.text = "session";
    form.txMatchCond.text = "*abc*";
    form.txValueToSet.text = "TRUE";
    form.txPriority.text = "2.5";
    EXPECT_TRUE(form.Ok());
  });
  ops_.addFilter();
  const std::int32_t id = FilterIdFromDraw(0.5);
  EXPECT_EQ(id, 50000000);
  ASSERT_EQ(Doc().Filters().Rows().size(), 1u);
  EXPECT_EQ(Doc().Filters().Rows()[0], (FilterRow{"Browser", "*abc*", "True", 2, id, 1, "session"}))
      << "TRUE is stored as True; 2.5 rounds half to even";
  // Record 10 has no fields of its own for type and data, so they are packed behind the value:
  // "True|1|session". The priority stays "2.5" although the row stores 2.
  EXPECT_EQ(Merged(), "10,50000000,\"Browser\",\"*abc*\",\"True|1|session\",\"2.5\"\r\n");
  ASSERT_EQ(window_.filters.size(), 1u);
  EXPECT_EQ(window_.filters[0].key, "K50000000");
  EXPECT_EQ(window_.filters[0].sub, (std::array<std::string, 5>{"*abc*", "True", "2.5", "Cookie", "session"}));
  EXPECT_TRUE(window_.filters[0].selected);
  EXPECT_TRUE(window_.tools["miFiltersChange"]);
  EXPECT_TRUE(session_.filtersNeedSort);
}

TEST(FilterPriorities, ConvertRoundingHalfToEven) {
  struct Case {
    const char* text;
    std::int32_t priority;
  };
  // A tie goes to the even neighbour, so 2.5 falls to 2 while 3.5 rises to 4. Spaces around the
  // number and an exponent are accepted, which makes "1e2" 100.
  for (const Case& c : {Case{"2.5", 2}, Case{"3.5", 4}, Case{"1.49", 1}, Case{" 7 ", 7}, Case{"1e2", 100}})
    EXPECT_EQ(PriorityFromText(c.text), c.priority) << c.text;
}

TEST_F(EditTest, ACollidingFilterIdIsDrawnAgain) {
  // The existing filter takes the id that a draw of 0.5 gives, so the first two draws below
  // collide and the third, 0.25, decides.
  builder_.AddFilter({"Browser", "*a*", "A", 1, FilterIdFromDraw(0.5), 0, ""});
  draws_ = {0.5, 0.5, 0.25};
  AddThroughDialog(forms_, ops_, "Browser", "1");
  const std::vector<FilterRow> rows = Doc().Filters().Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].uId, FilterIdFromDraw(0.25));
  EXPECT_TRUE(draws_.empty());
  EXPECT_FALSE(session_.filtersNeedSort) << "a priority of 1 needs no sort";
}

TEST_F(EditTest, TheFilterDialogRefusesBadInput) {
  struct Case {
    const char* property;
    const char* value;
    const char* priority;
    const char* condition;
    const char* title;  // nullptr: accepted
  };
  // Zero, negative and non-numeric priorities are refused, as are an empty value and an empty
  // condition. "*" passes as the value of an Integer property though it is no number. The brackets
  // in the last condition do not make it a pattern: without a wildcard it still raises the
  // question about an exact match.
  const Case cases[] = {
      {"tables", "3", "0", "*a*", "Invalid input"},
      {"tables", "3", "-3", "*a*", "Invalid input"},
      {"tables", "3", "abc", "*a*", "Invalid input"},
      {"tables", "", "1", "*a*", "Invalid input"},
      {"tables", "3", "1", "", "Invalid input"},
      {"tables", "three", "1", "*a*", "Invalid Data For Specified Property"},
      {"tables", "*", "1", "*a*", nullptr},
      {"tables", "3", "2.5", "*a*", nullptr},
      {"Browser", "x", "1", "Mozilla/4.0[2-9]x", "Exact Filter Condition Specified"},
  };
  for (const Case& c : cases) {
    ui_->ClearCalls();
    FilterForm form;
    // The document has to be set before Activate, which offers the property names found in it.
    form.document = &Doc();
    form.Activate();
    form.SetProperty(c.property);
    form.txValueToSet.text = c.value;
    form.txPriority.text = c.priority;
    form.txMatchCond.text = c.condition;
    EXPECT_EQ(form.Ok(), c.title == nullptr) << c.property << " " << c.value << " " << c.priority;
    if (c.title) {
      ASSERT_EQ(Messages().size(), 1u);
      EXPECT_EQ(Messages()[0].message.title, c.title);
      EXPECT_TRUE(form.visible);
    }
  }
  // The exact-match question: Yes accepts.
  ui_->ClearCalls();
  // The last case of the loop was the same question without this answer, and Ok failed there. With
  // Yes the dialog accepts the exact condition.
  ui_->messageAnswers = {ui::kIdYes};
  FilterForm form;
  form.document = &Doc();
  bool listChanged = true;
  // The flag belongs to the caller and tells the form that the property list has changed. Opening
  // the form takes the change into account and lowers the flag.
  form.propertyListChanged = &listChanged;
  form.Activate();
  EXPECT_EQ(form.cbProperty.text, "Browser");
  EXPECT_FALSE(listChanged);
  form.txValueToSet.text = "x";
  form.txMatchCond.text = "Mozilla";
  EXPECT_TRUE(form.Ok());
  ASSERT_EQ(Messages().size(), 1u);
  // No is the default button, so pressing Enter without reading does not accept an exact
  // condition.
  EXPECT_EQ(Messages()[0].message.defaultButton, ui::kIdNo);
}

// A filter's texts the data file cannot carry whole are refused in the dialog, naming the field and
// the property; what passes at the limits exports.
TEST_F(EditTest, TheFilterDialogRefusesTextsTheDataFileCannotCarry) {
  struct Case {
    const char* what;
    std::string condition, value, data;
    std::string refusal;  // empty: accepted
  };
  const std::string longest(99, 'v');
  // The condition has a smaller limit than the other texts, 83 characters against 99. An asterisk
  // and 83 c's make 84 and are refused, while an asterisk and 82 c's just fit.
  const Case cases[] = {
      {"a tag start in the value", "*a*", "x<y", "",
       "The value to set \"x<y\" of the filter for Browser can not be "
       "used: it holds \"<\""},
      {"a value of 100", "*a*", longest + "v", "",
       "The value to set \"" + std::string(28, 'v') + "..." + std::string(28, 'v') +
           "\" of the filter for Browser can not be used: it is longer than 99 characters"},
      {"a tag start in the condition", "*<b*", "x", "",
       "The condition \"*<b*\" of the filter for Browser can not be used: it holds \"<\""},
      {"a condition of 84 after its escapes", "*" + std::string(83, 'c'), "x", "",
       "The condition \"*" + std::string(27, 'c') + "..." + std::string(28, 'c') +
           "\" of the filter for Browser can not be used: it is longer than 83 characters"},
      {"a tag start in the data field", "*a*", "x", "a<b",
       "The data field \"a<b\" of the filter for Browser can not be used: it holds \"<\""},
      {"everything at its limit", "*" + std::string(82, 'c'), longest, longest, ""},
  };
  for (const Case& c : cases) {
    ui_->ClearCalls();
    FilterForm form;
    form.document = &Doc();
    form.Activate();
    form.SetProperty("Browser");
    // Chosen so that the data field is in use and its text is checked as well.
    form.SetBasedOn("Cookie value");
    form.txMatchCond.text = c.condition;
    form.txValueToSet.text = c.value;
    form.txData.text = c.data;
    form.txPriority.text = "1";
    EXPECT_EQ(form.Ok(), c.refusal.empty()) << c.what;
    if (c.refusal.empty()) {
      EXPECT_TRUE(Messages().empty()) << c.what;
    } else {
      ASSERT_EQ(Messages().size(), 1u) << c.what;
      EXPECT_EQ(Messages()[0].message.title, "Invalid input");
      EXPECT_EQ(Messages()[0].message.text, c.refusal + ",\r\nwhich the data file cannot carry.") << c.what;
      EXPECT_TRUE(form.visible) << c.what;
    }
  }
  forms_.filter.push_back([&](FilterForm& form) {
    form.SetProperty("Browser");
    form.txMatchCond.text = "*" + std::string(82, 'c');
    form.txValueToSet.text = longest;
    form.txPriority.text = "1";
    EXPECT_TRUE(form.Ok());
  });
  ops_.addFilter();
  ASSERT_EQ(Doc().Filters().Rows().size(), 1u);
  const std::string text = buildExportText(Doc(), ExportSource{"4", "02", "filler"});
  // The value must appear whole between its tags, which shows that the exporter agrees with the
  // limit the dialog applied.
  EXPECT_NE(text.find("<valueToSet>" + longest + "</valueToSet>"), std::string::npos);
}

TEST_F(EditTest, ABooleanPropertyShowsTheTrueFalseList) {
  FilterForm form;
  form.document = &Doc();
  form.Activate();
  // Filled in before the property is chosen, to show that the text is carried over into the list
  // when the type turns out to be Boolean.
  form.txValueToSet.text = "False";
  form.SetProperty("frames");
  EXPECT_EQ(form.lblDataType.text, "(Boolean)");
  EXPECT_TRUE(form.cbValueToSet.visible);
  EXPECT_FALSE(form.txValueToSet.visible);
  EXPECT_EQ(form.cbValueToSet.text, "False");
  form.SetProperty("tables");
  EXPECT_EQ(form.lblDataType.text, "(Integer)");
  EXPECT_FALSE(form.cbValueToSet.visible);
}

TEST_F(EditTest, ChangingAndRemovingFilters) {
  builder_.AddFilter({"Browser", "*a*", "A", 1, 31, 0, ""});
  builder_.AddFilter({"Browser", "*b*", "B", 1, 32, 2, "HTTP_X"});
  // Only the second item is selected, so the change must go to id 32. The type shows here as "UA"
  // or "ENV", while the row stores it as 0 or 2.
  window_.filters = {{"K31", "Browser", {"*a*", "A", "1", "UA", ""}, false},
                     {"K32", "Browser", {"*b*", "B", "1", "ENV", "HTTP_X"}, true}};
  forms_.filter.push_back([](FilterForm& form) {
    EXPECT_EQ(form.caption, "Change Existing Filter");
    EXPECT_EQ(form.txData.text, "HTTP_X") << "the data field is set after the type";
    EXPECT_EQ(form.cbBasedOn.text, "Server environment variable");
    form.SetBasedOn("Browser user agent");
    form.txPriority.text = "4";
    EXPECT_TRUE(form.Ok());
  });
  ops_.changeFilter();
  EXPECT_EQ(Doc().Filters().Rows()[1], (FilterRow{"Browser", "*b*", "B", 4, 32, 0, "HTTP_X"}))
      << "a type changed to user agent keeps the data field";
  // Record 11 names the filter by its id. With the type back at 0 the value field holds plain "B",
  // with no type or data behind it, although the row keeps "HTTP_X".
  EXPECT_EQ(Merged(), "11,32,\"Browser\",\"*b*\",\"B\",\"4\"\r\n");
  EXPECT_TRUE(session_.filtersNeedSort);
  EXPECT_EQ(window_.filters[1].sub[3], "UA");
  EXPECT_EQ(window_.filters[1].key, "K32");

  // Removing two asks once with the count; OK removes both, one record each.
  window_.filters[0].selected = true;
  ui_->messageAnswers = {ui::kIdOk};
  ops_.removeFilters();
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].message.text,
            "You have chosen to remove 2 filters. This operation can\nnot be undone.  Do you wish to procede?");
  EXPECT_TRUE(Doc().Filters().Rows().empty());
  EXPECT_TRUE(window_.filters.empty());
  EXPECT_EQ(Merged(),
            "11,32,\"Browser\",\"*b*\",\"B\",\"4\"\r\n12,31,\"\",\"\",\"\",\"\"\r\n12,32,\"\",\"\",\"\",\"\"\r\n");

  // An item whose row is gone is reported and stays in the list.
  window_.filters = {{"K99", "Browser", {}, true}};
  ui_->ClearCalls();
  // A single item is removed without asking, so the error is the only box expected.
  ops_.removeFilters();
  EXPECT_EQ(MessageTitles(), std::vector<std::string>{"Error Removing Filter"});
  EXPECT_EQ(window_.filters.size(), 1u);
}

TEST_F(EditTest, AFailingSortLeavesTheRowsAsTheyWere) {
  // The priorities 1, 5, 3 are out of order, so a sort has to move rows. Types and data differ as
  // well, so the comparison afterwards also notices a row that was restored incompletely.
  const std::vector<FilterRow> before = {
      {"Browser", "a", "1", 1, 1, 0, ""}, {"Browser", "b", "2", 5, 2, 1, "c"}, {"Browser", "c", "3", 3, 3, 2, "e"}};
  for (const FilterRow& row : before) builder_.AddFilter(row);
  session_.filtersNeedSort = true;
  // The hook throws when the count it is given is 1, in the middle of sorting three rows. The sort
  // then has to put back all rows as they were.
  session_.sortRowWritten = [](std::size_t written) {
    if (written == 1) throw EngineError(7, "Out of memory", "Add");
  };
  EXPECT_FALSE(session_.sortFilters(Doc()));
  EXPECT_EQ(Doc().Filters().Rows(), before);
  // The flag stays up because the rows are still unsorted, so a later attempt knows there is work
  // left.
  EXPECT_TRUE(session_.filtersNeedSort);
  EXPECT_EQ(window_.panels[""], "Error 7 trying to sort filters.");

  // Two rows with one id refuse the sort before a row is touched.
  session_.sortRowWritten = nullptr;
  // Id 2 is already used by the row with condition "b". The ids have to be unique for the sort to
  // go ahead, and this time the panel shows a different error number.
  builder_.AddFilter({"Browser", "d", "4", 9, 2, 0, ""});
  const std::vector<FilterRow> withTwin = Doc().Filters().Rows();
  EXPECT_FALSE(session_.sortFilters(Doc()));
  EXPECT_EQ(Doc().Filters().Rows(), withTwin);
  EXPECT_EQ(window_.panels[""], "Error 457 trying to sort filters.");
}

}  // namespace
}  // namespace qm::editor
