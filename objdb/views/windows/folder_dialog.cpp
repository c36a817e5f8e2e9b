// The Edit Folder dialog.
#include "objdb/views/windows/folder_dialog.h"

#include "objdb/engine/view_services.h"
#include "platform/base/ascii.h"
#include "platform/ui/ui_services.h"

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>

namespace qm::objdb::views {

namespace {

QListWidget* List(QWidget* parent, int id, int x, int y, int w, int h, bool multiple) {
  auto* list = new QListWidget(parent);
  list->setObjectName(QString("id%1").arg(id));
  list->setGeometry(COvDialog::DialogRect(x, y, w, h));
  list->setSelectionMode(multiple ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
  return list;
}

// The name of a member: a property descriptor's or a type record's.
std::string MemberName(IUnknown* member) {
  ComPtr<IFPropertyDesc> property;
  if (member &&
      SUCCEEDED(member->QueryInterface(IID_IFPropertyDesc, reinterpret_cast<void**>(property.GetAddressOf()))) &&
      property && property->GetName())
    return property->GetName();
  return {};
}

// The direct members of a folder, each borrowed (the folder keeps them).
std::vector<FolderEntry> MembersOf(IFFolder* folder) {
  std::vector<FolderEntry> entries;
  ComPtr<IFEnumItems> members;
  if (FAILED(engine::EnumFolderItems(folder, members.GetAddressOf())) || !members) return entries;
  IUnknown* member = nullptr;
  while (members->Next(1, &member, nullptr) == S_OK) {
    if (!member) continue;
    entries.push_back({MemberName(member), member});
    member->Release();
  }
  return entries;
}

void SortByName(std::vector<FolderEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const FolderEntry& a, const FolderEntry& b) { return text::compareNoCase(a.name, b.name) < 0; });
}

FolderNamePrompt& NamePrompt() {
  static FolderNamePrompt prompt;
  return prompt;
}

}  // namespace

FolderEditModel::FolderEditModel(IUnknown* palette, IFFolder* folder) : paletteObject_(palette), folder_(folder) {}

void FolderEditModel::Fill() {
  palette_.clear();
  folderItems_.clear();
  subfolders_.clear();
  if (!folder_) return;
  folderItems_ = MembersOf(folder_);
  ComPtr<IFFolder> paletteFolder;
  if (paletteObject_)
    paletteObject_->QueryInterface(IID_IFFolder, reinterpret_cast<void**>(paletteFolder.GetAddressOf()));
  if (paletteFolder) {
    for (FolderEntry& entry : MembersOf(paletteFolder.Get())) {
      const bool held = std::any_of(folderItems_.begin(), folderItems_.end(),
                                    [&](const FolderEntry& item) { return text::equalsNoCase(item.name, entry.name); });
      if (!held) palette_.push_back(std::move(entry));
    }
  }
  ComPtr<IFEnumItems> folders;
  if (SUCCEEDED(folder_->EnumFolders(0, folders.GetAddressOf())) && folders) {
    IUnknown* item = nullptr;
    while (folders->Next(1, &item, nullptr) == S_OK) {
      if (!item) continue;
      ComPtr<IFFolder> sub;
      item->QueryInterface(IID_IFFolder, reinterpret_cast<void**>(sub.GetAddressOf()));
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
  for (IUnknown* member : chosen) folder_->RemoveItem(member);
  Fill();
}

void FolderEditModel::CreateFolder(const std::string& name) {
  if (!folder_) return;
  IFFolder* made = nullptr;
  if (SUCCEEDED(folder_->AddFolder(name.c_str(), 0, &made)) && made) {
    made->Release();
    Fill();
  }
}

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

CFolderDlg::CFolderDlg(IUnknown* palette, IFFolder* folder, QWidget* parent)
    : COvDialog(kFolderDialogTemplate, parent), model_(palette, folder) {
  setWindowTitle("Edit Folder");
  MakeControl<QLabel>(this, -1, "Items In Palette:", 5, 5, 80, 8);
  paletteList_ = List(this, 1031, 5, 15, 80, 108, true);
  auto* add = MakeControl<QPushButton>(this, 3, ">>", 89, 40, 21, 14);
  auto* remove = MakeControl<QPushButton>(this, 5, "<<", 89, 60, 21, 14);
  MakeControl<QLabel>(this, -1, "Items In Folder:", 114, 5, 80, 8);
  folderList_ = List(this, 1032, 114, 15, 80, 108, true);
  MakeControl<QGroupBox>(this, -1, "SubFolders", 5, 126, 128, 60);
  subfolderList_ = List(this, 1049, 10, 136, 118, 45, false);
  auto* create = MakeControl<QPushButton>(this, 1137, "Create...", 139, 128, 55, 13);
  auto* edit = MakeControl<QPushButton>(this, 1030, "Edit...", 139, 143, 55, 13);
  auto* erase = MakeControl<QPushButton>(this, 4, "Delete", 139, 158, 55, 13);
  auto* close = MakeControl<QPushButton>(this, kIdOk, "Close", 139, 173, 55, 13);
  close->setDefault(true);
  Settle(DialogRect(0, 0, 199, 190).size());
  connect(add, &QPushButton::clicked, this, [this] {
    model_.AddMembers(SelectedRows(paletteList_));
    ShowLists();
  });
  connect(remove, &QPushButton::clicked, this, [this] {
    model_.RemoveMembers(SelectedRows(folderList_));
    ShowLists();
  });
  connect(create, &QPushButton::clicked, this, [this] {
    std::optional<std::string> name;
    if (NamePrompt())
      name = NamePrompt()(this);
    else
      name = ui::GetUiServices().InputBox("Name:", "Enter Name", "");
    if (!name) return;
    model_.CreateFolder(*name);
    ShowLists();
  });
  connect(edit, &QPushButton::clicked, this, [this] {
    IFFolder* sub = model_.SubfolderAt(subfolderList_->currentRow());
    if (!sub || subfolderList_->selectedItems().isEmpty()) return;
    CFolderDlg nested(model_.Palette(), sub, this);
    nested.DoModal();
  });
  connect(erase, &QPushButton::clicked, this, [this] {
    if (subfolderList_->selectedItems().isEmpty()) return;
    model_.DeleteFolder(subfolderList_->currentRow());
    ShowLists();
  });
  connect(close, &QPushButton::clicked, this, [this] { accept(); });
}

void CFolderDlg::SetNamePrompt(FolderNamePrompt prompt) {
  NamePrompt() = std::move(prompt);
}

bool CFolderDlg::OnInitDialog() {
  model_.Fill();
  ShowLists();
  return true;
}

void CFolderDlg::ShowLists() {
  auto show = [](QListWidget* list, const std::vector<FolderEntry>& entries) {
    list->clear();
    for (const FolderEntry& entry : entries) list->addItem(QString::fromUtf8(entry.name.c_str()));
  };
  show(paletteList_, model_.PaletteItems());
  show(folderList_, model_.FolderItems());
  show(subfolderList_, model_.Subfolders());
}

std::vector<int> CFolderDlg::SelectedRows(QListWidget* list) const {
  std::vector<int> rows;
  for (QListWidgetItem* item : list->selectedItems()) rows.push_back(list->row(item));
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace qm::objdb::views
