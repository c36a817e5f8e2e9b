// The Edit Array Property dialog's model.
#include "objdb/views/models/array_editor_model.h"

#include "objdb/engine/messages.h"
#include "objdb/engine_faces.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "platform/com/core/task_mem.h"

#include <cstdio>

namespace qm::objdb::views {

namespace {

// Backs a dialog that lists and edits the elements of an array property. Open reads the property's
// value, gets its array interface, registers a sink for changes and fills the rows. Add, Remove,
// Edit, Reset and SetFlags act on the array or its elements and leave rows_ alone; a notification
// from the array makes OnNotify refill them. The destructor lets go of the sink, the array and the
// value before it clears the path they were read through.
constexpr DWORD kArrayRead = 0x1;
constexpr DWORD kArrayWrite = 0x2;
constexpr DWORD kArrayAdd = 0x4;
constexpr DWORD kArrayRemove = 0x8;

}  // namespace

ArrayBoxes ArrayBoxesOf(DWORD flags) {
  return {(flags & kArrayRead) != 0, (flags & kArrayWrite) != 0, (flags & kArrayAdd) != 0, (flags & kArrayRemove) != 0};
}

// Replaces only the four box bits and keeps the rest of stored: 0x13 with just write and add
// ticked gives 0x10 | 0x2 | 0x4 = 0x16.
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
  ULONG AddRef() override { return 0xFFFFFFFF; }
  ULONG Release() override { return 0xFFFFFFFF; }
  HRESULT OnNotify(DWORD, DWORD param, DWORD, void*, DWORD) override {
    model->OnNotify(param);
    return S_OK;
  }
  ArrayEditModel* model;
};

// copied_ stays false for a null path or a failed copy, and Open and ElementPath then refuse to
// work.
ArrayEditModel::ArrayEditModel(IFPropertyDesc* property, IFPropertyDesc* elementDesc, OvStack* path, LONG elementIndex,
                               DWORD valueNo)
    : property_(property), elementDesc_(elementDesc), elementIndex_(elementIndex), valueNo_(valueNo) {
  copied_ = path && SUCCEEDED(ovobj::ovCopyStack(path, &path_));
}

ArrayEditModel::~ArrayEditModel() {
  // The array must forget the sink before it is deleted, or a later notification would reach freed
  // memory.
  if (advised_ && array_) {
    com::ComPtr<IFAdvise> advise;
    if (SUCCEEDED(array_->QueryInterface(IID_IFAdvise, reinterpret_cast<void**>(advise.GetAddressOf()))) && advise)
      advise->Unadvise(cookie_);
  }
  array_ = nullptr;
  delete sink_;
  // Releasing the value needs path_, so the stack is cleared after it.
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
  haveValue_ = true;
  OvStackItem item{property_, value_, -1, 0, 0};
  if (IFType* type = property_->GetType())
    type->GetInstanceObject(&path_, &item, IID_IFArray, reinterpret_cast<void**>(array_.GetAddressOf()));
  // A value without an array is no failure: Fill then shows a count of 0 and no rows.
  if (array_) {
    sink_ = new Sink(this);
    com::ComPtr<IFAdvise> advise;
    if (SUCCEEDED(array_->QueryInterface(IID_IFAdvise, reinterpret_cast<void**>(advise.GetAddressOf()))) && advise)
      advised_ = SUCCEEDED(advise->Advise(kArrayAdviseMask, sink_, &cookie_));
  }
  Fill();
  return true;
}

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
    // An unreadable element is skipped, so a row's position can differ from its element: if
    // element 1 of 3 fails, row 1 holds element 2.
    if (FAILED(array_->ElementAt(i, &element))) continue;
    ArrayRow row;
    row.element = i;
    row.index = std::to_string(i);
    OvStackItem item{elementDesc_, element, -1, 0, 0};
    if (!elementType || FAILED(elementType->ValueToString(&path_, &item, &row.value, 0))) {
      char raw[16];
      // The fallback prints the low 32 bits, so 255 shows as 0x000000FF; with the terminator that
      // takes 11 of the 16 bytes.
      std::snprintf(raw, sizeof raw, "0x%08X", static_cast<unsigned>(static_cast<DWORD>(element)));
      row.value = raw;
    }
    rows_.push_back(std::move(row));
    array_->ReleaseElementValue(element);
  }
  if (elementType) elementType->Release();
  DWORD flags = 0;
  if (FAILED(array_->GetAccessFlags(-1, &flags))) flags = 0;
  boxes_ = ArrayBoxesOf(flags);
}

void ArrayEditModel::OnNotify(DWORD param) {
  if (param != 1) return;
  Fill();
  ++refills_;
  // Runs after the refill, so the callback sees the new rows and no selection.
  if (refilled_) refilled_();
}

void ArrayEditModel::SelectRow(int row) {
  selected_ = row >= 0 && row < static_cast<int>(rows_.size()) ? row : -1;
}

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
  // Copied out first: the removal can notify the sink, and the refill then clears rows_ and leaves
  // row dangling.
  const DWORD element = row->element;
  selected_ = -1;
  array_->RemoveElementsAt(element, 1);
  // The refill callback may have selected a row meanwhile.
  selected_ = -1;
}

// Reads the flags afresh so that bits without a box keep their current value.
void ArrayEditModel::SetFlags(const ArrayBoxes& boxes) {
  if (!array_) return;
  DWORD flags = 0;
  if (FAILED(array_->GetAccessFlags(-1, &flags))) return;
  array_->SetAccessFlags(-1, ArrayFlagsFrom(flags, boxes));
}

// Builds the path to an element: a copy of path_ with the array property and its value pushed on
// top. On true the caller must clear out with ovClearStack; on false there is nothing left to
// clear.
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

void ArrayEditModel::Edit(OvWindow window) {
  const ArrayRow* row = Selected();
  if (!row || !array_ || !elementDesc_) return;
  // The editor can change the array and so refill rows_, which is why the index is taken before it
  // runs.
  const INT element = static_cast<INT>(row->element);
  IFType* elementType = nullptr;
  if (FAILED(array_->GetElementTypeObject(&elementType)) || !elementType) return;
  com::ComPtr<IFEdit> edit;
  elementType->QueryInterface(IID_IFEdit, reinterpret_cast<void**>(edit.GetAddressOf()));
  // edit holds its own reference to the object, so this one can go now.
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
  if (!row || !elementDesc_) return;
  // Copied for the same reason as in Edit: the reset may refill rows_ during the call.
  const INT element = static_cast<INT>(row->element);
  OvStack temp{};
  if (!ElementPath(&temp)) return;
  elementDesc_->ResetValue(&temp, element, 0);
  ovobj::ovClearStack(&temp);
}

}  // namespace qm::objdb::views
