// The model of editing one value inside a list cell: the editor's own copy of the caller's path and
// item, the value's text, and the one commit (a text the value type refuses is not stored: the user
// hears a beep and the old value stays). The controls over it lie in
// objdb/views/windows/in_place_editor.h.
#pragma once

#include "objdb/engine/view_services.h"
#include "objdb/interfaces.h"
#include "objdb/stack.h"

#include <string>

namespace qm::objdb::views {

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
  [[nodiscard]] HRESULT Commit(const std::string& text);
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

}  // namespace qm::objdb::views
