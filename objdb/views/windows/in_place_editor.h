// Editing one value inside a list cell: an edit box (or a True/False list for a boolean) placed over
// the caller's cell. It writes the value back once, when the user presses Enter or moves the focus
// away, discards the text on Escape, and then deletes itself. A text the value type refuses is not
// stored: the user hears a beep and the old value stays.
#pragma once

#include "objdb/engine/view_services.h"
#include "objdb/interfaces.h"
#include "objdb/stack.h"

#include <QComboBox>
#include <QLineEdit>

#include <string>

namespace qm::objdb::views {

inline constexpr int kInPlaceEditId = 1000;
inline constexpr int kInPlaceComboRows = 10;

// The rectangle of the True/False list: the cell made ten cell heights high, room for its entries.
engine::OvRect InPlaceComboRect(const engine::OvRect& cell);

// The editor's own copy of the caller's path and item, the value's text, and the one commit.
class InPlaceEditModel {
 public:
  InPlaceEditModel(OvStack* path, OvStackItem* item);
  ~InPlaceEditModel();
  InPlaceEditModel(const InPlaceEditModel&) = delete;
  InPlaceEditModel& operator=(const InPlaceEditModel&) = delete;

  // True for a value of automation type VT_BOOL: the True/False list.
  bool IsBoolean() const;
  // The value as text (empty without a type record).
  std::string Text();
  // The list's entry for a boolean: 0 "True" for any non-zero value, 1 "False".
  int BooleanIndex();

  // Converts the text with the value type into a new value and stores it; a refusal beeps and
  // stores nothing. Only the first call of Commit or Discard acts; later ones answer S_FALSE.
  HRESULT Commit(const std::string& text);
  void Discard() { ended_ = true; }
  bool Ended() const { return ended_; }
  // How often a text was handed to the engine (at most once).
  int Commits() const { return commits_; }

 private:
  IFType* ValueType();

  OvStack path_{};
  bool copied_ = false;
  OvStackItem item_{};
  bool ended_ = false;
  int commits_ = 0;
};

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
HRESULT InPlaceEditValue(OvStack* path, OvStackItem* item, OvWindow parent, const engine::OvRect* cell,
                         DWORD_PTR controlId);

}  // namespace qm::objdb::views
