// The base of the library's dialogs.
#include "objdb/views/windows/ov_dialog.h"

#include "platform/ui/ui_services.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QResizeEvent>

#include <algorithm>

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
  Settle(DialogRect(0, 0, width, height + kStatusHeight).size());
}

void COvDialog::Settle(QSize size) {
  // The largest list or text box, if any, takes the room the dialog gains.
  QWidget* grows = nullptr;
  for (QObject* child : children()) {
    auto* box = qobject_cast<QAbstractScrollArea*>(child);
    if (!box || box->isHidden()) continue;
    const auto area = [](const QWidget* widget) { return widget->width() * widget->height(); };
    if (!grows || area(box) > area(grows)) grows = box;
  }
  if (!grows) {
    setFixedSize(size);
    return;
  }
  least_ = size;
  grows_ = grows->geometry();
  // A control inside a group box goes where its box goes.
  std::vector<QRect> boxes;
  for (QObject* child : children())
    if (auto* box = qobject_cast<QGroupBox*>(child)) boxes.push_back(box->geometry());
  for (QObject* child : children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (!widget || widget->isWindow()) continue;
    QRect sortedBy = widget->geometry();
    for (const QRect& box : boxes)
      if (box != widget->geometry() && box.contains(widget->geometry()) &&
          (sortedBy == widget->geometry() || sortedBy.contains(box)))
        sortedBy = box;
    placed_.push_back({widget, widget->geometry(), sortedBy});
  }
  setMinimumSize(least_);
  resize(least_);
}

void COvDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (placed_.empty()) return;
  // The room gained since the last resize; each control is sorted by where it was placed at the least
  // size, and moved from where it is now (the dialog may have placed it since).
  const QSize gained(std::max(0, width() - least_.width()), std::max(0, height() - least_.height()));
  const int dx = gained.width() - followed_.width();
  const int dy = gained.height() - followed_.height();
  followed_ = gained;
  if (dx == 0 && dy == 0) return;
  // Along one axis: right of (below) the list a control moves; spanning the list it widens (grows);
  // reaching past its far edge it keeps to that edge; otherwise it stays.
  enum class Follow { Stays, Moves, Grows };
  const auto follow = [](int first, int last, int listFirst, int listLast) {
    if (first >= listLast) return Follow::Moves;
    if (first <= listFirst && last >= listLast) return Follow::Grows;
    return last >= listLast ? Follow::Moves : Follow::Stays;
  };
  // A control in a group box moves with its box; in a box that grows, it follows by its own place.
  const auto inBox = [](Follow box, Follow own) { return box == Follow::Grows ? own : box; };
  for (const auto& [widget, at, box] : placed_) {
    if (!widget) continue;
    QRect place = widget->geometry();
    const Follow across = inBox(follow(box.left(), box.right(), grows_.left(), grows_.right()),
                                follow(at.left(), at.right(), grows_.left(), grows_.right()));
    const Follow down = inBox(follow(box.top(), box.bottom(), grows_.top(), grows_.bottom()),
                              follow(at.top(), at.bottom(), grows_.top(), grows_.bottom()));
    if (across == Follow::Moves) place.translate(dx, 0);
    if (across == Follow::Grows) place.setRight(place.right() + dx);
    if (down == Follow::Moves) place.translate(0, dy);
    if (down == Follow::Grows) place.setBottom(place.bottom() + dy);
    widget->setGeometry(place);
  }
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

void COvDialog::keyPressEvent(QKeyEvent* event) {
  if (!isWindow() && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    event->ignore();  // on to the parent, as a child window's unhandled key goes
    return;
  }
  QDialog::keyPressEvent(event);
}

int COvDialog::DoModal() {
  if (!OnInitDialog()) return kIdCancel;
  return exec() == QDialog::Accepted ? kIdOk : kIdCancel;
}

}  // namespace qm::objdb::views
