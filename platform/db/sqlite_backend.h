// The SQLite backend of the database layer (the embedded database). Reached only through
// openConnection with "Provider=SQLite"; nothing outside platform/db includes this file.
#pragma once

#include <memory>

#include "platform/db/db.h"

namespace qm::db {

std::unique_ptr<Connection> openSqlite(const ConnectionString& cs, ErrorList& errors);

}  // namespace qm::db
