// Editing one value inside a list cell.
#include "objdb/views/windows/in_place_editor.h"

#include "objdb/helpers/ovobj.h"
#include "objdb/views/windows/ov_dialog.h"
#include "objdb/views/windows/ovview.h"
#include "platform/com/core/unknown.h"
#include "platform/com/variant/variant.h"
#include "platform/ui/ui_services.h"

#include <QFocusEvent>
#include <QKeyEvent>

#include <limits>

namespace qm::objdb::views {

namespace {

// Places a line edit, or a True/False box for a boolean, over a cell and stores the value when
// editing ends. InPlaceEditValue picks the control and returns without waiting; from then on key
// and focus events lead to End, which commits or discards through the model and has the control
// deleted.
QRect ToQRect(const engine::OvRect& rect) {
  // Built from a size because right and bottom are exclusive: left 10 and right 60 give a width of
  // 50.
  return QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

}  // namespace

template <class Base>
void InPlaceControl<Base>::End(bool commit) {
  // Hiding the control below takes its focus, which calls End(true) again. Without this test
  // Escape would end up storing the text it had discarded.
  if (model_.Ended()) return;
  if (commit)
    static_cast<void>(model_.Commit(ToUtf8(ShownText())));  // a refused value beeps; the editor closes
  else
    model_.Discard();
  this->hide();
  // Deferred because End runs inside the control's own event handlers.
  this->deleteLater();
}

template <class Base>
void InPlaceControl<Base>::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    // Returning without the base class leaves the key accepted, so a surrounding dialog does not
    // also act on Escape or Enter.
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

// The header only declares these template members, so both versions have to be instantiated here
// for other users to link.
template class InPlaceControl<QLineEdit>;
template class InPlaceControl<QComboBox>;

CInPlaceEdit::CInPlaceEdit(OvStack* path, OvStackItem* item, QWidget* parent) : InPlaceControl(path, item, parent) {
  setObjectName(QString("id%1").arg(kInPlaceEditId));
  // Raised before the text is set: QLineEdit's default limit of 32767 characters would cut a
  // longer value, and the commit would store the cut text.
  setMaxLength(std::numeric_limits<int>::max());
  setText(FromUtf8(model_.Text()));
}

CInPlaceCombo::CInPlaceCombo(OvStack* path, OvStackItem* item, QWidget* parent) : InPlaceControl(path, item, parent) {
  addItem("True");
  addItem("False");
  // The index relies on the order above: 0 is True, 1 is False.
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
  // Made without a path, since it only answers which control is needed.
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
