// The private PostgreSQL server of the database tests: its connection values, read from the env
// file that scripts/pg.sh writes into the build tree, and the ODBC connection string for them.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace qm::db::testing {

// The env file: the build tree's own, or the one QM_PG_ENV names (a check that a program run with no
// server says how to start one points it at a file that does not exist).
inline std::string pgEnvFile() {
  const char* named = std::getenv("QM_PG_ENV");
  return named && *named ? named : std::string(QM_TEST_BINARY_DIR) + "/pg/env";
}

struct PgEnv {
  std::string host, port, user, password, database;
  bool ok = false;

  // Why there is no server to test against, and how to start one: ctest starts it for the tests
  // that need it; a test program run by itself needs it started first.
  std::string missing() const {
    const std::string dir = std::string(QM_TEST_BINARY_DIR) + "/pg";
    std::string text = "no server env in " + pgEnvFile() +
                       ": the private PostgreSQL server is not running. Run the test through ctest (ctest "
                       "--test-dir " QM_TEST_BINARY_DIR " -R <test>), which starts it, or start it first with: bash " +
                       std::string(QM_TEST_SOURCE_DIR) + "/scripts/pg.sh start " + dir;
#ifdef QM_TEST_PG_PORT
    text += " " + std::to_string(QM_TEST_PG_PORT);
#endif
    return text;
  }

  // "Driver={PostgreSQL Unicode};Server=...;..." plus extra pairs.
  std::string odbc(const std::string& extra = "") const {
    return "Driver={PostgreSQL Unicode};Server=" + host + ";Port=" + port + ";Database=" + database + ";Uid=" + user +
           ";Pwd=" + password + ";CommLog=0;Debug=0;" + extra;
  }
};

inline PgEnv readPgEnv() {
  PgEnv env;
  std::ifstream in(pgEnvFile());
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  env.host = values["QM_PG_HOST"];
  env.port = values["QM_PG_PORT"];
  env.user = values["QM_PG_USER"];
  env.password = values["QM_PG_PASSWORD"];
  env.database = values["QM_PG_DATABASE"];
  env.ok = !env.host.empty() && !env.port.empty();
  return env;
}

}  // namespace qm::db::testing
