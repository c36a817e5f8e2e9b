// The Types page's model: the types of the edited type's palette as the list's rows. The page lies in
// objdb/views/windows/types_page.h.
#pragma once

#include "objdb/interfaces.h"
#include "objdb/views/models/list_rows.h"

#include <optional>
#include <vector>

namespace qm::objdb::views {

// The palette's types as rows (name, empty flags), Function types left out; nothing without a palette.
std::optional<std::vector<ListRow>> TypeRows(IFType* type);

}  // namespace qm::objdb::views
