// The reports service's place in the web host: which site folder maps a directory, whether the service
// answers there, and taking it out of a folder it was moved from (its library and its mapping).
#pragma once

#include <optional>
#include <string>

namespace qm::editor {

// A folder of a web host's site, found by the directory it maps.
struct HostFolder {
  std::string site;     // the site's name
  std::string address;  // the site's listening address
  std::string urlPath;  // "/" for the site's root, else "/a" or "/a/b"
  std::string node;     // its path in the directory service ("IIS://localhost/W3SVC/1/Root/a")
};
std::optional<HostFolder> FindHostFolder(const std::string& configFile, const std::string& directory);

// The web address ("http://host:port") of the site whose folder maps `directory`, for a service moved
// there from a folder of another site: the host of `current` (the address of the site it was in),
// with the scheme it names, and the port of the new site (from the file, else from the running host;
// none for 80). Empty when no site maps the directory, or its port is not known.
std::string SiteWebAddress(const std::string& configFile, const std::string& directory, const std::string& current);

enum class ServiceAnswer {
  NoHost,   // no host serves the configuration: nothing answers anywhere
  Answers,  // the service library answers in the folder
  Silent,   // a host runs, and the service did not answer there in time
};
// Asks the service in the folder mapping `directory` (its debug page, on the site's running port)
// until it answers or `patienceMs` have passed.
ServiceAnswer AskServiceIn(const std::string& configFile, const std::string& directory, int patienceMs);

// Takes the service out of the folder mapping `directory`: its library leaves the folder's mapping and
// the library file is removed; then, while a host serves the configuration, it waits (about
// `patienceMs`, and one ask's time more) until the host answers "not found" (404) for the service in
// that folder, so that on return the old address is retired. 0; the errno of the removal; or ETIMEDOUT
// when no 404 came in that time (the service still answered, the host answered otherwise, or not at all).
int RemoveServiceFrom(const std::string& configFile, const std::string& directory, int patienceMs);

// Copies `source` to `target` through a temporary file beside the target and a rename, so that the
// web host, which loads the library from a copy of its own, never sees half a file. 0 or the errno.
int CopyThroughRename(const std::string& source, const std::string& target);

}  // namespace qm::editor
