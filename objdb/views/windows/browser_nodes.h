// The object browser's tree: one node object per tree item (a type, the root type of a library, a
// property, an object or array value, an array element), built from the engine when its parent item
// is expanded and dropped when it is collapsed, and the tree window that holds them.
#pragma once

#include "objdb/interfaces.h"
#include "objdb/stack.h"
#include "objdb/views/models/page_support.h"
#include "platform/com/core/unknown.h"

#include <QIcon>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

namespace qm::objdb::views {

class COvNodeWnd;
using TreeItem = QTreeWidgetItem*;

// Node kinds; the kind also picks the item's image.
inline constexpr DWORD kNodeType = 0;
inline constexpr DWORD kNodeProperty = 1;
inline constexpr DWORD kNodeObject = 2;
inline constexpr DWORD kNodeArray = 3;
inline constexpr DWORD kNodeElement = 4;

// The placeholder child of an item that may have children while it is collapsed.
inline constexpr const char* kPlaceholderText = "Dummy";
inline constexpr const char* kRootLabel = "Root";

// Context menu ids: the first one and the limit given to the nodes; ids up to kLastMenuId run.
inline constexpr UINT kFirstMenuId = 5000;
inline constexpr UINT kMenuIdLimit = 5020;
inline constexpr UINT kLastMenuId = 5015;

// Engine notification masks of the nodes' subscriptions.
inline constexpr DWORD kFolderAdviseMask = 0x040000FF;
inline constexpr DWORD kPaletteAdviseMask = 0x020000FF;
inline constexpr DWORD kRootAdviseMask = 0x01000060;

// A context menu as plain entries, shown by the tree window.
struct MenuEntry {
  UINT id;
  std::string text;
};
using MenuModel = std::vector<MenuEntry>;

// The node carried by a tree item, or none (the placeholder).
class COvNode;
COvNode* NodeOf(TreeItem item);

class COvNode {
 public:
  COvNode(COvNodeWnd* owner, COvNode* parent);
  virtual ~COvNode();
  COvNode(const COvNode&) = delete;
  COvNode& operator=(const COvNode&) = delete;

  // The type whose members the node stands for (not referenced), or none.
  virtual IFType* GetNodeType() { return nullptr; }
  virtual std::string GetLabel() = 0;
  // Appends the path text of the node (its parent's, ".", its label); 1 when it appended anything.
  virtual BOOL AppendPathText(std::string* text);
  virtual BOOL MayHaveChildren() { return 0; }
  virtual BOOL ExpandChildren(COvNodeWnd*, QTreeWidget*, TreeItem) { return 0; }
  virtual int OnEngineNotify(COvNodeWnd*, QTreeWidget*, TreeItem, DWORD, DWORD) { return 0; }
  // Appends the node's menu entries with ids from `first`; the next free id.
  virtual UINT AddMenuItems(COvNodeWnd*, QTreeWidget*, TreeItem, MenuModel*, UINT first, UINT) { return first; }
  // Runs a menu command of the node's range; the first id after the node's items.
  virtual UINT OnMenuCommand(COvNodeWnd*, QTreeWidget*, TreeItem, UINT first, UINT, BOOL*, LONG_PTR*) { return first; }
  virtual IUnknown* GetDescriptor() { return nullptr; }
  virtual OvStack* GetStack() { return nullptr; }
  virtual void EnsureStack() {}

  // Inserts the node's item under `parent` (top level when null) after `after` (last when null, first
  // for kInsertFirst) and gives it its placeholder; the new item.
  TreeItem InsertTreeItem(QTreeWidget* tree, TreeItem parent, TreeItem after);
  // Makes the node's item without inserting it (for bulk insertion).
  TreeItem MakeTreeItem();
  void AddPlaceholder(QTreeWidget* tree, TreeItem item);
  void DeleteChildItems(QTreeWidget* tree, TreeItem item);
  BOOL IsPopulated(QTreeWidget* tree, TreeItem item);
  [[nodiscard]] HRESULT NotifyEntry(COvNodeWnd* owner, QTreeWidget* tree, DWORD code, DWORD after);

  DWORD Kind() const { return kind_; }
  TreeItem Item() const { return item_; }
  COvNode* Parent() const { return parent_; }
  BOOL ExpandAll() const { return expandAll_; }

 protected:
  void ReleaseLists();

  TreeItem lastPropertyItem_ = nullptr;
  TreeItem lastTypeItem_ = nullptr;
  COvNode* parent_;
  std::vector<com::ComPtr<IFTypeDescRecord>> typeRecords_;
  std::vector<com::ComPtr<IFPropertyDesc>> properties_;
  std::unique_ptr<PageSink> sink_;
  TreeItem item_ = nullptr;
  BOOL expandAll_ = 1;
  DWORD kind_ = kNodeType;
  COvNodeWnd* owner_;
};

// The "insert first" position of InsertTreeItem.
TreeItem InsertFirst();

class COvPropertyNode : public COvNode {
 public:
  COvPropertyNode(COvNodeWnd* owner, COvNode* parent, OvStack* source, IFPropertyDesc* descriptor, INT element);
  ~COvPropertyNode() override;

  IFType* GetNodeType() override;
  std::string GetLabel() override;
  IUnknown* GetDescriptor() override;
  OvStack* GetStack() override { return haveStack_ ? &stack_ : nullptr; }

 protected:
  OvStack stack_{};
  bool haveStack_ = false;
};

class COvObjectNode : public COvPropertyNode {
 public:
  COvObjectNode(COvNodeWnd* owner, COvNode* parent, OvStack* source, IFPropertyDesc* descriptor, INT element);
  BOOL MayHaveChildren() override;
  BOOL ExpandChildren(COvNodeWnd* owner, QTreeWidget* tree, TreeItem item) override;
};

class COvArrayNode : public COvPropertyNode {
 public:
  COvArrayNode(COvNodeWnd* owner, COvNode* parent, OvStack* source, IFPropertyDesc* descriptor, INT element);
  BOOL MayHaveChildren() override;
  BOOL ExpandChildren(COvNodeWnd* owner, QTreeWidget* tree, TreeItem item) override;
};

class COvElementNode : public COvObjectNode {
 public:
  COvElementNode(COvNodeWnd* owner, COvNode* parent, OvStack* source, IFPropertyDesc* descriptor, INT element);
  std::string GetLabel() override;
  INT Index() const { return index_; }

 private:
  INT index_;
};

class COvTypeNode : public COvNode {
 public:
  COvTypeNode(COvNodeWnd* owner, COvNode* parent, IFTypeDescRecord* record);
  ~COvTypeNode() override;

  IFType* GetNodeType() override;
  std::string GetLabel() override;
  BOOL AppendPathText(std::string*) override { return 0; }
  BOOL MayHaveChildren() override { return 1; }
  BOOL ExpandChildren(COvNodeWnd* owner, QTreeWidget* tree, TreeItem item) override;
  int OnEngineNotify(COvNodeWnd* owner, QTreeWidget* tree, TreeItem item, DWORD code, DWORD after) override;
  UINT AddMenuItems(COvNodeWnd* owner, QTreeWidget* tree, TreeItem item, MenuModel* menu, UINT first,
                    UINT limit) override;
  UINT OnMenuCommand(COvNodeWnd* owner, QTreeWidget* tree, TreeItem item, UINT first, UINT id, BOOL* handled,
                     LONG_PTR* result) override;
  IUnknown* GetDescriptor() override { return record_; }
  OvStack* GetStack() override { return haveStack_ ? &stack_ : nullptr; }
  void EnsureStack() override;

 protected:
  void Subscribe(IFType* type);
  // A node for the property, by its value type's flags.
  COvNode* MakePropertyNode(IFPropertyDesc* property);

  IFTypeDescRecord* record_;
  OvStack stack_{};
  bool haveStack_ = false;
  com::ComPtr<IUnknown> folder_;
  DWORD folderCookie_ = 0;
  com::ComPtr<IUnknown> palette_;
  DWORD paletteCookie_ = 0;
};

class COvRootNode : public COvTypeNode {
 public:
  COvRootNode(COvNodeWnd* owner, IFType* rootType);
  ~COvRootNode() override;

  IFType* GetNodeType() override { return root_; }
  std::string GetLabel() override { return label_; }
  UINT AddMenuItems(COvNodeWnd* owner, QTreeWidget* tree, TreeItem item, MenuModel* menu, UINT first,
                    UINT limit) override;
  UINT OnMenuCommand(COvNodeWnd* owner, QTreeWidget* tree, TreeItem item, UINT first, UINT id, BOOL* handled,
                     LONG_PTR* result) override;
  IUnknown* GetDescriptor() override { return nullptr; }
  void EnsureStack() override {}

 private:
  std::string label_;
  IFType* root_;
  com::ComPtr<IFType> held_;  // an attached library's root stays alive while its node shows it
  DWORD rootCookie_ = 0;
};

// The tree pane: one tree control ("id100") filling the window; the top node for a type or an
// instance; expansion, images, the context menu and the requests of the list pane.
class COvNodeWnd : public QWidget {
 public:
  explicit COvNodeWnd(QWidget* parent);
  ~COvNodeWnd() override;

  // Builds the top node for a type (a type node when it has a record, else a root node); 1, or 0 when
  // there is no node.
  BOOL SetObject(IFType* type);
  // Builds the top node for the instance's value; 1, or 0.
  BOOL SetInstance(IUnknown* instance);
  // Selects the root item.
  void OnSelectRoot();
  // Re-lists the selected item, expands it and selects its n-th (1-based) object, array or element
  // child; that child's node, or none.
  COvNode* OnOpenChild(int n);

  QTreeWidget* Tree() const { return tree_; }
  COvNode* TopNode() const { return top_.get(); }
  // The menu of the item's node (empty when it offers none), and running one of its commands.
  MenuModel MenuFor(TreeItem item);
  BOOL RunMenuCommand(TreeItem item, UINT id);
  // The image index of a node kind.
  static int ImageOf(DWORD kind);

  // Told when the selection changed (false) or an item was expanded (true), with the item's node.
  std::function<void(COvNode* node, bool expanded)> onNodeSelected;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void InsertTop();
  void OnExpanded(TreeItem item);
  void OnCollapsed(TreeItem item);
  void OnContextMenu(const QPoint& pos);

  QTreeWidget* tree_;
  std::unique_ptr<COvNode> top_;
  bool relisting_ = false;
};

// The images of the four kinds, drawn here: a type cube, a property bar, an object cube and array
// stripes (16 x 16).
QIcon NodeImage(int index);

}  // namespace qm::objdb::views
