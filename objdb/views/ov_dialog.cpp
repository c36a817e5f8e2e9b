// The base of the library's dialogs.
#include "objdb/views/ov_dialog.h"

#include "platform/ui/ui_services.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>

namespace qm::objdb::views {

namespace {

constexpr int kStatusHeight = 12;

// Pixels of one dialog unit, from the dialog font as the dialog system measures it: a quarter of the
// average width of the Latin letters, an eighth of the font's height. Fixed pixel sizes cut the texts
// of fonts wider than the one they were made for.
struct Units {
  double x;
  double y;
};

Units DialogUnits() {
  const QFontMetricsF metrics(QApplication::font());
  const double average =
      metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0;
  return {average / 4.0, metrics.height() / 8.0};
}

int Px(double units, double scale) {
  return static_cast<int>(units * scale + 0.5);
}

}  // namespace

COvDialog::COvDialog(int templateId, QWidget* parent) : QDialog(parent) {
  setObjectName(QString("id%1").arg(templateId));
  setModal(true);
}

QRect COvDialog::DialogRect(int x, int y, int width, int height) {
  const Units units = DialogUnits();
  // Each edge is mapped on its own, so controls that meet in units meet in pixels and never overlap.
  return QRect(QPoint(Px(x, units.x), Px(y, units.y)), QPoint(Px(x + width, units.x) - 1, Px(y + height, units.y) - 1));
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
