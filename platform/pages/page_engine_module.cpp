// The page engine as a library the qmweb host loads: one exported factory.
#include "platform/pages/page_engine.h"

extern "C" __attribute__((visibility("default"))) qm::http::PageHandler* qmCreatePageHandler(
    const qm::http::PageEngineContext* /*context*/) {
    return new qm::pages::PageEngine();
}
