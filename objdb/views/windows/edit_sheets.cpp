// The type and instance edit sheets and the instance sheet's Properties page.
#include "objdb/views/windows/edit_sheets.h"

#include "objdb/engine/view_services.h"
#include "objdb/engine_faces.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/views/windows/formats_page.h"
#include "objdb/views/windows/list_controls.h"
#include "objdb/views/windows/method_pages.h"
#include "objdb/views/windows/ovview.h"
#include "objdb/views/windows/prop_page.h"
#include "objdb/views/windows/types_page.h"
#include "platform/ui/qt/qt_ui_services.h"

#include <QEvent>
#include <QGroupBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>

#include <algorithm>

namespace qm::objdb::views {

// A sheet takes any size from its designed one up: the tab control takes the room gained, the Close
// button keeps to the bottom right corner, and the pages fill the tab control (see SheetTabs). Where the
// screen has less room than the designed size (a 1280x800 screen at 144 DPI) the sheet goes down to the
// screen and the tab control scrolls, the Close button still in the corner.
class SheetFollower : public QObject {
 public:
  // The caller must have placed both widgets in the sheet's coordinates before this runs, because
  // their geometry is captured here as the design layout. Once the scroll area takes the tab
  // control, its position counts from the scroll area's viewport and no longer from the sheet.
  SheetFollower(QWidget* sheet, QWidget* tabs, QWidget* close, QSize least)
      : QObject(sheet),
        scroll_(new QScrollArea(sheet)),
        tabs_(tabs),
        close_(close),
        tabsAt_(tabs->geometry()),
        closeAt_(close->geometry()),
        least_(least) {
    scroll_->setObjectName("sheetScroll");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setGeometry(tabsAt_);
    scroll_->setWidget(tabs);  // keeps the tab control's size: it is laid out here
    // The scroll area is the newest child and would otherwise lie on top of the Close button,
    // covering it wherever the two meet on a small sheet.
    scroll_->stackUnder(close);
    Settle();
    sheet->installEventFilter(this);
  }
  // Makes the sheet large enough that the tab control holds each page at its least size.
  void Fit(const SheetTabs* tabs) {
    QSize lacking(0, 0);  // grows only: stays at least 0 x 0
    const QSize place = tabs->PageRect().size();
    // The tab bar is a child too; the cast passes over it and picks out the pages.
    for (QObject* child : tabs->children())
      if (auto* page = dynamic_cast<COvDialog*>(child)) lacking = lacking.expandedTo(page->minimumSize() - place);
    if (lacking.width() <= 0 && lacking.height() <= 0) return;
    // The least size and both design rectangles grow by the same amount, so at the new least size
    // Follow again computes offsets of zero. With a page of at least 400x300 and a place of
    // 380x310, lacking is 20x0: everything gets 20 wider and the height stays.
    least_ += lacking;
    tabsAt_.adjust(0, 0, lacking.width(), lacking.height());
    closeAt_.translate(lacking.width(), lacking.height());
    Settle();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The filter is installed on the sheet alone, so watched is that widget, and its size is
    // already the new one when the event arrives. The event is passed on, so the sheet still
    // handles it itself.
    if (event->type() == QEvent::Resize) Follow(static_cast<QWidget*>(watched)->size());
    return QObject::eventFilter(watched, event);
  }

 private:
  // Follow is called directly because Qt holds back the resize event of a hidden widget until it
  // is shown. It gets the size read back from the sheet, since FitToScreen may have left it
  // different from least_.
  void Settle() {
    auto* sheet = static_cast<QWidget*>(parent());
    sheet->setMinimumSize(least_);
    sheet->resize(least_);
    ui::FitToScreen(sheet);
    Follow(sheet->size());
  }
  // The tab control keeps at least its designed size; what the sheet lacks of that scrolls.
  void Follow(QSize size) {
    // Both differences go negative when the sheet is below its least size. With a least size of
    // 600x500 and a sheet of 700x450, dx is 100 and dy is -50: the scroll area gets 100 wider and
    // 50 lower, the tab control gets 100 wider but keeps its height, and the missing 50 are
    // scrolled. The button moves by the full (100, -50).
    const int dx = size.width() - least_.width(), dy = size.height() - least_.height();
    scroll_->setGeometry(tabsAt_.adjusted(0, 0, dx, dy));
    tabs_->resize(tabsAt_.size() + QSize(std::max(0, dx), std::max(0, dy)));
    close_->setGeometry(closeAt_.translated(dx, dy));
  }

  QScrollArea* scroll_;
  QWidget* tabs_;
  QWidget* close_;
  // In sheet coordinates, like closeAt_; both hold exactly when the sheet has the size least_.
  QRect tabsAt_;
  QRect closeAt_;
  QSize least_;
};

namespace {

constexpr DWORD kInstanceValueMask = 0x10000003;
constexpr DWORD kEditDialog = 2;

// Entries may be null, for pages that were not made. The others are hidden first, as all pages
// occupy the same rectangle; a null shown hides every page in the list.
void ShowOnly(QWidget* shown, std::initializer_list<QWidget*> pages) {
  for (QWidget* page : pages)
    if (page && page != shown) page->hide();
  if (shown) shown->show();
}

}  // namespace

// ---- The tab control ----------------------------------------------------------------------------

SheetTabs::SheetTabs(QWidget* parent) : QWidget(parent) {
  setObjectName("id1138");
  bar_ = new QTabBar(this);
  bar_->setObjectName("tabs");
  bar_->setExpanding(false);
  bar_->setDrawBase(true);
}

// Leaves a margin of 2 around the pages: with a bar 24 high and a control of 500x400 the result is
// 496x372 at (2, 26). The bar's height is taken from its size hint, so the answer does not wait
// for the bar to be laid out, but it does depend on the tabs already being added.
QRect SheetTabs::PageRect() const {
  const int top = bar_->sizeHint().height();
  return QRect(2, top + 2, width() - 4, height() - top - 4);
}

void SheetTabs::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  bar_->setGeometry(0, 0, width(), bar_->sizeHint().height());
  // The pages fill the tab control (never smaller than they were designed).
  const QRect place = PageRect();
  // Hidden pages are placed as well, so a page already has the right size when its tab is chosen
  // later.
  for (QObject* child : children())
    if (auto* page = dynamic_cast<COvDialog*>(child)) page->setGeometry(place);
}

// ---- Type sheet ---------------------------------------------------------------------------------

CTypeSheetDlg::CTypeSheetDlg(QWidget* parent, IFType* type) : COvDialog(kTypeSheetTemplate, parent), type_(type) {
  // Stands until OnInitDialog puts the type's path there; with a null type it remains.
  setWindowTitle("Edit Dialog");
  tabs_ = new SheetTabs(this);
  tabs_->setGeometry(DialogRect(5, 0, 370, 295));
  auto* close = MakeControl<QPushButton>(this, kIdOk, "Close", 325, 300, 50, 14);
  close->setDefault(true);
  // Comes after both widgets are placed, since the follower reads their geometry as the design.
  follower_ = new SheetFollower(this, tabs_, close, DialogRect(0, 0, 382, 321).size());
  connect(close, &QPushButton::clicked, this, [this] { accept(); });
  // A click on the selected tab selects it again: its page is refreshed every time.
  connect(tabs_->Bar(), &QTabBar::tabBarClicked, this, [this](int index) {
    // For a click on another tab the index still differs here, and currentChanged does the
    // switching, so one click refreshes a page once.
    if (index == tabs_->Bar()->currentIndex()) SwitchPages();
  });
  connect(tabs_->Bar(), &QTabBar::currentChanged, this, [this] { SwitchPages(); });
}

CTypeSheetDlg::~CTypeSheetDlg() {
  // The pages are children of the tab control and go with the sheet.
}

// Works out from the type which tabs it gets, adds them, makes one hidden page for each, and then
// lets SwitchPages fill and show the first.
bool CTypeSheetDlg::OnInitDialog() {
  // Without a type the sheet opens with no tabs and just its Close button.
  if (!type_) return true;
  const DWORD flags = type_->GetFlags();
  const bool folder = CollectionOf(type_, 2) != nullptr;
  bool palette = false;
  bool dataObject = false;
  // A function type is not asked for the other abilities, so Properties is the one tab it can get.
  if (!(flags & OvTypeFlags::Function)) {
    palette = CollectionOf(type_, 1) != nullptr;
    com::ComPtr<IDataObject> face;
    // The interface is requested merely to learn whether the type offers it; the reference is
    // released at the end of this block.
    dataObject =
        SUCCEEDED(type_->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(face.GetAddressOf()))) && face;
  }
  QTabBar* bar = tabs_->Bar();
  {
    // The first tab added to an empty bar becomes current and emits currentChanged, which would
    // run SwitchPages before any page exists.
    QSignalBlocker quiet(bar);
    if (folder) bar->addTab("Properties");
    if (palette) {
      bar->addTab("Methods");
      bar->addTab("Types");
    }
    if (dataObject) bar->addTab("Formats");
  }
  tabs_->resize(tabs_->size());
  // Read after the tabs are added, because their height decides where the pages begin.
  const QRect place = tabs_->PageRect();
  auto host = [&](COvDialog* page, bool hide) {
    page->Create(tabs_);
    page->setGeometry(place);
    if (hide) page->hide();
  };
  if (folder) {
    properties_ = new CPropDlg(type_);
    host(properties_, true);
  }
  if (palette) {
    methods_ = new CMethodDlg(nullptr, type_);
    host(methods_, true);
    types_ = new CTypeDlg(type_);
    host(types_, true);
  }
  if (dataObject) {
    formats_ = new CFormatsDlg(type_);
    host(formats_, true);
  }
  // Needs all pages in place, as it looks through the tab control's children for their least
  // sizes.
  follower_->Fit(tabs_);
  if (bar->count()) {
    QSignalBlocker quiet(bar);
    bar->setCurrentIndex(0);
  }
  // Called by hand because the first tab was made current with signals blocked; without this call
  // every page would stay hidden and unfilled.
  SwitchPages();
  std::string path;
  ovobj::ovTypeToPath(&path, type_);
  setWindowTitle(FromUtf8(path));
  if (properties_)
    if (QWidget* name = properties_->findChild<QWidget*>("id1000")) name->setFocus();
  return true;
}

void CTypeSheetDlg::SwitchPages() {
  QTabBar* bar = tabs_->Bar();
  const int index = bar->currentIndex();
  if (index < 0) return;
  // Pages are found by caption, since the index depends on which tabs the type got: a type with
  // nothing but Formats has it at index 0. The captions must match those added in OnInitDialog.
  const QString text = bar->tabText(index);
  QWidget* shown = nullptr;
  if (text.compare("Properties", Qt::CaseInsensitive) == 0 && properties_) {
    properties_->RefreshProperties();
    shown = properties_;
  } else if (text.compare("Methods", Qt::CaseInsensitive) == 0 && methods_) {
    methods_->RefreshMethods();
    shown = methods_;
  } else if (text.compare("Types", Qt::CaseInsensitive) == 0 && types_) {
    types_->RefreshTypes();
    shown = types_;
  } else if (text.compare("Formats", Qt::CaseInsensitive) == 0 && formats_) {
    formats_->RefreshFormats();
    shown = formats_;
  } else {
    return;
  }
  ShowOnly(shown, {properties_, methods_, types_, formats_});
}

// Any other mode shows nothing, and the answer is the same 0. The sheet keeps the bare type
// pointer, so the type must stay alive until DoModal returns.
DWORD_PTR CreateTypePropertySheet(IFType* type, OvWindow parent, DWORD mode) {
  if (mode != engine::kSheetModeEdit && mode != engine::kSheetModeEditType) return 0;
  CTypeSheetDlg sheet(WindowOf(parent), type);
  sheet.DoModal();
  return 0;
}

// ---- Instance sheet's Properties page -----------------------------------------------------------

CInstPropDlg::CInstPropDlg(OvStack* path, OvStackItem* item, QWidget* parent)
    : COvDialog(kInstPropPageTemplate, parent), item_(item) {
  // Turns the dialog into a plain child widget, so that it can sit inside the tab control and not
  // open as a window of its own.
  setWindowFlags(Qt::Widget);
  // Any notification refills the whole list, whatever its arguments are. The sink calls into this
  // page, so the advise has to be withdrawn before the page is gone.
  sink_ = std::make_unique<PageSink>([this](DWORD, DWORD, void*, DWORD) {
    FillProperties();
    return 0;
  });
  // The page works on its own copy of the path. havePath_ guards each later use and tells the
  // destructor whether there is a copy to clear. The item is not copied and must outlive the page.
  havePath_ = path && SUCCEEDED(ovobj::ovCopyStack(path, &path_));
  valueType_ = item_ && item_->object ? item_->object->GetType() : nullptr;
  if (valueType_ && havePath_) {
    com::ComPtr<IUnknown> source;
    if (SUCCEEDED(valueType_->GetInstanceObject(&path_, item_, IID_IFAdvise,
                                                reinterpret_cast<void**>(source.GetAddressOf()))) &&
        source) {
      cookie_ = AdviseOn(source.Get(), kInstanceValueMask, sink_.get());
      // The source is kept only with a nonzero cookie, so a set adviseSource_ means there is an
      // advise to withdraw.
      if (cookie_) adviseSource_ = std::move(source);
    }
  }

  properties_ = new CPropListCtrl(this);
  properties_->setObjectName("id1050");
  properties_->setGeometry(DialogRect(5, 4, 305, 126));
  reset_ = MakeControl<QPushButton>(this, 1064, "Reset", 315, 5, 42, 30);
  edit_ = MakeControl<QPushButton>(this, 1062, "Edit\nProperty...", 315, 40, 42, 28);
  auto* close = MakeControl<QPushButton>(this, kIdOk, "Close", 315, 75, 42, 25);
  MakeControl<QGroupBox>(this, -1, "Parameters", 5, 135, 310, 60);
  parameters_ = new CParamListCtrl(this);
  parameters_->setObjectName("id1049");
  parameters_->setGeometry(DialogRect(10, 145, 300, 45));
  // As wide as the sheet's other pages: the room right of the buttons is the page's margin.
  Settle(DialogRect(0, 0, 371, 206).size());
  connect(edit_, &QPushButton::clicked, this, [this] { EditPropertyClicked(); });
  connect(close, &QPushButton::clicked, this, [this] { accept(); });
}

// The pushed item leaves the path before the path is cleared, and the advise is withdrawn while
// sink_ still exists, since members are destroyed after this body.
CInstPropDlg::~CInstPropDlg() {
  if (pushed_) ovobj::ovPopStack(&path_, TRUE);
  if (adviseSource_) UnadviseOn(adviseSource_.Get(), cookie_);
  if (havePath_) ovobj::ovClearStack(&path_);
}

bool CInstPropDlg::OnInitDialog() {
  if (havePath_ && item_) {
    // A copy is pushed, so the caller's item stays out of the push. From here on path_ ends in the
    // edited value, which is what the property calls on path_ work with; pushed_ makes the
    // destructor pop it again.
    OvStackItem pushed = *item_;
    pushed_ = SUCCEEDED(ovobj::ovPushStack(&path_, &pushed));
  }
  properties_->AttachPath(havePath_ ? &path_ : nullptr, item_);
  properties_->InitColumns();
  // The row a fill selects becomes the current property, as a selection by the user does.
  connect(properties_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { OnPropertySelected(); });
  FillProperties();
  parameters_->InitColumns();
  // Needed for a fill that selects nothing: OnPropertySelected does not run then, and Edit would
  // stay enabled without a property.
  UpdateButtons();
  return true;
}

void CInstPropDlg::FillProperties() {
  // EditPropertyClicked compares this count before and after an edit to see whether a notification
  // has already refilled the list.
  ++refills_;
  properties_->FillProperties();
}

void CInstPropDlg::UpdateButtons() {
  reset_->setEnabled(false);
  edit_->setEnabled(current_ && !(current_->GetFlags() & OvPropFlags::MethodMember));
}

void CInstPropDlg::OnPropertySelected() {
  const int row = properties_->SelectedRow();
  const auto& rows = properties_->Rows().Rows();
  // With no valid row the current property, its parameters and the buttons stay as they were.
  if (row < 0 || row >= static_cast<int>(rows.size())) return;
  current_ = rows[static_cast<std::size_t>(row)].property;
  parameters_->FillParameters(current_, havePath_ ? &path_ : nullptr);
  UpdateButtons();
}

// Finds the property's type, asks it for its editor, reads the value and hands both to the editor
// with the path. Each step that fails ends the command silently.
void CInstPropDlg::EditPropertyClicked() {
  if (!current_ || !havePath_) return;
  com::ComPtr<IFTypeDescRecord> record;
  if (FAILED(current_->GetTypeRef(&path_, &record)) || !record) return;
  IFType* type = record->GetType();
  record.Reset();
  com::ComPtr<IFEdit> edit;
  if (!type || FAILED(type->QueryInterface(IID_IFEdit, reinterpret_cast<void**>(edit.GetAddressOf()))) || !edit) return;
  path_.reserved1 = 1;
  OvValue value = 0;
  // A value obtained here is given back through ReleaseValue after the edit, so the checks that
  // may return early all stand before this point or on this line.
  if (FAILED(current_->GetValueDirect(&path_, &value, -1, 0)) || !value) return;
  OvStackItem item{current_, value, -1, 0, 0};
  DWORD_PTR answer = 0;
  // Taken right before the edit: if the count goes from 3 to 4 meanwhile, the list is already up
  // to date, and if it is still 3 the page refills it below.
  const int before = refills_;
  edit->EditInstance(&path_, &item, HandleOf(this), 0, kEditDialog, 0, &answer);
  current_->ReleaseValue(&path_, value);
  // A notification during the edit has refilled the list; without one (no advise, or a change the
  // value object does not announce) the page reads the values again itself.
  if (refills_ == before) FillProperties();
}

// ---- Instance sheet -----------------------------------------------------------------------------

CInstSheetDlg::CInstSheetDlg(OvStack* path, OvStackItem* item, QWidget* parent, const std::string& title)
    : COvDialog(kInstSheetTemplate, parent), item_(item), title_(title) {
  setWindowTitle("Edit Dialog");
  havePath_ = path && SUCCEEDED(ovobj::ovCopyStack(path, &path_));
  tabs_ = new SheetTabs(this);
  tabs_->setGeometry(DialogRect(5, 5, 370, 220));
  auto* close = MakeControl<QPushButton>(this, kIdOk, "Close", 325, 230, 50, 14);
  close->setDefault(true);
  follower_ = new SheetFollower(this, tabs_, close, DialogRect(0, 0, 382, 250).size());
  connect(close, &QPushButton::clicked, this, [this] { accept(); });
  connect(tabs_->Bar(), &QTabBar::tabBarClicked, this, [this](int index) {
    if (index == tabs_->Bar()->currentIndex()) SwitchPages();
  });
  connect(tabs_->Bar(), &QTabBar::currentChanged, this, [this] { SwitchPages(); });
}

CInstSheetDlg::~CInstSheetDlg() {
  // The pages hold copies of the path: they go first.
  delete properties_;
  // Qt takes a child deleted by hand out of its parent's list, so the tab control does not delete
  // it again. A page that was not made is null, which delete accepts.
  delete methods_;
  if (havePath_) ovobj::ovClearStack(&path_);
}

// Both tabs are always added, even where the value gets no page for one of them, so SwitchPages
// can go by fixed indexes.
bool CInstSheetDlg::OnInitDialog() {
  QTabBar* bar = tabs_->Bar();
  {
    QSignalBlocker quiet(bar);
    bar->addTab("Properties");
    bar->addTab("Methods");
  }
  tabs_->resize(tabs_->size());
  const QRect place = tabs_->PageRect();
  IFType* valueType = item_ && item_->object ? item_->object->GetType() : nullptr;
  OvStack* path = havePath_ ? &path_ : nullptr;
  if (CollectionOf(valueType, 2)) {
    properties_ = new CInstPropDlg(path, item_);
    properties_->Create(tabs_);
    // The sheet has its own Close button; the page's would accept the page alone and leave the
    // sheet open around an empty tab.
    if (QWidget* close = properties_->findChild<QWidget*>("id1")) close->hide();
    properties_->setGeometry(place);
  }
  if (CollectionOf(valueType, 1)) {
    methods_ = new CInstMethodDlg(path, item_);
    methods_->Create(tabs_);
    methods_->setGeometry(place);
    methods_->hide();
  }
  follower_->Fit(tabs_);
  {
    QSignalBlocker quiet(bar);
    bar->setCurrentIndex(0);
  }
  // Signals were blocked while the tab was set, so the first page is shown by this call.
  SwitchPages();
  setWindowTitle(FromUtf8(title_));
  return true;
}

void CInstSheetDlg::SwitchPages() {
  switch (tabs_->Bar()->currentIndex()) {
    case 0:
      // No refresh is needed here: this page fills itself when it is created, on each notification
      // and after an edit. The Methods page is refreshed at every switch to it.
      ShowOnly(properties_, {properties_, methods_});
      if (!properties_ && methods_) methods_->hide();
      break;
    case 1:
      if (methods_) methods_->RefreshInstMethods();
      ShowOnly(methods_, {properties_, methods_});
      if (!methods_ && properties_) properties_->hide();
      break;
    default:
      break;
  }
}

DWORD_PTR CreateInstancePropertySheet(OvStack* path, OvStackItem* item, OvWindow parent, DWORD mode,
                                      const char* title) {
  // Unlike the type sheet, this one accepts a single mode; any other returns without a window.
  if (mode != engine::kSheetModeEdit) return 0;
  // The sheet copies the path but keeps the item pointer, so the item must live until DoModal
  // returns. A null title becomes an empty one.
  CInstSheetDlg sheet(path, item, WindowOf(parent), title ? title : "");
  sheet.DoModal();
  return 0;
}

}  // namespace qm::objdb::views
