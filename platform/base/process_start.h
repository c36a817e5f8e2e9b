// What every program of the system does first, before it writes any file: a file-size limit
// (ulimit -f, a service manager's limit) makes a write past it fail with EFBIG, which the write's
// own error handling reports, instead of ending the process with SIGXFSZ.
#pragma once

namespace qm {

// Ignores SIGXFSZ for the whole process (and the programs it starts, which inherit it).
void IgnoreFileSizeSignal();

}  // namespace qm
