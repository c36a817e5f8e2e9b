// Preloaded into a program (LD_PRELOAD) to give every SQLite connection it opens the page limit
// written in the file that QM_SQLITE_PAGE_LIMIT_FILE names: a database at that limit answers
// "database or disk is full", as one whose administrator set max_page_count does. A missing or
// empty file, or 0, means no limit. Read at each open, so a program that reconnects after a
// failure sees a limit raised or set meanwhile.
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

int limitPages(sqlite3* db, const char**, const void*) {
  const char* file = std::getenv("QM_SQLITE_PAGE_LIMIT_FILE");
  if (!file) return SQLITE_OK;
  long long pages = 0;
  std::ifstream(file) >> pages;
  if (pages > 0) {
    std::string pragma = "PRAGMA max_page_count=" + std::to_string(pages);
    sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr);
  }
  return SQLITE_OK;
}

struct Register {
  Register() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&limitPages)); }
} registerAtLoad;

}  // namespace
