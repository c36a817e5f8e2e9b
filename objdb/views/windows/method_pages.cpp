// The Methods pages of the type and instance edit sheets.
#include "objdb/views/windows/method_pages.h"

#include "objdb/engine_faces.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/views/models/engine_access.h"
#include "objdb/views/windows/list_controls.h"
#include "objdb/views/windows/ovview.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

#include <cstdio>
#include <cstring>

namespace qm::objdb::views {

namespace {

// Shows the methods of a type in a list and lets the user act on the selected one. A derived
// constructor sets path_ and calls MakeList; OnInitDialog then fills the list and places the
// palette advise. From there a selection sets current_ and calls OnMethodSelected, while a palette
// notification reaches OnNotify and refills the list through Refresh. The button handlers work on
// current_ and path_, and do nothing while no method is selected.
constexpr DWORD kPaletteMask = 0x200003E;
constexpr DWORD kEditDialog = 2;

}  // namespace

// ---- Both pages ---------------------------------------------------------------------------------

CMethodPageBase::CMethodPageBase(int templateId, IFType* type, QWidget* parent)
    : COvDialog(templateId, parent), type_(type) {
  // QDialog makes itself a window even with a parent; with this flag the page lies inside its
  // parent.
  setWindowFlags(Qt::Widget);
  // Move events must come without a pressed button, since the type page clears its status text on
  // them.
  setMouseTracking(true);
  sink_ = std::make_unique<PageSink>([this](DWORD code, DWORD after, void*, DWORD) { return OnNotify(code, after); });
  model_ = std::make_unique<ListRowsModel>();
}

// The advise ends first, while sink_ still exists: members are destroyed only after this body.
// path_ is cleared only if it was filled.
CMethodPageBase::~CMethodPageBase() {
  UnadviseOn(PaletteOf(type_).Get(), cookie_);
  if (havePath_) ovobj::ovClearStack(&path_);
}

void CMethodPageBase::MakeList(int x, int y, int width, int height, const QStringList& headers) {
  list_ = new CHitListCtrl(this);
  list_->setObjectName("id1120");
  list_->setGeometry(DialogRect(x, y, width, height));
  // setModel gives the view a new selection model, so it must come before the connect below.
  list_->setModel(model_.get());
  model_->SetHeaders(headers);
  // The model keeps a pointer to rows_, which is why the rows are a member and not a local.
  model_->SetRows(&rows_);
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    const int row = list_->SelectedRow();
    // An empty selection (-1) leaves current_ alone, so a refill that drops the selection does not
    // lose the method.
    if (row < 0 || row >= static_cast<int>(rows_.size())) return;
    current_ = rows_[static_cast<std::size_t>(row)].property;
    OnMethodSelected();
  });
}

// Call this once, from OnInitDialog: a notification ends in the virtual Refresh, which needs the
// derived page complete, and a second call would overwrite the cookie the destructor needs.
void CMethodPageBase::PlaceAdvise() {
  cookie_ = AdviseOn(PaletteOf(type_).Get(), kPaletteMask, sink_.get());
}

// Rebuilds the rows and selects the held method again by comparing pointers. Answers 0, with the
// old rows left in place, when the type has no property folder.
int CMethodPageBase::FillMethodList() {
  if (!PropertyFolderOf(type_)) return 0;
  IFPropertyDesc* keep = current_;
  rows_ = MethodRows(type_);
  model_->SetRows(&rows_);
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].property == keep) {
      // Without the blocker the reselection would run the handler from MakeList and so
      // OnMethodSelected; RefreshMethods calls ShowMethod itself afterwards.
      QSignalBlocker quiet(list_->selectionModel());
      list_->SelectRow(static_cast<int>(i));
    }
  return 1;
}

// Acts only when `after` is 1, and answers 1 in either case.
HRESULT CMethodPageBase::OnNotify(DWORD code, DWORD after) {
  if (after != 1) return 1;
  // When both bits are set the method is let go before the refresh, so FillMethodList has nothing
  // to reselect and ShowMethod disables the buttons.
  if ((code & kNotifyPaletteCategory) && (code & 0x8)) current_ = nullptr;
  Refresh();
  return 1;
}

void CMethodPageBase::InvokeClicked() {
  if (!current_ || !havePath_) return;
  ui::GetUiServices().SetWaitCursor(true);
  bool resolved = false;
  // An unresolved method gets the fixed failure text whatever the message says; a resolved one
  // shows its message, or nothing if there is none.
  const std::optional<std::string> message = InvokeMethod(type_, &path_, current_, &resolved);
  ui::GetUiServices().SetWaitCursor(false);
  if (!resolved)
    ShowAppMessage(kMethodFailedText, ui::Icon::Information);
  else if (message)
    ShowAppMessage(*message, ui::Icon::Information);
}

// ---- The type sheet's page ----------------------------------------------------------------------

CMethodDlg::CMethodDlg(OvStack* path, IFType* type, QWidget* parent)
    : CMethodPageBase(kMethodPageTemplate, type, parent) {
  if (path) {
    // The page works on its own copy, which the base destructor clears. If copying fails the
    // methods are still listed, but Edit and Invoke do nothing.
    havePath_ = SUCCEEDED(ovobj::ovCopyStack(path, &path_));
  } else if (type_) {
    // Rooted at the type's default: the stack asks for it itself, and gives an Inline type's fresh
    // copy back when it is cleared.
    havePath_ = SUCCEEDED(ovobj::ovInitStack(&path_, type_, 1, 0));
  }
  InitTemplateList(&templates_, 1);
  LoadTemplateList(&templates_);

  MakeList(5, 5, 310, 203, {" Name", " Flags"});
  edit_ = MakeControl<QPushButton>(this, 1121, "Edit", 321, 4, 40, 30);
  delete_ = MakeControl<QPushButton>(this, 1122, "Delete ", 321, 39, 40, 30);
  invoke_ = MakeControl<QPushButton>(this, 1142, "Invoke ", 321, 74, 40, 30);
  MakeControl<QGroupBox>(this, -1, "Add Method", 5, 210, 360, 50);
  MakeControl<QGroupBox>(this, -1, "Name", 10, 220, 135, 30);
  name_ = new QLineEdit(this);
  name_->setObjectName("id1125");
  // In units the field spans 15 to 141 across and 230 to 242 down, inside the Name box (10 to 145,
  // 220 to 250), so Settle makes it move with that box.
  name_->setGeometry(DialogRect(15, 230, 126, 12));
  MakeControl<QGroupBox>(this, -1, "Method Template", 150, 220, 170, 30);
  templateBox_ = new QComboBox(this);
  templateBox_->setObjectName("id1126");
  templateBox_->setGeometry(DialogRect(155, 231, 161, 12));
  add_ = MakeControl<QPushButton>(this, 1123, "Add ", 325, 220, 35, 30);
  status_ = MakeControl<QLabel>(this, 1127, "Static", 5, 265, 355, 8);
  status_->setMouseTracking(true);
  // Comes after the last control: Settle records where each child stands, and one made later would
  // not follow a resize.
  Settle(DialogRect(0, 0, 371, 278).size());
  connect(edit_, &QPushButton::clicked, this, [this] { EditClicked(); });
  connect(delete_, &QPushButton::clicked, this, [this] { DeleteClicked(); });
  connect(invoke_, &QPushButton::clicked, this, [this] { InvokeClicked(); });
}

// The base destructor runs after this one and ends the advise and the path.
CMethodDlg::~CMethodDlg() {
  FreeTemplateList(&templates_);
}

bool CMethodDlg::OnInitDialog() {
  list_->setColumnWidth(0, 230);
  list_->setColumnWidth(1, 300);
  // Nothing enables Add: the page offers no way to add a method.
  add_->setEnabled(false);
  FillMethodList();
  for (const OvTemplateEntry& entry : templates_.entries) templateBox_->addItem(FromUtf8(entry.name));
  templateBox_->setCurrentIndex(templateBox_->count() ? 0 : -1);
  status_->clear();
  PlaceAdvise();
  // Create ignores this answer, but DoModal would take false as Cancel, so the page must be opened
  // through Create.
  return false;
}

BOOL CMethodDlg::RefreshMethods() {
  FillMethodList();
  ShowMethod();
  name_->setFocus();
  return 1;
}

void CMethodDlg::ShowMethod() {
  if (!current_) {
    templateIndex_ = templateBox_->currentIndex();
    for (QPushButton* button : {edit_, delete_, invoke_}) button->setEnabled(false);
    return;
  }
  for (QPushButton* button : {edit_, delete_, invoke_}) button->setEnabled(true);
  com::ComPtr<IFTypeDescRecord> record;
  const bool haveType = SUCCEEDED(current_->GetTypeRef(havePath_ ? &path_ : nullptr, &record)) && record;
  if (haveType) {
    templateIndex_ = MethodTemplateIndex(templates_, current_, havePath_ ? &path_ : nullptr);
    if (templateIndex_ >= 0) templateBox_->setCurrentIndex(templateIndex_);
  }
  // No template matches: the box falls back to its first entry, or to none when it is empty, and
  // the status line tells why.
  if (templateIndex_ == -1) {
    templateBox_->setCurrentIndex(templateBox_->count() ? 0 : -1);
    name_->clear();
    status_->setText(kCannotEditItemText);
    return;
  }
  const char* name = current_->GetName();
  // A null name must become an empty text here, because a std::string cannot be made from null.
  name_->setText(FromUtf8(name ? name : ""));
}

void CMethodDlg::EditClicked() {
  if (!current_ || !havePath_) return;
  com::ComPtr<IFTypeDescRecord> record;
  if (FAILED(current_->GetTypeRef(&path_, &record)) || !record) return;
  OvValue value = 0;
  // From here on the value has to be given back, so no path may return before ReleaseValue, not
  // even when the type offers no IFEdit.
  if (FAILED(current_->GetValueDirect(&path_, &value, -1, 0))) return;
  IFType* methodType = record->GetType();
  com::ComPtr<IFEdit> edit;
  if (methodType && SUCCEEDED(methodType->QueryInterface(IID_IFEdit, reinterpret_cast<void**>(edit.GetAddressOf()))) &&
      edit) {
    OvStackItem item{current_, value, -1, 0, 0};
    DWORD_PTR answer = 0;
    edit->EditInstance(&path_, &item, HandleOf(this), 0, kEditDialog, 0, &answer);
  }
  current_->ReleaseValue(&path_, value);
}

void CMethodDlg::DeleteClicked() {
  if (!current_) return;
  com::ComPtr<IFTypePalette> palette = PaletteOf(type_);
  if (!palette) return;
  // The palette works on the method's type record, which the member names.
  com::ComPtr<IFTypeDescRecord> record;
  // Starting from failure makes a missing type record end in the refusal below.
  HRESULT result = E_FAIL;
  if (SUCCEEDED(current_->GetTypeRef(havePath_ ? &path_ : nullptr, &record)) && record) {
    result = palette->CanDeleteType(record.Get());
    // Only S_OK permits the deletion. S_FALSE is a success code too, so a SUCCEEDED test would let
    // it through.
    if (result == S_OK) result = palette->DeleteType(record.Get());
  }
  palette.Reset();
  if (result != S_OK) {
    ShowAppMessage(kUnableToDeleteMethodText);
    return;
  }
  name_->clear();
  // With no method held, Edit, Invoke and a second Delete do nothing until another row is
  // selected.
  current_ = nullptr;
}

// Clears the page's own label, not the status line of COvDialog, which this page does not make.
void CMethodDlg::mouseMoveEvent(QMouseEvent* event) {
  status_->clear();
  COvDialog::mouseMoveEvent(event);
}

// ---- The instance sheet's page ------------------------------------------------------------------

CInstMethodDlg::CInstMethodDlg(OvStack* path, OvStackItem* item, QWidget* parent)
    : CMethodPageBase(kInstMethodPageTemplate,
                      item && item->object ? item->object->GetType() : (path ? path->root : nullptr), parent) {
  if (path && SUCCEEDED(ovobj::ovCopyStack(path, &path_))) {
    havePath_ = true;
    if (item && item->object) {
      OvStackItem pushed = *item;
      // Without the instance's own item the methods would run one level too high: no path at all.
      if (FAILED(ovobj::ovPushStack(&path_, &pushed))) {
        // The destructor clears the path only while havePath_ is set, so the half-built one has to
        // be cleared here.
        ovobj::ovClearStack(&path_);
        havePath_ = false;
      }
    }
  }
  MakeList(5, 5, 305, 125, {" Name", " Return Type"});
  auto* invoke = MakeControl<QPushButton>(this, 1142, "Invoke\nMethod", 315, 5, 40, 30);
  MakeControl<QGroupBox>(this, -1, "Parameters", 5, 135, 355, 60);
  auto* parameters = new CHitListCtrl(this);
  parameters->setObjectName("id1049");
  parameters->setGeometry(DialogRect(10, 145, 300, 45));
  MakeControl<QPushButton>(this, 1063, "Edit\nParameter", 315, 145, 40, 30);
  // Of the two lists the method list grows with the page: 305 by 125 units is larger than 300 by
  // 45.
  Settle(DialogRect(0, 0, 371, 206).size());
  connect(invoke, &QPushButton::clicked, this, [this] { InvokeClicked(); });
}

bool CInstMethodDlg::OnInitDialog() {
  list_->setColumnWidth(0, 250);
  list_->setColumnWidth(1, 250);
  FillMethodList();
  PlaceAdvise();
  return false;
}

// Answers 1 even if FillMethodList found no property folder.
BOOL CInstMethodDlg::RefreshInstMethods() {
  FillMethodList();
  return 1;
}

}  // namespace qm::objdb::views
