// The page engine as a library the qmweb host loads: one exported factory. QM_PAGE_MAX_RESPONSE_BYTES
// sets the largest answer body a page may write (0: no limit).
#include "platform/pages/page_engine.h"

#include <cstdlib>

extern "C" __attribute__((visibility("default"))) qm::http::PageHandler* qmCreatePageHandler(
    const qm::http::PageEngineContext* /*context*/) {
  qm::pages::PageEngineOptions options;
  if (const char* text = std::getenv("QM_PAGE_MAX_RESPONSE_BYTES"); text && *text) {
    char* end = nullptr;
    unsigned long long bytes = std::strtoull(text, &end, 10);
    if (*end == '\0') options.maxResponseBytes = static_cast<std::size_t>(bytes);
  }
  return new qm::pages::PageEngine(std::move(options));
}
