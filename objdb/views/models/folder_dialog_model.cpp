// The Edit Folder dialog's model.
#include "objdb/views/models/folder_dialog_model.h"

#include "objdb/engine/view_services.h"
#include "platform/base/ascii.h"

#include <algorithm>

namespace qm::objdb::views {

namespace {

// The name of a member: a property descriptor's or a type record's.
std::string MemberName(IUnknown* member) {
  // An object gets a name only by answering IFPropertyDesc with a non-null name; any other is
  // listed with an empty text.
  com::ComPtr<IFPropertyDesc> property;
  if (member &&
      SUCCEEDED(member->QueryInterface(IID_IFPropertyDesc, reinterpret_cast<void**>(property.GetAddressOf()))) &&
      property && property->GetName())
    return property->GetName();
  return {};
}

// The direct members of a folder, each borrowed (the folder keeps them).
std::vector<FolderEntry> MembersOf(IFFolder* folder) {
  std::vector<FolderEntry> entries;
  com::ComPtr<IFEnumItems> members;
  if (FAILED(engine::EnumFolderItems(folder, members.GetAddressOf())) || !members) return entries;
  IUnknown* member = nullptr;
  while (members->Next(1, &member, nullptr) == S_OK) {
    if (!member) continue;
    entries.push_back({MemberName(member), member});
    // This gives back the reference that Next handed out. From here on the entry's pointer is good
    // only while the folder holds the member.
    member->Release();
  }
  return entries;
}

// The sort is stable, so names that differ only in case, such as "Size" and "size", keep the order
// in which the engine listed them.
void SortByName(std::vector<FolderEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const FolderEntry& a, const FolderEntry& b) { return text::compareNoCase(a.name, b.name) < 0; });
}

}  // namespace

// Neither object is referenced here, so the caller must keep both alive for as long as the model
// is used.
FolderEditModel::FolderEditModel(IUnknown* palette, IFFolder* folder) : paletteObject_(palette), folder_(folder) {}

// Rebuilds all three lists from the engine. Row numbers and entry pointers obtained before a call
// must not be used after it.
void FolderEditModel::Fill() {
  palette_.clear();
  folderItems_.clear();
  subfolders_.clear();
  if (!folder_) return;
  folderItems_ = MembersOf(folder_);
  com::ComPtr<IFFolder> paletteFolder;
  if (paletteObject_)
    paletteObject_->QueryInterface(IID_IFFolder, reinterpret_cast<void**>(paletteFolder.GetAddressOf()));
  if (paletteFolder) {
    for (FolderEntry& entry : MembersOf(paletteFolder.Get())) {
      // Items are matched by name without case, not by identity: a folder holding "Width" hides a
      // palette item "width" even if it is another object. The folder's members must therefore be
      // read before the palette's.
      const bool held = std::any_of(folderItems_.begin(), folderItems_.end(),
                                    [&](const FolderEntry& item) { return text::equalsNoCase(item.name, entry.name); });
      if (!held) palette_.push_back(std::move(entry));
    }
  }
  com::ComPtr<IFEnumItems> folders;
  if (SUCCEEDED(folder_->EnumFolders(0, folders.GetAddressOf())) && folders) {
    IUnknown* item = nullptr;
    while (folders->Next(1, &item, nullptr) == S_OK) {
      if (!item) continue;
      com::ComPtr<IFFolder> sub;
      item->QueryInterface(IID_IFFolder, reinterpret_cast<void**>(sub.GetAddressOf()));
      // The entry stores the IFFolder pointer and not `item`, because SubfolderAt casts it back
      // with static_cast, which holds only for the pointer that came from IFFolder.
      if (sub) subfolders_.push_back({sub->GetName() ? sub->GetName() : "", sub.Get()});
      item->Release();
    }
  }
  SortByName(palette_);
  SortByName(folderItems_);
  SortByName(subfolders_);
}

void FolderEditModel::AddMembers(const std::vector<int>& paletteRows) {
  if (paletteRows.empty() || !folder_) return;
  // The rows are turned into objects before the first change, so every row number refers to the
  // lists as the user saw them. Rows out of range are dropped.
  std::vector<IUnknown*> chosen;
  for (int row : paletteRows)
    if (row >= 0 && row < static_cast<int>(palette_.size()))
      chosen.push_back(palette_[static_cast<std::size_t>(row)].object);
  for (IUnknown* member : chosen) folder_->AddItem(member);
  Fill();
}

void FolderEditModel::RemoveMembers(const std::vector<int>& folderRows) {
  if (folderRows.empty() || !folder_) return;
  std::vector<IUnknown*> chosen;
  for (int row : folderRows)
    if (row >= 0 && row < static_cast<int>(folderItems_.size()))
      chosen.push_back(folderItems_[static_cast<std::size_t>(row)].object);
  // The folder may let go of a member here, so each pointer is used for its own removal only; Fill
  // then replaces the list that held it.
  for (IUnknown* member : chosen) folder_->RemoveItem(member);
  Fill();
}

void FolderEditModel::CreateFolder(const std::string& name) {
  if (!folder_) return;
  IFFolder* made = nullptr;
  if (SUCCEEDED(folder_->AddFolder(name.c_str(), 0, &made)) && made) {
    // Only the success of the call matters; the new folder's reference is given back, and Fill
    // finds the folder again by enumeration.
    made->Release();
    Fill();
  }
}

// The result is borrowed and good until the next Fill or the folder's removal. A row of -1, as for
// no selection, gives null.
IFFolder* FolderEditModel::SubfolderAt(int row) const {
  if (row < 0 || row >= static_cast<int>(subfolders_.size())) return nullptr;
  return static_cast<IFFolder*>(subfolders_[static_cast<std::size_t>(row)].object);
}

void FolderEditModel::DeleteFolder(int row) {
  IFFolder* sub = SubfolderAt(row);
  if (!sub || !folder_) return;
  folder_->RemoveFolder(sub);
  Fill();
}

}  // namespace qm::objdb::views
