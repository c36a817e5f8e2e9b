// The demo's window on its reports database: an extension library for the web host that answers
// GET .../demorows.dll?mark=TEXT with the newest statistics row whose UserData2 (hit key vnu2) is
// TEXT, as JSON keyed by the view's column names (the hit keys): {"row":{"lu":"...","brow":"..."}},
// or {"row":null} while there is none ({"row":null,"pending":"..."} while the service has not yet
// created the database or its view). Read-only (the database file is opened read-only), the mark
// is bound as a parameter, and only local clients are answered (the options' address list, as for
// the service's status pages); others get 403.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/client_address.h"
#include "platform/registry/registry.h"
#include "platform/web/httpext.h"
#include "platform/base/json_text.h"

namespace {

// The rows page's JSON may be shown inside HTML: markup characters go as escapes.
void appendJson(std::string& out, std::string_view text) {
  qm::text::appendJsonString(out, text, qm::text::JsonMarkup::Escaped);
}

constexpr std::string_view kOptions = "SOFTWARE\\Quelmar\\Browser Editor\\1.0\\Options";
constexpr std::string_view kInstallation = "SOFTWARE\\Quelmar\\Browser Editor\\1.0";

std::string option(std::string_view path, std::string_view name) {
  return qm::registry::readString(qm::registry::Hive::LocalMachine, path, name).value_or("");
}

// The embedded reports database as the service names it: the configured file with the extension
// .db, relative to the installation folder.
std::filesystem::path databasePath() {
  std::filesystem::path p = option(kOptions, "vrwsMDBPath");
  if (p.empty()) p = "reports/VNReports.mdb";
  p.replace_extension(".db");
  if (p.is_relative()) p = std::filesystem::path(option(kInstallation, "basedir")) / p;
  return p;
}

std::string serverVariable(EXTENSION_CONTROL_BLOCK* ecb, const char* name) {
  char value[1024] = {0};
  DWORD size = sizeof value;
  if (!ecb->GetServerVariable(ecb->ConnID, const_cast<char*>(name), value, &size)) return {};
  value[sizeof value - 1] = 0;
  return value;
}

bool localClient(EXTENSION_CONTROL_BLOCK* ecb) {
  std::string forwarded = serverVariable(ecb, "HTTP_X_FORWARDED_FOR");
  if (forwarded.empty()) forwarded = serverVariable(ecb, "HTTP_X_REAL_IP");
  if (forwarded.empty() && !serverVariable(ecb, "HTTP_FORWARDED").empty()) forwarded = "unknown";
  return qm::text::isLocalClient(serverVariable(ecb, "REMOTE_ADDR"), forwarded,
                                 option(kOptions, "vrwsStatusPageAddresses"), option(kOptions, "vrwsTrustedProxies"));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `key` in a query string, percent-decoded ("+" a blank); nothing when absent.
std::optional<std::string> queryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) != key || eq == std::string_view::npos) continue;
    std::string out;
    for (std::size_t i = eq + 1; i < pair.size(); ++i) {
      if (pair[i] == '+') {
        out += ' ';
      } else if (pair[i] == '%' && i + 2 < pair.size() && hexDigit(pair[i + 1]) >= 0 && hexDigit(pair[i + 2]) >= 0) {
        out += static_cast<char>(hexDigit(pair[i + 1]) * 16 + hexDigit(pair[i + 2]));
        i += 2;
      } else {
        out += pair[i];
      }
    }
    return out;
  }
  return std::nullopt;
}

// The answer while the service has not yet created the database or its statistics view (its worker
// does that after start-up, in parallel with the first page views): no row yet, and why.
constexpr std::string_view kNoLayoutYet =
    "{\"row\":null,\"pending\":\"the reports service is still creating its database\"}";

// Whether the database holds the statistics view yet.
bool hasStatisticsView(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  bool found =
      sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE name = 'VNS'", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW;
  sqlite3_finalize(statement);
  return found;
}

// The newest row carrying the mark, as JSON; an error text when the database cannot be read.
bool newestRow(const std::string& mark, std::string& json, std::string& error) {
  sqlite3* db = nullptr;
  std::string path = databasePath().string();
  std::error_code missing;
  if (!std::filesystem::exists(path, missing)) {
    json = kNoLayoutYet;
    return true;
  }
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    error = "cannot open the reports database " + path + ": " + sqlite3_errmsg(db);
    sqlite3_close(db);
    return false;
  }
  sqlite3_busy_timeout(db, 2000);
  if (!hasStatisticsView(db)) {
    sqlite3_close(db);
    json = kNoLayoutYet;
    return true;
  }
  sqlite3_stmt* statement = nullptr;
  // A view has no row numbers of its table to sort by: the rows come in the order of the time the
  // database stamped them (and of the table within one second), and the last one is the newest.
  const char* sql = "SELECT * FROM VNS WHERE vnu2 = ?1 ORDER BY lu";
  bool ok = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_bind_text(statement, 1, mark.data(), static_cast<int>(mark.size()), SQLITE_TRANSIENT) == SQLITE_OK;
  int step = ok ? sqlite3_step(statement) : SQLITE_ERROR;
  bool found = false;
  for (; step == SQLITE_ROW; step = sqlite3_step(statement)) {
    found = true;
    json = "{\"row\":{";
    bool first = true;
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
      if (sqlite3_column_type(statement, c) == SQLITE_NULL) continue;
      if (!first) json += ',';
      first = false;
      appendJson(json, sqlite3_column_name(statement, c));
      json += ':';
      const unsigned char* text = sqlite3_column_text(statement, c);
      appendJson(json, std::string_view(reinterpret_cast<const char*>(text),
                                        static_cast<std::size_t>(sqlite3_column_bytes(statement, c))));
    }
    json += "}}";
  }
  if (step == SQLITE_DONE && !found) {
    json = "{\"row\":null}";
  } else if (step != SQLITE_DONE) {
    error = std::string("cannot read the reports database: ") + sqlite3_errmsg(db);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return step == SQLITE_DONE;
}

DWORD answer(EXTENSION_CONTROL_BLOCK* ecb, const char* status, std::string_view body) {
  static const char kHeader[] =
      "Content-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n\r\n";
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, const_cast<char*>(status), nullptr,
                             reinterpret_cast<LPDWORD>(const_cast<char*>(kHeader)));
  DWORD n = static_cast<DWORD>(body.size());
  ecb->WriteClient(ecb->ConnID, const_cast<char*>(body.data()), &n, HSE_IO_SYNC);
  return HSE_STATUS_SUCCESS;
}

std::string errorJson(std::string_view text) {
  std::string json = "{\"error\":";
  appendJson(json, text);
  return json + "}";
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) BOOL GetExtensionVersion(HSE_VERSION_INFO* version) {
  version->dwExtensionVersion = (HSE_VERSION_MAJOR << 16) | HSE_VERSION_MINOR;
  std::strncpy(version->lpszExtensionDesc, "demo reports rows", HSE_MAX_EXT_DLL_NAME_LEN - 1);
  return TRUE;
}

__attribute__((visibility("default"))) DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  if (!localClient(ecb)) return answer(ecb, "403 Forbidden", errorJson("for local clients only"));
  if (std::strcmp(ecb->lpszMethod, "GET") != 0) return answer(ecb, "405 Method Not Allowed", errorJson("GET only"));
  std::optional<std::string> mark = queryValue(ecb->lpszQueryString ? ecb->lpszQueryString : "", "mark");
  if (!mark || mark->empty() || mark->size() > 255)
    return answer(ecb, "400 Bad Request", errorJson("mark=TEXT names the row"));
  std::string json, error;
  if (!newestRow(*mark, json, error)) return answer(ecb, "503 Service Unavailable", errorJson(error));
  return answer(ecb, "200 OK", json);
}

__attribute__((visibility("default"))) BOOL TerminateExtension(DWORD) {
  return TRUE;
}

}  // extern "C"
