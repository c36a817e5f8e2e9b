// The web host's configuration file: its sites (name, comment, address, port, root folder), their
// virtual folders (a URL path mapped onto a folder), and per folder the extension libraries that may
// run there, by file name. qmweb serves from it (`--config FILE`, reread on SIGHUP); the editor browses
// and changes it as the web server's directory service.
//
// The file is text, one setting a line; "#" starts a comment line:
//
//     [site NAME]
//     comment = Default Web Site
//     address = 127.0.0.1
//     port = 8080
//     root = /srv/www
//     folder /vrws = /srv/vrws
//     extensions /vrws = QuelmarVRWS.dll, other.dll
//
// A folder's extension runs for the URL of its file in that folder ("/vrws/QuelmarVRWS.dll"), from
// the file of that name in the folder's directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::webconfig {

struct WebFolder {
  std::string urlPath;                  // "/" for the site's root, else "/a" or "/a/b" (no final "/")
  std::filesystem::path directory;      // the folder it maps to
  std::vector<std::string> extensions;  // file names of the libraries that may run there
};

struct WebSite {
  std::string name;  // unique in the file
  std::string comment;
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;          // 0: a free port
  std::vector<WebFolder> folders;  // the root "/" first

  WebFolder* Folder(std::string_view urlPath);
  const WebFolder* Folder(std::string_view urlPath) const;
  // The folder whose URL path is the longest prefix (by whole segments) of `urlPath`.
  const WebFolder* FolderFor(std::string_view urlPath) const;
};

struct WebConfig {
  std::vector<WebSite> sites;

  WebSite* Site(std::string_view name);
};

// Reads the text of a configuration file; on a fault returns nothing and sets `error` to
// "line N: why".
std::optional<WebConfig> ParseWebConfig(std::string_view text, std::string& error);
std::string FormatWebConfig(const WebConfig& config);

// Reads the file; nothing (with `error`) when it cannot be read or parsed.
std::optional<WebConfig> LoadWebConfig(const std::filesystem::path& file, std::string& error);
// Writes the file through a temporary file beside it and a rename, so that a reader sees the old or
// the new file whole. Returns 0 or the errno of the failure.
int SaveWebConfig(const std::filesystem::path& file, const WebConfig& config);

// Where a host serving `file` keeps its process id, and the running host's id (0 when none, also
// when the process of that id is not the one that wrote the file).
std::filesystem::path PidFileFor(const std::filesystem::path& file);
int RunningHostPid(const std::filesystem::path& file);
// Writes the host's file beside `file`: its process id and that process's start time on the first
// line, then "port N NAME" for each site it serves. Replaced whole, so that a reader sees the old file
// or the new one. Returns 0 or the errno of the failure.
[[nodiscard]] int WriteHostFile(const std::filesystem::path& file, int pid,
                                const std::vector<std::pair<std::string, std::uint16_t>>& sitePorts);
// The port on which the running host serving `file` listens for the site `name`; 0 when no host runs
// or it names no port for that site.
std::uint16_t RunningSitePort(const std::filesystem::path& file, std::string_view name);
// Asks the host serving `file` to reread it (SIGHUP). False when no host runs.
bool SignalReload(const std::filesystem::path& file);

// Case-blind equality of two extension file names.
bool SameLibraryName(std::string_view a, std::string_view b);

}  // namespace qm::webconfig
