// For tests: waiting for something another thread or process makes true.
#pragma once

#include <chrono>
#include <functional>

namespace qm::testing {

// Asks `condition` every `poll` until it holds (true) or `limit` has passed (false). The limit only ends
// a test that would otherwise hang: a sanitizer build, which runs several times slower, gets three times
// as long.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(60),
             std::chrono::milliseconds poll = std::chrono::milliseconds(5));

}  // namespace qm::testing
