// The start-up routine shared by every program's main().
#include "platform/base/process_start.h"

#include <signal.h>

namespace qm {

void IgnoreFileSizeSignal() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  (void)::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace qm
