// The Types page of the type edit sheet.
#include "objdb/views/windows/types_page.h"

#include "objdb/engine_faces.h"
#include "objdb/flags.h"
#include "objdb/views/windows/list_controls.h"
#include "objdb/views/windows/method_pages.h"
#include "objdb/views/windows/ovview.h"
#include "objdb/views/windows/prop_page.h"
#include "objdb/views/windows/type_dialogs.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

#include <cstring>

namespace qm::objdb::views {

namespace {

constexpr DWORD kPaletteMask = 0x200003E;
constexpr DWORD kEditDialog = 2;

}  // namespace

CTypeDlg::CTypeDlg(IFType* type, QWidget* parent) : COvDialog(kTypesPageTemplate, parent), type_(type) {
  // Takes away the dialog's window flags, so that the page sits inside its parent instead of
  // opening as a window.
  setWindowFlags(Qt::Widget);
  setMouseTracking(true);
  // The template list lives as long as the page: the type box stores positions in it, and the
  // destructor frees it.
  InitTemplateList(&templates_, 0);
  LoadTemplateList(&templates_);
  // The sink passes on only the code and the after flag; OnNotify needs nothing else.
  sink_ = std::make_unique<PageSink>([this](DWORD code, DWORD after, void*, DWORD) { return OnNotify(code, after); });
  model_ = std::make_unique<ListRowsModel>();

  list_ = new CHitListCtrl(this);
  list_->setObjectName("id1067");
  list_->setGeometry(DialogRect(5, 5, 296, 200));
  list_->setModel(model_.get());
  model_->SetHeaders({" Name", " Flags"});
  model_->SetRows(&rows_);
  // Two lines, as the button is tall enough for them and too narrow for one.
  auto* inherited = MakeControl<QPushButton>(this, 1137, "Add Inherited\nType ..", 305, 5, 62, 30);
  auto* edit = MakeControl<QPushButton>(this, 1080, "Edit", 305, 40, 62, 20);
  delete_ = MakeControl<QPushButton>(this, 1078, "Delete", 305, 65, 62, 20);
  MakeControl<QGroupBox>(this, -1, "Add Type", 5, 210, 360, 50);
  MakeControl<QGroupBox>(this, -1, "Name", 10, 220, 135, 30);
  name_ = new QLineEdit(this);
  name_->setObjectName("id1068");
  name_->setGeometry(DialogRect(15, 230, 126, 12));
  MakeControl<QGroupBox>(this, -1, "Type Template", 150, 220, 170, 30);
  templateBox_ = new QComboBox(this);
  templateBox_->setObjectName("id1070");
  templateBox_->setGeometry(DialogRect(155, 231, 161, 12));
  auto* add = MakeControl<QPushButton>(this, 1076, "Add", 325, 220, 35, 30);
  status_ = MakeControl<QLabel>(this, 1079, "Static", 5, 265, 355, 8);
  status_->setMouseTracking(true);
  Settle(DialogRect(0, 0, 371, 278).size());

  connect(add, &QPushButton::clicked, this, [this] { AddClicked(); });
  connect(delete_, &QPushButton::clicked, this, [this] { DeleteClicked(); });
  connect(edit, &QPushButton::clicked, this, [this] { EditClicked(); });
  connect(inherited, &QPushButton::clicked, this, [this] { AddInheritedClicked(); });
  // Setting a model gives the view a new selection model, so this connection must come after
  // setModel.
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    const int row = list_->SelectedRow();
    // When the list loses its selection the row is negative and selection_ keeps its last record.
    // That way a refill of the rows does not drop the type the user was working on.
    if (row < 0 || row >= static_cast<int>(rows_.size())) return;
    selection_ = static_cast<IFTypeDescRecord*>(rows_[static_cast<std::size_t>(row)].property);
    ShowTypeSelection();
  });
  // Sets selection_ from the clicked row itself, so that EditClicked works on that row.
  connect(list_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return;
    selection_ = static_cast<IFTypeDescRecord*>(rows_[static_cast<std::size_t>(index.row())].property);
    EditClicked();
  });
}

CTypeDlg::~CTypeDlg() {
  FreeTemplateList(&templates_);
  // Has to happen while sink_ still exists; members are destroyed only after this body. The
  // palette is looked up again through type_, which must therefore outlive the page.
  UnadviseOn(PaletteOf(type_).Get(), cookie_);
}

bool CTypeDlg::OnInitDialog() {
  list_->setColumnWidth(0, 230);
  list_->setColumnWidth(1, 300);
  FillTypes();
  // The entries keep the template list's order; each carries its position in the list, so the name
  // shown is the template used.
  for (std::size_t i = 0; i < templates_.entries.size(); ++i)
    templateBox_->addItem(FromUtf8(templates_.entries[i].name), static_cast<int>(i));
  // An empty template list gives index -1, and AddClicked then finds no data and does nothing.
  templateBox_->setCurrentIndex(templateBox_->count() ? 0 : -1);
  status_->clear();
  // Subscribes only after the list and the boxes are filled. The cookie is what the destructor
  // uses to end the subscription.
  cookie_ = AdviseOn(PaletteOf(type_).Get(), kPaletteMask, sink_.get());
  return true;
}

BOOL CTypeDlg::FillTypes() {
  std::optional<std::vector<ListRow>> rows = TypeRows(type_);
  // When the rows cannot be read, the list keeps showing the old ones.
  if (!rows) return 0;
  rows_ = std::move(*rows);
  // The model works on rows_ through its address, so it is told again after the contents have been
  // replaced.
  model_->SetRows(&rows_);
  return 1;
}

BOOL CTypeDlg::RefreshTypes() {
  FillTypes();
  ShowTypeSelection();
  name_->setFocus();
  return 1;
}

// Brings the Delete button, the name and the template box in line with selection_. The template is
// found by comparing the type's class id with those in the template list. A type whose class has
// no template can still be deleted, but its name is not shown and the status line says it cannot
// be edited.
void CTypeDlg::ShowTypeSelection() {
  if (!selection_) {
    delete_->setEnabled(false);
    name_->clear();
    return;
  }
  delete_->setEnabled(true);
  CLSID id{};
  bool haveId = false;
  if (IFType* type = selection_->GetType()) {
    com::ComPtr<IPersist> persist;
    // A type that does not offer IPersist, or fails to give its class id, leaves haveId false. The
    // search below is then skipped and the type is treated as having no template.
    if (SUCCEEDED(type->QueryInterface(IID_IPersist, reinterpret_cast<void**>(persist.GetAddressOf()))) && persist)
      haveId = SUCCEEDED(persist->GetClassID(&id));
  }
  int found = -1;
  for (std::size_t i = 0; haveId && i < templates_.entries.size(); ++i)
    if (std::memcmp(&templates_.entries[i].classId, &id, sizeof(CLSID)) == 0) {
      found = static_cast<int>(i);
      break;
    }
  if (found >= 0) {
    // The match is a position in the template list, so findData looks for the box entry that
    // carries it.
    templateBox_->setCurrentIndex(templateBox_->findData(found));
    const char* name = selection_->GetName();
    name_->setText(FromUtf8(name ? name : ""));
    return;
  }
  templateBox_->setCurrentIndex(templateBox_->count() ? 0 : -1);
  name_->clear();
  status_->setText(kCannotEditItemText);
}

HRESULT CTypeDlg::OnNotify(DWORD code, DWORD after) {
  // Notifications whose after value is not 1 are answered without touching the page.
  if (after != 1) return 1;
  // The record may be gone after a deletion, so the pointer is dropped before RefreshTypes, which
  // would read it through ShowTypeSelection. This happens for the deletion of any type, not just
  // the selected one.
  if (code == kNotifyTypeDeleted) selection_ = nullptr;
  return RefreshTypes();
}

void CTypeDlg::AddClicked() {
  const QVariant chosen = templateBox_->currentData();
  if (!chosen.isValid()) return;
  const int index = chosen.toInt();
  if (index < 0 || index >= static_cast<int>(templates_.entries.size())) return;
  const std::string name = ToUtf8(name_->text());
  IFTypeDescRecord* made = nullptr;
  // Made through the engine's own class table; a type the palette refuses is released there.
  if (FAILED(CreateTemplateType(templates_.entries[static_cast<std::size_t>(index)], name.c_str(), type_, &made)))
    return;
  // The page keeps no reference of its own, so the one handed out by the creation is released
  // here.
  if (made) made->Release();
  FillTypes();
}

void CTypeDlg::DeleteClicked() {
  if (!selection_) {
    status_->setText(kNoTypeSelectedText);
    return;
  }
  if (ShowAppMessage(kDeleteTypeQuestion, ui::Icon::Question, ui::Buttons::YesNo, kDeleteTypeTitle) != ui::kIdYes)
    return;
  com::ComPtr<IFTypePalette> palette = PaletteOf(type_);
  if (!palette) return;
  // When the palette does not agree to the deletion, the selection is dropped and the list is read
  // again, without a message.
  if (palette->CanDeleteType(selection_) != S_OK) {
    selection_ = nullptr;
    FillTypes();
    return;
  }
  // Only a failure is reported here. The list and selection_ are not touched on success; OnNotify
  // does that when the palette announces the deletion.
  if (FAILED(palette->DeleteType(selection_))) status_->setText(kUnableToDeleteText);
}

void CTypeDlg::EditClicked() {
  if (!selection_) return;
  IFType* type = selection_->GetType();
  com::ComPtr<IFEdit> edit;
  // A type without an edit interface cannot be opened, and the click then has no effect. The same
  // goes for a type that is not modifiable.
  if (!type || FAILED(type->QueryInterface(IID_IFEdit, reinterpret_cast<void**>(edit.GetAddressOf()))) || !edit) return;
  if (!edit->IsModifiable()) return;
  DWORD_PTR answer = 0;
  edit->EditType(HandleOf(this), 0, kEditDialog, 0, &answer);
}

void CTypeDlg::AddInheritedClicked() {
  IFType* made = nullptr;
  static_cast<void>(AddInheritedTypeDlg(type_, &made));  // a cancelled dialog makes nothing
  // AddInheritedTypeDlg hands out a reference that the page has no use for. After a cancel the
  // pointer is still null.
  if (made) made->Release();
}

void CTypeDlg::mouseMoveEvent(QMouseEvent* event) {
  // A status message stays only until the mouse next moves over the page. The status label has
  // tracking on too, so moves over it also count.
  status_->clear();
  COvDialog::mouseMoveEvent(event);
}

}  // namespace qm::objdb::views
