// The SQLite backend of the database layer (the embedded database). Reached only through
// openConnection with "Provider=SQLite"; nothing outside platform/db includes this file.
#pragma once

#include <memory>

#include "platform/db/db.h"

namespace qm::db {

// Beside the keys openConnection documents, "Background Checkpoint=PAGES" (with WAL): a second
// connection on a thread of its own copies the log into the file once it holds PAGES pages, instead
// of the writer right after its commit; the writer copies what is left itself only at four times that.
std::unique_ptr<Connection> openSqlite(const ConnectionString& cs, ErrorList& errors);

}  // namespace qm::db
