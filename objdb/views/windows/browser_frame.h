// The object browser's frame: the tree pane on the left, a 6-pixel splitter bar, and the list pane on
// the right that shows the members of the selected node (properties with their values, types and
// flags, or an array's elements). The entry points make one as a child window of the caller's.
#pragma once

#include "objdb/interfaces.h"
#include "objdb/stack.h"
#include "objdb/views/models/browser_frame_model.h"
#include "objdb/views/windows/browser_nodes.h"
#include "objdb/views/windows/ovview.h"

#include <QTreeWidget>
#include <QWidget>

#include <functional>
#include <string>

namespace qm::objdb::views {

// The list pane ("id200"): property rows of four columns, or one "Elements" column for an array.
// Every row carries its descriptor (borrowed from the folder or the array).
class COvRightVw : public QTreeWidget {
 public:
  explicit COvRightVw(QWidget* parent);
  ~COvRightVw() override;

  // Shows the object the path leads to: its properties, or its elements when it is an array.
  [[nodiscard]] HRESULT ShowStack(OvStack* path);
  [[nodiscard]] HRESULT ShowArrayElements(OvStack* path);
  // Deletes every row.
  void ClearRows();

  // The descriptor of a row, or none.
  static IFPropertyDesc* DescriptorOf(QTreeWidgetItem* row);
  // The 1-based position of the row among the rows whose values are objects or arrays, or 0 when
  // its own value is neither.
  int OpenPositionOf(QTreeWidgetItem* row);

  // Asked to open the n-th object or array child of the selected tree node.
  std::function<void(int position)> onOpenChild;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void SetUpPropertyColumns();

  OvStack path_{};
  bool havePath_ = false;
};

class COvBrowserWnd;

// The bar between the panes: 6 pixels wide, dragged with the left button.
class COvSplitterBar : public QWidget {
 public:
  COvSplitterBar(COvBrowserWnd* frame, int x, int height);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  COvBrowserWnd* frame_;
  bool dragging_ = false;
};

class COvBrowserWnd : public QWidget {
 public:
  // A browser of a type (a root type shows its whole library) or of an instance, titled `title`.
  COvBrowserWnd(IFType* type, const std::string& title);
  COvBrowserWnd(IUnknown* instance, const std::string& title);
  ~COvBrowserWnd() override;

  // Builds the three panes at `rect` inside `parent`; false when the tree pane has no top node.
  bool Create(QWidget* parent, const QRect& rect);

  // The status text of the current selection; `onStatus` hears it on every selection change.
  std::string StatusText();
  std::function<void(const std::string& status)> onStatus;

  int SplitPosition() const { return split_; }
  // Sets the split (the middle of the bar) and lays the panes out again.
  void MoveSplit(int x);
  bool IsArrayBrowser() const { return arrayBrowser_; }

  COvNodeWnd* TreePane() const { return tree_; }
  COvRightVw* ListPane() const { return list_; }
  COvSplitterBar* Splitter() const { return splitter_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Layout();
  void OnNode(COvNode* node, bool expanded);
  void OnRow(QTreeWidgetItem* row);
  void SendStatus();

  COvSplitterBar* splitter_ = nullptr;
  int split_ = 0;
  COvRightVw* list_ = nullptr;
  COvNodeWnd* tree_ = nullptr;
  com::ComPtr<IUnknown> instance_;
  com::ComPtr<IFType> type_;
  std::string nodePath_;
  std::string rowPath_;
  bool rowSelected_ = false;
  std::string title_;
  std::string status_;
  bool arrayBrowser_ = false;
};

// The entry points. Each answers the browser's window handle, or 0.
OvWindow ovCreateMasterBrowser(IUnknown* object, OvWindow parent, const OvRect* rect, DWORD_PTR, DWORD_PTR);
OvWindow ovCreateTypeBrowser(IFType* type, OvWindow parent, const OvRect* rect, DWORD_PTR, DWORD_PTR);
OvWindow ovCreateBrowser(IFType* type, IUnknown* instance, OvWindow parent, const OvRect* rect, const char* title);

}  // namespace qm::objdb::views
