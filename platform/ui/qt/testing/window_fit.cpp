// The window-fit check (see window_fit.h): walks a window's visible controls and measures each against
// its font and its neighbours.
#include "platform/ui/qt/testing/window_fit.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace qm::ui::testing {
namespace {

// The widest line of the text in the widget's font ("&" marks the next character as the shortcut).
int WidestLine(const QWidget* widget, QString text) {
  text.remove(QRegularExpression("&(?!&)"));
  int widest = 0;
  for (const QString& line : text.split('\n')) widest = std::max(widest, widget->fontMetrics().horizontalAdvance(line));
  return widest;
}

bool Shown(const QWidget* widget, const QWidget* window) {
  return widget == window || widget->isVisibleTo(window);
}

std::string Describe(const QWidget* widget) {
  std::string text;
  if (auto* label = qobject_cast<const QLabel*>(widget)) text = label->text().toStdString();
  if (auto* button = qobject_cast<const QAbstractButton*>(widget)) text = button->text().toStdString();
  std::string name = widget->metaObject()->className();
  if (!widget->objectName().isEmpty()) name += " " + widget->objectName().toStdString();
  if (!text.empty()) name += " \"" + text + "\"";
  return name;
}

// The kinds of widget a user reads or works: two of them must never cover each other.
bool IsControl(const QWidget* widget) {
  return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLabel*>(widget) ||
         qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QComboBox*>(widget) ||
         qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QAbstractScrollArea*>(widget) ||
         qobject_cast<const QSlider*>(widget) || qobject_cast<const QProgressBar*>(widget) ||
         qobject_cast<const QTabBar*>(widget) || qobject_cast<const QTabWidget*>(widget);
}

// Widgets whose children are their own parts (a list's viewport and scroll bars, a combo's edit), not
// controls laid out by the window.
bool OwnsItsParts(const QWidget* widget) {
  return qobject_cast<const QAbstractScrollArea*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
         qobject_cast<const QComboBox*>(widget) || qobject_cast<const QTabWidget*>(widget) ||
         qobject_cast<const QTabBar*>(widget) || qobject_cast<const QAbstractButton*>(widget);
}

}  // namespace

std::vector<std::string> CutTexts(QWidget* window) {
  std::vector<std::string> cut;
  for (QLabel* label : window->findChildren<QLabel*>()) {
    // A label that shows "…" for what it has no room for (elidesText) cuts nothing silently.
    if (!Shown(label, window) || label->text().isEmpty() || label->property("elidesText").toBool()) continue;
    // A wrapped label needs the height of all its lines at its width.
    if (label->wordWrap()) {
      if (label->heightForWidth(label->width()) > label->height())
        cut.push_back(label->text().toStdString() + " (wrapped label, " + std::to_string(label->height()) +
                      " high of " + std::to_string(label->heightForWidth(label->width())) + ")");
      continue;
    }
    if (label->textFormat() == Qt::RichText ||
        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
      continue;
    if (WidestLine(label, label->text()) > label->contentsRect().width())
      cut.push_back(label->text().toStdString() + " (label)");
    // A label marks its shortcut only for a buddy: without one it shows the "&".
    if (!label->buddy() && label->text().contains(QRegularExpression("&(?!&)")))
      cut.push_back(label->text().toStdString() + " (label without a buddy shows its \"&\")");
  }
  for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
    if (!Shown(button, window) || button->text().isEmpty() || qobject_cast<QTabBar*>(button->parentWidget())) continue;
    if (auto* tool = qobject_cast<QToolButton*>(button); tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
      continue;
    // A check box or radio button needs its indicator and the gap before the text; a push button its frame.
    const bool check = qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button);
    QStyle* style = button->style();
    // What the style adds around a push button's contents (measured on wide contents, past any least width).
    QStyleOptionButton option;
    option.initFrom(button);
    constexpr int kWide = 1000;
    int room = button->width() -
               (style->sizeFromContents(QStyle::CT_PushButton, &option, QSize(kWide, 10), button).width() - kWide);
    if (qobject_cast<QToolButton*>(button))
      room = button->width() -
             (style->sizeFromContents(QStyle::CT_ToolButton, &option, QSize(kWide, 10), button).width() - kWide);
    if (check)
      room = button->width() - style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, button) -
             style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, button);
    if (!button->icon().isNull() && !check) room -= button->iconSize().width();
    if (WidestLine(button, button->text()) > room)
      cut.push_back(button->text().toStdString() + " (" + button->metaObject()->className() + ")");
  }
  return cut;
}

std::vector<std::string> OverlappingControls(QWidget* window) {
  std::vector<std::string> overlapping;
  QList<QWidget*> parents = window->findChildren<QWidget*>();
  parents.prepend(window);
  for (QWidget* parent : parents) {
    if (!Shown(parent, window) || OwnsItsParts(parent)) continue;
    std::vector<QWidget*> controls;
    for (QObject* child : parent->children())
      if (auto* widget = qobject_cast<QWidget*>(child);
          widget && !widget->isWindow() && widget->isVisibleTo(window) && IsControl(widget))
        controls.push_back(widget);
    for (size_t a = 0; a < controls.size(); ++a)
      for (size_t b = a + 1; b < controls.size(); ++b)
        if (controls[a]->geometry().intersects(controls[b]->geometry()))
          overlapping.push_back(Describe(controls[a]) + " / " + Describe(controls[b]));
  }
  return overlapping;
}

namespace {

std::string Joined(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) joined += (joined.empty() ? "" : "; ") + item;
  return joined;
}

// Checks each window when it shows, and each page that shows later inside a window already checked.
class FitCheck : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    if (event->type() == QEvent::Hide && widget->isWindow()) {
      shown_.remove(widget);
      // A window closed before its check came: checked as it was when it closed.
      for (auto pending = pending_.begin(); pending != pending_.end();)
        if (pending->window == widget) {
          if (pending->part) Check(widget, pending->part);
          pending = pending_.erase(pending);
        } else {
          ++pending;
        }
    }
    if (event->type() != QEvent::Show) return false;
    if (widget->isWindow()) {
      const Qt::WindowType type = widget->windowType();
      if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen) return false;
      shown_.insert(widget);
      connect(widget, &QObject::destroyed, this, [this, widget] { shown_.remove(widget); });
      CheckSoon(widget, widget);
    } else if (shown_.contains(widget->window())) {
      CheckSoon(widget->window(), widget);
    }
    return false;
  }

 private:
  struct Pending {
    QPointer<QWidget> window;
    QPointer<QWidget> part;
    int id;
  };

  // Once the show is over (a window may still lay itself out in its own show event: a message box wraps
  // its text there), or when the window hides before that.
  void CheckSoon(QWidget* window, QWidget* part) {
    const int id = ++lastId_;
    pending_.push_back({window, part, id});
    QTimer::singleShot(0, this, [this, id] {
      for (auto pending = pending_.begin(); pending != pending_.end(); ++pending)
        if (pending->id == id) {
          if (pending->window && pending->part && pending->part->isVisible()) Check(pending->window, pending->part);
          pending_.erase(pending);
          return;
        }
    });
  }

  // A window, frame included, lies inside its screen's available area, and can be made no larger than it.
  static std::string OffScreen(QWidget* window) {
    const QScreen* screen = window->screen();
    if (!screen || window->isMaximized() || window->isFullScreen()) return {};
    const QRect area = screen->availableGeometry(), frame = window->frameGeometry();
    const QSize least = window->minimumSize();
    if (area.contains(frame) && least.width() <= area.width() && least.height() <= area.height()) return {};
    auto text = [](QRect rect) {
      return std::to_string(rect.width()) + "x" + std::to_string(rect.height()) + "+" + std::to_string(rect.x()) + "+" +
             std::to_string(rect.y());
    };
    return "frame " + text(frame) + " (at least " + std::to_string(least.width()) + "x" +
           std::to_string(least.height()) + ") on a screen of " + text(area) + " at " +
           std::to_string(qRound(screen->logicalDotsPerInch() * screen->devicePixelRatio())) + " DPI";
  }

  static void Check(QWidget* window, QWidget* part) {
    const std::string where = std::string(window->metaObject()->className()) + " " +
                              window->objectName().toStdString() + " \"" + window->windowTitle().toStdString() + "\"" +
                              (part == window ? "" : " (page " + Describe(part) + ")");
    if (const char* log = std::getenv("QM_FIT_CHECK_LOG"); log && *log && part == window)
      std::ofstream(log, std::ios::app) << where << "\n";
    const QSize size = window->size(), least = window->minimumSizeHint();
    const std::string sizes = " at " + std::to_string(size.width()) + "x" + std::to_string(size.height()) + " (needs " +
                              std::to_string(least.width()) + "x" + std::to_string(least.height()) + ")";
    const std::vector<std::string> cut = CutTexts(part);
    const std::vector<std::string> overlapping = OverlappingControls(part);
    EXPECT_TRUE(cut.empty()) << where << sizes << ": texts cut: " << Joined(cut);
    EXPECT_TRUE(overlapping.empty()) << where << sizes << ": controls overlap: " << Joined(overlapping);
    if (part == window) {
      const std::string off = OffScreen(window);
      EXPECT_TRUE(off.empty()) << where << ": larger than the screen or outside it: " << off;
    }
  }

  QSet<QWidget*> shown_;
  std::vector<Pending> pending_;
  int lastId_ = 0;
};

}  // namespace

void CheckEveryWindowShown() {
  static FitCheck* check = nullptr;
  if (check) return;
  check = new FitCheck(qApp);
  qApp->installEventFilter(check);
}

}  // namespace qm::ui::testing
