// The Edit Array Property dialog.
#include "objdb/views/array_editor.h"

#include "objdb/engine/messages.h"
#include "objdb/engine_faces.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/views/ovview.h"
#include "platform/com/core/task_mem.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>

#include <cstdio>

namespace qm::objdb::views {

namespace {

// Shows an array-valued property in a dialog and applies changes to it at once. The model reads
// the property's value through its own copy of the path, asks the value's type for the array and
// turns the elements into text rows, which the dialog copies into its controls. Edits go to the
// array or the element descriptor and never touch the rows. The rows change when the array
// notifies the sink, which makes the model refill and call the dialog back. Open has to come
// first, and what it acquires is held until the model is destroyed.
constexpr DWORD kArrayRead = 0x1;
constexpr DWORD kArrayWrite = 0x2;
constexpr DWORD kArrayAdd = 0x4;
constexpr DWORD kArrayRemove = 0x8;

}  // namespace

ArrayBoxes ArrayBoxesOf(DWORD flags) {
  return {(flags & kArrayRead) != 0, (flags & kArrayWrite) != 0, (flags & kArrayAdd) != 0, (flags & kArrayRemove) != 0};
}

// Bits outside the four boxes pass through unchanged. With stored 0x13 and only read and add
// ticked, the mask leaves 0x10 and the result is 0x15.
DWORD ArrayFlagsFrom(DWORD stored, const ArrayBoxes& boxes) {
  DWORD flags = stored & ~(kArrayRead | kArrayWrite | kArrayAdd | kArrayRemove);
  if (boxes.read) flags |= kArrayRead;
  if (boxes.write) flags |= kArrayWrite;
  if (boxes.add) flags |= kArrayAdd;
  if (boxes.remove) flags |= kArrayRemove;
  return flags;
}

// The notification sink the model registers on the array: it counts no references and refuses every
// interface; a notification after the change refills the model.
struct ArrayEditModel::Sink final : IFAdviseSink {
  explicit Sink(ArrayEditModel* owner) : model(owner) {}
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_FAIL;
  }
  // The fixed counts mean that no Release ever frees the sink; the model deletes it in its
  // destructor.
  ULONG AddRef() override { return 0xFFFFFFFF; }
  ULONG Release() override { return 0xFFFFFFFF; }
  HRESULT OnNotify(DWORD, DWORD param, DWORD, void*, DWORD) override {
    model->OnNotify(param);
    return S_OK;
  }
  ArrayEditModel* model;
};

ArrayEditModel::ArrayEditModel(IFPropertyDesc* property, IFPropertyDesc* elementDesc, OvStack* path, LONG elementIndex,
                               DWORD valueNo)
    : property_(property), elementDesc_(elementDesc), elementIndex_(elementIndex), valueNo_(valueNo) {
  // With a null path or a failed copy copied_ stays false; Open and ElementPath then refuse, and
  // the destructor does not clear the path.
  copied_ = path && SUCCEEDED(ovobj::ovCopyStack(path, &path_));
}

// The order matters. The array is told to drop the sink before the sink is deleted, the array is
// let go before the value it was obtained from, and the path goes last because ReleaseValue still
// needs it.
ArrayEditModel::~ArrayEditModel() {
  if (advised_ && array_) {
    ComPtr<IFAdvise> advise;
    if (SUCCEEDED(array_->QueryInterface(IID_IFAdvise, reinterpret_cast<void**>(advise.GetAddressOf()))) && advise)
      advise->Unadvise(cookie_);
  }
  array_ = nullptr;
  delete sink_;
  if (haveValue_ && property_) property_->ReleaseValue(&path_, value_);
  if (copied_) ovobj::ovClearStack(&path_);
}

bool ArrayEditModel::Open() {
  if (!copied_ || !property_) return false;
  // Reading through this path resolves defaults through the containing objects.
  path_.reserved1 = 1;
  if (FAILED(property_->GetValue(&path_, &value_, elementIndex_, valueNo_))) {
    engine::ReportText(path_.root, kArrayValueErrorText);
    return false;
  }
  // Set only after GetValue has succeeded, so the destructor never releases a value that was not
  // obtained.
  haveValue_ = true;
  OvStackItem item{property_, value_, -1, 0, 0};
  if (IFType* type = property_->GetType())
    type->GetInstanceObject(&path_, &item, IID_IFArray, reinterpret_cast<void**>(array_.GetAddressOf()));
  // The array pointer itself tells whether there is an array. Without one Open still succeeds, and
  // the dialog shows no rows and a size of 0.
  if (array_) {
    sink_ = new Sink(this);
    ComPtr<IFAdvise> advise;
    if (SUCCEEDED(array_->QueryInterface(IID_IFAdvise, reinterpret_cast<void**>(advise.GetAddressOf()))) && advise)
      advised_ = SUCCEEDED(advise->Advise(kArrayAdviseMask, sink_, &cookie_));
  }
  Fill();
  return true;
}

// Rebuilds everything from the array, so it can run any number of times. The selection is dropped
// because a row number may mean another element afterwards.
void ArrayEditModel::Fill() {
  rows_.clear();
  selected_ = -1;
  typeName_.clear();
  if (elementDesc_)
    if (IFTypeDescRecord* record = elementDesc_->GetValueTypeDesc(); record && record->GetName())
      typeName_ = record->GetName();
  if (!array_) {
    countText_ = "0";
    return;
  }
  const LONG count = array_->ElementCount();
  countText_ = std::to_string(count);
  IFType* elementType = nullptr;
  array_->GetElementTypeObject(&elementType);
  for (LONG i = 0; i < count; ++i) {
    OvValue element = 0;
    // An unreadable element gets no row but still counts in the size. If element 1 of 3 fails,
    // rows 0 and 1 stand for elements 0 and 2, which is why each row stores its element index.
    if (FAILED(array_->ElementAt(i, &element))) continue;
    ArrayRow row;
    row.element = i;
    row.index = std::to_string(i);
    OvStackItem item{elementDesc_, element, -1, 0, 0};
    // Without an element type, or when it cannot give text, the low 32 bits are shown in
    // hexadecimal: 255 becomes 0x000000FF.
    if (!elementType || FAILED(elementType->ValueToString(&path_, &item, &row.value, 0))) {
      char raw[16];
      std::snprintf(raw, sizeof raw, "0x%08X", static_cast<unsigned>(static_cast<DWORD>(element)));
      row.value = raw;
    }
    rows_.push_back(std::move(row));
    array_->ReleaseElementValue(element);
  }
  if (elementType) elementType->Release();
  DWORD flags = 0;
  // Flags that cannot be read show as four empty boxes.
  if (FAILED(array_->GetAccessFlags(-1, &flags))) flags = 0;
  boxes_ = ArrayBoxesOf(flags);
}

void ArrayEditModel::OnNotify(DWORD param) {
  if (param != 1) return;
  Fill();
  ++refills_;
  // Called last, so that the listener sees the new rows, size and flags.
  if (refilled_) refilled_();
}

void ArrayEditModel::SelectRow(int row) {
  // A row outside the list clears the selection: with 3 rows, both -1 and 3 give -1.
  selected_ = row >= 0 && row < static_cast<int>(rows_.size()) ? row : -1;
}

// The pointer leads into rows_, so it is good only until the next Fill.
const ArrayRow* ArrayEditModel::Selected() const {
  return selected_ >= 0 && selected_ < static_cast<int>(rows_.size()) ? &rows_[static_cast<std::size_t>(selected_)]
                                                                      : nullptr;
}

void ArrayEditModel::Add() {
  if (!array_) return;
  IFType* elementType = nullptr;
  if (FAILED(array_->GetElementTypeObject(&elementType)) || !elementType) return;
  OvStackItem item{elementDesc_, 0, -1, 0, 0};
  if (SUCCEEDED(elementType->NewValue(&path_, &item))) {
    array_->AppendElement(item.data, nullptr);
    // The array keeps a copy of an Inline value.
    if ((elementType->GetFlags() & OvTypeFlags::Inline) && item.data) {
      // The memory goes back to the path's allocator if it has one, otherwise to the COM task
      // allocator. Values of types that are not Inline are not freed here.
      if (path_.allocator)
        path_.allocator->Free(reinterpret_cast<void*>(item.data));
      else
        CoTaskMemFree(reinterpret_cast<void*>(item.data));
    }
  }
  elementType->Release();
  selected_ = -1;
}

void ArrayEditModel::Remove() {
  const ArrayRow* row = Selected();
  if (!row || !array_) return;
  // Copied out first, because a notification during the removal would refill rows_ and leave the
  // row pointer dangling.
  const DWORD element = row->element;
  selected_ = -1;
  array_->RemoveElementsAt(element, 1);
  selected_ = -1;
}

void ArrayEditModel::SetFlags(const ArrayBoxes& boxes) {
  if (!array_) return;
  DWORD flags = 0;
  // The flags are read afresh so that the bits without a box survive; if that fails, nothing is
  // written.
  if (FAILED(array_->GetAccessFlags(-1, &flags))) return;
  array_->SetAccessFlags(-1, ArrayFlagsFrom(flags, boxes));
}

// Extends a copy of the path by the array property, so that the element descriptor finds the
// array's value as its container. The caller clears the result after true only; after false there
// is nothing to clear.
bool ArrayEditModel::ElementPath(OvStack* out) {
  if (!copied_ || FAILED(ovobj::ovCopyStack(&path_, out))) return false;
  OvStackItem item{property_, value_, elementIndex_, valueNo_, 0};
  if (FAILED(ovobj::ovPushStack(out, &item))) {
    ovobj::ovClearStack(out);
    return false;
  }
  out->reserved1 = 1;
  return true;
}

// Opens the element type's own editor on the selected element. A type without IFEdit has none, and
// the call does nothing. The value is released before the path it was read through is cleared.
void ArrayEditModel::Edit(OvWindow window) {
  const ArrayRow* row = Selected();
  if (!row || !array_ || !elementDesc_) return;
  const INT element = static_cast<INT>(row->element);
  IFType* elementType = nullptr;
  if (FAILED(array_->GetElementTypeObject(&elementType)) || !elementType) return;
  ComPtr<IFEdit> edit;
  elementType->QueryInterface(IID_IFEdit, reinterpret_cast<void**>(edit.GetAddressOf()));
  elementType->Release();
  if (!edit) return;
  OvStack temp{};
  if (!ElementPath(&temp)) return;
  OvValue value = 0;
  if (SUCCEEDED(elementDesc_->GetValue(&temp, &value, element, 0))) {
    OvStackItem item{elementDesc_, value, element, 0, 0};
    DWORD_PTR word = 0;
    edit->EditInstance(&temp, &item, window, 0, 2, 0, &word);
    elementDesc_->ReleaseValue(&temp, value);
  }
  ovobj::ovClearStack(&temp);
}

void ArrayEditModel::Reset() {
  const ArrayRow* row = Selected();
  // No test of array_ is needed: without an array there are no rows, so nothing can be selected.
  if (!row || !elementDesc_) return;
  const INT element = static_cast<INT>(row->element);
  OvStack temp{};
  if (!ElementPath(&temp)) return;
  elementDesc_->ResetValue(&temp, element, 0);
  ovobj::ovClearStack(&temp);
}

CArrayPropDlg::CArrayPropDlg(IFPropertyDesc* property, IFPropertyDesc* elementDesc, OvStack* path, LONG elementIndex,
                             DWORD valueNo)
    : COvDialog(kArrayEditorTemplate, nullptr), model_(property, elementDesc, path, elementIndex, valueNo) {
  setWindowTitle("Edit Array Property");
  list_ = new CHitListCtrl(this);
  list_->setObjectName("id12006");
  list_->setGeometry(DialogRect(5, 5, 175, 160));
  listModel_.SetHeaders({"Index", "Value"});
  listModel_.SetRows(&shown_);
  list_->setModel(&listModel_);
  list_->header()->resizeSection(0, 70);
  list_->header()->resizeSection(1, 80);
  list_->header()->setDefaultAlignment(Qt::AlignCenter);
  MakeControl<QGroupBox>(this, -1, "Elements", 185, 5, 67, 85);
  auto* add = MakeControl<QPushButton>(this, 12011, "Add", 192, 17, 52, 14);
  auto* edit = MakeControl<QPushButton>(this, 12027, "Edit", 192, 34, 52, 14);
  auto* remove = MakeControl<QPushButton>(this, 12028, "Remove", 192, 51, 52, 14);
  auto* reset = MakeControl<QPushButton>(this, 12029, "Reset", 192, 68, 52, 14);
  MakeControl<QGroupBox>(this, -1, "Flags", 185, 92, 67, 75);
  read_ = MakeControl<QCheckBox>(this, 12013, "Read", 192, 102, 55, 10);
  write_ = MakeControl<QCheckBox>(this, 12014, "Write", 192, 114, 55, 10);
  add_ = MakeControl<QCheckBox>(this, 12015, "Add", 192, 126, 55, 10);
  remove_ = MakeControl<QCheckBox>(this, 12016, "Remove", 192, 138, 55, 10);
  auto* set = MakeControl<QPushButton>(this, 12017, "Set", 192, 150, 52, 14);
  MakeControl<QGroupBox>(this, -1, "Element Type", 5, 168, 120, 24);
  typeName_ = MakeControl<QLabel>(this, 1139, "", 10, 178, 110, 10);
  MakeControl<QGroupBox>(this, -1, "Size", 130, 168, 50, 24);
  count_ = MakeControl<QLabel>(this, 1140, "0", 135, 178, 40, 10);
  auto* close = MakeControl<QPushButton>(this, kIdOk, "Close", 197, 192, 55, 14);
  close->setDefault(true);
  FinishLayout(257, 213);

  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { model_.SelectRow(list_->SelectedRow()); });
  connect(list_, &QAbstractItemView::doubleClicked, this, [this] {
    if (list_->SelectedRow() >= 0) model_.Edit(HandleOf(this));
  });
  connect(add, &QPushButton::clicked, this, [this] { model_.Add(); });
  connect(edit, &QPushButton::clicked, this, [this] { model_.Edit(HandleOf(this)); });
  connect(remove, &QPushButton::clicked, this, [this] { model_.Remove(); });
  connect(reset, &QPushButton::clicked, this, [this] { model_.Reset(); });
  // Ticking a box changes nothing in the array until Set is clicked.
  connect(set, &QPushButton::clicked, this, [this] {
    model_.SetFlags({read_->isChecked(), write_->isChecked(), add_->isChecked(), remove_->isChecked()});
  });
  connect(close, &QPushButton::clicked, this, [this] { accept(); });
  model_.SetOnRefill([this] { ShowRows(); });
}

// Also puts the boxes back to the array's stored flags, so ticks not yet applied with Set are lost
// on a refill.
void CArrayPropDlg::ShowRows() {
  shown_.clear();
  // Rows keep the model's order, since SelectRow takes the list's row number as an index into the
  // model's rows.
  for (const ArrayRow& row : model_.Rows()) shown_.push_back({{row.index, row.value}, nullptr});
  listModel_.SetRows(&shown_);
  typeName_->setText(QString::fromUtf8(model_.TypeName().c_str()));
  count_->setText(QString::fromUtf8(model_.CountText().c_str()));
  read_->setChecked(model_.Boxes().read);
  write_->setChecked(model_.Boxes().write);
  add_->setChecked(model_.Boxes().add);
  remove_->setChecked(model_.Boxes().remove);
}

bool CArrayPropDlg::OnInitDialog() {
  if (!model_.Open()) return false;
  // Needed here because Open fills the model without calling the refill callback.
  ShowRows();
  return true;
}

// Returns 0 however the dialog ends, even if it could not open; changes have already been made
// through the array by then.
DWORD_PTR EditArrayProperty(IFPropertyDesc* property, IFPropertyDesc* elementDesc, OvStack* path, LONG elementIndex,
                            DWORD valueNo) {
  CArrayPropDlg dialog(property, elementDesc, path, elementIndex, valueNo);
  dialog.DoModal();
  return 0;
}

}  // namespace qm::objdb::views
