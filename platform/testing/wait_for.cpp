// Waiting for a condition in tests.
#include "platform/testing/wait_for.h"

#include "platform/base/testing/sanitizers.h"

#include <thread>

namespace qm::testing {

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit, std::chrono::milliseconds poll) {
  const auto end = std::chrono::steady_clock::now() + (kSanitized ? 3 * limit : limit);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace qm::testing
