// The host's place in front of the network library's reads. The library reads every connection with
// the C library's recv, and offers no hook of its own there; so this file defines recv for the
// process. A read of a socket the host has opened a gate for goes through that gate (the host's
// request reader, in http_server_internal.h); every other read goes to the system as before.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace qm::http {

class ReceiveGate {
 public:
  virtual ~ReceiveGate() = default;
  // Reads from the socket into buffer as recv does: bytes, 0 at the end, or -1 with errno.
  virtual ssize_t receive(int fd, char* buffer, std::size_t size, int flags) = 0;
};

// Puts the gate in front of the socket's reads; false when the descriptor is past what the table
// holds (the caller must not serve the connection then).
[[nodiscard]] bool openGate(int fd, ReceiveGate* gate);
// Takes the gate away again, if it is still the socket's (a descriptor number is reused once closed).
void closeGate(int fd, ReceiveGate* gate);
// Whether recv, as the network library finds it, is this file's: false in a build whose linker
// left it out of the program's exported symbols, where no gate would ever be asked.
bool gatesInPath();
// The system's recv, past every gate.
ssize_t systemReceive(int fd, void* buffer, std::size_t size, int flags);

}  // namespace qm::http
