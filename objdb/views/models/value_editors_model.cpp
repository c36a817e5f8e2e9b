// The models of the dialog editors of one value.
#include "objdb/views/models/value_editors_model.h"

#include "objdb/engine/messages.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "platform/com/core/unknown.h"

namespace qm::objdb::views {

namespace {

// The type of the value a path property leads to: the type its path text names, through the path
// type's IFProperty; the property's own value type when the type has no such face.
IFType* TargetType(IFPropertyDesc* property, OvStack* path, OvValue stored) {
  IFType* declared = property ? property->GetType() : nullptr;
  if (!declared) return nullptr;
  com::ComPtr<IFProperty> face;
  if (FAILED(declared->QueryInterface(IID_IFProperty, reinterpret_cast<void**>(face.GetAddressOf()))) || !face)
    return declared;
  IFTypeDescRecord* record = nullptr;
  if (FAILED(face->GetVirtualType(path, property, stored, &record)) || !record) return nullptr;
  // The palette keeps the record; the reference the face may have given is not kept here.
  IFType* target = record->GetType();
  return target;
}

}  // namespace

IFType* PropertyValueType(IFPropertyDesc* property, OvStack* path) {
  if (!property) return nullptr;
  com::ComPtr<IFTypeDescRecord> record;
  if (FAILED(property->GetTypeRef(path, &record)) || !record) return nullptr;
  return record->GetType();
}

FlagBoxes BoxesOf(DWORD flags) {
  return {(flags & OvValueFlags::Read) != 0, (flags & OvValueFlags::Write) != 0, (flags & OvValueFlags::Default) != 0};
}

DWORD ExactFlags(const FlagBoxes& boxes) {
  DWORD flags = 0;
  if (boxes.read) flags |= OvValueFlags::Read;
  if (boxes.write) flags |= OvValueFlags::Write;
  if (boxes.defaultValue) flags |= OvValueFlags::Default;
  return flags;
}

DWORD AddedFlags(DWORD stored, const FlagBoxes& boxes) {
  return stored | ExactFlags(boxes);
}

IFType* ContainingType(OvStack* path) {
  if (!path) return nullptr;
  if (path->count && path->top && path->top->object) return path->top->object->GetType();
  return path->root;
}

// ---- Value editors ------------------------------------------------------------------------------

ValueEditModel::ValueEditModel(ValueEditorKind kind, OvStack* path, OvStackItem* item)
    : kind_(kind), item_(item), property_(item ? item->object : nullptr) {
  copied_ = path && SUCCEEDED(ovobj::ovCopyStack(path, &path_));
}

ValueEditModel::~ValueEditModel() {
  if (copied_) ovobj::ovClearStack(&path_);
}

void ValueEditModel::Load() {
  text_.clear();
  if (IFType* type = PropertyValueType(property_, Path()); type && item_) {
    if (FAILED(type->ValueToString(Path(), item_, &text_, 0))) text_.clear();
  }
  IFType* holder = ContainingType(Path());
  showsFlags_ = !(holder && (holder->GetFlags() & OvTypeFlags::Array));
  boxes_ = {};
  if (showsFlags_ && property_) {
    DWORD flags = 0;
    if (SUCCEEDED(property_->GetValueStatus(Path(), &flags, -1, 0))) boxes_ = BoxesOf(flags);
  }
}

HRESULT ValueEditModel::SetFlags(const FlagBoxes& boxes) {
  if (!property_) return E_FAIL;
  DWORD flags = ExactFlags(boxes);
  if (kind_ == ValueEditorKind::String) {
    DWORD stored = 0;
    if (FAILED(property_->GetValueStatus(Path(), &stored, -1, 0))) stored = 0;
    flags = AddedFlags(stored, boxes);
  }
  const HRESULT hr = property_->SetValueStatus(Path(), flags, -1, 0);
  if (SUCCEEDED(hr)) boxes_ = BoxesOf(flags);
  return hr;
}

HRESULT ValueEditModel::Commit(const std::string& text) {
  IFType* type = PropertyValueType(property_, Path());
  if (!type || !item_) return E_FAIL;
  HRESULT hr = type->StringToValue(Path(), item_, text.c_str(), FALSE, 0);
  if (FAILED(hr)) return hr;
  // The long-string type stores the text itself.
  if (kind_ == ValueEditorKind::String) return hr;
  hr = property_->SetValue(Path(), item_->data, item_->element, item_->valueNo, TRUE);
  return FAILED(hr) ? hr : S_OK;
}

std::string ValueEditModel::RefusalText() const {
  switch (kind_) {
    case ValueEditorKind::Currency:
      return kCurrencyRefusedText;
    case ValueEditorKind::Date:
      return kDateRefusedText;
    default:
      return kInvalidValueText;
  }
}

// ---- The path editor ----------------------------------------------------------------------------

PathEditModel::PathEditModel(OvStack* path, OvStackItem* item) : item_(item), property_(item ? item->object : nullptr) {
  copied_ = path && SUCCEEDED(ovobj::ovCopyStack(path, &path_));
}

PathEditModel::~PathEditModel() {
  if (copied_) ovobj::ovClearStack(&path_);
}

bool PathEditModel::Load() {
  OvStack* path = copied_ ? &path_ : nullptr;
  const INT element = item_ ? item_->element : -1;
  const DWORD number = item_ ? item_->valueNo : 0;
  if (!property_ || !path || FAILED(property_->GetValueDirect(path, &stored_, element, number))) {
    engine::ReportText(path ? path->root : nullptr, "Unknow error in the GetValue ");
    return false;
  }
  std::string text;
  if (IFType* type = PropertyValueType(property_, path)) {
    OvStackItem storedItem{property_, stored_, -1, 0, 0};
    if (FAILED(type->ValueToString(path, &storedItem, &text, 0))) text.clear();
  }
  pathIsHint_ = text.empty();
  if (pathIsHint_) {
    pathText_ = kEnterPathText;
  } else {
    // "TypeName path": the part after the type name's blank (or comma), further blanks skipped. A
    // text without either is all path.
    const std::size_t split = text.find_first_of(" ,");
    std::size_t from = split == std::string::npos ? 0 : split + 1;
    while (from < text.size() && text[from] == ' ') ++from;
    pathText_ = text.substr(from);
  }
  path_.reserved1 = 1;
  ReadTarget();
  return true;
}

void PathEditModel::ReadTarget() {
  OvStack* path = copied_ ? &path_ : nullptr;
  valueText_.clear();
  if (!property_ || !path) return;
  OvValue value = 0;
  if (FAILED(property_->GetValue(path, &value, -1, 0))) return;
  if (IFType* target = TargetType(property_, path, stored_)) {
    OvStackItem valueItem{property_, value, -1, 0, 0};
    if (FAILED(target->ValueToString(path, &valueItem, &valueText_, 0))) valueText_.clear();
  }
  property_->ReleaseValue(path, value);
}

std::string PathEditModel::SetPath(const std::string& text) {
  OvStack* path = copied_ ? &path_ : nullptr;
  if (!property_ || !path || text.empty()) return {};
  com::ComPtr<IFTypeDescRecord> record;
  if (FAILED(property_->GetTypeRef(path, &record)) || !record) return {};
  IFType* pathType = record->GetType();
  IFType* start = ContainingType(path);
  if (!start || !pathType) return {};
  // Resolved on a copy, which then says what type the path ends at.
  OvStack resolved{};
  if (FAILED(ovobj::ovCopyStack(path, &resolved))) return {};
  const char* end = nullptr;
  if (FAILED(start->ResolvePath(&resolved, text.c_str(), &end, 0))) {
    ovobj::ovClearStack(&resolved);
    return kNoSuchPropertyText;
  }
  IFType* target = ContainingType(&resolved);
  IFTypeDescRecord* targetRecord = target ? target->GetTypeDesc() : nullptr;
  const char* targetName = targetRecord ? targetRecord->GetName() : nullptr;
  const std::string stored = targetName ? std::string(targetName) + " " + text : std::string();
  ovobj::ovClearStack(&resolved);
  if (!targetName) return {};

  const INT element = item_ ? item_->element : -1;
  const DWORD number = item_ ? item_->valueNo : 0;
  OvStackItem storedItem{property_, stored_, -1, 0, 0};
  // A path property that has no text yet gets a new value.
  const BOOL newValue = stored_ == 0;
  if (FAILED(pathType->StringToValue(path, &storedItem, stored.c_str(), newValue, 0))) return kInvalidValueText;
  stored_ = storedItem.data;
  property_->StoreValue(path, stored_, element, number);
  if (pathType->GetFlags() & OvTypeFlags::Inline) property_->SetValue(path, stored_, element, number, TRUE);
  path_.reserved1 = 1;
  ReadTarget();
  return {};
}

std::string PathEditModel::SetValue(const std::string& text) {
  OvStack* path = copied_ ? &path_ : nullptr;
  IFType* target = TargetType(property_, path, stored_);
  if (!target || !path) return {};
  OvStackItem made{property_, 0, -1, 0, 0};
  if (FAILED(target->StringToValue(path, &made, text.c_str(), TRUE, 0))) return kInvalidValueText;
  property_->SetValue(path, made.data, 0, 0, TRUE);
  target->FreeValue(path, &made);
  ReadTarget();
  return {};
}

}  // namespace qm::objdb::views
