// The editor's main window (frmMain) on Qt Widgets: a thin view of MainWindowModel that forwards its
// events to MainWindowController. The menu bar, the hidden "Updates" menu and the tool bars "Standard"
// and "Browser data" carry one QAction per command, named by the command; the four panes sit in nested
// splitters (the upper and lower vertical ones inside the horizontal one) with the minimums of the
// window's layout rules; the status bar shows its panels by key. The geometry is restored at load and
// written at unload in the per-user settings ("Vantora", section "Settings"), in twips.
#pragma once

#include "editor/shell/main_window_controller.h"
#include "editor/shell/main_window_model.h"

#include <QMainWindow>
#include <QPersistentModelIndex>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QSettings;
class QSplitter;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace qm::editor {

// Twips per pixel of the window's coordinates.
inline constexpr int kTwipsPerPixel = 15;

class CMainWindow : public QMainWindow {
 public:
  // `settingsFile` empty: the per-user settings store of the application "Vantora".
  CMainWindow(MainWindowModel& model, MainWindowController& controller, const std::string& settingsFile = {});
  ~CMainWindow() override;

  // Shows the models as they stand.
  void Sync();
  // The action of a command; null when none.
  QAction* Action(const std::string& name) const;
  QMenu* Menu(const std::string& band) const;
  QComboBox* QuickFind() const { return quickFind_; }
  QTreeWidget* Tree() const { return tree_; }
  QTreeWidget* PropertyList() const { return properties_; }
  QTreeWidget* FilterList() const { return filters_; }
  QSplitter* HorizontalBar() const { return horizontal_; }
  QSplitter* UpperSplitter() const { return upper_; }
  QSplitter* LowerSplitter() const { return lower_; }
  QLabel* Panel(const std::string& key) const;

  // Whether the window may close now (the document closed, no launched program waited for); the
  // program's unload then runs.
  std::function<bool()> queryUnload;
  std::function<void()> unload;
  // The band shown as a context menu (tests record it instead of running the menu).
  std::function<void(const std::string& band)> popupOverride;

  // Form_Load's geometry, and the unload's writing of the eight settings.
  void LoadGeometry();
  void SaveGeometry();
  bool startedMaximized() const { return startedMaximized_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class LabelDelegate;
  void BuildCommands();
  void BuildPanes();
  // The desktop's keys: the commands' shortcuts, Delete in each view, Ctrl+F for the quick find.
  void BuildKeys();
  void BuildStatusBar();
  void Trigger(const std::string& name);
  // Runs a handler of a widget event, then shows the models again once the event has ended.
  void Handle(const std::function<void()>& handler);
  void SyncRecentFiles();
  void SyncTree();
  void SyncProperties();
  void SyncFilters();
  void SyncQuickFind();
  void PopupBand(std::string_view band);
  // A plain click on the row already selected and current starts its in-place edit once the
  // double-click time has passed; a double click in that time opens the row's dialog instead, and the
  // edit never starts, so the dialog alone changes the row.
  void TrackClickEdit(QTreeWidget* view, QEvent* event);
  // Drops the pending edit of a click on a selected row: a dialog or a menu opens over the window.
  void StopClickEdit();
  // Ends an open in-place edit of a list without taking its text, before the row's dialog opens.
  void CancelListEdits();
  void ApplyDefaultGeometry(bool horizontalOnly);
  std::unique_ptr<QSettings> OpenSettings() const;

  MainWindowModel& model_;
  MainWindowController& controller_;
  std::string settingsFile_;
  std::map<std::string, QAction*> actions_;
  std::map<std::string, QMenu*> menus_;
  std::vector<QAction*> recentActions_;
  QAction* recentSeparator_ = nullptr;
  QComboBox* quickFind_ = nullptr;
  LabelDelegate* treeDelegate_ = nullptr;
  LabelDelegate* propertyDelegate_ = nullptr;
  LabelDelegate* filterDelegate_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  QTreeWidget* properties_ = nullptr;
  QTreeWidget* filterTree_ = nullptr;
  QTreeWidget* filters_ = nullptr;
  QLabel* propertyTitle_ = nullptr;
  QSplitter* horizontal_ = nullptr;
  QSplitter* upper_ = nullptr;
  QSplitter* lower_ = nullptr;
  std::map<std::string, QLabel*> panels_;
  std::map<std::string, QTreeWidgetItem*> nodeItems_;
  std::vector<TreeNode> shownTree_;
  QTimer* statusTimer_ = nullptr;
  QTimer* clickEdit_ = nullptr;
  QTreeWidget* clickEditView_ = nullptr;
  QPersistentModelIndex clickEditIndex_;
  QTimer* timerSplash_ = nullptr;
  int pendingHorizontal_ = -1;  // twips from the window's inner top, applied once shown
  bool syncing_ = false;
  bool destroying_ = false;
  bool syncQueued_ = false;
  bool startedMaximized_ = false;
  bool wasMaximized_ = false;
  bool ownsUnloadHook_ = false;
};

}  // namespace qm::editor
