// Address lists and local clients.
#include "platform/base/client_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/base/ascii.h"

namespace qm::text {
namespace {

// Decides whether a client address counts as local by matching it against textual lists.
// isLocalClient picks the address to judge, the direct peer or the client named by a trusted
// proxy, and addressInList compares it with each entry as the loopback keyword, a single address
// or an IPv4 network. Both sides of a single-address comparison pass through plainAddress, so
// different spellings of one address can match.
std::string_view trimBlank(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool parseIPv4(std::string_view text, std::uint32_t& out) {
  in_addr a{};
  // inet_pton needs a terminated string, which a view does not promise.
  std::string copy(text);
  if (inet_pton(AF_INET, copy.c_str(), &a) != 1) return false;
  // Host byte order puts the first octet in the high bits, as the prefix mask expects.
  out = ntohl(a.s_addr);
  return true;
}

// The address as a list compares it: brackets and the IPv4-mapped prefix taken off.
std::string_view plainAddress(std::string_view a) {
  a = trimBlank(a);
  if (a.size() >= 2 && a.front() == '[' && a.back() == ']') a = a.substr(1, a.size() - 2);
  if (a.substr(0, 7) == "::ffff:" && a.find('.') != std::string_view::npos) a.remove_prefix(7);
  return a;
}

}  // namespace

bool isLoopbackAddress(std::string_view a) {
  if (a == "::1" || a == "[::1]") return true;
  if (a.substr(0, 7) == "::ffff:") a.remove_prefix(7);
  return a.substr(0, 4) == "127.";
}

bool addressInList(std::string_view address, std::string_view list) {
  std::string_view a = plainAddress(address);
  if (a.empty()) return false;
  std::size_t pos = 0;
  // Adjacent separators give empty entries, which are skipped, so an empty list matches nothing.
  while (pos <= list.size()) {
    std::size_t end = list.find_first_of(",; ", pos);
    if (end == std::string_view::npos) end = list.size();
    std::string_view entry = trimBlank(list.substr(pos, end - pos));
    pos = end + 1;
    if (entry.empty()) continue;
    if (equalsNoCase(entry, "loopback")) {
      if (isLoopbackAddress(a)) return true;
      continue;
    }
    std::size_t slash = entry.find('/');
    if (slash == std::string_view::npos) {
      if (equalsNoCase(plainAddress(entry), a)) return true;
      continue;
    }
    // An IPv4 network: "10.1.0.0/16".
    std::uint32_t net = 0, value = 0;
    int bits = -1;
    std::string_view bitText = entry.substr(slash + 1);
    // At most two digits keeps stoi in range; otherwise bits stays -1 and the entry is skipped.
    if (!bitText.empty() && bitText.size() <= 2 &&
        std::all_of(bitText.begin(), bitText.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      bits = std::stoi(std::string(bitText));
    }
    if (bits < 0 || bits > 32 || !parseIPv4(entry.substr(0, slash), net) || !parseIPv4(a, value)) continue;
    std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    if ((net & mask) == (value & mask)) return true;
  }
  return false;
}

bool isLocalClient(std::string_view remoteAddress, std::string_view forwardedFor, std::string_view localList,
                   std::string_view trustedProxies) {
  if (localList.empty()) localList = "loopback";
  if (trimBlank(forwardedFor).empty()) return addressInList(remoteAddress, localList);
  // With no trusted proxies listed, a forwarded request is never local.
  if (!addressInList(remoteAddress, trustedProxies)) return false;
  std::size_t comma = forwardedFor.rfind(',');
  std::string_view client = comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1);
  return addressInList(client, localList);
}

}  // namespace qm::text
