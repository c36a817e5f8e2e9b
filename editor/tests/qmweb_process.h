// The web host with the reports service as a process of the editor's round-trip tests.
#pragma once

#include "platform/web/tests/qmweb_process.h"

namespace qm::editor::testing {

using qm::http::testing::QmwebProcess;

}  // namespace qm::editor::testing
