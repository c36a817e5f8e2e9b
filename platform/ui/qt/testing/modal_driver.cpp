// The window test harness.
#include "platform/ui/qt/testing/modal_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace qm::ui::testing {

namespace {

std::string FromQ(const QString& text) {
  return text.toUtf8().toStdString();
}

// A request that waits for its dialog.
struct Pending {
  QPointer<QTimer> timer;
  bool required = true;
  const char* file = "";
  int line = 0;
};

std::vector<std::shared_ptr<Pending>>& PendingRequests() {
  static std::vector<std::shared_ptr<Pending>> pending;
  return pending;
}

void Forget(const std::shared_ptr<Pending>& request) {
  auto& pending = PendingRequests();
  pending.erase(std::remove(pending.begin(), pending.end(), request), pending.end());
  if (request->timer) {
    request->timer->stop();
    request->timer->deleteLater();
  }
}

void FailUnopened(const Pending& request) {
  ADD_FAILURE_AT(request.file, request.line) << "WhenModal: no modal dialog opened for this request";
}

// Ends every request still waiting when its test ends: a required one fails that test, and none of
// them can drive a dialog of a later test.
class PendingRequestCheck : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo&) override {
    const std::vector<std::shared_ptr<Pending>> left = PendingRequests();
    for (const std::shared_ptr<Pending>& request : left) {
      if (request->required) FailUnopened(*request);
      Forget(request);
    }
  }
};

void InstallPendingRequestCheck() {
  static const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new PendingRequestCheck);
    return true;
  }();
  (void)installed;
}

}  // namespace

void WhenModal(std::function<void(QWidget* dialog)> drive, int patienceMs, Dialog dialog, const char* file, int line) {
  InstallPendingRequestCheck();
  // The modal window open now, if any: the one to drive opens above it.
  QPointer<QWidget> before = QApplication::activeModalWidget();
  auto request = std::make_shared<Pending>();
  request->required = dialog == Dialog::Required;
  request->file = file;
  request->line = line;
  auto* timer = new QTimer(qApp);
  request->timer = timer;
  PendingRequests().push_back(request);
  auto waited = std::make_shared<int>(0);
  constexpr int kStepMs = 10;
  QObject::connect(timer, &QTimer::timeout, [request, before, waited, patienceMs, drive = std::move(drive)]() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != before.data() && modal->isVisible()) {
      Forget(request);
      drive(modal);
      return;
    }
    *waited += kStepMs;
    if (*waited >= patienceMs) {
      if (request->required) FailUnopened(*request);
      Forget(request);
    }
  });
  timer->start(kStepMs);
}

QWidget* Find(QWidget* window, const char* objectName) {
  if (!window) return nullptr;
  if (window->objectName() == QLatin1String(objectName)) return window;
  return window->findChild<QWidget*>(QLatin1String(objectName));
}

bool Click(QWidget* window, const char* objectName) {
  auto* button = qobject_cast<QAbstractButton*>(Find(window, objectName));
  if (!button) return false;
  // A check box or radio button takes a click on its indicator or its text, not on the empty rest of
  // its control: the indicator's middle.
  QPoint at = button->rect().center();
  if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button))
    at.setX(std::min(at.x(), button->height() / 2));
  QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, at);
  return true;
}

bool Type(QWidget* window, const char* objectName, const std::string& text) {
  QWidget* widget = Find(window, objectName);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->selectAll();
    edit->del();
    edit->insert(QString::fromUtf8(text.c_str()));
    return true;
  }
  if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
    plain->setPlainText(QString::fromUtf8(text.c_str()));
    return true;
  }
  return false;
}

bool Choose(QWidget* window, const char* objectName, const std::string& text) {
  auto* combo = qobject_cast<QComboBox*>(Find(window, objectName));
  if (!combo) return false;
  const int index = combo->findText(QString::fromUtf8(text.c_str()), Qt::MatchExactly);
  if (index < 0) return false;
  combo->setCurrentIndex(index);
  // As a user's choice: the combo reports an activated entry.
  emit combo->activated(index);
  return true;
}

std::string TextOf(QWidget* window, const char* objectName) {
  QWidget* widget = Find(window, objectName);
  if (auto* label = qobject_cast<QLabel*>(widget)) return FromQ(label->text());
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return FromQ(edit->text());
  if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) return FromQ(plain->toPlainText());
  if (auto* combo = qobject_cast<QComboBox*>(widget)) return FromQ(combo->currentText());
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return FromQ(button->text());
  return {};
}

std::vector<std::string> EntriesOf(QWidget* window, const char* objectName) {
  std::vector<std::string> entries;
  if (auto* combo = qobject_cast<QComboBox*>(Find(window, objectName)))
    for (int i = 0; i < combo->count(); ++i) entries.push_back(FromQ(combo->itemText(i)));
  return entries;
}

bool IsChecked(QWidget* window, const char* objectName) {
  auto* button = qobject_cast<QAbstractButton*>(Find(window, objectName));
  return button && button->isChecked();
}

bool IsEnabled(QWidget* window, const char* objectName) {
  QWidget* widget = Find(window, objectName);
  return widget && widget->isEnabled();
}

bool IsShown(QWidget* window, const char* objectName) {
  QWidget* widget = Find(window, objectName);
  return widget && !widget->isHidden();
}

bool OnXServer() {
  return QGuiApplication::platformName() == QLatin1String("xcb");
}

std::string SaveScreenshot(QWidget* window, const std::string& name) {
  if (!window) return {};
  const char* build = std::getenv("QM_BINARY_DIR");
  const QString folder = QString::fromUtf8(build ? build : ".") + "/screenshots";
  if (!QDir().mkpath(folder)) return {};
  QApplication::processEvents();
  QPixmap shot;
  if (OnXServer() && window->screen()) {
    // What the X server shows: the window with its frame, as a user would see it.
    const QRect frame = window->frameGeometry();
    shot = window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
  }
  if (shot.isNull()) shot = window->grab();
  const QString path = folder + "/" + QString::fromUtf8(name.c_str()) + ".png";
  return shot.save(path, "PNG") ? FromQ(path) : std::string();
}

}  // namespace qm::ui::testing
