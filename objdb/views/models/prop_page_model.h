// The rules of Add Property on the Properties page of the type edit sheet: the flags a new property
// gets, or the status text that refuses it. The page lies in objdb/views/windows/prop_page.h.
#pragma once

#include "objdb/interfaces.h"

#include <string>

namespace qm::objdb::views {

inline constexpr const char* kUninitializedTypeText = "Error: Can't create property of unitialized type";
inline constexpr const char* kRecursivePropertyText = "Error: Recursive properties not allowed";
inline constexpr const char* kPointerNeedsParameterText = "You should check \"Parameter\" to have pointer property";

// The check boxes of "Add Property".
struct NewPropertyBoxes {
  bool key = false;
  bool pointer = false;
  bool isStatic = false;
  bool localStatic = false;
  bool parameter = false;
};

// What Add Property comes to: the flags to add with, or the status text that refuses (empty: a
// silent stop).
struct AddPropertyPlan {
  bool add = false;
  DWORD flags = 0;
  std::string status;
};
// The rules of Add Property for the edited type, the chosen type record and the fields.
AddPropertyPlan PlanAddProperty(IFType* edited, IFTypeDescRecord* chosen, const std::string& name,
                                const NewPropertyBoxes& boxes);

}  // namespace qm::objdb::views
