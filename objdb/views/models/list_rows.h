// The rows of the property list and the parameter list, read from the engine: what the list controls
// (list_controls.h) show and edit. No window is needed to fill them.
#pragma once

#include "objdb/interfaces.h"
#include "objdb/stack.h"
#include "platform/base/ascii.h"
#include "platform/com/core/unknown.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm::objdb::views {

// One row: its cell texts and the property it shows (borrowed; the folder keeps it alive).
struct ListRow {
  std::vector<std::string> cells;
  IFPropertyDesc* property = nullptr;
};

// Cell texts of both lists.
inline constexpr const char* kCellError = "error";
inline constexpr const char* kCellUninitialized = "Uninitialized";
inline constexpr const char* kCellUnknown = "unknown";

// The property list of the Properties pages: one row per property of a type, with its value as text
// (shown whole), its type's name and its flag keywords.
class PropertyRows {
 public:
  // A type page: the properties of the property's value type (or of the type without a property),
  // with the type's default values.
  void AttachType(IFType* type, IFPropertyDesc* property);
  // An instance page: the properties of the value the path's top item holds (of the path's root when
  // the path is empty), with that value's values.
  void AttachPath(OvStack* path, OvStackItem* item);
  // Refills the rows; 1, or 0 when the type has no property folder (the rows then stay as they were).
  BOOL FillProperties();
  // Opens the value editor of the row's property (edit flags 2, control id 1012) over `window`.
  void EditRowValue(int row, OvWindow window);

  const std::vector<ListRow>& Rows() const { return rows_; }
  int CurrentRow() const { return currentRow_; }
  void SetCurrentRow(int row) { currentRow_ = row; }
  IFType* Type() const { return type_; }

 private:
  // A path on which the values are read: a copy of the source path, or one rooted at the type.
  bool MakeWorkingPath(OvStack* work);
  void ClearWorkingPath(OvStack* work);

  IFPropertyDesc* select_ = nullptr;
  IFType* type_ = nullptr;
  OvStack* source_ = nullptr;
  DWORD resolved_ = 0;
  OvValue rootValue_ = 0;
  int currentRow_ = -1;
  std::vector<ListRow> rows_;
};

// What the Edit Parameter dialog gives back.
struct ParamChoice {
  int mode = 1;                        // 1 constant, 0 indirect
  std::string text;                    // the constant as text
  com::ComPtr<IFPropertyDesc> target;  // the indirect target, or none
};
// Runs the Edit Parameter dialog for `parameter` of `owner` on `path`; IDOK (1) or IDCANCEL (2).
using ParamDialogRunner =
    std::function<int(OvStack* path, IFPropertyDesc* parameter, IFPropertyDesc* owner, ParamChoice* choice)>;

// The parameter list: for a property whose type takes parameters, one row per parameter with its
// type, its constant value and the property an indirect parameter refers to. The list keeps one path
// per listed property (the page's path with the property pushed on top), keyed by the property's name
// without regard to case.
class ParameterRows {
 public:
  ParameterRows() = default;
  ~ParameterRows();
  ParameterRows(const ParameterRows&) = delete;
  ParameterRows& operator=(const ParameterRows&) = delete;

  // Lists the parameters of the property's type on the page's `path`. 1.
  BOOL FillParameters(IFPropertyDesc* property, OvStack* path);
  // Runs the dialog for `parameter` and stores the choice; 2 when the user cancels, else 1.
  int EditParameter(IFPropertyDesc* parameter, const ParamDialogRunner& run);
  // Drops the path kept under the name (before the page removes the property).
  void ForgetProperty(const char* name);
  // Drops every path kept for the property, whatever name it was listed under (before a removal,
  // and when the property is renamed, so that a new property with the old name gets a new path).
  void ForgetProperty(IFPropertyDesc* property);

  const std::vector<ListRow>& Rows() const { return rows_; }
  OvStack* CurrentPath() const { return current_; }
  IFPropertyDesc* Property() const { return property_; }
  std::size_t PathCount() const { return paths_.size(); }
  int CurrentRow() const { return currentRow_; }
  void SetCurrentRow(int row) { currentRow_ = row; }

 private:
  struct PathDeleter {
    void operator()(OvStack* stack) const;
  };
  using OwnedPath = std::unique_ptr<OvStack, PathDeleter>;

  OvStack* current_ = nullptr;
  IFPropertyDesc* property_ = nullptr;
  int currentRow_ = -1;
  std::map<std::string, OwnedPath, text::LessNoCase> paths_;
  std::vector<ListRow> rows_;
};

}  // namespace qm::objdb::views
