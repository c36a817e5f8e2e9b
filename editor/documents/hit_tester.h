// The hit tester (TestForm) as a model without widgets: it tests a user agent against the definitions
// being edited through the detection component, created by its ProgID in the editor's process. The
// component reads "temp.bdd" in the installation folder, which the hit tester keeps in step with the
// open document: a copy of the data file beside the definition file when the window loads with no
// unsaved changes, an export of the document before a test after an edit. After every rewrite the
// component is told the file again (DataFile), so a test right after an edit never answers from the
// old definitions. The Qt window (hit_tester_window.h) shows the model.
#pragma once

#include "editor/documents/edit_forms.h"
#include "editor/documents/edit_operations.h"
#include "editor/shell/session.h"
#include "platform/com/variant/dispatch.h"
#include "platform/com/core/unknown.h"

#include <functional>
#include <istream>
#include <string>
#include <vector>

namespace qm::editor {

inline constexpr std::string_view kDetectionProgId = "Quelmar.browserObj";

// The lines of a user-agent list: a line ends at LF, CR LF or a lone CR, and the end of the file ends
// the last line whether or not a line end follows it. An empty line is an entry; so is "-1".
std::vector<std::string> ReadAgentLines(std::istream& in);

class HitTester {
 public:
  HitTester(EditorSession& session, EditWindowView& view, std::string supportContact);
  // Unloads: the component object goes and "temp.bdd" is deleted.
  ~HitTester();
  HitTester(const HitTester&) = delete;
  HitTester& operator=(const HitTester&) = delete;

  struct ResultRow {
    std::string name;
    std::string value;
  };

  // The editable combo of the band "User Agents": its text and its drop-down list.
  FormControl cbUserAgents;
  std::vector<ResultRow> lvTestView;
  std::string lblMatch;
  std::string lblMatchString;
  std::string lastMatch;
  // The class the component is created by; tests name an unregistered one.
  std::string progId{kDetectionProgId};
  // The wait dialog shown while "temp.bdd" is rewritten (true shows it with the text, false takes it).
  std::function<void(bool shown, const std::string& text)> waitDialog;

  std::string TempPath() const;
  bool HasObject() const { return static_cast<bool>(hitTestObj_); }

  // Form_Load: with no unsaved changes, the data file beside the definition file becomes temp.bdd.
  void Load();
  // The tool miTest: the combo's text joins the list unless it is there, then the test runs.
  void Test();
  void RunTest(const std::string& userAgent);
  bool isInUserAgentList(std::string_view text) const;
  // miFileOpen: asks for a list file and appends its lines; miFileNew: empties the list and the text.
  void loadUserAgentList();
  // Appends the lines of the file; a message naming it and the reason when it cannot be read.
  bool AppendAgentList(const std::string& path);
  void NewList();
  // Form_Deactivate.
  void Deactivate() { lastMatch.clear(); }
  // Lets the component object go (frmMain.CloseFile and the main window's unload).
  void ReleaseObject() { hitTestObj_ = nullptr; }
  // Form_Unload: releases the object and deletes temp.bdd (a failure to delete is ignored).
  void Unload();

 private:
  // Creates the object when there is none and names temp.bdd to it when it is new or the file was
  // rewritten; false, with a message and no object, when either fails.
  bool PrepareObject(bool rewritten);

  EditorSession& session_;
  EditWindowView& view_;
  std::string supportContact_;
  com::ComPtr<IDispatch> hitTestObj_;
};

}  // namespace qm::editor
