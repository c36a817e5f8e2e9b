// The Edit Folder dialog: arranges the members of a folder (the properties of a type, in the type
// sheet) and its subfolders. Items of the palette that the folder does not hold can be added, the
// folder's items removed, and subfolders created, edited (in a dialog of their own) and deleted.
// Every change is made at once; the lists are then read again from the engine, so they show what
// was really done.
#pragma once

#include "objdb/engine_faces.h"
#include "objdb/views/windows/ov_dialog.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QListWidget;

namespace qm::objdb::views {

inline constexpr int kFolderDialogTemplate = 141;

// One list entry: its text and the engine object it names (borrowed: the folder or the palette
// keeps it alive).
struct FolderEntry {
  std::string name;
  IUnknown* object = nullptr;
};

class FolderEditModel {
 public:
  // `palette`: any object answering IFFolder, whose folder's direct members are the items offered.
  FolderEditModel(IUnknown* palette, IFFolder* folder);

  void Fill();
  // Sorted by name without regard to case, as the list boxes show them.
  const std::vector<FolderEntry>& PaletteItems() const { return palette_; }
  const std::vector<FolderEntry>& FolderItems() const { return folderItems_; }
  const std::vector<FolderEntry>& Subfolders() const { return subfolders_; }

  // ">>" and "<<" over the selected entries of the palette and folder lists; then a refill.
  void AddMembers(const std::vector<int>& paletteRows);
  void RemoveMembers(const std::vector<int>& folderRows);
  // "Create..." with a name entered; a name the folder refuses changes nothing.
  void CreateFolder(const std::string& name);
  void DeleteFolder(int row);
  IFFolder* SubfolderAt(int row) const;
  IUnknown* Palette() const { return paletteObject_; }

 private:
  IUnknown* paletteObject_;
  IFFolder* folder_;
  std::vector<FolderEntry> palette_;
  std::vector<FolderEntry> folderItems_;
  std::vector<FolderEntry> subfolders_;
};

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
