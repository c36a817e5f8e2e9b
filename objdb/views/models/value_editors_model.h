// The models of the dialog editors of one value: the text and value flags of Edit Property, Edit
// String and the currency and date editors, and the path editor's path and value. Each talks to the
// engine (texts, flags, what OK stores); every change is written into the engine at once, so Cancel
// never undoes a "Set". The dialogs over them lie in objdb/views/windows/value_editors.h.
#pragma once

#include "objdb/interfaces.h"
#include "objdb/stack.h"

#include <string>

namespace qm::objdb::views {

inline constexpr const char* kEnterPathText = "Enter <Path> here";
inline constexpr const char* kNoSuchPropertyText = "Specified property doesn't exist";
inline constexpr const char* kInvalidValueText = "Invalid Value";
inline constexpr const char* kCurrencyRefusedText = "Incorrect Values";
inline constexpr const char* kDateRefusedText = "Incorrect Values ";

// The three value flags the editors show, as their check boxes.
struct FlagBoxes {
  bool read = false;
  bool write = false;
  bool defaultValue = false;
  bool operator==(const FlagBoxes&) const = default;
};

// The boxes ticked for a flag word.
FlagBoxes BoxesOf(DWORD flags);
// Edit Property's "Set": exactly the ticked bits, every other bit 0.
DWORD ExactFlags(const FlagBoxes& boxes);
// Edit String's "Set": the stored flags with the ticked bits added; a cleared box removes nothing.
DWORD AddedFlags(DWORD stored, const FlagBoxes& boxes);

// The property's value type through its type record (the record released at once: the palette keeps
// the type alive while the dialog runs).
IFType* PropertyValueType(IFPropertyDesc* property, OvStack* path);

// The type that holds the path's last value: the top item's value type, or the root type when the
// path has no items.
IFType* ContainingType(OvStack* path);

enum class ValueEditorKind { Property, String, Currency, Date };

// One value as text with its flags, over the editor's own copy of the caller's path and the caller's
// item (whose value the type converts in place at OK).
class ValueEditModel {
 public:
  ValueEditModel(ValueEditorKind kind, OvStack* path, OvStackItem* item);
  ~ValueEditModel();
  ValueEditModel(const ValueEditModel&) = delete;
  ValueEditModel& operator=(const ValueEditModel&) = delete;

  // Reads the value's text and flags.
  void Load();
  ValueEditorKind Kind() const { return kind_; }
  const std::string& Text() const { return text_; }
  // False for an element of an array value: it has no flags, and no flag controls are shown.
  bool ShowsFlags() const { return showsFlags_; }
  const FlagBoxes& Boxes() const { return boxes_; }
  // Edit String keeps its "Default" box disabled.
  bool DefaultBoxEnabled() const { return kind_ != ValueEditorKind::String; }

  // "Set": stores the flags the boxes make (exactly, or added for Edit String).
  [[nodiscard]] HRESULT SetFlags(const FlagBoxes& boxes);
  // OK: the type converts the text; what it accepts is stored. A failure leaves the value as it was
  // and the dialog open with RefusalText().
  [[nodiscard]] HRESULT Commit(const std::string& text);
  std::string RefusalText() const;

  OvStack* Path() { return copied_ ? &path_ : nullptr; }

 private:
  ValueEditorKind kind_;
  OvStack path_{};
  bool copied_ = false;
  OvStackItem* item_;
  IFPropertyDesc* property_;
  std::string text_;
  bool showsFlags_ = true;
  FlagBoxes boxes_;
};

// The path editor's model: the path text of a path-to-property value and the value it leads to, over
// its own copy of the caller's path (reading through it resolves defaults; the caller's path keeps its
// default-resolution word).
class PathEditModel {
 public:
  PathEditModel(OvStack* path, OvStackItem* item);
  ~PathEditModel();
  PathEditModel(const PathEditModel&) = delete;
  PathEditModel& operator=(const PathEditModel&) = delete;

  // False when the stored path cannot be read (reported to the document's message sink).
  bool Load();
  // The Path edit's text, and whether it is the hint to be selected whole.
  const std::string& PathText() const { return pathText_; }
  bool PathIsHint() const { return pathIsHint_; }
  const std::string& ValueText() const { return valueText_; }

  // "Set" beside the path: stores "TypeName path" when the path resolves; the status text to show
  // (empty when there is none).
  std::string SetPath(const std::string& path);
  // "Set" beside the value: stores the text through the path into its target; the status text.
  std::string SetValue(const std::string& text);

 private:
  void ReadTarget();

  OvStack path_{};
  bool copied_ = false;
  OvStackItem* item_;
  IFPropertyDesc* property_;
  OvValue stored_ = 0;
  std::string pathText_;
  bool pathIsHint_ = false;
  std::string valueText_;
};

}  // namespace qm::objdb::views
