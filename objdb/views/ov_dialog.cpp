// The base of the library's dialogs.
#include "objdb/views/ov_dialog.h"

#include "platform/ui/ui_services.h"

#include <QLabel>

namespace qm::objdb::views {

namespace {

// Pixels of one dialog unit at the library's font: 6 by 13 pixels per average character.
constexpr double kUnitX = 6.0 / 4.0;
constexpr double kUnitY = 13.0 / 8.0;
constexpr int kStatusHeight = 12;

int Px(double units, double scale) {
  return static_cast<int>(units * scale + 0.5);
}

}  // namespace

COvDialog::COvDialog(int templateId, QWidget* parent) : QDialog(parent) {
  setObjectName(QString("id%1").arg(templateId));
  setModal(true);
}

QRect COvDialog::DialogRect(int x, int y, int width, int height) {
  return QRect(Px(x, kUnitX), Px(y, kUnitY), Px(width, kUnitX), Px(height, kUnitY));
}

void COvDialog::FinishLayout(int width, int height) {
  status_ = new QLabel(this);
  status_->setObjectName("status");
  status_->setGeometry(DialogRect(5, height, width - 10, kStatusHeight - 2));
  const QRect all = DialogRect(0, 0, width, height + kStatusHeight);
  setFixedSize(all.size());
}

void COvDialog::ShowStatus(const QString& text) {
  if (status_) status_->setText(text);
  ui::GetUiServices().Beep();
}

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToUtf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

bool COvDialog::Create(QWidget* parent) {
  setModal(false);
  setParent(parent, Qt::Widget);
  // A page's initialisation answers whether it placed the focus; the page exists either way.
  OnInitDialog();
  return true;
}

int COvDialog::DoModal() {
  if (!OnInitDialog()) return kIdCancel;
  return exec() == QDialog::Accepted ? kIdOk : kIdCancel;
}

}  // namespace qm::objdb::views
