// The editor's main window on Qt Widgets.
#include "editor/windows/main_window.h"

#include "editor/options/ask.h"
#include "editor/shell/main_commands.h"
#include "platform/ui/qt/qt_ui_services.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QStyle>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QPointer>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>

namespace qm::editor {

namespace {

QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string S(const QString& text) {
  return text.toStdString();
}

// The pictures of the image lists: a coloured square with the key's first letter.
QIcon ImageFor(const std::string& key) {
  static std::map<std::string, QIcon> made;
  const auto found = made.find(key);
  if (found != made.end()) return found->second;
  QPixmap picture(16, 16);
  const std::size_t hash = std::hash<std::string>{}(key);
  picture.fill(QColor::fromHsv(static_cast<int>(hash % 360), 120, 210));
  QPainter painter(&picture);
  painter.setPen(Qt::black);
  painter.drawRect(0, 0, 15, 15);
  painter.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, Q(key.substr(0, 1)).toUpper());
  painter.end();
  return made.emplace(key, QIcon(picture)).first->second;
}

// The toolbar picture of a command: the desktop style's own where it has one for the task, else a small
// badge with the command's letters. Every button of the bar has a picture of its own.
QIcon ToolIcon(QStyle* style, const std::string& name) {
  struct Picture {
    const char* command;
    QStyle::StandardPixmap standard;
    const char* letters;  // the badge, when the style gives no picture
  };
  static constexpr Picture kPictures[] = {
      {"miFileNew", QStyle::SP_FileIcon, "N"},
      {"miFileOpen", QStyle::SP_DialogOpenButton, "O"},
      {"miFileSave", QStyle::SP_DialogSaveButton, "S"},
      {"miBrowsersAdd", QStyle::SP_CustomBase, "B+"},
      {"miBrowsersDescription", QStyle::SP_CustomBase, "Bd"},
      {"miBrowsersCreateFolder", QStyle::SP_FileDialogNewFolder, "F+"},
      {"miBrowsersUserAgent", QStyle::SP_CustomBase, "UA"},
      {"miPropertiesChange", QStyle::SP_CustomBase, "P="},
      {"miPropertiesAdd", QStyle::SP_CustomBase, "P+"},
      {"miFiltersAdd", QStyle::SP_CustomBase, "Fi"},
      {"miViewHitTest", QStyle::SP_CustomBase, "HT"},
      {"miSpecialDownload", QStyle::SP_ArrowDown, "DL"},
      {"miSpecialProgramOptions", QStyle::SP_CustomBase, "Op"},
      {"miHelpContents", QStyle::SP_CustomBase, "?"},
  };
  for (const Picture& picture : kPictures) {
    if (name != picture.command) continue;
    if (picture.standard != QStyle::SP_CustomBase) {
      const QIcon icon = style->standardIcon(picture.standard);
      if (!icon.isNull()) return icon;
    }
    QPixmap badge(24, 24);
    badge.fill(Qt::transparent);
    QPainter painter(&badge);
    painter.setRenderHint(QPainter::Antialiasing);
    const std::size_t hash = std::hash<std::string>{}(name);
    painter.setBrush(QColor::fromHsv(static_cast<int>(hash % 360), 90, 235));
    painter.setPen(QColor(60, 60, 60));
    painter.drawRoundedRect(QRectF(0.5, 0.5, 23, 23), 4, 4);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(11);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(0, 0, 24, 24), Qt::AlignCenter, picture.letters);
    painter.end();
    return QIcon(badge);
  }
  return {};
}

QWidget* Pane(QWidget* parent, QLabel* title, QWidget* body, int minimumWidth) {
  auto* pane = new QWidget(parent);
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(title);
  layout->addWidget(body, 1);
  pane->setMinimumWidth(minimumWidth);
  return pane;
}

QTreeWidget* ListView(QWidget* parent, const char* name, const QStringList& headers) {
  auto* list = new QTreeWidget(parent);
  list->setObjectName(name);
  list->setColumnCount(static_cast<int>(headers.size()));
  list->setHeaderLabels(headers);
  list->setRootIsDecorated(false);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setSortingEnabled(false);
  list->header()->setSectionsClickable(true);
  list->setUniformRowHeights(true);
  return list;
}

// The row of a list at a point; beside the first column, the points from the left edge are tried.
int RowAt(QTreeWidget* list, const QPoint& pos) {
  QTreeWidgetItem* item = list->itemAt(pos);
  for (int x = 0; !item && x <= pos.x(); x += 2) item = list->itemAt(QPoint(x, pos.y()));
  return item ? list->indexOfTopLevelItem(item) : -1;
}

std::optional<double> Number(const QSettings& settings, const char* key, const QString& fallback) {
  bool ok = false;
  const double value = settings.value(key, fallback).toString().trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

QString SingleText(double value) {
  return QString::number(static_cast<double>(static_cast<float>(value)), 'g', 7);
}

constexpr int kMinPaneWidth = 1500 / kTwipsPerPixel;
constexpr int kMinWindowWidth = 3000 / kTwipsPerPixel;
constexpr int kMinLowerHeight = 475 / kTwipsPerPixel;
constexpr int kPropertyColumnWidth = 3352 * 96 / 2540;
constexpr int kTitleGap = 100 / kTwipsPerPixel;

struct PanelInfo {
  const char* key;
  const char* name;
  const char* toolTip;
};
constexpr PanelInfo kPanels[] = {
    {"", "Status", "Status messages are displayed here"},
    {"ObjectUpdate", "ObjectUpdate", "Last time browser/folder was modified"},
    {"Version", "Version", "Current version of this BDF"},
    {"Update", "Update", "Last time this BDF was updated"},
    {"Download", "Download", "Next BDF check at Quelmar"},
};

// A status bar panel or a pane's title: its whole text while there is room for it, else as much as fits
// with "…" at the end (never a text cut off in the middle of a letter, whatever the window's width); its
// tooltip then adds the whole text to the label's description.
class ElidingLabel : public QLabel {
 public:
  ElidingLabel(const QString& text, const QString& description, QWidget* parent)
      : QLabel(text, parent), description_(description) {
    setProperty("elidesText", true);
    setToolTip(description_);
  }
  QSize minimumSizeHint() const override {
    QSize least = QLabel::minimumSizeHint();
    least.setWidth(fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) + 2 * frameWidth() + 2 * margin());
    return least;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    drawFrame(&painter);
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
    style()->drawItemText(&painter, room, QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shown, foregroundRole());
    QString tip = description_;
    if (shown != text()) tip += (tip.isEmpty() ? "" : "\n") + text().trimmed();
    if (toolTip() != tip) setToolTip(tip);
  }

 private:
  QString description_;
};

}  // namespace

// The in-place edit of a list's or tree's first column, with the window's events at its start and end.
// While its editor is open the view is the user's: the window's refresh leaves the view alone (see Sync).
class CMainWindow::LabelDelegate : public QStyledItemDelegate {
 public:
  LabelDelegate(QObject* parent, std::function<void()> before, std::function<bool(const std::string&)> after,
                std::function<void()> ended)
      : QStyledItemDelegate(parent), before_(std::move(before)), after_(std::move(after)), ended_(std::move(ended)) {}

  bool Editing() const { return !editor_.isNull(); }
  // Closes the open editor without its text reaching the window.
  void Cancel() {
    if (editor_) emit closeEditor(editor_, QAbstractItemDelegate::NoHint);
  }

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (index.column() != 0) return nullptr;
    if (before_) before_();
    editor_ = QStyledItemDelegate::createEditor(parent, option, index);
    return editor_;
  }
  void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
    if (editor == editor_) editor_.clear();
    QStyledItemDelegate::destroyEditor(editor, index);
    if (ended_) ended_();
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (!line) return;
    if (after_ && after_(S(line->text()))) QStyledItemDelegate::setModelData(editor, model, index);
  }

 private:
  std::function<void()> before_;
  std::function<bool(const std::string&)> after_;
  std::function<void()> ended_;
  mutable QPointer<QWidget> editor_;
};

CMainWindow::CMainWindow(MainWindowModel& model, MainWindowController& controller, const std::string& settingsFile)
    : model_(model), controller_(controller), settingsFile_(settingsFile) {
  setObjectName("frmMain");
  setMinimumWidth(kMinWindowWidth);
  BuildCommands();
  BuildPanes();
  BuildKeys();
  BuildStatusBar();

  controller_.hooks.popupMenu = [this](std::string_view band) { PopupBand(band); };
  controller_.hooks.editPropertyName = [this] {
    if (QTreeWidgetItem* item = properties_->currentItem()) properties_->editItem(item, 0);
  };
  controller_.hooks.editNodeText = [this] {
    if (QTreeWidgetItem* item = tree_->currentItem()) tree_->editItem(item, 0);
  };
  controller_.hooks.focusTree = [this] { tree_->setFocus(); };
  controller_.hooks.treeVisible = [this] { return tree_->isVisible(); };
  if (!controller_.hooks.unloadMainWindow) {
    controller_.hooks.unloadMainWindow = [this] { close(); };
    ownsUnloadHook_ = true;
  }

  statusTimer_ = new QTimer(this);
  statusTimer_->setInterval(MainWindowController::kStatusTimerMs);
  connect(statusTimer_, &QTimer::timeout, this, [this] { Handle([this] { controller_.StatusTimerTick(); }); });
  timerSplash_ = new QTimer(this);
  timerSplash_->setInterval(MainWindowController::kSplashTimerMs);
  connect(timerSplash_, &QTimer::timeout, this, [this] {
    timerSplash_->stop();
    controller_.SplashTimerTick();
  });
  timerSplash_->start();
  LoadGeometry();
  Sync();
}

CMainWindow::~CMainWindow() {
  destroying_ = true;  // an edit the views end while they go asks for no refresh
  controller_.hooks.popupMenu = nullptr;
  controller_.hooks.editPropertyName = nullptr;
  controller_.hooks.editNodeText = nullptr;
  controller_.hooks.focusTree = nullptr;
  controller_.hooks.treeVisible = nullptr;
  if (ownsUnloadHook_) controller_.hooks.unloadMainWindow = nullptr;
}

void CMainWindow::BuildCommands() {
  for (const MenuInfo& info : MenuBar()) {
    QMenu* menu = menuBar()->addMenu(Q(info.caption));
    menu->setObjectName(Q("mnu" + std::string(info.band)));
    menus_[std::string(info.band)] = menu;
    connect(menu, &QMenu::aboutToShow, this, [this] { StopClickEdit(); });
  }
  // The popup "Updates" belongs to the bar but is not shown in it.
  auto* updates = new QMenu("Updates", this);
  updates->setObjectName("mnuUpdates");
  menus_["Updates"] = updates;
  for (const CommandInfo& command : MainCommands()) {
    auto* action = new QAction(Q(command.caption), this);
    const std::string name(command.name);
    action->setObjectName(Q(name));
    action->setStatusTip(Q(command.description));
    action->setToolTip(Q(command.description.empty() ? command.caption : command.description));
    connect(action, &QAction::triggered, this, [this, name] { Trigger(name); });
    actions_[name] = action;
    menus_[std::string(command.band)]->addAction(action);
  }
  recentSeparator_ = menus_["File"]->insertSeparator(actions_["miFileExit"]);
  recentSeparator_->setVisible(false);

  QToolBar* standard = addToolBar("Standard");
  standard->setObjectName("Standard");
  for (std::string_view name : StandardToolBar()) {
    QAction* action = actions_[std::string(name)];
    action->setIcon(ToolIcon(style(), std::string(name)));
    standard->addAction(action);
  }
  addToolBarBreak();
  QToolBar* browserData = addToolBar("Browser data");
  browserData->setObjectName("BrowserData");
  browserData->addWidget(new QLabel(Q(kQuickFindCaption), browserData));
  quickFind_ = new QComboBox(browserData);
  quickFind_->setObjectName(Q(kQuickFindTool));
  quickFind_->setToolTip(Q(kQuickFindToolTip));
  quickFind_->setStatusTip(Q(kQuickFindDescription));
  quickFind_->setMinimumContentsLength(30);
  quickFind_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  browserData->addWidget(quickFind_);
  connect(quickFind_, &QComboBox::activated, this, [this](int index) {
    if (syncing_ || index < 0) return;
    Handle([this, index] { model_.SelectQuickFind(static_cast<std::size_t>(index)); });
  });
}

void CMainWindow::BuildKeys() {
  const std::pair<const char*, const char*> keys[] = {
      {"miFileNew", "Ctrl+N"},          {"miFileOpen", "Ctrl+O"}, {"miFileSave", "Ctrl+S"},
      {"miFileSaveAs", "Ctrl+Shift+S"}, {"miFileExit", "Ctrl+Q"},
  };
  for (const auto& [name, key] : keys) actions_[name]->setShortcut(QKeySequence(QString::fromLatin1(key)));
  // Delete removes what its view shows: a template in the tree, properties, filters.
  const std::pair<QWidget*, const char*> removers[] = {
      {tree_, "miBrowsersDelete"}, {properties_, "miPropertiesRemove"}, {filters_, "miFiltersRemove"}};
  for (const auto& [view, name] : removers) {
    auto* remove = new QShortcut(QKeySequence::Delete, view, nullptr, nullptr, Qt::WidgetShortcut);
    const std::string command = name;
    connect(remove, &QShortcut::activated, this, [this, command] {
      if (actions_[command]->isEnabled()) actions_[command]->trigger();
    });
  }
  // Enter on a property row changes its value, as a double click does (an open in-place edit takes its
  // own Enter: the shortcut is the list's only while the list itself has the focus).
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* change = new QShortcut(QKeySequence(key), properties_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(change, &QShortcut::activated, this, [this] { Handle([this] { controller_.PropertyDoubleClick(); }); });
  }
  // Enter on a filter row changes it too.
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* change = new QShortcut(QKeySequence(key), filters_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(change, &QShortcut::activated, this, [this] {
      if (filters_->currentItem()) Handle([this] { controller_.FilterDoubleClick(); });
    });
  }
  // F2 renames the row from any of its cells: the in-place edit is the name's, in the first column.
  for (QTreeWidget* view : {properties_, filters_}) {
    auto* rename = new QShortcut(QKeySequence(Qt::Key_F2), view, nullptr, nullptr, Qt::WidgetShortcut);
    connect(rename, &QShortcut::activated, this, [view] {
      if (view->editTriggers() != QAbstractItemView::NoEditTriggers && view->currentIndex().isValid())
        view->edit(view->currentIndex().siblingAtColumn(0));
    });
  }
  auto* find = new QShortcut(QKeySequence::Find, this, nullptr, nullptr, Qt::WindowShortcut);
  connect(find, &QShortcut::activated, this, [this] {
    if (quickFind_->isEnabled()) quickFind_->setFocus(Qt::ShortcutFocusReason);
  });
}

void CMainWindow::BuildPanes() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(2, 0, 2, 0);
  auto* border = new QFrame(central);
  border->setObjectName("frmWhiteBorder");
  border->setFrameShape(QFrame::HLine);
  layout->addWidget(border);

  horizontal_ = new QSplitter(Qt::Vertical, central);
  horizontal_->setObjectName("horizontalBar");
  horizontal_->setChildrenCollapsible(false);
  upper_ = new QSplitter(Qt::Horizontal, horizontal_);
  upper_->setObjectName("imgSplitter");
  upper_->setChildrenCollapsible(false);
  lower_ = new QSplitter(Qt::Horizontal, horizontal_);
  lower_->setObjectName("imgSplitFilter");
  lower_->setChildrenCollapsible(false);

  auto* treeTitle = new ElidingLabel(" Defined browsers:", QString(), upper_);
  treeTitle->setObjectName("lblTitle0");
  propertyTitle_ = new ElidingLabel(" Browser properties:", QString(), upper_);
  propertyTitle_->setObjectName("lblTitle1");
  tree_ = new QTreeWidget(upper_);
  tree_->setObjectName("tvTreeView");
  tree_->setHeaderHidden(true);
  tree_->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  // The in-place edit of a view: its end runs the window's event; a refresh skipped while the edit was
  // open catches up once it ends.
  const auto labelEdit = [this](QTreeWidget* view, std::function<void()> before,
                                std::function<bool(const std::string&)> after) {
    auto* delegate = new LabelDelegate(
        view, std::move(before),
        [this, after](const std::string& text) {
          bool accepted = false;
          Handle([&] { accepted = after(text); });
          return accepted;
        },
        [this] {
          if (!destroying_) Handle([] {});
        });
    view->setItemDelegate(delegate);
    return delegate;
  };
  treeDelegate_ = labelEdit(
      tree_, [this] { controller_.TreeBeforeLabelEdit(); },
      [this](const std::string& text) { return controller_.TreeAfterLabelEdit(text); });
  properties_ = ListView(upper_, "lvListView", {"Property", "Value"});
  properties_->setColumnWidth(0, kPropertyColumnWidth);
  properties_->setColumnWidth(1, 5292 * 96 / 2540);
  properties_->setEditTriggers(QAbstractItemView::EditKeyPressed);
  propertyDelegate_ =
      labelEdit(properties_, {}, [this](const std::string& text) { return controller_.PropertyAfterLabelEdit(text); });
  upper_->addWidget(Pane(upper_, treeTitle, tree_, kMinPaneWidth));
  upper_->addWidget(Pane(upper_, propertyTitle_, properties_, kMinPaneWidth - 140 / kTwipsPerPixel));

  auto* filterLabel = new ElidingLabel(" Defined filters:", QString(), lower_);
  filterLabel->setObjectName("filterLabel");
  auto* settingsLabel = new ElidingLabel(" Filter settings:", QString(), lower_);
  settingsLabel->setObjectName("settingsLabel");
  filterTree_ = new QTreeWidget(lower_);
  filterTree_->setObjectName("tvFilterTree");
  filterTree_->setHeaderHidden(true);
  filters_ =
      ListView(lower_, "lvFilterList", {"Property", "Condition", "Value to set", "Priority", "Type", "Data field"});
  filters_->setEditTriggers(QAbstractItemView::EditKeyPressed);
  filterDelegate_ =
      labelEdit(filters_, {}, [this](const std::string& text) { return controller_.FilterAfterLabelEdit(text); });
  lower_->addWidget(Pane(lower_, filterLabel, filterTree_, kMinPaneWidth));
  lower_->addWidget(Pane(lower_, settingsLabel, filters_, kMinPaneWidth - 140 / kTwipsPerPixel));

  upper_->widget(0)->setMinimumHeight(treeTitle->sizeHint().height() + kTitleGap);
  lower_->setMinimumHeight(kMinLowerHeight);
  horizontal_->addWidget(upper_);
  horizontal_->addWidget(lower_);
  layout->addWidget(horizontal_, 1);
  setCentralWidget(central);

  // The tree: a selection shows the template; a right-button press selects and opens the menu.
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (syncing_ || !item) return;
    const std::string key = S(item->data(0, Qt::UserRole).toString());
    Handle([this, key] {
      model_.selectedNode = key;
      controller_.NodeClick(key);
    });
  });
  connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
    if (!syncing_) controller_.NodeExpanded(S(item->data(0, Qt::UserRole).toString()), true);
  });
  connect(tree_, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
    if (!syncing_) controller_.NodeExpanded(S(item->data(0, Qt::UserRole).toString()), false);
  });

  // The property list.
  connect(properties_, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (syncing_) return;
    for (int i = 0; i < properties_->topLevelItemCount() && i < static_cast<int>(model_.propertyList.size()); ++i)
      model_.propertyList[static_cast<std::size_t>(i)].selected = properties_->topLevelItem(i)->isSelected();
  });
  connect(properties_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    const std::string name = S(item->text(0));
    Handle([this, name] {
      controller_.PropertyItemClick(name);
      controller_.PropertyClick();
    });
  });
  connect(properties_, &QTreeWidget::itemDoubleClicked, this, [this] {
    CancelListEdits();
    Handle([this] { controller_.PropertyDoubleClick(); });
  });
  connect(properties_->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { Handle([this, column] { controller_.PropertyColumnClick(column); }); });

  // The filter list.
  connect(filters_, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (syncing_) return;
    for (int i = 0; i < filters_->topLevelItemCount() && i < static_cast<int>(model_.filterList.size()); ++i)
      model_.filterList[static_cast<std::size_t>(i)].selected = filters_->topLevelItem(i)->isSelected();
  });
  connect(filters_, &QTreeWidget::itemClicked, this, [this] {
    Handle([this] {
      controller_.FilterItemClick();
      controller_.FilterClick();
    });
  });
  connect(filters_, &QTreeWidget::itemDoubleClicked, this, [this] {
    CancelListEdits();
    Handle([this] { controller_.FilterDoubleClick(); });
  });
  connect(filters_->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { Handle([this, column] { controller_.FilterColumnClick(column); }); });

  // The lists' click on a selected row: an edit of their own, which a double click stops.
  clickEdit_ = new QTimer(this);
  clickEdit_->setSingleShot(true);
  connect(clickEdit_, &QTimer::timeout, this, [this] {
    const LabelDelegate* delegate = clickEditView_ == properties_ ? propertyDelegate_ : filterDelegate_;
    // A dialog or a menu that opened in the meantime took the click's edit away (see event()); one that
    // is open now, however it opened, keeps the edit from starting behind it.
    const bool overlaid = QApplication::activeModalWidget() || QApplication::activePopupWidget();
    if (clickEditView_ && clickEditIndex_.isValid() && !delegate->Editing() && !overlaid)
      clickEditView_->edit(clickEditIndex_);
    clickEditIndex_ = QPersistentModelIndex();
  });

  for (QTreeWidget* view : {tree_, properties_, filters_}) view->viewport()->installEventFilter(this);
}

void CMainWindow::TrackClickEdit(QTreeWidget* view, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
    return;
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return;
  const QModelIndex index = view->indexAt(mouse->position().toPoint()).siblingAtColumn(0);
  if (type == QEvent::MouseButtonDblClick) {
    clickEdit_->stop();
    clickEditIndex_ = QPersistentModelIndex();
  } else if (type == QEvent::MouseButtonPress) {
    clickEdit_->stop();
    const bool plain = (mouse->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == 0;
    const bool onSelected =
        index.isValid() && view->selectionModel()->isSelected(index) && view->currentIndex().row() == index.row();
    clickEditView_ = view;
    clickEditIndex_ = plain && onSelected ? QPersistentModelIndex(index) : QPersistentModelIndex();
  } else if (clickEditView_ == view && clickEditIndex_.isValid() && index == clickEditIndex_ &&
             view->editTriggers() != QAbstractItemView::NoEditTriggers) {
    clickEdit_->start(QApplication::doubleClickInterval());
  } else {
    clickEditIndex_ = QPersistentModelIndex();
  }
}

void CMainWindow::StopClickEdit() {
  clickEdit_->stop();
  clickEditIndex_ = QPersistentModelIndex();
}

void CMainWindow::CancelListEdits() {
  StopClickEdit();
  propertyDelegate_->Cancel();
  filterDelegate_->Cancel();
}

void CMainWindow::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName("sbStatusBar");
  for (const PanelInfo& info : kPanels) {
    auto* label = new ElidingLabel(QString(), info.toolTip, bar);
    label->setObjectName(Q(std::string("sb") + info.name));
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    if (*info.key == '\0')
      bar->addWidget(label, 1);
    else
      bar->addPermanentWidget(label);
    panels_[info.key] = label;
  }
}

QAction* CMainWindow::Action(const std::string& name) const {
  const auto found = actions_.find(name);
  if (found != actions_.end()) return found->second;
  for (QAction* action : recentActions_)
    if (S(action->objectName()) == name) return action;
  return nullptr;
}

QMenu* CMainWindow::Menu(const std::string& band) const {
  const auto found = menus_.find(band);
  return found == menus_.end() ? nullptr : found->second;
}

QLabel* CMainWindow::Panel(const std::string& key) const {
  const auto found = panels_.find(key);
  return found == panels_.end() ? nullptr : found->second;
}

void CMainWindow::Trigger(const std::string& name) {
  QAction* action = Action(name);
  const std::string caption = action ? S(action->text()) : std::string();
  Handle([&] { controller_.dispatchMenuCommand(name, caption); });
  Sync();
}

void CMainWindow::Handle(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const EngineError& error) {
    // An engine error ends the event; the window stays.
    Tell("Vantora", "Error " + std::to_string(error.number()) + ": " + error.description(), ui::Icon::Error);
  } catch (const std::exception& error) {
    Tell("Vantora", error.what(), ui::Icon::Error);
  }
  if (syncQueued_) return;
  syncQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    syncQueued_ = false;
    Sync();
  });
}

void CMainWindow::Sync() {
  if (syncing_) return;
  syncing_ = true;
  setWindowTitle(Q(model_.caption));
  for (const auto& [name, action] : actions_)
    if (const Tool* tool = model_.menu.Find(name)) action->setEnabled(tool->enabled);
  SyncRecentFiles();
  SyncQuickFind();
  // A view with an in-place edit open is left as it is: refreshing its items would put the item's text
  // back into the editor, and rebuilding them would end the edit.
  if (!treeDelegate_->Editing()) SyncTree();
  propertyTitle_->setText(Q(model_.titleLabel));
  if (!propertyDelegate_->Editing()) SyncProperties();
  if (!filterDelegate_->Editing()) SyncFilters();
  for (const auto& [key, label] : panels_) {
    label->setText(Q(model_.Panel(key)));
    label->setEnabled(model_.PanelEnabled(key));
  }
  centralWidget()->setEnabled(model_.enabled);
  if (model_.waitPointer)
    setCursor(Qt::WaitCursor);
  else
    unsetCursor();
  syncing_ = false;
}

void CMainWindow::SyncRecentFiles() {
  std::vector<const Tool*> items;
  for (const Tool& tool : model_.menu.Band("File"))
    if (tool.id >= kFirstRecentToolId && tool.id <= kLastRecentToolId) items.push_back(&tool);
  bool same = items.size() == recentActions_.size();
  for (std::size_t i = 0; same && i < items.size(); ++i)
    same = S(recentActions_[i]->objectName()) == items[i]->name && S(recentActions_[i]->text()) == items[i]->caption;
  if (!same) {
    for (QAction* action : recentActions_) {
      menus_["File"]->removeAction(action);
      action->deleteLater();
    }
    recentActions_.clear();
    for (const Tool* tool : items) {
      auto* action = new QAction(Q(tool->caption), this);
      const std::string name = tool->name;
      action->setObjectName(Q(name));
      connect(action, &QAction::triggered, this, [this, name] { Trigger(name); });
      menus_["File"]->insertAction(recentSeparator_, action);
      recentActions_.push_back(action);
    }
    recentSeparator_->setVisible(!items.empty());
  }
  for (std::size_t i = 0; i < items.size(); ++i) recentActions_[i]->setEnabled(items[i]->enabled);
}

void CMainWindow::SyncQuickFind() {
  bool same = quickFind_->count() == static_cast<int>(model_.quickFind.size());
  for (int i = 0; same && i < quickFind_->count(); ++i)
    same = S(quickFind_->itemText(i)) == model_.quickFind[static_cast<std::size_t>(i)];
  if (!same) {
    quickFind_->clear();
    for (const std::string& entry : model_.quickFind) quickFind_->addItem(Q(entry));
  }
  quickFind_->setCurrentIndex(model_.quickFindSelected ? static_cast<int>(*model_.quickFindSelected) : -1);
  quickFind_->setEnabled(model_.menu.IsEnabled(kQuickFindTool));
}

void CMainWindow::SyncTree() {
  const auto sameShape = [](const TreeNode& a, const TreeNode& b) {
    return a.key == b.key && a.parentKey == b.parentKey && a.image == b.image;
  };
  bool same = shownTree_.size() == model_.tree.size();
  for (std::size_t i = 0; same && i < shownTree_.size(); ++i) same = sameShape(shownTree_[i], model_.tree[i]);
  if (!same) {
    tree_->clear();
    nodeItems_.clear();
    for (const TreeNode& node : model_.tree) {
      const auto parent = nodeItems_.find(node.parentKey);
      auto* item = parent == nodeItems_.end() ? new QTreeWidgetItem(tree_) : new QTreeWidgetItem(parent->second);
      item->setText(0, Q(node.text));
      item->setIcon(0, ImageFor(node.image));
      item->setData(0, Qt::UserRole, Q(node.key));
      item->setFlags(item->flags() | Qt::ItemIsEditable);
      nodeItems_[node.key] = item;
    }
  } else {
    for (std::size_t i = 0; i < model_.tree.size(); ++i) {
      if (shownTree_[i].text == model_.tree[i].text) continue;
      nodeItems_[model_.tree[i].key]->setText(0, Q(model_.tree[i].text));
    }
  }
  shownTree_ = model_.tree;
  for (const auto& [key, item] : nodeItems_) {
    const bool expanded = model_.expandedNodes.count(key) > 0;
    if (item->isExpanded() != expanded) item->setExpanded(expanded);
  }
  const auto selected = nodeItems_.find(model_.selectedNode);
  if (selected != nodeItems_.end()) {
    if (tree_->currentItem() != selected->second) tree_->setCurrentItem(selected->second);
    tree_->scrollToItem(selected->second);
  } else {
    tree_->setCurrentItem(nullptr);
  }
}

void CMainWindow::SyncProperties() {
  const std::vector<PropertyRow>& rows = model_.propertyList;
  bool same = properties_->topLevelItemCount() == static_cast<int>(rows.size());
  for (int i = 0; same && i < properties_->topLevelItemCount(); ++i)
    same = S(properties_->topLevelItem(i)->text(0)) == rows[static_cast<std::size_t>(i)].name;
  if (!same) {
    properties_->clear();
    for (const PropertyRow& row : rows) {
      auto* item = new QTreeWidgetItem(properties_);
      item->setText(0, Q(row.name));
      item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    QTreeWidgetItem* item = properties_->topLevelItem(static_cast<int>(i));
    if (S(item->text(1)) != rows[i].value) item->setText(1, Q(rows[i].value));
    item->setIcon(0, ImageFor(rows[i].icon));
    if (item->isSelected() != rows[i].selected) item->setSelected(rows[i].selected);
  }
  // The names are never cut: the column takes the longest with its icon (at least its first width), the
  // values the rest. Measured once the icons are set: they take part of the column.
  if (!same) {
    properties_->resizeColumnToContents(0);
    if (properties_->columnWidth(0) < kPropertyColumnWidth) properties_->setColumnWidth(0, kPropertyColumnWidth);
  }
  if (!model_.revealProperty.empty()) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].name != model_.revealProperty) continue;
      QTreeWidgetItem* item = properties_->topLevelItem(static_cast<int>(i));
      properties_->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
      properties_->scrollToItem(item);
      properties_->setFocus();
    }
    model_.revealProperty.clear();
  }
  properties_->setEditTriggers(controller_.propertyLabelEditManual() ? QAbstractItemView::NoEditTriggers
                                                                     : QAbstractItemView::EditKeyPressed);
}

void CMainWindow::SyncFilters() {
  if (filterTree_->topLevelItemCount() != static_cast<int>(model_.filterTree.size())) {
    filterTree_->clear();
    for (const std::string& key : model_.filterTree) {
      auto* item = new QTreeWidgetItem(filterTree_);
      item->setText(0, Q(key));
      item->setIcon(0, ImageFor("filter"));
    }
  }
  const std::vector<FilterListRow>& rows = model_.filterList;
  bool same = filters_->topLevelItemCount() == static_cast<int>(rows.size());
  for (int i = 0; same && i < filters_->topLevelItemCount(); ++i)
    same = S(filters_->topLevelItem(i)->data(0, Qt::UserRole).toString()) == rows[static_cast<std::size_t>(i)].key;
  if (!same) {
    filters_->clear();
    for (const FilterListRow& row : rows) {
      auto* item = new QTreeWidgetItem(filters_);
      item->setData(0, Qt::UserRole, Q(row.key));
      item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    QTreeWidgetItem* item = filters_->topLevelItem(static_cast<int>(i));
    if (S(item->text(0)) != rows[i].text) item->setText(0, Q(rows[i].text));
    for (int column = 1; column <= 5; ++column) {
      const std::string& text = rows[i].subItems[static_cast<std::size_t>(column - 1)];
      if (S(item->text(column)) != text) item->setText(column, Q(text));
    }
    if (item->isSelected() != rows[i].selected) item->setSelected(rows[i].selected);
  }
  // Each column but the last as wide as its widest text or its caption.
  if (!same)
    for (int column = 0; column + 1 < filters_->columnCount(); ++column) filters_->resizeColumnToContents(column);
}

void CMainWindow::PopupBand(std::string_view band) {
  if (popupOverride) {
    popupOverride(std::string(band));
    return;
  }
  StopClickEdit();
  QMenu menu(this);
  if (const std::vector<Tool>* tools = model_.menu.FindBand(band))
    for (const Tool& tool : *tools)
      if (QAction* action = Action(tool.name)) menu.addAction(action);
  Sync();
  menu.exec(QCursor::pos());
}

bool CMainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == properties_->viewport()) TrackClickEdit(properties_, event);
  if (watched == filters_->viewport()) TrackClickEdit(filters_, event);
  const bool press = event->type() == QEvent::MouseButtonPress;
  const bool release = event->type() == QEvent::MouseButtonRelease;
  if (!press && !release) return QMainWindow::eventFilter(watched, event);
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::RightButton) return QMainWindow::eventFilter(watched, event);
  const QPoint pos = mouse->position().toPoint();
  const bool modifier = (mouse->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) != 0;
  if (watched == tree_->viewport()) {
    if (press) {
      QTreeWidgetItem* item = tree_->itemAt(pos);
      for (int x = 0; !item && x <= pos.x(); x += 2) item = tree_->itemAt(QPoint(x, pos.y()));
      std::optional<std::string> key;
      if (item) key = S(item->data(0, Qt::UserRole).toString());
      Handle([this, key] { controller_.TreeRightPress(key); });
    }
    return true;
  }
  if (watched == properties_->viewport()) {
    if (press) {
      const int row = RowAt(properties_, pos);
      Handle([this, row, modifier] {
        controller_.PropertyRightPress(row < 0 ? std::nullopt : std::optional<std::size_t>(row), modifier);
      });
      Sync();
    } else {
      Handle([this] { controller_.PropertyClick(); });
    }
    return true;
  }
  if (watched == filters_->viewport()) {
    if (press) {
      const int row = RowAt(filters_, pos);
      Handle([this, row, modifier] {
        controller_.FilterRightPress(row < 0 ? std::nullopt : std::optional<std::size_t>(row), modifier);
      });
      Sync();
    } else {
      Handle([this] {
        controller_.FilterItemClick();
        controller_.FilterClick();
      });
    }
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

std::unique_ptr<QSettings> CMainWindow::OpenSettings() const {
  if (!settingsFile_.empty()) return std::make_unique<QSettings>(Q(settingsFile_), QSettings::IniFormat);
  return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, "Vantora", "Vantora");
}

void CMainWindow::ApplyDefaultGeometry(bool) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const int width = screen.width() * 3 / 4;
  const int height = screen.height() * 3 / 4;
  resize(width, height);
  move(screen.x() + (screen.width() - width) / 2, screen.y() + (screen.height() - height) / 2);
  pendingHorizontal_ = static_cast<int>(0.6 * height * kTwipsPerPixel);
}

void CMainWindow::LoadGeometry() {
  const std::unique_ptr<QSettings> settings = OpenSettings();
  settings->beginGroup("Settings");
  const std::optional<double> storedWidth = Number(*settings, "MainWidth", "0");
  if (!storedWidth || static_cast<std::int16_t>(std::lround(*storedWidth)) < 1) {
    ApplyDefaultGeometry(false);
  } else {
    const auto read = [&](const char* key) { return Number(*settings, key, QString()); };
    bool failed = false;
    std::optional<double> value;
    if ((value = read("Horizontal")))
      pendingHorizontal_ = static_cast<int>(*value);
    else
      failed = true;
    if (!failed && (value = read("SplitBrowser"))) {
      const int x = static_cast<int>(*value / kTwipsPerPixel);
      upper_->setProperty("pendingSplit", x);
    } else {
      failed = true;
    }
    if (!failed && (value = read("SplitFilter"))) {
      lower_->setProperty("pendingSplit", static_cast<int>(*value / kTwipsPerPixel));
    } else {
      failed = true;
    }
    const std::optional<double> left = failed ? std::nullopt : read("MainLeft");
    const std::optional<double> top = left ? read("MainTop") : std::nullopt;
    const std::optional<double> width = top ? read("MainWidth") : std::nullopt;
    const std::optional<double> height = width ? read("MainHeight") : std::nullopt;
    if (!height) failed = true;
    if (failed) {
      ApplyDefaultGeometry(false);
    } else {
      move(static_cast<int>(*left / kTwipsPerPixel), static_cast<int>(*top / kTwipsPerPixel));
      resize(static_cast<int>(*width / kTwipsPerPixel), static_cast<int>(*height / kTwipsPerPixel));
      // A size and place saved on a larger screen: the window takes what this screen has, inside it.
      ui::FitToScreen(this);
      if (settings->value("WinState").toString() == "2") {
        startedMaximized_ = true;
        setWindowState(windowState() | Qt::WindowMaximized);
      }
    }
  }
  settings->endGroup();
  controller_.StatusTimerTick();
  statusTimer_->start();
}

void CMainWindow::SaveGeometry() {
  if (isMinimized()) return;
  const std::unique_ptr<QSettings> settings = OpenSettings();
  settings->beginGroup("Settings");
  const int top = centralWidget()->y() + horizontal_->y();
  settings->setValue("MainLeft", SingleText(x() * kTwipsPerPixel));
  settings->setValue("MainTop", SingleText(y() * kTwipsPerPixel));
  settings->setValue("MainWidth", SingleText(width() * kTwipsPerPixel));
  settings->setValue("MainHeight", SingleText(height() * kTwipsPerPixel));
  settings->setValue("WinState", QString::number(isMaximized() ? 2 : 0));
  settings->setValue("Horizontal", SingleText((top + horizontal_->sizes().value(0)) * kTwipsPerPixel));
  settings->setValue("SplitBrowser", SingleText(upper_->sizes().value(0) * kTwipsPerPixel));
  settings->setValue("SplitFilter", SingleText(lower_->sizes().value(0) * kTwipsPerPixel));
  settings->endGroup();
  settings->sync();
}

void CMainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The tree has the focus once the window first shows.
  if (!event->spontaneous() && !tree_->property("focused").isValid()) {
    tree_->setProperty("focused", true);
    tree_->setFocus();
  }
  // The stored pane positions, once the bar has taken its place.
  const auto place = [](QSplitter* splitter, int first) {
    const int total =
        splitter->width() > 0 && splitter->orientation() == Qt::Horizontal ? splitter->width() : splitter->height();
    const QList<int> sizes = splitter->sizes();
    const int all = sizes.value(0) + sizes.value(1);
    const int span = all > 0 ? all : total;
    first = std::clamp(first, 0, span);
    splitter->setSizes({first, span - first});
  };
  if (pendingHorizontal_ >= 0) {
    const int top = centralWidget()->y() + horizontal_->y();
    place(horizontal_, pendingHorizontal_ / kTwipsPerPixel - top);
    pendingHorizontal_ = -1;
  }
  for (QSplitter* splitter : {upper_, lower_}) {
    const QVariant pending = splitter->property("pendingSplit");
    if (!pending.isValid()) continue;
    place(splitter, pending.toInt());
    splitter->setProperty("pendingSplit", QVariant());
  }
}

bool CMainWindow::event(QEvent* event) {
  // Any dialog over the window blocks it, whichever way it was opened (a double click, Enter, a menu, a
  // shortcut); the keyboard leaving the window for another one ends the click the same way.
  if (event->type() == QEvent::WindowBlocked || event->type() == QEvent::WindowDeactivate) StopClickEdit();
  return QMainWindow::event(event);
}

void CMainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  const bool normal = !isMaximized() && !isMinimized();
  if (normal && wasMaximized_ && startedMaximized_) {
    // A window that started maximized gets this size on its first restore instead of the stored one.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const int height = screen.height() * 4 / 5;
    const int width = screen.width() * 3 / 4;
    resize(width, height);
    move(screen.x() + (screen.width() - width) / 2, screen.y() + (screen.height() - height) / 2);
    startedMaximized_ = false;
  }
  wasMaximized_ = isMaximized();
}

void CMainWindow::closeEvent(QCloseEvent* event) {
  if (queryUnload && !queryUnload()) {
    event->ignore();
    Sync();
    return;
  }
  SaveGeometry();
  if (unload) unload();
  event->accept();
}

}  // namespace qm::editor
