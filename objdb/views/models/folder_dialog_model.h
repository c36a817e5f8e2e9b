// The Edit Folder dialog's model: the members of a folder (the properties of a type, in the type
// sheet), its subfolders, and the palette's items it does not hold. Every change is made at once; the
// lists are then read again from the engine, so they show what was really done. The dialog over it
// lies in objdb/views/windows/folder_dialog.h.
#pragma once

#include "objdb/engine_faces.h"

#include <string>
#include <vector>

namespace qm::objdb::views {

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

}  // namespace qm::objdb::views
