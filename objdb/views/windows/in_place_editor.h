// Editing one value inside a list cell: an edit box (or a True/False list for a boolean) placed over
// the caller's cell. It writes the value back once, when the user presses Enter or moves the focus
// away, discards the text on Escape, and then deletes itself. A text the value type refuses is not
// stored: the user hears a beep and the old value stays.
#pragma once

#include "objdb/engine/view_services.h"
#include "objdb/interfaces.h"
#include "objdb/stack.h"
#include "objdb/views/models/in_place_editor_model.h"

#include <QComboBox>
#include <QLineEdit>

#include <string>

namespace qm::objdb::views {

inline constexpr int kInPlaceEditId = 1000;

// The behaviour both controls share over their toolkit control `Base`: Enter or the focus leaving
// commits the shown text, Escape discards it; then the control hides and deletes itself. The
// destruction that follows takes the focus too, but nothing is committed twice.
template <class Base>
class InPlaceControl : public Base {
 public:
  InPlaceControl(OvStack* path, OvStackItem* item, QWidget* parent) : Base(parent), model_(path, item) {}
  InPlaceEditModel& Model() { return model_; }

 protected:
  virtual QString ShownText() const = 0;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void End(bool commit);

  InPlaceEditModel model_;
};

class CInPlaceEdit : public InPlaceControl<QLineEdit> {
 public:
  CInPlaceEdit(OvStack* path, OvStackItem* item, QWidget* parent);

 protected:
  QString ShownText() const override { return text(); }
};

class CInPlaceCombo : public InPlaceControl<QComboBox> {
 public:
  CInPlaceCombo(OvStack* path, OvStackItem* item, QWidget* parent);

 protected:
  QString ShownText() const override { return currentText(); }
  void focusOutEvent(QFocusEvent* event) override;
};

// Places the editor over the cell of `parent` (a window handle of this library) and returns at once;
// S_OK also when no control could be made.
[[nodiscard]] HRESULT InPlaceEditValue(OvStack* path, OvStackItem* item, OvWindow parent, const engine::OvRect* cell,
                                       DWORD_PTR controlId);

}  // namespace qm::objdb::views
