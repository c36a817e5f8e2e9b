// The Formats page of the type edit sheet.
#include "objdb/views/windows/formats_page.h"

#include "objdb/views/models/file_prompt.h"
#include "platform/com/core/task_mem.h"

#include <QComboBox>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cstring>

namespace qm::objdb::views {

// A page that shows a type as text in a format picked from a combo box. RefreshFormats reads the
// formats, stores each format's number as item data and shows the first entry; ShowFormat renders
// text for index 0 alone and a fixed notice otherwise. Saving renders the text again instead of
// reading the edit. The constructor fills nothing, so RefreshFormats has to be called first.
CFormatsDlg::CFormatsDlg(IFType* type, QWidget* parent) : COvDialog(kFormatsPageTemplate, parent), type_(type) {
  // Takes away the dialog's window flag, so the page sits inside its parent instead of opening as
  // a window.
  setWindowFlags(Qt::Widget);
  MakeControl<QGroupBox>(this, -1, "Formats", 5, 5, 160, 25);
  formatBox_ = new QComboBox(this);
  formatBox_->setObjectName("id1095");
  formatBox_->setGeometry(DialogRect(10, 15, 150, 12));
  update_ = MakeControl<QPushButton>(this, 1100, "Update", 205, 15, 75, 15);
  auto* save = MakeControl<QPushButton>(this, 1099, "SaveToFile...", 285, 15, 75, 15);
  text_ = new QPlainTextEdit(this);
  text_->setObjectName("id1096");
  text_->setGeometry(DialogRect(5, 35, 355, 240));
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  Settle(DialogRect(0, 0, 371, 278).size());
  // This signal comes only from a choice by the user, so RefreshFormats calls ShowFormat itself.
  connect(formatBox_, &QComboBox::activated, this, [this] { ShowFormat(); });
  connect(save, &QPushButton::clicked, this, [this] { SaveToFileClicked(); });
}

bool CFormatsDlg::OnInitDialog() {
  update_->hide();
  return true;
}

BOOL CFormatsDlg::RefreshFormats() {
  formats_ = ObjectFormats(type_);
  QSignalBlocker quiet(formatBox_);
  formatBox_->clear();
  for (const FormatEntry& entry : formats_) formatBox_->addItem(FromUtf8(entry.name), entry.format);
  // With no formats the index is -1, and ShowFormat then shows the notice.
  formatBox_->setCurrentIndex(formatBox_->count() ? 0 : -1);
  ShowFormat();
  return 1;
}

void CFormatsDlg::ShowFormat() {
  if (formatBox_->currentIndex() != 0) {
    text_->setPlainText(kNotSupportedText);
    return;
  }
  const auto format = static_cast<CLIPFORMAT>(formatBox_->currentData().toUInt());
  HGLOBAL block = GetFormatText(type_, nullptr, format);
  if (!block) return;
  text_->setPlainText(FromUtf8(EditLineEnds(TakeBlockText(block))));
}

void CFormatsDlg::SaveToFileClicked() {
  if (formatBox_->currentIndex() < 0) return;
  const auto format = static_cast<CLIPFORMAT>(formatBox_->currentData().toUInt());
  HGLOBAL block = GetFormatText(type_, nullptr, format);
  if (!block) return;
  SaveTextToFile(block);
  // The block still belongs to this method after the save, whatever came of it.
  GlobalFree(block);
}

}  // namespace qm::objdb::views
