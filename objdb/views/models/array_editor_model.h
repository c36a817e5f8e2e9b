// The Edit Array Property dialog's model: the elements of an array value with their index and text,
// the element type and count, Add, Edit, Remove and Reset of elements, and the array's four access
// flags. It keeps itself current through the array's notifications, works on its own copy of the
// caller's path and gives back every value it reads. The dialog over it lies in
// objdb/views/windows/array_editor.h.
#pragma once

#include "objdb/array_faces.h"
#include "objdb/interfaces.h"
#include "objdb/stack.h"
#include "platform/com/core/unknown.h"

#include <functional>
#include <string>
#include <vector>

namespace qm::objdb::views {

inline constexpr DWORD kArrayAdviseMask = 0x100000ff;
inline constexpr const char* kArrayValueErrorText = "Unknown error in getting array value";

// The array's access flags as its four boxes.
struct ArrayBoxes {
  bool read = false;
  bool write = false;
  bool add = false;
  bool remove = false;
  bool operator==(const ArrayBoxes&) const = default;
};
ArrayBoxes ArrayBoxesOf(DWORD flags);
// "Set": the stored flags with bits 0x1 to 0x8 taken from the boxes; every other bit unchanged.
DWORD ArrayFlagsFrom(DWORD stored, const ArrayBoxes& boxes);

// One row: the element it shows (its index in the array) and the texts.
struct ArrayRow {
  DWORD element = 0;
  std::string index;
  std::string value;
};

class ArrayEditModel {
 public:
  ArrayEditModel(IFPropertyDesc* property, IFPropertyDesc* elementDesc, OvStack* path, LONG elementIndex,
                 DWORD valueNo);
  ~ArrayEditModel();
  ArrayEditModel(const ArrayEditModel&) = delete;
  ArrayEditModel& operator=(const ArrayEditModel&) = delete;

  // Reads the value and its array and registers for its notifications; false when the value cannot
  // be read (reported to the document's message sink).
  bool Open();
  // Reads the rows, the count, the element type's name and the flags again.
  void Fill();
  // Called after each refill that a notification caused.
  void SetOnRefill(std::function<void()> refilled) { refilled_ = std::move(refilled); }

  const std::vector<ArrayRow>& Rows() const { return rows_; }
  const std::string& CountText() const { return countText_; }
  const std::string& TypeName() const { return typeName_; }
  const ArrayBoxes& Boxes() const { return boxes_; }
  int Refills() const { return refills_; }

  // The row the buttons act on (-1: none); it stands for the element that row shows.
  void SelectRow(int row);
  int SelectedRow() const { return selected_; }

  void Add();
  void Remove();
  void Reset();
  void SetFlags(const ArrayBoxes& boxes);
  // Opens the selected element's own editor (edit flags 2).
  void Edit(OvWindow window);

  void OnNotify(DWORD param);

 private:
  struct Sink;
  // A temporary path to the array's elements: the path copy with the property's item on top.
  bool ElementPath(OvStack* out);
  const ArrayRow* Selected() const;

  IFPropertyDesc* property_;
  IFPropertyDesc* elementDesc_;
  OvStack path_{};
  bool copied_ = false;
  LONG elementIndex_;
  DWORD valueNo_;
  OvValue value_ = 0;
  bool haveValue_ = false;
  com::ComPtr<IFArray> array_;
  Sink* sink_ = nullptr;
  DWORD cookie_ = 0;
  bool advised_ = false;
  std::vector<ArrayRow> rows_;
  std::string countText_ = "0";
  std::string typeName_;
  ArrayBoxes boxes_;
  int selected_ = -1;
  int refills_ = 0;
  std::function<void()> refilled_;
};

}  // namespace qm::objdb::views
