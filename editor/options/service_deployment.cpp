// Finding the service's folder in the host's configuration, asking it over loopback HTTP, and
// removing an earlier deployment.
#include "editor/options/service_deployment.h"

#include "editor/options/web_directory.h"
#include "platform/base/file_write.h"
#include "platform/web/config/web_config.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

namespace qm::editor {

std::optional<HostFolder> FindHostFolder(const std::string& configFile, const std::string& directory) {
  std::string error;
  std::optional<webconfig::WebConfig> config = webconfig::LoadWebConfig(configFile, error);
  if (!config || directory.empty()) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path wanted = std::filesystem::weakly_canonical(directory, ec);
  for (const webconfig::WebSite& site : config->sites)
    for (const webconfig::WebFolder& folder : site.folders) {
      std::error_code ec2;
      if (std::filesystem::weakly_canonical(folder.directory, ec2) != wanted || ec2) continue;
      return HostFolder{site.name, site.address, folder.urlPath,
                        std::string("IIS://") + kDirectoryMachine + "/W3SVC/" + site.name + "/Root" +
                            (folder.urlPath == "/" ? "" : folder.urlPath)};
    }
  return std::nullopt;
}

std::string SiteWebAddress(const std::string& configFile, const std::string& directory, const std::string& current) {
  const std::optional<HostFolder> folder = FindHostFolder(configFile, directory);
  if (!folder) return {};
  std::string error;
  std::optional<webconfig::WebConfig> config = webconfig::LoadWebConfig(configFile, error);
  const webconfig::WebSite* site = config ? config->Site(folder->site) : nullptr;
  std::uint16_t port = site ? site->port : 0;
  if (port == 0) port = webconfig::RunningSitePort(configFile, folder->site);
  if (port == 0) return {};
  std::string_view rest = current;
  std::string scheme = "http://";
  if (const std::size_t at = rest.find("://"); at != std::string_view::npos) {
    scheme = std::string(rest.substr(0, at + 3));
    rest.remove_prefix(at + 3);
  }
  std::string host(rest.substr(0, rest.find_first_of(":/")));
  if (host.empty())
    host = folder->address.empty() || folder->address == "0.0.0.0" ? std::string("localhost") : folder->address;
  return scheme + host + (port == 80 ? std::string() : ":" + std::to_string(port));
}

namespace {

// The status code of one GET of `target` from address:port; 0 when there is no answer in time.
int StatusOf(const std::string& address, std::uint16_t port, const std::string& target, int timeoutMs) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.empty() || address == "0.0.0.0" ? "127.0.0.1" : address.c_str(), &peer.sin_addr) !=
      1)
    return 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  int status = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: " + address + "\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      std::string head;
      char buffer[256];
      pollfd wait{fd, POLLIN, 0};
      while (head.find("\r\n") == std::string::npos && ::poll(&wait, 1, timeoutMs) == 1) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      // "HTTP/1.x NNN ..."
      if (head.starts_with("HTTP/") && head.find(' ') != std::string::npos)
        status = std::atoi(head.c_str() + head.find(' ') + 1);
    }
  }
  ::close(fd);
  return status;
}

}  // namespace

namespace {

// The service's debug page in a folder of the host.
std::string ServiceTarget(const HostFolder& folder) {
  return (folder.urlPath == "/" ? std::string() : folder.urlPath) + "/" + kServiceLibraryName + "?debug";
}

// Asks the service's debug page in `folder` until `done` takes its status (0: no answer) or `patienceMs`
// have passed; whether `done` took one.
template <typename Done>
bool AskUntil(const std::string& configFile, const HostFolder& folder, int patienceMs, Done done) {
  const std::string target = ServiceTarget(folder);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
  do {
    // The port is read each time: a host that rereads its file may have started the site anew.
    const std::uint16_t port = webconfig::RunningSitePort(configFile, folder.site);
    if (done(port == 0 ? 0 : StatusOf(folder.address, port, target, 2000))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

}  // namespace

ServiceAnswer AskServiceIn(const std::string& configFile, const std::string& directory, int patienceMs) {
  if (webconfig::RunningHostPid(configFile) == 0) return ServiceAnswer::NoHost;
  const std::optional<HostFolder> folder = FindHostFolder(configFile, directory);
  if (!folder) return ServiceAnswer::Silent;
  return AskUntil(configFile, *folder, patienceMs, [](int status) { return status == 200; }) ? ServiceAnswer::Answers
                                                                                             : ServiceAnswer::Silent;
}

int RemoveServiceFrom(const std::string& configFile, const std::string& directory, int patienceMs) {
  const std::optional<HostFolder> folder = FindHostFolder(configFile, directory);
  if (folder) {
    DirectoryService service(configFile);
    std::shared_ptr<DsObject> node = service.Bind(folder->node);
    node->AccessExecute = false;
    node->SetInfo();
  }
  const std::filesystem::path library = std::filesystem::path(directory) / kServiceLibraryName;
  if (::unlink(library.c_str()) != 0 && errno != ENOENT) return errno;
  // The host drops the mapping when it rereads its file, a moment later: until then the old address
  // still reaches the service, so the move is over only once the host says there is nothing there (404).
  // No answer in time, or another status (a busy host's 503), says nothing about the mapping.
  if (folder && webconfig::RunningHostPid(configFile) != 0 &&
      !AskUntil(configFile, *folder, patienceMs, [](int status) { return status == 404; }))
    return ETIMEDOUT;
  return 0;
}

int CopyThroughRename(const std::string& source, const std::string& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  files::ReplaceOptions options;
  options.tempPattern = std::filesystem::path(target).parent_path().string() + "/.QuelmarVRWS.XXXXXX";
  options.mode = 0755;
  const int why = files::ReplaceFileAtomically(
                      target, [in](files::ReplaceSink& sink) { return sink.CopyFrom(in); }, options)
                      .error;
  ::close(in);
  return why;
}

}  // namespace qm::editor
