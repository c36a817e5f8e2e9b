// The object browser's node model and tree window.
#include "objdb/views/windows/browser_nodes.h"

#include "objdb/array_faces.h"
#include "objdb/engine_faces.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/views/models/engine_access.h"
#include "objdb/views/models/file_prompt.h"
#include "objdb/views/windows/ov_dialog.h"
#include "objdb/views/windows/ovview.h"
#include "objdb/views/windows/prop_page.h"
#include "objdb/views/windows/resource_dialogs.h"
#include "platform/ui/ui_services.h"

#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTreeWidget>

namespace qm::objdb::views {

namespace {

constexpr int kNodeRole = Qt::UserRole + 1;
constexpr DWORD kNotifyLibrary = 0x01000020;
constexpr DWORD kNotifyFolder = 0x04000001;
constexpr DWORD kNotifyPalette = 0x02000002;
constexpr DWORD kEnumOwnTypes = 1;
constexpr DWORD kPublicType = 0x00010000;
constexpr UINT kOpenFileTitle = 0xF000;
constexpr DWORD kOpenFileFlags = 0x1004;

TreeItem const kFirstMarker = reinterpret_cast<TreeItem>(static_cast<std::uintptr_t>(1));

DWORD FlagsOfValueType(IFPropertyDesc* property) {
  IFTypeDescRecord* record = property ? property->GetValueTypeDesc() : nullptr;
  IFType* type = record ? record->GetType() : nullptr;
  return type ? type->GetFlags() : 0;
}

// The items of an engine enumerator that answer `iid` (each referenced), in its order; `skip` is
// left out.
template <class T>
std::vector<com::ComPtr<T>> ItemsOf(IUnknown* enumerator, REFIID iid, const IUnknown* skip = nullptr) {
  std::vector<com::ComPtr<T>> found;
  if (!enumerator) return found;
  auto* items = static_cast<IFEnumItems*>(enumerator);
  IUnknown* item = nullptr;
  while (items->Next(1, &item, nullptr) == S_OK) {
    com::ComPtr<IUnknown> taken = com::ComPtr<IUnknown>::Adopt(item);
    com::ComPtr<T> face;
    if (item && SUCCEEDED(item->QueryInterface(iid, reinterpret_cast<void**>(face.GetAddressOf()))) && face &&
        static_cast<const IUnknown*>(face.Get()) != skip)
      found.push_back(std::move(face));
  }
  return found;
}

// The records of a palette in the palette's order (each referenced).
std::vector<com::ComPtr<IFTypeDescRecord>> RecordsOf(IFTypePalette* palette) {
  com::ComPtr<IUnknown> enumerator;
  if (!palette || FAILED(palette->EnumTypeDescs(kEnumOwnTypes, &enumerator))) return {};
  return ItemsOf<IFTypeDescRecord>(enumerator.Get(), IID_IFTypeDescRecord);
}

// The root types of the libraries attached to a root type, in the order they were attached (each
// referenced); none for a type that is not a root.
std::vector<com::ComPtr<IFType>> AttachedRootsOf(IFType* type) {
  com::ComPtr<IFRoot> root;
  if (!type || FAILED(type->QueryInterface(IID_IFRoot, reinterpret_cast<void**>(root.GetAddressOf()))) || !root)
    return {};
  com::ComPtr<IUnknown> enumerator;
  if (FAILED(root->EnumLibraries(&enumerator))) return {};
  return ItemsOf<IFType>(enumerator.Get(), IID_IFType, type);
}

bool IsRootType(IFType* type) {
  com::ComPtr<IFRoot> root;
  return type && SUCCEEDED(type->QueryInterface(IID_IFRoot, reinterpret_cast<void**>(root.GetAddressOf()))) && root;
}

// Inserts `child` under `parent` (top level when null) after `after`.
void PlaceItem(QTreeWidget* tree, TreeItem parent, TreeItem after, TreeItem child) {
  if (after == kFirstMarker) {
    if (parent)
      parent->insertChild(0, child);
    else
      tree->insertTopLevelItem(0, child);
    return;
  }
  if (parent) {
    const int at = after ? parent->indexOfChild(after) : -1;
    if (at < 0)
      parent->addChild(child);
    else
      parent->insertChild(at + 1, child);
    return;
  }
  const int at = after ? tree->indexOfTopLevelItem(after) : -1;
  if (at < 0)
    tree->addTopLevelItem(child);
  else
    tree->insertTopLevelItem(at + 1, child);
}

QPixmap DrawImage(int index) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing, false);
  switch (index) {
    case 0: {  // a cube with a red top and yellow and green sides
      const QPoint top[] = {{2, 5}, {8, 2}, {14, 5}, {8, 8}};
      const QPoint left[] = {{2, 5}, {8, 8}, {8, 15}, {2, 12}};
      const QPoint right[] = {{8, 8}, {14, 5}, {14, 12}, {8, 15}};
      p.setPen(Qt::black);
      p.setBrush(QColor(220, 0, 0));
      p.drawPolygon(top, 4);
      p.setBrush(QColor(240, 220, 0));
      p.drawPolygon(left, 4);
      p.setBrush(QColor(0, 170, 0));
      p.drawPolygon(right, 4);
      break;
    }
    case 1: {  // a slanted yellow bar
      const QPoint bar[] = {{3, 13}, {10, 2}, {13, 2}, {6, 13}};
      p.setPen(QColor(120, 100, 0));
      p.setBrush(QColor(250, 220, 0));
      p.drawPolygon(bar, 4);
      break;
    }
    case 2: {  // a small cube with a branching line
      p.setPen(Qt::black);
      p.drawLine(2, 1, 2, 13);
      p.drawLine(2, 7, 7, 7);
      p.drawLine(2, 13, 7, 13);
      p.setBrush(QColor(0, 120, 220));
      p.drawRect(8, 4, 6, 6);
      p.setBrush(QColor(240, 220, 0));
      p.drawRect(8, 11, 4, 4);
      break;
    }
    default: {  // red, yellow, green and blue vertical stripes
      const QColor colours[] = {QColor(220, 0, 0), QColor(240, 220, 0), QColor(0, 170, 0), QColor(0, 80, 220)};
      for (int i = 0; i < 4; ++i) p.fillRect(1 + i * 3 + i / 2, 2, 3, 12, colours[i]);
      p.setPen(Qt::black);
      p.setBrush(Qt::NoBrush);
      p.drawRect(0, 1, 15, 13);
      break;
    }
  }
  return pixmap;
}

}  // namespace

TreeItem InsertFirst() {
  return kFirstMarker;
}

QIcon NodeImage(int index) {
  static const QIcon images[] = {QIcon(DrawImage(0)), QIcon(DrawImage(1)), QIcon(DrawImage(2)), QIcon(DrawImage(3))};
  return images[index < 0 || index > 3 ? 2 : index];
}

COvNode* NodeOf(TreeItem item) {
  if (!item) return nullptr;
  return reinterpret_cast<COvNode*>(item->data(0, kNodeRole).value<quintptr>());
}

// ---- COvNode -------------------------------------------------------------------------------------------

COvNode::COvNode(COvNodeWnd* owner, COvNode* parent) : parent_(parent), owner_(owner) {
  QTreeWidget* tree = owner ? owner->Tree() : nullptr;
  sink_ = std::make_unique<PageSink>(
      [this, tree](DWORD code, DWORD after, void*, DWORD) { return NotifyEntry(owner_, tree, code, after); });
}

COvNode::~COvNode() {
  ReleaseLists();
}

void COvNode::ReleaseLists() {
  typeRecords_.clear();
  properties_.clear();
  lastPropertyItem_ = nullptr;
  lastTypeItem_ = nullptr;
}

BOOL COvNode::AppendPathText(std::string* text) {
  bool appended = false;
  if (parent_) {
    std::string before;
    appended = parent_->AppendPathText(&before) != 0;
    *text += before;
  }
  if (appended) *text += ".";
  *text += GetLabel();
  return 1;
}

TreeItem COvNode::MakeTreeItem() {
  auto* item = new QTreeWidgetItem(QStringList{FromUtf8(GetLabel())});
  item->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(this)));
  item->setIcon(0, NodeImage(COvNodeWnd::ImageOf(kind_)));
  item_ = item;
  if (MayHaveChildren()) {
    auto* placeholder = new QTreeWidgetItem(item, QStringList{kPlaceholderText});
    placeholder->setIcon(0, NodeImage(2));
  }
  return item;
}

TreeItem COvNode::InsertTreeItem(QTreeWidget* tree, TreeItem parent, TreeItem after) {
  TreeItem item = MakeTreeItem();
  PlaceItem(tree, parent, after, item);
  return item;
}

void COvNode::AddPlaceholder(QTreeWidget*, TreeItem item) {
  if (!item || !MayHaveChildren()) return;
  auto* placeholder = new QTreeWidgetItem(item, QStringList{kPlaceholderText});
  placeholder->setIcon(0, NodeImage(2));
}

void COvNode::DeleteChildItems(QTreeWidget* tree, TreeItem item) {
  ReleaseLists();
  if (!item) return;
  const QList<QTreeWidgetItem*> children = item->takeChildren();
  for (QTreeWidgetItem* child : children) {
    if (COvNode* node = NodeOf(child)) {
      node->DeleteChildItems(tree, child);
      delete node;
    }
    delete child;
  }
}

BOOL COvNode::IsPopulated(QTreeWidget*, TreeItem item) {
  if (!item) return 0;
  if (item->childCount() > 0) return NodeOf(item->child(0)) != nullptr;
  return MayHaveChildren();
}

HRESULT COvNode::NotifyEntry(COvNodeWnd* owner, QTreeWidget* tree, DWORD code, DWORD after) {
  OnEngineNotify(owner, tree, item_, code, after);
  return 0;
}

// ---- Property, object, array and element nodes ------------------------------------------------------

COvPropertyNode::COvPropertyNode(COvNodeWnd* owner, COvNode* parent, OvStack* source, IFPropertyDesc* descriptor,
                                 INT element)
    : COvNode(owner, parent) {
  kind_ = kNodeProperty;
  if (source) {
    haveStack_ = SUCCEEDED(ovobj::ovCopyStack(source, &stack_));
  } else if (parent && parent->GetNodeType()) {
    haveStack_ = SUCCEEDED(ovobj::ovInitStack(&stack_, parent->GetNodeType(), 1, 0));
  }
  if (descriptor && haveStack_) {
    OvValue data = 0;
    if (FAILED(descriptor->GetValue(&stack_, &data, element, 0))) data = 0;
    OvStackItem item{descriptor, data, element, 0, 0};
    // A node whose own item is not on its path has no path, as one whose copy failed.
    if (FAILED(ovobj::ovPushStack(&stack_, &item))) {
      ovobj::ovClearStack(&stack_);
      haveStack_ = false;
    }
  }
}

COvPropertyNode::~COvPropertyNode() {
  if (haveStack_) ovobj::ovClearStack(&stack_);
}

IFType* COvPropertyNode::GetNodeType() {
  if (!haveStack_) return nullptr;
  if (stack_.top && stack_.count) return stack_.top->object ? stack_.top->object->GetType() : nullptr;
  return stack_.root;
}

std::string COvPropertyNode::GetLabel() {
  if (!haveStack_ || !stack_.count || !stack_.top->object) return {};
  const char* name = stack_.top->object->GetName();
  return name ? name : "";
}

IUnknown* COvPropertyNode::GetDescriptor() {
  return haveStack_ && stack_.count ? stack_.top->object : nullptr;
}

COvObjectNode::COvObjectNode(COvNodeWnd* owner, COvNode* parent, OvStack* source, IFPropertyDesc* descriptor,
                             INT element)
    : COvPropertyNode(owner, parent, source, descriptor, element) {
  kind_ = kNodeObject;
}

BOOL COvObjectNode::MayHaveChildren() {
  IFType* type = GetNodeType();
  if (!type) return 0;
  if (type->GetFlags() & OvTypeFlags::Array) return 1;
  com::ComPtr<IFPropertyFolder> folder = PropertyFolderOf(type);
  if (!folder) return 0;
  for (const com::ComPtr<IFPropertyDesc>& property : PropertiesOf(folder.Get())) {
    IFTypeDescRecord* record = property->GetValueTypeDesc();
    if (record && PropertyFolderOf(record->GetType())) return 1;
  }
  return 0;
}

BOOL COvObjectNode::ExpandChildren(COvNodeWnd* owner, QTreeWidget* tree, TreeItem item) {
  IFType* type = GetNodeType();
  if (!type && haveStack_) type = stack_.root;
  com::ComPtr<IFPropertyFolder> folder = PropertyFolderOf(type);
  if (!folder) return 1;
  QList<QTreeWidgetItem*> made;
  for (const com::ComPtr<IFPropertyDesc>& property : PropertiesOf(folder.Get())) {
    const DWORD flags = FlagsOfValueType(property.Get());
    COvNode* node = nullptr;
    if (flags & OvTypeFlags::Object)
      node = new COvObjectNode(owner, this, GetStack(), property.Get(), 0);
    else if (flags & OvTypeFlags::Array)
      node = new COvArrayNode(owner, this, GetStack(), property.Get(), 0);
    if (node) made.append(node->MakeTreeItem());
  }
  if (item) item->addChildren(made);
  (void)tree;
  return 1;
}

COvArrayNode::COvArrayNode(COvNodeWnd* owner, COvNode* parent, OvStack* source, IFPropertyDesc* descriptor, INT element)
    : COvPropertyNode(owner, parent, source, descriptor, element) {
  kind_ = kNodeArray;
}

BOOL COvArrayNode::MayHaveChildren() {
  if (!haveStack_ || !stack_.count || !stack_.top->object) return 0;
  IFType* type = stack_.top->object->GetType();
  if (!type) return 0;
  com::ComPtr<IFArray> array;
  if (FAILED(
          type->GetInstanceObject(&stack_, stack_.top, IID_IFArray, reinterpret_cast<void**>(array.GetAddressOf()))) ||
      !array)
    return 0;
  com::ComPtr<IFPropertyDesc> element;
  if (FAILED(array->GetElementDesc(&element)) || !element) return 0;
  return (FlagsOfValueType(element.Get()) & (OvTypeFlags::Object | OvTypeFlags::Array)) ? 1 : 0;
}

BOOL COvArrayNode::ExpandChildren(COvNodeWnd* owner, QTreeWidget*, TreeItem item) {
  if (!haveStack_ || !stack_.count || !stack_.top->object) return 1;
  IFType* type = stack_.top->object->GetType();
  com::ComPtr<IFArray> array;
  if (!type ||
      FAILED(
          type->GetInstanceObject(&stack_, stack_.top, IID_IFArray, reinterpret_cast<void**>(array.GetAddressOf()))) ||
      !array)
    return 1;
  const LONG count = array->ElementCount();
  com::ComPtr<IFPropertyDesc> element;
  if (FAILED(array->GetElementDesc(&element)) || !element) return 1;
  // The items are made first and inserted at once, so the tree lays them out once.
  QList<QTreeWidgetItem*> made;
  made.reserve(count);
  for (LONG i = 0; i < count; ++i) {
    auto* node = new COvElementNode(owner, this, &stack_, element.Get(), i);
    made.append(node->MakeTreeItem());
  }
  if (item) item->addChildren(made);
  return 1;
}

COvElementNode::COvElementNode(COvNodeWnd* owner, COvNode* parent, OvStack* source, IFPropertyDesc* descriptor,
                               INT element)
    : COvObjectNode(owner, parent, source, descriptor, element), index_(element) {
  kind_ = kNodeElement;
}

std::string COvElementNode::GetLabel() {
  const std::string parent = parent_ ? parent_->GetLabel() : std::string();
  return parent + "(" + std::to_string(index_ + 1) + ")";
}

// ---- Type and root nodes ---------------------------------------------------------------------------------

COvTypeNode::COvTypeNode(COvNodeWnd* owner, COvNode* parent, IFTypeDescRecord* record)
    : COvNode(owner, parent), record_(record) {
  kind_ = kNodeType;
  if (record_) Subscribe(record_->GetType());
}

COvTypeNode::~COvTypeNode() {
  UnadviseOn(folder_.Get(), folderCookie_);
  UnadviseOn(palette_.Get(), paletteCookie_);
  if (haveStack_) ovobj::ovClearStack(&stack_);
}

void COvTypeNode::Subscribe(IFType* type) {
  folder_ = CollectionOf(type, 2);
  folderCookie_ = AdviseOn(folder_.Get(), kFolderAdviseMask, sink_.get());
  palette_ = CollectionOf(type, 1);
  paletteCookie_ = AdviseOn(palette_.Get(), kPaletteAdviseMask, sink_.get());
}

IFType* COvTypeNode::GetNodeType() {
  return record_ ? record_->GetType() : nullptr;
}

std::string COvTypeNode::GetLabel() {
  const char* name = record_ ? record_->GetName() : nullptr;
  return name ? name : "";
}

void COvTypeNode::EnsureStack() {
  if (haveStack_ && stack_.root) return;
  IFType* type = GetNodeType();
  if (!type) return;
  haveStack_ = SUCCEEDED(ovobj::ovInitStack(&stack_, type, 1, 0));
}

COvNode* COvTypeNode::MakePropertyNode(IFPropertyDesc* property) {
  const DWORD flags = FlagsOfValueType(property);
  OvStack* stack = GetStack();
  if (flags & OvTypeFlags::Object) return new COvObjectNode(owner_, this, stack, property, 0);
  if (flags & OvTypeFlags::Array) return new COvArrayNode(owner_, this, stack, property, 0);
  return new COvPropertyNode(owner_, this, stack, property, 0);
}

BOOL COvTypeNode::ExpandChildren(COvNodeWnd* owner, QTreeWidget* tree, TreeItem item) {
  IFType* type = GetNodeType();
  if (!type) return 1;
  EnsureStack();
  if (com::ComPtr<IFPropertyFolder> folder = PropertyFolderOf(type)) {
    properties_.clear();
    for (const com::ComPtr<IFPropertyDesc>& property : PropertiesOf(folder.Get())) {
      COvNode* node = MakePropertyNode(property.Get());
      properties_.push_back(property);
      lastPropertyItem_ = node->InsertTreeItem(tree, item, lastPropertyItem_ ? lastPropertyItem_ : InsertFirst());
    }
  }
  if (com::ComPtr<IFTypePalette> palette = PaletteOf(type)) {
    typeRecords_.clear();
    for (com::ComPtr<IFTypeDescRecord>& record : RecordsOf(palette.Get())) {
      auto* node = new COvTypeNode(owner, this, record.Get());
      typeRecords_.push_back(std::move(record));
      TreeItem after = lastTypeItem_ ? lastTypeItem_ : (lastPropertyItem_ ? lastPropertyItem_ : InsertFirst());
      lastTypeItem_ = node->InsertTreeItem(tree, item, after);
    }
  }
  for (const com::ComPtr<IFType>& library : AttachedRootsOf(type)) {
    auto* node = new COvRootNode(owner, library.Get());
    node->InsertTreeItem(tree, item, nullptr);
  }
  return 1;
}

int COvTypeNode::OnEngineNotify(COvNodeWnd* owner, QTreeWidget* tree, TreeItem item, DWORD code, DWORD) {
  IFType* type = GetNodeType();
  if (!type || !item) return 0;
  if (code & kNotifyLibrary) {
    type->GetDocId(&stack_.rootDocId);
    // The library attached last is the new one.
    const std::vector<com::ComPtr<IFType>> libraries = AttachedRootsOf(type);
    if (!libraries.empty()) {
      auto* node = new COvRootNode(owner, libraries.back().Get());
      TreeItem made = node->InsertTreeItem(tree, item, nullptr);
      if (tree) tree->scrollToItem(made);
    }
    return 0;
  }
  if (code & kNotifyFolder) {
    if (!IsPopulated(tree, item)) return 0;
    com::ComPtr<IFPropertyFolder> folder = PropertyFolderOf(type);
    if (!folder) return 0;
    bool lastNew = false;
    IFPropertyDesc* last = nullptr;
    for (const com::ComPtr<IFPropertyDesc>& property : PropertiesOf(folder.Get())) {
      lastNew = false;
      last = property.Get();
      bool known = false;
      for (const com::ComPtr<IFPropertyDesc>& held : properties_) known = known || held.Get() == property.Get();
      if (!known) {
        properties_.push_back(property);
        lastNew = true;
      }
    }
    if (!lastNew || !last) return 0;
    EnsureStack();
    COvNode* node = MakePropertyNode(last);
    // An expanded item that still shows its placeholder gets the real children instead.
    if (item->childCount() == 1 && !NodeOf(item->child(0))) delete item->takeChild(0);
    lastPropertyItem_ = node->InsertTreeItem(tree, item, lastPropertyItem_ ? lastPropertyItem_ : InsertFirst());
    if (tree) {
      tree->scrollToItem(lastPropertyItem_);
      tree->setCurrentItem(item);
    }
    return 0;
  }
  if (code & kNotifyPalette) {
    if (!IsPopulated(tree, item)) return 0;
    com::ComPtr<IFTypePalette> palette = PaletteOf(type);
    if (!palette) return 0;
    bool lastNew = false;
    IFTypeDescRecord* last = nullptr;
    for (com::ComPtr<IFTypeDescRecord>& record : RecordsOf(palette.Get())) {
      lastNew = false;
      last = record.Get();
      bool known = false;
      for (const com::ComPtr<IFTypeDescRecord>& held : typeRecords_) known = known || held.Get() == record.Get();
      if (!known) {
        typeRecords_.push_back(record);
        lastNew = true;
      }
    }
    if (!lastNew || !last) return 0;
    auto* node = new COvTypeNode(owner, this, last);
    TreeItem after = lastTypeItem_ ? lastTypeItem_ : (lastPropertyItem_ ? lastPropertyItem_ : InsertFirst());
    lastTypeItem_ = node->InsertTreeItem(tree, item, after);
    if (tree) tree->scrollToItem(lastTypeItem_);
  }
  return 0;
}

UINT COvTypeNode::AddMenuItems(COvNodeWnd* owner, QTreeWidget* tree, TreeItem item, MenuModel* menu, UINT first,
                               UINT limit) {
  UINT next = COvNode::AddMenuItems(owner, tree, item, menu, first, limit);
  for (const char* text : {"Add Property...", "Edit ...", "Create Derived Type...", "Rename..."})
    menu->push_back({next++, text});
  return next;
}

UINT COvTypeNode::OnMenuCommand(COvNodeWnd* owner, QTreeWidget* tree, TreeItem item, UINT first, UINT id, BOOL* handled,
                                LONG_PTR* result) {
  const UINT base = COvNode::OnMenuCommand(owner, tree, item, first, id, handled, result);
  const UINT end = base + 4;
  if (*handled || id < base || id >= end) return end;
  *handled = 1;
  IFType* type = GetNodeType();
  switch (id - base) {
    case 0:  // Add Property...: offered, nothing more
      break;
    case 1: {
      com::ComPtr<IFEdit> edit;
      if (type && SUCCEEDED(type->QueryInterface(IID_IFEdit, reinterpret_cast<void**>(edit.GetAddressOf()))) && edit) {
        DWORD_PTR out = 0;
        edit->EditType(HandleOf(owner), 0, 2, 0, &out);
      }
      break;
    }
    case 2: {
      CEnterNameDlg dialog(owner);
      if (dialog.DoModal() != kIdOk || !type) break;
      // The new type goes into the palette of the document that holds this type: a root type's
      // own, else its root's; never an attached library's.
      IFType* root = IsRootType(type) ? type : type->GetRoot();
      com::ComPtr<IFTypePalette> palette = PaletteOf(root);
      if (!palette) break;
      com::ComPtr<IFType> made;
      type->DeriveType(dialog.Name().c_str(), kPublicType, palette.Get(), &made);
      break;
    }
    case 3: {
      if (!record_) break;
      CEnterNameDlg dialog(owner);
      if (dialog.DoModal() == kIdOk) record_->SetName(dialog.Name().c_str());
      break;
    }
    default:
      *handled = 0;
  }
  return end;
}

COvRootNode::COvRootNode(COvNodeWnd* owner, IFType* rootType)
    : COvTypeNode(owner, nullptr, nullptr), root_(rootType), held_(rootType) {
  if (root_) haveStack_ = SUCCEEDED(ovobj::ovInitStack(&stack_, root_, 1, 0));
  std::string name;
  com::ComPtr<IFRoot> face;
  if (root_ && SUCCEEDED(root_->QueryInterface(IID_IFRoot, reinterpret_cast<void**>(face.GetAddressOf()))) && face)
    face->GetDocumentName(&name);
  label_ = name.empty() || name == "Untitled" ? std::string(kRootLabel) : name;
  Subscribe(root_);
  rootCookie_ = AdviseOn(root_, kRootAdviseMask, sink_.get());
}

COvRootNode::~COvRootNode() {
  UnadviseOn(root_, rootCookie_);
}

UINT COvRootNode::AddMenuItems(COvNodeWnd* owner, QTreeWidget* tree, TreeItem item, MenuModel* menu, UINT first,
                               UINT limit) {
  UINT next = COvTypeNode::AddMenuItems(owner, tree, item, menu, first, limit);
  menu->push_back({next++, "Attach Library..."});
  menu->push_back({next++, "Resources..."});
  if (owner && owner->TopNode() == this)
    menu->push_back({next++, expandAll_ ? "Disable Expand All" : "Enable Expand All"});
  return next;
}

UINT COvRootNode::OnMenuCommand(COvNodeWnd* owner, QTreeWidget* tree, TreeItem item, UINT first, UINT id, BOOL* handled,
                                LONG_PTR* result) {
  const UINT base = COvTypeNode::OnMenuCommand(owner, tree, item, first, id, handled, result);
  const UINT end = base + 3;
  if (*handled || id < base || id >= end) return end;
  *handled = 1;
  switch (id - base) {
    case 0: {
      com::ComPtr<IFRoot> face;
      if (!root_ || FAILED(root_->QueryInterface(IID_IFRoot, reinterpret_cast<void**>(face.GetAddressOf()))) || !face) {
        ui::GetUiServices().Beep();
        break;
      }
      std::string file = "*.dsl;*.dtl";
      if (PromptFileName(&file, kOpenFileTitle, kOpenFileFlags, TRUE)) face->SetBaseRoot(file.c_str(), 0);
      break;
    }
    case 1: {
      com::ComPtr<IFResourceDlls> dlls;
      if (!root_ || FAILED(root_->QueryInterface(IID_IFResourceDlls, reinterpret_cast<void**>(dlls.GetAddressOf()))) ||
          !dlls) {
        ui::GetUiServices().Beep();
        break;
      }
      CResDllListDlg dialog(dlls.Get(), owner);
      dialog.DoModal();
      break;
    }
    case 2:
      if (owner && owner->TopNode() == this)
        expandAll_ = expandAll_ ? 0 : 1;
      else
        *handled = 0;
      break;
    default:
      *handled = 0;
  }
  return end;
}

// ---- The tree window -------------------------------------------------------------------------------------

COvNodeWnd::COvNodeWnd(QWidget* parent) : QWidget(parent), tree_(new QTreeWidget(this)) {
  setObjectName("id1000");
  tree_->setObjectName("id100");
  tree_->setHeaderHidden(true);
  tree_->setColumnCount(1);
  tree_->setRootIsDecorated(true);
  tree_->setUniformRowHeights(true);
  tree_->setIconSize(QSize(16, 16));
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  tree_->setGeometry(0, 0, width(), height());
  QObject::connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { OnExpanded(item); });
  QObject::connect(tree_, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { OnCollapsed(item); });
  QObject::connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item, QTreeWidgetItem*) {
    COvNode* node = NodeOf(item);
    if (node) node->EnsureStack();
    if (!relisting_ && onNodeSelected) onNodeSelected(node, false);
  });
  QObject::connect(tree_, &QTreeWidget::customContextMenuRequested, this,
                   [this](const QPoint& pos) { OnContextMenu(pos); });
}

COvNodeWnd::~COvNodeWnd() {
  if (top_ && top_->Item()) {
    top_->DeleteChildItems(tree_, top_->Item());
    delete tree_->takeTopLevelItem(tree_->indexOfTopLevelItem(top_->Item()));
  }
  top_.reset();
}

int COvNodeWnd::ImageOf(DWORD kind) {
  switch (kind) {
    case kNodeType:
      return 0;
    case kNodeProperty:
      return 1;
    case kNodeObject:
    case kNodeElement:
      return 2;
    case kNodeArray:
      return 3;
    default:
      return 2;
  }
}

void COvNodeWnd::InsertTop() {
  top_->InsertTreeItem(tree_, nullptr, nullptr);
  if (top_->GetLabel().empty()) top_->Item()->setText(0, kRootLabel);
}

BOOL COvNodeWnd::SetObject(IFType* type) {
  if (!type || top_) return 0;
  if (IFTypeDescRecord* record = type->GetTypeDesc())
    top_ = std::make_unique<COvTypeNode>(this, nullptr, record);
  else
    top_ = std::make_unique<COvRootNode>(this, type);
  InsertTop();
  return 1;
}

BOOL COvNodeWnd::SetInstance(IUnknown* instance) {
  com::ComPtr<IFInstance> face;
  if (!instance || top_ ||
      FAILED(instance->QueryInterface(IID_IFInstance, reinterpret_cast<void**>(face.GetAddressOf()))) || !face)
    return 0;
  OvStack stack{};
  OvStackItem item{};
  face->GetPath(&stack, &item);
  top_ = std::make_unique<COvObjectNode>(this, nullptr, &stack, item.object, 0);
  ovobj::ovClearStack(&stack);
  if (item.object) item.object->Release();
  InsertTop();
  return 1;
}

void COvNodeWnd::OnSelectRoot() {
  if (tree_->topLevelItemCount() == 0) return;
  QTreeWidgetItem* root = tree_->topLevelItem(0);
  if (tree_->currentItem() == root) {
    if (onNodeSelected) onNodeSelected(NodeOf(root), false);
    return;
  }
  tree_->setCurrentItem(root);
}

void COvNodeWnd::OnExpanded(TreeItem item) {
  COvNode* node = NodeOf(item);
  if (!node) return;
  node->EnsureStack();
  if (!relisting_) {
    tree_->setUpdatesEnabled(false);
    node->DeleteChildItems(tree_, item);
    node->ExpandChildren(this, tree_, item);
    tree_->setUpdatesEnabled(true);
  }
  if (onNodeSelected) onNodeSelected(node, true);
}

void COvNodeWnd::OnCollapsed(TreeItem item) {
  COvNode* node = NodeOf(item);
  if (!node) return;
  // The selection may sit in the subtree that goes away.
  for (QTreeWidgetItem* at = tree_->currentItem(); at; at = at->parent())
    if (at->parent() == item) {
      relisting_ = true;
      tree_->setCurrentItem(item);
      relisting_ = false;
      break;
    }
  node->DeleteChildItems(tree_, item);
  node->AddPlaceholder(tree_, item);
}

COvNode* COvNodeWnd::OnOpenChild(int n) {
  QTreeWidgetItem* item = tree_->currentItem();
  COvNode* node = NodeOf(item);
  if (!node) return nullptr;
  tree_->setUpdatesEnabled(false);
  relisting_ = true;
  node->DeleteChildItems(tree_, item);
  node->ExpandChildren(this, tree_, item);
  item->setExpanded(true);
  relisting_ = false;
  tree_->setUpdatesEnabled(true);
  int counted = 0;
  for (int i = 0; i < item->childCount(); ++i) {
    COvNode* child = NodeOf(item->child(i));
    if (!child) continue;
    const DWORD kind = child->Kind();
    if (kind != kNodeObject && kind != kNodeArray && kind != kNodeElement) continue;
    if (++counted == n) {
      relisting_ = true;
      tree_->setCurrentItem(item->child(i));
      relisting_ = false;
      child->EnsureStack();
      return child;
    }
  }
  return nullptr;
}

MenuModel COvNodeWnd::MenuFor(TreeItem item) {
  MenuModel menu;
  if (COvNode* node = NodeOf(item)) node->AddMenuItems(this, tree_, item, &menu, kFirstMenuId, kMenuIdLimit);
  return menu;
}

BOOL COvNodeWnd::RunMenuCommand(TreeItem item, UINT id) {
  COvNode* node = NodeOf(item);
  if (!node || id < kFirstMenuId || id > kLastMenuId) return 0;
  BOOL handled = 0;
  LONG_PTR result = 0;
  node->OnMenuCommand(this, tree_, item, kFirstMenuId, id, &handled, &result);
  // A command may change what the list pane shows (the Edit sheet changes the type's values): the list
  // reads the current node again, as a selection of it does.
  if (handled && onNodeSelected && !relisting_)
    if (TreeItem current = tree_->currentItem())
      if (COvNode* shown = NodeOf(current)) onNodeSelected(shown, false);
  return handled;
}

void COvNodeWnd::OnContextMenu(const QPoint& pos) {
  QTreeWidgetItem* item = tree_->itemAt(pos);
  if (!item || !NodeOf(item)) return;
  // A right click selects the item first, so that the list shows what the menu acts on.
  tree_->setCurrentItem(item);
  const MenuModel entries = MenuFor(item);
  if (entries.empty()) return;
  QMenu menu(this);
  for (const MenuEntry& entry : entries) menu.addAction(FromUtf8(entry.text))->setData(entry.id);
  QAction* chosen = menu.exec(tree_->viewport()->mapToGlobal(pos));
  // The menu may have run a dialog that changed the tree: the item is found again by its node.
  if (chosen) RunMenuCommand(item, chosen->data().toUInt());
}

void COvNodeWnd::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  tree_->setGeometry(0, 0, width(), height());
}

}  // namespace qm::objdb::views
