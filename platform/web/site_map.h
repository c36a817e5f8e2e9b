// How a URL path maps to the site folder: refusing paths that would leave it, finding index
// pages, and the content type of a file. Not the dispatch itself (http_server_requests.cpp).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::http {

enum class PathCheck { Ok, BadRequest };

// Checks a decoded URL path: it must start with "/", hold no NUL, no ".." segment and no
// backslash (which some clients treat as a separator).
PathCheck checkUrlPath(std::string_view decodedPath);

// The file under `root` (already canonical) that a checked URL path names, with symlinks
// resolved; nullopt when it does not exist, resolves outside the root, or is no folder while the
// path ends in "/" or "/.". Where `info` is given it receives what the system knows of that file
// (its type, identity, times and size) as the file was found.
std::optional<std::filesystem::path> resolveUnderRoot(const std::filesystem::path& root, std::string_view urlPath,
                                                      struct stat* info = nullptr);

// The last segment of a URL path ("/a/b.dll" -> "b.dll", "/a/" -> "").
std::string_view lastSegment(std::string_view urlPath);

// Content type by file name extension, "application/octet-stream" when unknown.
std::string_view contentTypeFor(std::string_view fileName);

// Script sources that must never be sent as they are, whether or not a page engine serves them.
bool isScriptSource(std::string_view fileName);

}  // namespace qm::http
