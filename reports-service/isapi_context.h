// One extension call: dispatch of the request by its query string, the image answer to a hit and
// the two status pages (debug counters, database test), which answer only the local machine.
#pragma once

#include <string>
#include <string_view>

#include "platform/web/httpext.h"

namespace qm::reports {

class ISAPIContext {
 public:
  explicit ISAPIContext(EXTENSION_CONTROL_BLOCK* ecb) : ecb_(ecb), conn_(ecb->ConnID) {}

  DWORD ProcessRequest();
  DWORD SendInformationPage();
  DWORD SendStatusPage();
  // Completion of every asynchronous write; ends the request. context: the page buffer to free.
  static void OnIOCompletion(EXTENSION_CONTROL_BLOCK* ecb, void* context, DWORD bytes, DWORD error);

 private:
  bool IsLocalRequest();
  // The image answer without queueing anything (status-page queries from other machines).
  DWORD SendImageOnly();

  EXTENSION_CONTROL_BLOCK* ecb_;
  HCONN conn_;
};

// True when a REMOTE_ADDR text names this machine (127.0.0.0/8, ::1, ::ffff:127.x.x.x).
bool IsLoopbackAddress(const char* address);

// The options that say who sees the status pages: addresses and IPv4 networks ("10.0.0.0/8"),
// separated by commas, semicolons or blanks, "loopback" for this machine (the default); and the
// reverse proxies whose forwarded client address is believed.
inline constexpr std::string_view kLocalAddressesValue = "vrwsStatusPageAddresses";
inline constexpr std::string_view kTrustedProxiesValue = "vrwsTrustedProxies";

// True when address matches an entry of list.
bool AddressInList(std::string_view address, std::string_view list);
// Whether a request may see the status pages. A request that a proxy forwarded (forwardedFor not
// empty) is local only when the proxy is trusted and the client it names is in the list.
bool IsLocalClient(std::string_view remoteAddress, std::string_view forwardedFor, std::string_view localList,
                   std::string_view trustedProxies);

std::string HtmlEscape(std::string_view text);

}  // namespace qm::reports
