// The gates in front of recv: a table by descriptor, read without a lock on every recv of the process.
#include "platform/web/receive_gate.h"

#include <dlfcn.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <memory>

namespace qm::http {

namespace {

// Descriptors up to the kernel's default ceiling on open files (fs.nr_open), in pages allocated on
// first use and kept for the life of the process.
constexpr int kPageBits = 12;
constexpr int kPages = 256;
constexpr int kPageSize = 1 << kPageBits;

class GateTable {
 public:
  std::atomic<ReceiveGate*>* slot(int fd, bool create) {
    if (fd < 0 || fd >= kPages * kPageSize) return nullptr;
    std::atomic<Page*>& page = pages_[static_cast<std::size_t>(fd >> kPageBits)];
    Page* p = page.load(std::memory_order_acquire);
    if (!p) {
      if (!create) return nullptr;
      auto made = std::make_unique<Page>();
      if (page.compare_exchange_strong(p, made.get(), std::memory_order_acq_rel))
        p = made.release();  // the table owns it from here on; else `p` is the one another thread put
    }
    return &(*p)[static_cast<std::size_t>(fd & (kPageSize - 1))];
  }

 private:
  using Page = std::array<std::atomic<ReceiveGate*>, kPageSize>;
  std::array<std::atomic<Page*>, kPages> pages_{};
};

GateTable& gates() {
  static GateTable* table = new GateTable();  // never destroyed: recv may run while the process exits
  return *table;
}

ReceiveGate* gateFor(int fd) {
  std::atomic<ReceiveGate*>* slot = gates().slot(fd, false);
  return slot ? slot->load(std::memory_order_acquire) : nullptr;
}

}  // namespace

bool openGate(int fd, ReceiveGate* gate) {
  std::atomic<ReceiveGate*>* slot = gates().slot(fd, true);
  if (!slot) return false;
  slot->store(gate, std::memory_order_release);
  return true;
}

void closeGate(int fd, ReceiveGate* gate) {
  if (std::atomic<ReceiveGate*>* slot = gates().slot(fd, false))
    slot->compare_exchange_strong(gate, nullptr, std::memory_order_acq_rel);
}

ssize_t systemReceive(int fd, void* buffer, std::size_t size, int flags) {
  return ::recvfrom(fd, buffer, size, flags, nullptr, nullptr);
}

bool gatesInPath() {
  void* found = ::dlsym(RTLD_DEFAULT, "recv");
  return found == reinterpret_cast<void*>(&::recv);
}

}  // namespace qm::http

// recv for the whole process: through the socket's gate when it has one.
extern "C" ssize_t recv(int fd, void* buffer, size_t size, int flags) {
  if (qm::http::ReceiveGate* gate = qm::http::gateFor(fd))
    return gate->receive(fd, static_cast<char*>(buffer), size, flags);
  return qm::http::systemReceive(fd, buffer, size, flags);
}
