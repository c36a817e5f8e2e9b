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

// A dialog that shows the palette's items, a folder's items and its subfolders as plain copies of
// the model's entries. The handlers that change something give the model row numbers or a name and
// then show all three lists again, which keeps list rows and model entries in step. Editing a
// subfolder opens the same dialog class on it with the same palette. The lists are empty until
// OnInitDialog has filled the model.
QListWidget* List(QWidget* parent, int id, int x, int y, int w, int h, bool multiple) {
  auto* list = new QListWidget(parent);
  list->setObjectName(QString("id%1").arg(id));
  list->setGeometry(COvDialog::DialogRect(x, y, w, h));
  list->setSelectionMode(multiple ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
  return list;
}

// One prompt for all the dialogs, made empty on first use. It is returned by reference so that
// SetNamePrompt can replace it.
FolderNamePrompt& NamePrompt() {
  static FolderNamePrompt prompt;
  return prompt;
}

}  // namespace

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
    // Only a missing name ends the command; an empty string still goes to CreateFolder.
    if (!name) return;
    model_.CreateFolder(*name);
    ShowLists();
  });
  connect(edit, &QPushButton::clicked, this, [this] {
    IFFolder* sub = model_.SubfolderAt(subfolderList_->currentRow());
    // The current row can outlive the selection: Ctrl+click on the selected subfolder deselects it
    // but leaves it current. Both are tested, so a row that is not highlighted is never opened.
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

// Takes effect at the next "Create..." in any of these dialogs; an empty function brings the input
// box back.
void CFolderDlg::SetNamePrompt(FolderNamePrompt prompt) {
  NamePrompt() = std::move(prompt);
}

bool CFolderDlg::OnInitDialog() {
  // The model must be filled first, as ShowLists only copies what it holds.
  model_.Fill();
  ShowLists();
  return true;
}

void CFolderDlg::ShowLists() {
  auto show = [](QListWidget* list, const std::vector<FolderEntry>& entries) {
    // Clearing drops the selection too, so after every change the user selects anew.
    list->clear();
    for (const FolderEntry& entry : entries) list->addItem(QString::fromUtf8(entry.name.c_str()));
  };
  show(paletteList_, model_.PaletteItems());
  show(folderList_, model_.FolderItems());
  show(subfolderList_, model_.Subfolders());
}

// Row numbers in ascending order, whatever order the items were selected in; empty when nothing is
// selected.
std::vector<int> CFolderDlg::SelectedRows(QListWidget* list) const {
  std::vector<int> rows;
  for (QListWidgetItem* item : list->selectedItems()) rows.push_back(list->row(item));
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace qm::objdb::views
