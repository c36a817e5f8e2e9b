// The hit tester's window on Qt Widgets.
#include "editor/windows/hit_tester_window.h"

#include "platform/ui/qt/qt_ui_services.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qm::editor {

namespace {

QString ToQ(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

CHitTestWindow::CHitTestWindow(HitTester& model, QWidget* parent) : QMainWindow(parent), model_(model) {
  setObjectName("TestForm");
  setWindowTitle(" Vantora Hit Tester");
  auto* menu = menuBar()->addMenu("&Agents");
  menu->setObjectName("TestFile");
  auto tool = [this](QMenu* owner, const char* name, const char* caption, const char* tip) {
    QAction* action = owner->addAction(caption);
    action->setObjectName(name);
    action->setToolTip(tip);
    action->setStatusTip(tip);
    const std::string command = name;
    connect(action, &QAction::triggered, this, [this, command] { dispatchToolCommand(command); });
  };
  tool(menu, "miFileNew", "&New", "Creates a new, blankbrowser list");
  tool(menu, "miFileOpen", "&Open...", "Opens or finds a browser list");
  tool(menu, "miTest", "&Test", "Test current browser");
  tool(menu, "miFileExit", "E&xit", "Close the browser hit test window");

  band_ = addToolBar("User Agents");
  band_->setObjectName("User Agents");
  cbUserAgents_ = new QComboBox(band_);
  cbUserAgents_->setObjectName("cbUserAgents");
  cbUserAgents_->setEditable(true);
  cbUserAgents_->setInsertPolicy(QComboBox::NoInsert);
  cbUserAgents_->setToolTip("List of user agents");
  cbUserAgents_->setMinimumWidth(400);
  band_->addWidget(cbUserAgents_);
  QAction* test = band_->addAction("Test");
  test->setObjectName("bandTest");
  test->setToolTip("Test current browser");
  connect(test, &QAction::triggered, this, [this] { dispatchToolCommand("miTest"); });
  connect(cbUserAgents_->lineEdit(), &QLineEdit::returnPressed, this, [this] { dispatchToolCommand("miTest"); });

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* frame = new QGroupBox("Results", central);
  frame->setObjectName("Frame1");
  auto* inner = new QVBoxLayout(frame);
  lvTestView_ = new QTreeWidget(frame);
  lvTestView_->setObjectName("lvTestView");
  lvTestView_->setRootIsDecorated(false);
  lvTestView_->setHeaderLabels({"Property", "Value"});
  lvTestView_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  inner->addWidget(lvTestView_);
  lblMatch_ = new QLabel(central);
  lblMatch_->setObjectName("lblMatch");
  lblMatchString_ = new QLabel(central);
  lblMatchString_->setObjectName("lblMatchString");
  layout->addWidget(lblMatch_);
  layout->addWidget(lblMatchString_);
  layout->addWidget(frame, 1);
  setCentralWidget(central);
  resize(560, 520);
  // On a small screen (1366x768 at 150%, say) the window takes what the screen has.
  ui::FitToScreen(this);
}

void CHitTestWindow::Refresh() {
  const QSignalBlocker block(cbUserAgents_);
  QStringList items;
  for (const std::string& item : model_.cbUserAgents.items) items << ToQ(item);
  cbUserAgents_->clear();
  cbUserAgents_->addItems(items);
  cbUserAgents_->setEditText(ToQ(model_.cbUserAgents.text));
  lvTestView_->clear();
  for (const HitTester::ResultRow& row : model_.lvTestView)
    new QTreeWidgetItem(lvTestView_, {ToQ(row.name), ToQ(row.value)});
  lblMatch_->setText(ToQ(model_.lblMatch));
  lblMatchString_->setText(ToQ(model_.lblMatchString));
}

void CHitTestWindow::dispatchToolCommand(const std::string& tool) {
  model_.cbUserAgents.text = cbUserAgents_->currentText().toUtf8().toStdString();
  if (tool == "miTest") {
    model_.Test();
  } else if (tool == "miFileOpen") {
    model_.loadUserAgentList();
    activateWindow();
  } else if (tool == "miFileNew") {
    model_.NewList();
  } else if (tool == "miFileExit") {
    hide();
    return;
  } else {
    return;
  }
  Refresh();
}

void CHitTestWindow::closeEvent(QCloseEvent* event) {
  // The user's close only hides the window; it stays loaded with its list, results and labels.
  event->ignore();
  hide();
}

void CHitTestWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && !isActiveWindow()) model_.Deactivate();
  QMainWindow::changeEvent(event);
}

}  // namespace qm::editor
