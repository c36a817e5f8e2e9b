// Editing one value inside a list cell.
#include "objdb/views/in_place_editor.h"

#include "objdb/helpers/ovobj.h"
#include "objdb/views/ov_dialog.h"
#include "objdb/views/ovview.h"
#include "platform/com/core/unknown.h"
#include "platform/com/variant/variant.h"
#include "platform/ui/ui_services.h"

#include <QFocusEvent>
#include <QKeyEvent>

#include <limits>

namespace qm::objdb::views {

namespace {

// Edits one property value in place, in a child control laid over a list cell. InPlaceEditValue
// picks a True/False combo box for booleans and a line edit for the rest. The control takes its
// first text or index from an InPlaceEditModel; Return, Enter or loss of focus writes the shown
// text back through Commit, while Escape discards it. An edit ends once: the control then hides
// and deletes itself, and End ignores later events.
QRect ToQRect(const engine::OvRect& rect) {
  return QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

}  // namespace

// Keeps the cell's left, top and right and multiplies its height by the row count: a cell from 20
// to 36 gets the bottom 20 + 16 * kInPlaceComboRows.
engine::OvRect InPlaceComboRect(const engine::OvRect& cell) {
  engine::OvRect tall = cell;
  tall.bottom = cell.top + kInPlaceComboRows * (cell.bottom - cell.top);
  return tall;
}

// copied_ tells whether path_ holds a copy. Without one the calls below pass a null path, and the
// destructor does not clear it.
InPlaceEditModel::InPlaceEditModel(OvStack* path, OvStackItem* item) {
  copied_ = path && SUCCEEDED(ovobj::ovCopyStack(path, &path_));
  if (item) item_ = *item;
  // The control outlives the caller's call: it keeps its own reference on the property.
  if (item_.object) item_.object->AddRef();
}

InPlaceEditModel::~InPlaceEditModel() {
  if (copied_) ovobj::ovClearStack(&path_);
  if (item_.object) item_.object->Release();
}

IFType* InPlaceEditModel::ValueType() {
  if (!item_.object) return nullptr;
  ComPtr<IFTypeDescRecord> record;
  if (FAILED(item_.object->GetTypeRef(copied_ ? &path_ : nullptr, &record)) || !record) return nullptr;
  return record->GetType();
}

bool InPlaceEditModel::IsBoolean() const {
  IFType* type = item_.object ? item_.object->GetType() : nullptr;
  VARTYPE vt = VT_EMPTY;
  return type && SUCCEEDED(type->GetVarType(&vt)) && vt == VT_BOOL;
}

std::string InPlaceEditModel::Text() {
  std::string text;
  if (IFType* type = ValueType(); type && FAILED(type->ValueToString(copied_ ? &path_ : nullptr, &item_, &text, 0)))
    text.clear();
  return text;
}

// Index 0 is True and 1 is False, the order in which CInPlaceCombo adds them. Without a type the
// answer is False.
int InPlaceEditModel::BooleanIndex() {
  IFType* type = item_.object ? item_.object->GetType() : nullptr;
  if (!type) return 1;
  // The value as the engine gives it to automation.
  VARIANT value;
  VariantInit(&value);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  bool isTrue = false;
  if (SUCCEEDED(type->InvokeGet(copied_ ? &path_ : nullptr, &item_, 0, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr,
                                nullptr)) &&
      value.vt == VT_BOOL) {
    isTrue = value.boolVal != VARIANT_FALSE;
  } else {
    // No boolean came back, so the text decides: empty, 0, False and false count as false,
    // anything else as true.
    const std::string text = Text();
    isTrue = !text.empty() && text != "0" && text != "False" && text != "false";
  }
  VariantClear(&value);
  return isTrue ? 0 : 1;
}

HRESULT InPlaceEditModel::Commit(const std::string& text) {
  if (ended_) return S_FALSE;
  // Set before any work, so an attempt that fails also ends the edit and a focus loss during the
  // call cannot commit twice.
  ended_ = true;
  IFType* type = ValueType();
  if (!type) return S_FALSE;
  ++commits_;
  OvStack* path = copied_ ? &path_ : nullptr;
  OvStackItem made = item_;
  HRESULT hr = type->StringToValue(path, &made, text.c_str(), TRUE, 0);
  // Only S_OK means a usable value; another success code becomes E_FAIL so that it beeps too.
  if (hr == S_OK)
    hr = item_.object->SetValue(path, made.data, item_.element, item_.valueNo, FALSE);
  else if (SUCCEEDED(hr))
    hr = E_FAIL;
  if (FAILED(hr)) ui::GetUiServices().Beep();
  return hr;
}

template <class Base>
void InPlaceControl<Base>::End(bool commit) {
  if (model_.Ended()) return;
  if (commit)
    model_.Commit(ToUtf8(ShownText()));
  else
    model_.Discard();
  // Hiding a focused control sends it a focus-out event that calls End again; the check at the top
  // stops it.
  this->hide();
  // Deletion waits for the event loop because End runs inside the control's own event handler.
  this->deleteLater();
}

template <class Base>
void InPlaceControl<Base>::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      End(false);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      End(true);
      return;
    default:
      Base::keyPressEvent(event);
  }
}

template <class Base>
void InPlaceControl<Base>::focusOutEvent(QFocusEvent* event) {
  Base::focusOutEvent(event);
  End(true);
}

template class InPlaceControl<QLineEdit>;
template class InPlaceControl<QComboBox>;

CInPlaceEdit::CInPlaceEdit(OvStack* path, OvStackItem* item, QWidget* parent) : InPlaceControl(path, item, parent) {
  setObjectName(QString("id%1").arg(kInPlaceEditId));
  // Qt's default limit of 32767 characters would cut a long value, so this comes before setText.
  setMaxLength(std::numeric_limits<int>::max());
  setText(FromUtf8(model_.Text()));
}

CInPlaceCombo::CInPlaceCombo(OvStack* path, OvStackItem* item, QWidget* parent) : InPlaceControl(path, item, parent) {
  addItem("True");
  addItem("False");
  setCurrentIndex(model_.BooleanIndex());
  setMaxVisibleItems(kInPlaceComboRows);
}

void CInPlaceCombo::focusOutEvent(QFocusEvent* event) {
  // Its own drop-down list takes the focus for a while; that is no leaving.
  if (event->reason() == Qt::PopupFocusReason) {
    QComboBox::focusOutEvent(event);
    return;
  }
  InPlaceControl::focusOutEvent(event);
}

HRESULT InPlaceEditValue(OvStack* path, OvStackItem* item, OvWindow parent, const engine::OvRect* cell,
                         DWORD_PTR controlId) {
  QWidget* window = WindowOf(parent);
  if (!window || !cell || !item) return S_OK;
  QFont font = window->font();
  // A null path is enough here, since IsBoolean looks at the property alone.
  InPlaceEditModel probe(nullptr, item);
  if (probe.IsBoolean()) {
    auto* combo = new CInPlaceCombo(path, item, window);
    combo->setObjectName(QString("id%1").arg(static_cast<qulonglong>(controlId)));
    // The box sits on the cell; its list has room for ten cell heights.
    combo->setGeometry(ToQRect(*cell));
    combo->setFont(font);
    combo->show();
    combo->setFocus();
    combo->showPopup();
    return S_OK;
  }
  auto* edit = new CInPlaceEdit(path, item, window);
  edit->setGeometry(ToQRect(*cell));
  edit->setFont(font);
  edit->show();
  edit->setFocus();
  edit->selectAll();
  return S_OK;
}

}  // namespace qm::objdb::views
