// The Edit Folder dialog: arranges the members of a folder (the properties of a type, in the type
// sheet) and its subfolders. Items of the palette that the folder does not hold can be added, the
// folder's items removed, and subfolders created, edited (in a dialog of their own) and deleted.
// Every change is made at once; the lists are then read again from the engine, so they show what
// was really done.
#pragma once

#include "objdb/engine_faces.h"
#include "objdb/views/models/folder_dialog_model.h"
#include "objdb/views/windows/ov_dialog.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QListWidget;

namespace qm::objdb::views {

inline constexpr int kFolderDialogTemplate = 141;

// Asks for a subfolder's name; nothing when the user cancels.
using FolderNamePrompt = std::function<std::optional<std::string>(QWidget* parent)>;

class CFolderDlg : public COvDialog {
 public:
  CFolderDlg(IUnknown* palette, IFFolder* folder, QWidget* parent);
  FolderEditModel& Model() { return model_; }
  // The name prompt of "Create..." (the input box unless set).
  static void SetNamePrompt(FolderNamePrompt prompt);

 protected:
  bool OnInitDialog() override;

 private:
  void ShowLists();
  std::vector<int> SelectedRows(QListWidget* list) const;

  FolderEditModel model_;
  QListWidget* paletteList_;
  QListWidget* folderList_;
  QListWidget* subfolderList_;
};

}  // namespace qm::objdb::views
