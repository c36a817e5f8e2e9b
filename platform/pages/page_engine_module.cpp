// The page engine as a library the qmweb host loads: one exported factory. Its limits come from
// the environment (unset or unreadable: the defaults of PageEngineOptions):
//   QM_PAGE_MAX_RESPONSE_BYTES  the largest answer body a page may write (0: no limit)
//   QM_PAGE_SCRIPT_TIMEOUT      Server.ScriptTimeout in seconds when a page starts
//   QM_PAGE_SCRIPT_TIMEOUT_MAX  the most seconds a page may set Server.ScriptTimeout to
//   QM_PAGE_SCRIPT_MEMORY       bytes a page's script values may take
//   QM_PAGE_SESSION_BYTES       bytes the values of one session may take
//   QM_PAGE_SESSIONS_BYTES      bytes the values of all sessions may take
#include "platform/pages/page_engine.h"

#include <cstdlib>
#include <optional>

namespace {

std::optional<unsigned long long> numberFromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (*end != '\0') return std::nullopt;
  return value;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) qm::http::PageHandler* qmCreatePageHandler(
    const qm::http::PageEngineContext* /*context*/) {
  qm::pages::PageEngineOptions options;
  if (auto bytes = numberFromEnvironment("QM_PAGE_MAX_RESPONSE_BYTES"))
    options.maxResponseBytes = static_cast<std::size_t>(*bytes);
  if (auto seconds = numberFromEnvironment("QM_PAGE_SCRIPT_TIMEOUT"); seconds && *seconds > 0 && *seconds < 86400)
    options.scriptTimeoutSeconds = static_cast<LONG>(*seconds);
  if (auto seconds = numberFromEnvironment("QM_PAGE_SCRIPT_TIMEOUT_MAX"); seconds && *seconds > 0 && *seconds < 86400)
    options.maxScriptTimeoutSeconds = static_cast<LONG>(*seconds);
  if (auto bytes = numberFromEnvironment("QM_PAGE_SCRIPT_MEMORY"); bytes && *bytes > 0)
    options.scriptMemoryLimit = static_cast<std::size_t>(*bytes);
  if (auto bytes = numberFromEnvironment("QM_PAGE_SESSION_BYTES"))
    options.sessionLimits.sessionBytes = static_cast<std::size_t>(*bytes);
  if (auto bytes = numberFromEnvironment("QM_PAGE_SESSIONS_BYTES"))
    options.sessionLimits.totalBytes = static_cast<std::size_t>(*bytes);
  return new qm::pages::PageEngine(std::move(options));
}
