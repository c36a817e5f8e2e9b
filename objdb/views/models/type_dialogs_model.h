// The model of Add Inherited Type: making a type derived from a chosen object type in the owner's
// palette. The dialogs lie in objdb/views/windows/type_dialogs.h.
#pragma once

#include "objdb/interfaces.h"
#include "platform/com/core/unknown.h"

#include <string>

namespace qm::objdb::views {

inline constexpr const char* kEnterTypeNameText = "Please enter a name for the Type ";
inline constexpr const char* kTypeExistsText = "Type with this name already exists";
inline constexpr const char* kCannotInheritText = "Ole object type cannot be inherited";

// What OK of Add Inherited Type comes to.
struct AddInheritedOutcome {
  bool close = false;  // the dialog ends with OK
  std::string status;  // else: the status text to show (may be empty)
};

// Makes the type `name` derived from `base` in the owner's palette. A name that the palette has, in
// any letter case, is refused; a derivation the engine refuses is reported to the document's message
// sink (after the engine's own messages) and yields no type.
AddInheritedOutcome AddInheritedType(IFType* owner, const std::string& name, IFTypeDescRecord* base,
                                     com::ComPtr<IFType>* made);

}  // namespace qm::objdb::views
