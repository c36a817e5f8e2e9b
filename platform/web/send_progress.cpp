// The client's progress through an answer, from the kernel's view of the socket: the bytes waiting
// in it (SIOCOUTQ) and the bytes the client has acknowledged (TCP_INFO).
#include "platform/web/send_progress.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <linux/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace qm::http {

void SendProgress::Sample(int fd, bool answering, std::int64_t now) {
  int waiting = 0;
  tcp_info info{};
  socklen_t length = sizeof info;
  if (!answering || fd < 0 || ::ioctl(fd, SIOCOUTQ, &waiting) != 0 ||
      ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
    progressAt_ = now;
    stalledSince_.store(0, std::memory_order_relaxed);
    return;
  }
  if (waiting <= 0 || info.tcpi_bytes_acked != acked_ || progressAt_ == 0) {
    acked_ = info.tcpi_bytes_acked;
    progressAt_ = now;
    stalledSince_.store(0, std::memory_order_relaxed);
    return;
  }
  stalledSince_.store(progressAt_, std::memory_order_relaxed);
}

std::int64_t SendProgress::QuietSince(std::int64_t now) const {
  const std::int64_t since = stalledSince_.load(std::memory_order_relaxed);
  return since != 0 && now - since >= kStallMs ? since : 0;
}

}  // namespace qm::http
