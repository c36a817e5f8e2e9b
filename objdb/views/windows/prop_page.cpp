// The Properties page of the type edit sheet and the Enter Name dialog.
#include "objdb/views/windows/prop_page.h"

#include "objdb/engine_faces.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/views/models/engine_access.h"
#include "objdb/views/windows/folder_dialog.h"
#include "objdb/views/windows/list_controls.h"
#include "objdb/views/windows/ovview.h"
#include "objdb/views/windows/type_chooser.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

namespace qm::objdb::views {

namespace {

// kFolderMask goes with the advise on the type's collection and kValueMask with the one on the
// instance object of its default value. Both use the same sink, so OnNotify receives the
// notifications of either source.
constexpr DWORD kFolderMask = 0x400001F;
constexpr DWORD kValueMask = 0x100000FF;
constexpr DWORD kEditDialog = 2;

}  // namespace

// ---- Enter Name ---------------------------------------------------------------------------------

CEnterNameDlg::CEnterNameDlg(QWidget* parent) : COvDialog(kEnterNameTemplate, parent) {
  setWindowTitle("Enter Name");
  MakeControl<QGroupBox>(this, -1, "Name", 5, 2, 141, 28);
  edit_ = new QLineEdit(this);
  edit_->setObjectName("id1000");
  edit_->setGeometry(DialogRect(10, 12, 131, 13));
  auto* ok = MakeControl<QPushButton>(this, kIdOk, "OK", 40, 36, 50, 14);
  ok->setDefault(true);
  auto* cancel = MakeControl<QPushButton>(this, kIdCancel, "Cancel", 96, 36, 50, 14);
  FinishLayout(151, 57);
  connect(ok, &QPushButton::clicked, this, [this] { OnOk(); });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

bool CEnterNameDlg::OnInitDialog() {
  // A longer name given by the caller is shown whole (the limit stops typing only), and refused at OK.
  const QString shown = FromUtf8(name_);
  // A name of 20 characters raises the limit to 20, while a shorter one leaves it at 15. The limit
  // must be set before the text, because QLineEdit cuts a text that is longer than its maximum.
  edit_->setMaxLength(std::max<int>(kEnterNameMax, static_cast<int>(shown.size())));
  edit_->setText(shown);
  edit_->setFocus();
  return true;
}

// The name_ field is written only when the text is accepted, so after a cancel Name() still gives
// what the caller set. The length is that of the QString, not of the UTF-8 text stored in name_.
void CEnterNameDlg::OnOk() {
  const QString text = edit_->text();
  if (text.size() > kEnterNameMax) {
    ShowStatus(kNameTooLongText);
    return;
  }
  name_ = ToUtf8(text);
  accept();
}

// ---- Properties page ----------------------------------------------------------------------------

CPropDlg::CPropDlg(IFType* type, QWidget* parent) : COvDialog(kPropPageTemplate, parent), type_(type) {
  // The page sits inside its parent, so it takes the flags of a plain child widget in place of
  // those of a window.
  setWindowFlags(Qt::Widget);
  // With tracking on, mouse moves arrive without a button held down, and mouseMoveEvent needs them
  // to clear the status line. The status label gets the same setting below.
  setMouseTracking(true);
  // A failed read sets the value back to 0, and OnInitDialog then makes no advise on the default
  // value.
  if (type_ && FAILED(type_->GetDefaultValue(&defaultValue_))) defaultValue_ = 0;
  // The callback holds a plain pointer to the page. The destructor therefore ends the advises in
  // its body, before sink_ is destroyed with the other members.
  sink_ = std::make_unique<PageSink>(
      [this](DWORD code, DWORD after, void* info, DWORD size) { return OnNotify(code, after, info, size); });

  properties_ = new CPropListCtrl(this);
  properties_->setObjectName("id1050");
  properties_->setGeometry(DialogRect(5, 5, 310, 120));
  properties_->AttachType(type_, nullptr);
  auto* edit = MakeControl<QPushButton>(this, 1062, "Edit\nProperty", 321, 5, 45, 28);
  auto* remove = MakeControl<QPushButton>(this, 1063, "Delete", 321, 38, 45, 20);
  reset_ = MakeControl<QPushButton>(this, 1064, "Reset", 321, 63, 45, 20);
  auto* folders = MakeControl<QPushButton>(this, 1067, "Folders...", 321, 88, 45, 20);
  MakeControl<QGroupBox>(this, -1, "Parameters", 5, 128, 361, 62);
  parameters_ = new CParamListCtrl(this);
  parameters_->setObjectName("id1051");
  parameters_->setGeometry(DialogRect(10, 138, 305, 47));
  auto* editParameter = MakeControl<QPushButton>(this, 1066, "Edit\nParameter", 321, 140, 45, 28);
  MakeControl<QGroupBox>(this, -1, "Add Property", 5, 192, 361, 72);
  MakeControl<QLabel>(this, -1, "Name", 10, 203, 40, 8);
  name_ = new QLineEdit(this);
  name_->setObjectName("id1000");
  name_->setGeometry(DialogRect(10, 213, 110, 13));
  name_->setMaxLength(kPropertyNameMax);
  auto* placeholder = MakeControl<QLabel>(this, 1148, "", 8, 229, 194, 31);
  chooser_ = new CTypeChooserDlg(type_, this);
  PlaceChooserOver(chooser_, placeholder);
  MakeControl<QGroupBox>(this, -1, "Flags", 205, 200, 112, 60);
  static_ = MakeControl<QCheckBox>(this, 1040, "Static", 209, 210, 52, 10);
  key_ = MakeControl<QCheckBox>(this, 1028, "Key", 209, 222, 52, 10);
  localStatic_ = MakeControl<QCheckBox>(this, 1102, "LocalStatic", 209, 234, 52, 10);
  parameter_ = MakeControl<QCheckBox>(this, 1109, "Parameter", 263, 210, 52, 10);
  pointer_ = MakeControl<QCheckBox>(this, 1027, "Pointer", 263, 222, 52, 10);
  auto* add = MakeControl<QPushButton>(this, 1061, "Add\nProperty", 321, 210, 40, 30);
  status_ = MakeControl<QLabel>(this, 1065, "Static", 5, 267, 361, 10);
  status_->setMouseTracking(true);
  Settle(DialogRect(0, 0, 371, 279).size());

  connect(add, &QPushButton::clicked, this, [this] { AddPropertyClicked(); });
  connect(remove, &QPushButton::clicked, this, [this] { DeleteClicked(); });
  connect(edit, &QPushButton::clicked, this, [this] { EditPropertyClicked(); });
  connect(editParameter, &QPushButton::clicked, this, [this] { EditParameterClicked(); });
  connect(folders, &QPushButton::clicked, this, [this] { FoldersClicked(); });
  // Pointer can be chosen only together with Parameter. Each click on Parameter also clears
  // Pointer, so a disabled box cannot stay checked.
  connect(parameter_, &QCheckBox::clicked, this, [this] {
    pointer_->setEnabled(parameter_->isChecked());
    pointer_->setChecked(false);
  });
}

// Ends both advises and then clears the path. The order matters: the page keeps only the cookie of
// the value advise, so it has to ask the type for the instance object again, and that call needs
// path_.
CPropDlg::~CPropDlg() {
  UnadviseOn(CollectionOf(type_, 2).Get(), folderCookie_);
  if (valueCookie_ && type_ && havePath_) {
    OvStackItem item{nullptr, defaultValue_, -1, 0, 0};
    com::ComPtr<IUnknown> object;
    if (SUCCEEDED(
            type_->GetInstanceObject(&path_, &item, IID_IFAdvise, reinterpret_cast<void**>(object.GetAddressOf()))) &&
        object)
      UnadviseOn(object.Get(), valueCookie_);
  }
  if (havePath_) ovobj::ovClearStack(&path_);
  // The lists and the chooser are children of the page and go with it.
}

// Fills what the constructor only laid out: the columns come first, then the path that the
// parameter list and the value editor work on, then the chooser and the advises. Without a type,
// or when the path cannot be made, havePath_ stays false and the later steps that need a path are
// skipped or get null.
bool CPropDlg::OnInitDialog() {
  properties_->InitColumns();
  parameters_->InitColumns();
  // The page path reads the type's default values, as the property list shows them.
  havePath_ = type_ && SUCCEEDED(ovobj::ovInitStack(&path_, type_, 1, defaultValue_));
  chooser_->FillLibraries();
  chooser_->SelectDefaultType();
  folderCookie_ = AdviseOn(CollectionOf(type_, 2).Get(), kFolderMask, sink_.get());
  // The advise goes to the object behind the default value. If there is no value, no path or no
  // such object, valueCookie_ stays 0 and the destructor skips that part.
  if (defaultValue_ && havePath_) {
    OvStackItem item{nullptr, defaultValue_, -1, 0, 0};
    com::ComPtr<IUnknown> object;
    if (SUCCEEDED(
            type_->GetInstanceObject(&path_, &item, IID_IFAdvise, reinterpret_cast<void**>(object.GetAddressOf()))) &&
        object)
      valueCookie_ = AdviseOn(object.Get(), kValueMask, sink_.get());
  }
  reset_->setEnabled(false);
  ClearAddFields();
  status_->clear();
  name_->setFocus();
  // A Qt view gets a new selection model when its model is set, so these connections hold only
  // while the lists keep their present models.
  connect(properties_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { OnPropertySelected(); });
  connect(parameters_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { OnParameterSelected(); });
  return true;
}

// Refills the property list and counts the refill for RefillCount. OnNotify passes the TRUE on as
// its own result.
BOOL CPropDlg::RefreshProperties() {
  ++refills_;
  properties_->FillProperties();
  name_->setFocus();
  return TRUE;
}

// Handles the notifications of both advises. With after at 1 the property list is refilled
// whatever the code is. With after at 0 and a property code, the parameter list drops the property
// while its pointer can still be compared. Other notifications are answered with 1.
HRESULT CPropDlg::OnNotify(DWORD code, DWORD after, void* info, DWORD size) {
  if (after == 1) return RefreshProperties();
  if (after == 0 && (code & kNotifyPropertyCategory)) {
    // The data block's second word is the property about to go.
    if (info && size >= 2 * sizeof(void*)) {
      // The block is read as an array of pointers, so the size test above asks for two of them, 16
      // bytes in a 64-bit build, before element 1 is touched.
      auto* property = static_cast<IFPropertyDesc**>(info)[1];
      if (property) parameters_->ForgetProperty(property);
    }
    return 0;
  }
  return 1;
}

void CPropDlg::ClearAddFields() {
  // Unchecking Parameter from code sends no clicked signal, so its handler does not run and
  // Pointer has to be disabled by hand.
  for (QCheckBox* box : {key_, pointer_, static_, localStatic_, parameter_}) box->setChecked(false);
  pointer_->setEnabled(false);
  name_->clear();
}

void CPropDlg::SetStatus(const QString& text) {
  status_->setText(text);
}

// A status text stays until the mouse next moves over the page or the status line.
void CPropDlg::mouseMoveEvent(QMouseEvent* event) {
  status_->clear();
  COvDialog::mouseMoveEvent(event);
}

// PlanAddProperty decides from the type, the name and the boxes whether a property may be added
// and with which flags. This method only carries the plan out. It does not refill the property
// list; that happens in OnNotify when a notification with after at 1 arrives.
void CPropDlg::AddPropertyClicked() {
  chosen_ = chooser_->Selection();
  NewPropertyBoxes boxes;
  boxes.key = key_->isChecked();
  boxes.pointer = pointer_->isChecked();
  boxes.isStatic = static_->isChecked();
  boxes.localStatic = localStatic_->isChecked();
  boxes.parameter = parameter_->isChecked();
  const std::string name = ToUtf8(name_->text());
  const AddPropertyPlan plan = PlanAddProperty(type_, chosen_, name, boxes);
  if (!plan.add) {
    // A plan may refuse without a text, and then the status line keeps what it shows.
    if (!plan.status.empty()) SetStatus(FromUtf8(plan.status));
    return;
  }
  newFlags_ = plan.flags;
  com::ComPtr<IFPropertyFolder> folder = PropertyFolderOf(type_);
  if (!folder) return;
  IFPropertyDesc* made = nullptr;
  const HRESULT hr = folder->AddProperty(&made, name.c_str(), chosen_, newFlags_, 0);
  // The folder keeps the new property alive.
  if (made) made->Release();
  if (FAILED(hr) || !made) {
    SetStatus(kUnableToAddText);
    return;
  }
  // The current_ pointer holds no reference of its own and relies on the folder's.
  current_ = made;
  // The fields are cleared only after success. The failing paths return earlier and leave the name
  // and boxes for the user to correct.
  ClearAddFields();
  parameters_->FillParameters(current_, havePath_ ? &path_ : nullptr);
}

void CPropDlg::DeleteClicked() {
  if (!current_) {
    SetStatus(kNoPropertySelectedText);
    return;
  }
  com::ComPtr<IFPropertyFolder> folder = PropertyFolderOf(type_);
  if (!folder) return;
  // A property that this folder does not hold gets a negative index. It is turned into E_FAIL, so
  // it gives the same message as a refused delete.
  const INT index = folder->IndexOf(current_);
  const HRESULT hr = index < 0 ? E_FAIL : folder->DeleteProperty(index);
  if (FAILED(hr)) SetStatus(kUnableToDeleteText);
  // The selection is dropped whether or not the delete worked, so another delete needs a property
  // to be selected again.
  current_ = nullptr;
  parameters_->FillParameters(nullptr, havePath_ ? &path_ : nullptr);
  currentParameter_ = nullptr;
}

// Opens the value editor of the property's type on its default value. It goes from the property to
// its type record, to the type, and to the type's IFEdit interface; a type without that interface
// has no editor and the click does nothing.
void CPropDlg::EditPropertyClicked() {
  if (!current_ || !havePath_) return;
  com::ComPtr<IFTypeDescRecord> record;
  if (FAILED(current_->GetTypeRef(&path_, &record)) || !record) return;
  IFType* type = record->GetType();
  record.Reset();
  com::ComPtr<IFEdit> edit;
  if (!type || FAILED(type->QueryInterface(IID_IFEdit, reinterpret_cast<void**>(edit.GetAddressOf()))) || !edit) return;
  const DWORD typeFlags = type->GetFlags();
  path_.reserved1 = 1;
  OvValue value = 0;
  if (FAILED(current_->GetValueDirect(&path_, &value, -1, 0)) || !value) return;
  OvStackItem item{current_, value, -1, 0, 0};
  // For a type with the Parameter flag, the editor should open on the value the parameter list
  // shows. If that list's path has more than one item, the number of its top item replaces the 0
  // in item.
  OvStack* parameterPath = parameters_->Rows().CurrentPath();
  if ((typeFlags & OvTypeFlags::Parameter) && parameterPath && parameterPath->count > 1 && parameterPath->top)
    item.valueNo = parameterPath->top->valueNo;
  DWORD_PTR answer = 0;
  edit->EditInstance(&path_, &item, HandleOf(this), 0, kEditDialog, 0, &answer);
  // Pairs with GetValueDirect above and must wait until EditInstance returns, since item points to
  // the value during the edit.
  current_->ReleaseValue(&path_, value);
  RefreshProperties();
}

void CPropDlg::EditParameterClicked() {
  if (!currentParameter_) return;
  parameters_->EditParameter(currentParameter_);
  // The refill uses the parameter list's own path, not path_, so the list stays at the value it
  // was showing.
  parameters_->FillParameters(current_, parameters_->Rows().CurrentPath());
}

// Opens the folder dialog on the same collection that the folder advise uses. Both pointers live
// until DoModal returns, so the dialog can use them throughout.
void CPropDlg::FoldersClicked() {
  com::ComPtr<IUnknown> collection = CollectionOf(type_, 2);
  com::ComPtr<IFFolder> folder;
  if (!collection ||
      FAILED(collection->QueryInterface(IID_IFFolder, reinterpret_cast<void**>(folder.GetAddressOf()))) || !folder)
    return;
  CFolderDlg dialog(collection.Get(), folder.Get(), this);
  dialog.DoModal();
}

void CPropDlg::OnPropertySelected() {
  const int row = properties_->SelectedRow();
  const auto& rows = properties_->Rows().Rows();
  // The signal also comes when a selection is cleared, as during a refill. With no valid row
  // current_ keeps its value.
  if (row < 0 || row >= static_cast<int>(rows.size())) return;
  current_ = rows[static_cast<std::size_t>(row)].property;
  parameters_->FillParameters(current_, havePath_ ? &path_ : nullptr);
}

// Only remembers the parameter that EditParameterClicked will open; nothing is refilled.
void CPropDlg::OnParameterSelected() {
  const int row = parameters_->SelectedRow();
  const auto& rows = parameters_->Rows().Rows();
  if (row < 0 || row >= static_cast<int>(rows.size())) return;
  currentParameter_ = rows[static_cast<std::size_t>(row)].property;
}

}  // namespace qm::objdb::views
