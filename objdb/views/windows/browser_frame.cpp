// The object browser's frame, splitter bar, list pane and entry points.
#include "objdb/views/windows/browser_frame.h"

#include "objdb/array_faces.h"
#include "objdb/engine_faces.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/views/models/engine_access.h"
#include "objdb/views/windows/ov_dialog.h"
#include "objdb/views/models/resource_values.h"

#include <QHeaderView>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

namespace qm::objdb::views {

namespace {

constexpr int kDescriptorRole = Qt::UserRole + 2;
constexpr int kBarWidth = 6;
constexpr int kHalfBar = 3;
constexpr const char* kErrorText = "Error";

DWORD ValueTypeFlags(IFPropertyDesc* property) {
  IFTypeDescRecord* record = property ? property->GetValueTypeDesc() : nullptr;
  IFType* type = record ? record->GetType() : nullptr;
  return type ? type->GetFlags() : 0;
}

bool OpensChild(IFPropertyDesc* property) {
  return (ValueTypeFlags(property) & (OvTypeFlags::Object | OvTypeFlags::Array)) != 0;
}

}  // namespace

// ---- The list pane -------------------------------------------------------------------------------------

COvRightVw::COvRightVw(QWidget* parent) : QTreeWidget(parent) {
  setObjectName("id200");
  setWindowTitle("Right Window");
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setAllColumnsShowFocus(true);
  SetUpPropertyColumns();
}

COvRightVw::~COvRightVw() {
  if (havePath_) ovobj::ovClearStack(&path_);
}

IFPropertyDesc* COvRightVw::DescriptorOf(QTreeWidgetItem* row) {
  if (!row) return nullptr;
  return reinterpret_cast<IFPropertyDesc*>(row->data(0, kDescriptorRole).value<quintptr>());
}

void COvRightVw::ClearRows() {
  clear();
}

void COvRightVw::SetUpPropertyColumns() {
  setUpdatesEnabled(false);
  setColumnCount(4);
  setHeaderLabels({" Name", " Value", "Type", "Flags"});
  const int widths[] = {120, 100, 100, 140};
  for (int i = 0; i < 4; ++i) setColumnWidth(i, widths[i]);
  setUpdatesEnabled(true);
}

HRESULT COvRightVw::ShowStack(OvStack* path) {
  if (havePath_) ovobj::ovClearStack(&path_);
  havePath_ = path && SUCCEEDED(ovobj::ovCopyStack(path, &path_));
  if (!havePath_) return 0;
  IFType* type = path_.count && path_.top->object ? path_.top->object->GetType() : path_.root;
  const DWORD flags = type ? type->GetFlags() : 0;
  if ((flags & OvTypeFlags::Array) && path_.count) return ShowArrayElements(&path_);
  SetUpPropertyColumns();
  com::ComPtr<IFPropertyFolder> folder = PropertyFolderOf(type);
  if (!folder) return 0;
  clear();
  QList<QTreeWidgetItem*> rows;
  for (const com::ComPtr<IFPropertyDesc>& held : PropertiesOf(folder.Get())) {
    IFPropertyDesc* property = held.Get();
    const char* name = property->GetName();
    std::string value;
    std::optional<QImage> picture;
    OvValue word = 0;
    IFType* valueType = property->GetType();
    if (FAILED(property->GetValue(&path_, &word, 0, 0)) || !valueType) {
      value = kErrorText;
    } else {
      OvStackItem item{property, word, -1, 0, 0};
      if (FAILED(valueType->ValueToString(&path_, &item, &value, 0))) value.clear();
      picture = ResourcePictureOf(&path_, &item);
      if (word) property->ReleaseValue(&path_, word);
    }
    std::string flagText;
    ovobj::ovPropFlagsToString(property->GetFlags(), &flagText);
    auto* row = new QTreeWidgetItem(QStringList{FromUtf8(name ? name : ""), FromUtf8(value),
                                                FromUtf8(ValueTypeName(property, "")), FromUtf8(flagText)});
    row->setData(0, kDescriptorRole, QVariant::fromValue(reinterpret_cast<quintptr>(property)));
    if (picture) {
      const QSize icon = iconSize().isValid() ? iconSize()
                                              : QSize(style()->pixelMetric(QStyle::PM_SmallIconSize),
                                                      style()->pixelMetric(QStyle::PM_SmallIconSize));
      row->setIcon(1, QIcon(QPixmap::fromImage(CellImageOf(*picture, icon))));
    }
    rows.append(row);
  }
  addTopLevelItems(rows);
  return 0;
}

HRESULT COvRightVw::ShowArrayElements(OvStack* path) {
  if (!path || !path->count || !path->top->object) return 0;
  IFType* type = path->top->object->GetType();
  com::ComPtr<IFArray> array;
  if (!type ||
      FAILED(type->GetInstanceObject(path, path->top, IID_IFArray, reinterpret_cast<void**>(array.GetAddressOf()))) ||
      !array)
    return 0;
  const LONG count = array->ElementCount();
  if (count == 0) return 0;
  setUpdatesEnabled(false);
  clear();
  setColumnCount(1);
  setHeaderLabels({"Elements"});
  setColumnWidth(0, 120);
  com::ComPtr<IFPropertyDesc> element;
  if (FAILED(array->GetElementDesc(&element)) || !element) {
    setUpdatesEnabled(true);
    return 0;
  }
  IFType* elementType = element->GetType();
  QList<QTreeWidgetItem*> rows;
  rows.reserve(count);
  for (LONG i = 0; i < count; ++i) {
    OvValue word = 0;
    std::string text;
    if (SUCCEEDED(array->ElementAt(i, &word))) {
      OvStackItem item{element.Get(), word, -1, 0, 0};
      if (elementType) elementType->ValueToString(path, &item, &text, 0);
      array->ReleaseElementValue(word);
    }
    auto* row = new QTreeWidgetItem(QStringList{FromUtf8(text)});
    // The array keeps its element descriptor while it lives; the rows borrow it.
    row->setData(0, kDescriptorRole, QVariant::fromValue(reinterpret_cast<quintptr>(element.Get())));
    rows.append(row);
  }
  addTopLevelItems(rows);
  setUpdatesEnabled(true);
  return 0;
}

int COvRightVw::OpenPositionOf(QTreeWidgetItem* row) {
  IFPropertyDesc* property = DescriptorOf(row);
  if (!property || !OpensChild(property)) return 0;
  const int index = indexOfTopLevelItem(row);
  int plain = 0;
  for (int i = 0; i < index; ++i)
    if (!OpensChild(DescriptorOf(topLevelItem(i)))) ++plain;
  return index + 1 - plain;
}

void COvRightVw::mouseDoubleClickEvent(QMouseEvent* event) {
  QTreeWidget::mouseDoubleClickEvent(event);
  const QPoint at = event->position().toPoint();
  QTreeWidgetItem* row = itemAt(at);
  // Only a click on the row's label (its first cell) opens it.
  if (!row || columnAt(at.x()) != 0) return;
  const int position = OpenPositionOf(row);
  if (position > 0 && onOpenChild) onOpenChild(position);
}

// ---- The splitter bar -----------------------------------------------------------------------------------

COvSplitterBar::COvSplitterBar(COvBrowserWnd* frame, int x, int height) : QWidget(frame), frame_(frame) {
  setObjectName("id300");
  setCursor(Qt::SizeHorCursor);
  setGeometry(x, 0, kBarWidth, height);
}

void COvSplitterBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor stripes[] = {Qt::black, Qt::white, Qt::lightGray, Qt::lightGray, Qt::gray, Qt::black};
  for (int x = 0; x < kBarWidth; ++x) painter.fillRect(x, 0, 1, height(), stripes[x]);
}

void COvSplitterBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = true;
}

void COvSplitterBar::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  // The bar follows the pointer; the panes follow when the button is released.
  const int x = mapTo(frame_, event->position().toPoint()).x();
  move(x - kHalfBar, 0);
}

void COvSplitterBar::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragging_ || event->button() != Qt::LeftButton) return;
  dragging_ = false;
  frame_->MoveSplit(mapTo(frame_, event->position().toPoint()).x());
}

// ---- The frame -----------------------------------------------------------------------------------------

COvBrowserWnd::COvBrowserWnd(IFType* type, const std::string& title) : type_(type), title_(title) {
  arrayBrowser_ = type && (type->GetFlags() & OvTypeFlags::Array);
}

COvBrowserWnd::COvBrowserWnd(IUnknown* instance, const std::string& title) : instance_(instance), title_(title) {
  com::ComPtr<IFInstance> face;
  if (!instance || FAILED(instance->QueryInterface(IID_IFInstance, reinterpret_cast<void**>(face.GetAddressOf()))) ||
      !face)
    return;
  OvStack stack{};
  OvStackItem item{};
  face->GetPath(&stack, &item);
  IFType* type = nullptr;
  if (item.object) {
    IFTypeDescRecord* record = item.object->GetValueTypeDesc();
    type = record ? record->GetType() : nullptr;
  } else {
    type = stack.root;
  }
  arrayBrowser_ = type && (type->GetFlags() & OvTypeFlags::Array);
  if (item.object) item.object->Release();
  ovobj::ovClearStack(&stack);
}

COvBrowserWnd::~COvBrowserWnd() {
  // Nobody hears the selection changes of the panes going away.
  onStatus = nullptr;
  if (tree_) tree_->onNodeSelected = nullptr;
  if (list_) list_->onOpenChild = nullptr;
  // The tree's nodes hold engine subscriptions: they go before the objects they watch.
  delete tree_;
  tree_ = nullptr;
}

bool COvBrowserWnd::Create(QWidget* parent, const QRect& rect) {
  setParent(parent);
  setObjectName("id1000");
  setGeometry(rect);
  const int width = rect.width();
  const int height = rect.height();
  split_ = width / 3;
  splitter_ = new COvSplitterBar(this, split_ - kHalfBar, height);
  tree_ = new COvNodeWnd(this);
  tree_->setGeometry(0, 0, split_ - kHalfBar, height);
  const BOOL made = instance_ ? tree_->SetInstance(instance_.Get()) : (type_ ? tree_->SetObject(type_.Get()) : 0);
  if (!made) {
    delete tree_;
    tree_ = nullptr;
    delete splitter_;
    splitter_ = nullptr;
    return false;
  }
  list_ = new COvRightVw(this);
  list_->setGeometry(split_ + kHalfBar, 0, width - split_ - kHalfBar, height);
  tree_->onNodeSelected = [this](COvNode* node, bool expanded) { OnNode(node, expanded); };
  list_->onOpenChild = [this](int position) {
    if (COvNode* child = tree_->OnOpenChild(position)) OnNode(child, false);
  };
  QObject::connect(list_, &QTreeWidget::currentItemChanged, this,
                   [this](QTreeWidgetItem* row, QTreeWidgetItem*) { OnRow(row); });
  setAutoFillBackground(true);
  splitter_->show();
  tree_->show();
  list_->show();
  if (parent) show();
  tree_->OnSelectRoot();
  return true;
}

void COvBrowserWnd::MoveSplit(int x) {
  split_ = x;
  Layout();
  update();
}

void COvBrowserWnd::Layout() {
  const int height = this->height();
  if (splitter_) splitter_->setGeometry(split_ - kHalfBar, 0, kBarWidth, height);
  if (tree_) tree_->setGeometry(0, 0, std::max(0, split_ - kHalfBar), height);
  if (list_) list_->setGeometry(split_ + kHalfBar, 0, std::max(0, width() - split_ - kHalfBar), height);
}

void COvBrowserWnd::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

void COvBrowserWnd::OnNode(COvNode* node, bool expanded) {
  if (!node || !list_) return;
  if (IFType* type = node->GetNodeType()) {
    list_->ClearRows();
    if ((type->GetFlags() & OvTypeFlags::Simple) && !expanded) return;
  }
  list_->ClearRows();
  list_->setUpdatesEnabled(false);
  static_cast<void>(list_->ShowStack(node->GetStack()));  // a path that cannot be shown leaves the list empty
  list_->setUpdatesEnabled(true);
  nodePath_.clear();
  node->AppendPathText(&nodePath_);
  rowSelected_ = false;
  SendStatus();
}

void COvBrowserWnd::OnRow(QTreeWidgetItem* row) {
  IFPropertyDesc* property = COvRightVw::DescriptorOf(row);
  if (!property) return;
  rowPath_.clear();
  if (!nodePath_.empty()) rowPath_ = nodePath_ + ".";
  const char* name = property->GetName();
  rowPath_ += name ? name : "";
  rowSelected_ = true;
  SendStatus();
}

std::string COvBrowserWnd::StatusText() {
  status_ = BrowserStatusText(title_, rowSelected_ ? rowPath_ : nodePath_, arrayBrowser_);
  return status_;
}

void COvBrowserWnd::SendStatus() {
  if (onStatus) onStatus(StatusText());
}

// ---- Entry points --------------------------------------------------------------------------------------

OvWindow ovCreateMasterBrowser(IUnknown* object, OvWindow parent, const OvRect* rect, DWORD_PTR a, DWORD_PTR b) {
  com::ComPtr<IFType> type;
  if (!object || FAILED(object->QueryInterface(IID_IFType, reinterpret_cast<void**>(type.GetAddressOf()))) || !type)
    return 0;
  return ovCreateTypeBrowser(type.Get(), parent, rect, a, b);
}

OvWindow ovCreateTypeBrowser(IFType* type, OvWindow parent, const OvRect* rect, DWORD_PTR, DWORD_PTR) {
  return ovCreateBrowser(type, nullptr, parent, rect, "");
}

OvWindow ovCreateBrowser(IFType* type, IUnknown* instance, OvWindow parent, const OvRect* rect, const char* title) {
  if (!rect || (!type && !instance)) return 0;
  const std::string text = title ? title : "";
  auto* frame = type ? new COvBrowserWnd(type, text) : new COvBrowserWnd(instance, text);
  const QRect area(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  if (!frame->Create(WindowOf(parent), area)) {
    delete frame;
    return 0;
  }
  return HandleOf(frame);
}

}  // namespace qm::objdb::views
