// The Methods pages' model: the methods a type declares (members with the method bit), the template
// of one, and running one on a value (only when Invoke is pressed). The pages lie in
// objdb/views/windows/method_pages.h.
#pragma once

#include "objdb/interfaces.h"
#include "objdb/stack.h"
#include "objdb/views/models/list_rows.h"
#include "objdb/views/models/template_list.h"

#include <optional>
#include <string>
#include <vector>

namespace qm::objdb::views {

inline constexpr const char* kMethodReturnedFormat = "Method %s of return Type %s returned %s";

// The method members of the type's folder, in folder order: name and member (borrowed).
std::vector<ListRow> MethodRows(IFType* type);
// Runs the method on the value the path leads to and answers the message to show, or nothing when
// the run gave no text. `resolved` is false when the member could not be resolved.
std::optional<std::string> InvokeMethod(IFType* type, OvStack* path, IFPropertyDesc* method, bool* resolved);
// The position of the template whose class id is the method type's, or -1.
int MethodTemplateIndex(const OvTemplateList& templates, IFPropertyDesc* method, OvStack* path);

}  // namespace qm::objdb::views
