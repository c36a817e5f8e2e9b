// The type chooser.
#include "objdb/views/windows/type_chooser.h"

#include "objdb/engine_faces.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/views/windows/ov_dialog.h"
#include "platform/base/ascii.h"

#include <QComboBox>
#include <QLabel>

#include <algorithm>
#include <set>

namespace qm::objdb::views {

// Builds empty boxes. The host sets selection, filter and skip flag, then calls FillLibraries and
// SelectDefaultType. The start type is held without a reference, so the host must keep it alive.
CTypeChooserDlg::CTypeChooserDlg(IFType* start, QWidget* parent) : QWidget(parent), start_(start) {
  setObjectName(QString("id%1").arg(kTypeChooserTemplate));
  setFixedSize(COvDialog::DialogRect(0, 0, 186, 31).size());
  auto* typeLabel = new QLabel("Type", this);
  typeLabel->setGeometry(COvDialog::DialogRect(0, 2, 30, 10));
  typeBox_ = new QComboBox(this);
  typeBox_->setObjectName("id1149");
  typeBox_->setGeometry(COvDialog::DialogRect(32, 0, 154, 14));
  auto* libraryLabel = new QLabel("Library", this);
  libraryLabel->setGeometry(COvDialog::DialogRect(0, 18, 30, 10));
  libraryBox_ = new QComboBox(this);
  libraryBox_->setObjectName("id1136");
  libraryBox_->setGeometry(COvDialog::DialogRect(32, 16, 154, 14));
  // The activated signal comes only from the user's choice, so setting the index in code does not
  // refill the types.
  connect(libraryBox_, &QComboBox::activated, this, [this](int index) {
    if (index >= 0 && index < static_cast<int>(libraries_.size()))
      ShowLibraryTypes(libraries_[static_cast<std::size_t>(index)].type);
  });
  connect(typeBox_, &QComboBox::activated, this, [this](int index) {
    if (index >= 0 && index < static_cast<int>(types_.size()))
      selection_ = types_[static_cast<std::size_t>(index)].record;
  });
}

void CTypeChooserDlg::FillLibraries() {
  std::size_t selected = 0;
  libraries_ = CollectLibraries(start_, &selected);
  libraryBox_->clear();
  for (const LibraryEntry& entry : libraries_) libraryBox_->addItem(QString::fromStdString(entry.text));
  libraryBox_->setCurrentIndex(static_cast<int>(selected));
}

// Index -1 leaves the box blank. It has to be set explicitly, because adding the first item to an
// empty combo box makes that item current.
void CTypeChooserDlg::ShowLibraryTypes(IFType* entryType) {
  int selected = -1;
  types_ = CollectLibraryTypes(entryType, filter_, skipVirtual_, &selection_, &selected);
  typeBox_->clear();
  for (const TypeEntry& entry : types_) typeBox_->addItem(QString::fromStdString(entry.text));
  typeBox_->setCurrentIndex(selected);
}

// Lists the start type's entry and falls back to the first type only when no selection is set.
// With an empty list the selection stays null.
void CTypeChooserDlg::SelectDefaultType() {
  ShowLibraryTypes(start_);
  if (!selection_ && !types_.empty()) {
    selection_ = types_.front().record;
    typeBox_->setCurrentIndex(0);
  }
}

void CTypeChooserDlg::EnableChooser(bool enable) {
  typeBox_->setEnabled(enable);
  libraryBox_->setEnabled(enable);
}

void PlaceChooserOver(CTypeChooserDlg* chooser, QWidget* placeholder) {
  const QRect place = placeholder->geometry();
  placeholder->hide();
  const int width = chooser->width();
  // Both widgets need the same parent. A placeholder at 10 that is 200 wide has right() 209, so a
  // chooser 186 wide goes to 209 + 1 - 186 = 24.
  chooser->move(place.right() + 1 - width, place.top());
  chooser->show();
}

}  // namespace qm::objdb::views
