// Reading and writing the web host's configuration file, and reaching the host that serves it.
#include "platform/web/config/web_config.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/base/ascii.h"
#include "platform/base/file_write.h"

namespace qm::webconfig {
namespace {

// Cuts blanks, tabs and carriage returns, so that a file with CRLF line ends reads like one with
// LF. The newline is not cut here; the callers split at it first.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// A folder's URL path as the file spells it: "/" or "/a/b", no empty or dot segments, no backslash.
std::optional<std::string> FolderPath(std::string_view text) {
  // Final slashes are dropped and other irregular paths are refused: "/a/b/" becomes "/a/b" and
  // "//" becomes "/", while "/a//b", "/a/../b" and "a/b" give nothing.
  if (text.empty() || text.front() != '/') return std::nullopt;
  std::string path(text);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return std::nullopt;
  if (path == "/") return path;
  std::size_t start = 1;
  // The path has no final slash by now, so each round finds a whole segment. For "/a/b" the
  // segments start at 1 and 3; then start is 5, beyond the size of 4, and the loop ends.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string_view segment = std::string_view(path).substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    start = end + 1;
  }
  return path;
}

bool UnderFolder(std::string_view urlPath, std::string_view folder) {
  if (folder == "/") return true;
  if (!qm::text::startsWithNoCase(urlPath, folder)) return false;
  // The prefix must end where a segment ends: "/vrws" covers "/vrws" and "/vrws/x.dll" but not
  // "/vrwsx", whose character at position 5 is an "x".
  return urlPath.size() == folder.size() || urlPath[folder.size()] == '/';
}

}  // namespace

bool SameLibraryName(std::string_view a, std::string_view b) {
  return qm::text::equalsNoCase(a, b);
}

// The pointer leads into `folders`, so adding or removing a folder may leave it dangling. Case is
// ignored, as in the prefix test of FolderFor.
WebFolder* WebSite::Folder(std::string_view urlPath) {
  for (WebFolder& f : folders)
    if (qm::text::equalsNoCase(f.urlPath, urlPath)) return &f;
  return nullptr;
}

const WebFolder* WebSite::Folder(std::string_view urlPath) const {
  // The other overload changes nothing itself; the cast lets both share one search, and the result
  // is const again.
  return const_cast<WebSite*>(this)->Folder(urlPath);
}

const WebFolder* WebSite::FolderFor(std::string_view urlPath) const {
  const WebFolder* best = nullptr;
  // The root matches every path but has length 1, so any deeper folder that matches wins over it.
  // With "/a" and "/a/b" declared, "/a/b/c" goes to "/a/b" and "/a/c" to "/a". The result is null
  // if no folder matches.
  for (const WebFolder& f : folders)
    if (UnderFolder(urlPath, f.urlPath) && (!best || f.urlPath.size() > best->urlPath.size())) best = &f;
  return best;
}

WebSite* WebConfig::Site(std::string_view name) {
  // Site names are compared exactly, unlike folder paths and library names: "Main" and "main" are
  // two sites.
  for (WebSite& s : sites)
    if (s.name == name) return &s;
  return nullptr;
}

std::optional<WebConfig> ParseWebConfig(std::string_view text, std::string& error) {
  WebConfig config;
  struct PendingExtensions {
    std::size_t line;
    std::string folder;
    std::vector<std::string> names;
  };
  // Extension lines are collected here and resolved after the last line, so that one may stand
  // before the folder it names. The entry at index i belongs to config.sites[i]; both lists must
  // grow together.
  std::vector<std::vector<PendingExtensions>> extensions;
  std::size_t lineNumber = 0;
  auto fail = [&](std::size_t line, const std::string& why) -> std::optional<WebConfig> {
    error = "line " + std::to_string(line) + ": " + why;
    return std::nullopt;
  };
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    // Without a newline `end` is npos, and substr then takes the rest: a last line without a line
    // end is read like the others.
    std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++lineNumber;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']' || !line.starts_with("[site ")) return fail(lineNumber, "expected [site NAME]");
      // Takes off the six characters of "[site " and the closing bracket: "[site A]" has 8
      // characters, so one is left, the "A". Blanks inside the name stay.
      std::string name(Trim(line.substr(6, line.size() - 7)));
      if (name.empty()) return fail(lineNumber, "a site needs a name");
      if (config.Site(name)) return fail(lineNumber, "duplicate site name " + name);
      config.sites.push_back({});
      config.sites.back().name = name;
      extensions.emplace_back();
      continue;
    }
    if (config.sites.empty()) return fail(lineNumber, "a setting before the first [site NAME]");
    WebSite& site = config.sites.back();
    // The first "=" divides the line, so a value may contain more of them but a folder path may
    // not.
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail(lineNumber, "expected NAME = VALUE");
    std::string_view key = Trim(line.substr(0, eq));
    std::string_view value = Trim(line.substr(eq + 1));
    std::string_view argument;
    // Splits "folder /vrws" into the key "folder" and the argument "/vrws".
    if (std::size_t blank = key.find_first_of(" \t"); blank != std::string_view::npos) {
      argument = Trim(key.substr(blank));
      key = key.substr(0, blank);
    }
    bool takesPath = key == "folder" || key == "extensions";
    // Refuses both mismatches at once: "folder = /srv" lacks its path, and "port x = 80" has an
    // argument that port does not take. An unknown name without an argument passes here and fails
    // at the end of the chain.
    if (takesPath == argument.empty())
      return fail(lineNumber, "unexpected setting " + std::string(Trim(line.substr(0, eq))));
    if (key == "comment") {
      site.comment = std::string(value);
    } else if (key == "address") {
      if (value.empty()) return fail(lineNumber, "empty address");
      site.address = std::string(value);
    } else if (key == "port") {
      unsigned port = 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      // from_chars stops at the first character that is no digit, so "80x" is caught by the end
      // pointer. A number too large for `unsigned` sets ec, and 65536 fails the range test. 0 is
      // accepted.
      if (ec != std::errc() || p != value.data() + value.size() || value.empty() || port > 65535)
        return fail(lineNumber, "bad port " + std::string(value));
      site.port = static_cast<std::uint16_t>(port);
    } else if (key == "root" || key == "folder") {
      std::optional<std::string> path = key == "root" ? std::optional<std::string>("/") : FolderPath(argument);
      // The root has one spelling: "folder / = DIR" is refused in favour of "root = DIR".
      if (!path || (key == "folder" && *path == "/"))
        return fail(lineNumber, "bad folder path " + std::string(argument));
      if (value.empty()) return fail(lineNumber, "a folder needs a directory");
      // The comparison ignores case, so "/VRWS" after "/vrws" counts as given twice.
      if (site.Folder(*path)) return fail(lineNumber, "folder " + *path + " given twice");
      WebFolder folder{*path, std::filesystem::path(std::string(value)), {}};
      // Wherever its line stands in the section, the root goes to the front, which keeps the order
      // that WebSite promises for `folders`.
      if (*path == "/")
        site.folders.insert(site.folders.begin(), std::move(folder));
      else
        site.folders.push_back(std::move(folder));
    } else if (key == "extensions") {
      // Unlike a folder line, this one may name "/", to list the libraries of the root.
      std::optional<std::string> path = FolderPath(argument);
      if (!path) return fail(lineNumber, "bad folder path " + std::string(argument));
      PendingExtensions pending{lineNumber, *path, {}};
      while (!value.empty()) {
        std::size_t comma = value.find(',');
        std::string_view name = Trim(value.substr(0, comma));
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        // Empty entries are skipped, so "a.dll,,b.dll," gives two names, and an empty value gives
        // an empty list.
        if (name.empty()) continue;
        // A name stands for a file directly in the folder's directory; a slash or a dot name would
        // lead somewhere else.
        if (name.find('/') != std::string_view::npos || name == "." || name == "..")
          return fail(lineNumber, "bad library name " + std::string(name));
        pending.names.emplace_back(name);
      }
      extensions.back().push_back(std::move(pending));
    } else {
      return fail(lineNumber, "unknown setting " + std::string(key));
    }
  }
  // By now all folders are known, so roots can be checked and the collected extension lines
  // attached.
  for (std::size_t i = 0; i < config.sites.size(); ++i) {
    WebSite& site = config.sites[i];
    if (!site.Folder("/")) {
      error = "site " + site.name + " has no root";
      return std::nullopt;
    }
    for (PendingExtensions& pending : extensions[i]) {
      WebFolder* folder = site.Folder(pending.folder);
      if (!folder) return fail(pending.line, "extensions for a folder not declared: " + pending.folder);
      // Several extension lines for one folder add up. A name that differs from an earlier one by
      // case alone is dropped, and the first spelling stays.
      for (std::string& name : pending.names)
        if (std::none_of(folder->extensions.begin(), folder->extensions.end(),
                         [&](const std::string& n) { return SameLibraryName(n, name); }))
          folder->extensions.push_back(std::move(name));
    }
  }
  return config;
}

// Writes the form that ParseWebConfig reads. Comment lines are not part of WebConfig and are
// missing here; SaveWebConfig puts them back.
std::string FormatWebConfig(const WebConfig& config) {
  std::ostringstream out;
  for (const WebSite& site : config.sites) {
    // Compares addresses to put a blank line before each site but the first.
    if (&site != &config.sites.front()) out << "\n";
    out << "[site " << site.name << "]\n";
    if (!site.comment.empty()) out << "comment = " << site.comment << "\n";
    out << "address = " << site.address << "\n";
    out << "port = " << site.port << "\n";
    for (const WebFolder& folder : site.folders) {
      if (folder.urlPath == "/")
        out << "root = " << folder.directory.string() << "\n";
      else
        out << "folder " << folder.urlPath << " = " << folder.directory.string() << "\n";
    }
    // A second pass, so that a site's extension lines follow all its folder lines. A folder
    // without libraries gets no line.
    for (const WebFolder& folder : site.folders) {
      if (folder.extensions.empty()) continue;
      out << "extensions " << folder.urlPath << " =";
      for (std::size_t i = 0; i < folder.extensions.size(); ++i) out << (i ? ", " : " ") << folder.extensions[i];
      out << "\n";
    }
  }
  return out.str();
}

std::optional<WebConfig> LoadWebConfig(const std::filesystem::path& file, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot read " + file.string();
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::optional<WebConfig> config = ParseWebConfig(text.str(), error);
  if (!config) error = file.string() + ": " + error;
  return config;
}

namespace {

// What a comment line of the file belongs to: the line after it, named by its site and its setting
// ("[site A]\nfolder /vrws"), which outlives a change of the setting's value.
std::string CommentAnchor(std::string_view site, std::string_view line) {
  // Looks at the first character, so `line` must not be empty; KeepComments leaves empty lines out
  // before calling.
  if (line.front() == '[') return std::string(line);
  return std::string(site) + "\n" + std::string(Trim(line.substr(0, line.find('='))));
}

// The administrator's comment lines of `before`, put back into `after` (the same settings, formatted
// anew) in front of the lines they stood in front of; those whose line is gone go to the end.
std::string KeepComments(std::string_view before, const std::string& after) {
  // Pairs of an anchor and the comment lines above it, in the order of the old file.
  std::vector<std::pair<std::string, std::vector<std::string>>> comments;
  std::vector<std::string> pending;
  std::string site;
  for (std::string_view rest = before; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Blank lines do not part a comment from its setting: it belongs to the next line that is
    // neither blank nor a comment.
    if (line.empty()) continue;
    if (line.front() == '#') {
      pending.emplace_back(line);
      continue;
    }
    if (line.front() == '[') site = std::string(line);
    if (!pending.empty()) comments.emplace_back(CommentAnchor(site, line), std::move(pending));
    // The vector may just have been moved from; clear() brings it back to a known empty state.
    pending.clear();
  }
  if (comments.empty() && pending.empty()) return after;
  std::string out;
  site.clear();
  for (std::string_view rest = after; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    const std::string_view raw = rest.substr(0, end);
    const std::string_view line = Trim(raw);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty()) {
      if (line.front() == '[') site = std::string(line);
      const std::string anchor = CommentAnchor(site, line);
      // Goes through all entries, because an anchor can occur twice: two extension lines for one
      // folder are written back as one, and the comments of both go above it.
      for (auto& [at, lines] : comments) {
        if (at != anchor) continue;
        for (const std::string& comment : lines) out += comment + "\n";
        // Emptied so that the loop over what is left does not write these lines a second time.
        lines.clear();
      }
    }
    out += std::string(raw) + "\n";
  }
  // What still has lines here belonged to a site or setting that is gone. The comments that stood
  // below the last setting follow.
  for (auto& entry : comments)
    for (const std::string& comment : entry.second) out += comment + "\n";
  for (const std::string& comment : pending) out += comment + "\n";
  return out;
}

}  // namespace

int SaveWebConfig(const std::filesystem::path& file, const WebConfig& config) {
  std::string before;
  {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened reads as empty, so a first save simply has no comments to keep.
    // The stream is closed at the end of this block, before the file is replaced.
    before.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The file keeps the mode of the one it replaces, and its comment lines.
  files::ReplaceOptions options;
  options.mode = 0644;
  options.keepMode = true;
  return files::ReplaceFileAtomically(file.string(), KeepComments(before, FormatWebConfig(config)), options).error;
}

std::filesystem::path PidFileFor(const std::filesystem::path& file) {
  // Appends to the whole name instead of replacing the extension: "web.conf" gives "web.conf.pid",
  // so "web.conf" and "web.txt" do not share one file.
  return std::filesystem::path(file.string() + ".pid");
}

namespace {

// When process `pid` started, in clock ticks after boot (field 22 of /proc/PID/stat); 0 when that
// cannot be read (no such process, no /proc).
unsigned long long ProcessStartTicks(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program's name, in parentheses, may hold blanks and parentheses itself.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int number = 3; number <= 22 && fields >> field; ++number)
    if (number == 22) return std::strtoull(field.c_str(), nullptr, 10);
  return 0;
}

}  // namespace

int RunningHostPid(const std::filesystem::path& file) {
  std::ifstream in(PidFileFor(file));
  std::string first;
  if (!std::getline(in, first)) return 0;
  std::istringstream line(first);
  long pid = 0;
  unsigned long long started = 0;
  // The upper bound makes the id fit an int. Zero and negative ids must not reach kill(), which
  // takes them for process groups instead of one process.
  if (!(line >> pid) || pid <= 0 || pid > 0x7fffffff) return 0;
  // A host that ended without removing its file (killed, crashed) leaves a process id that another
  // process may have been given since: the start time beside it tells the two apart, so that no
  // other process is taken for the host and sent its signals.
  if (line >> started) {
    const unsigned long long now = ProcessStartTicks(pid);
    // A start time of 0 could not be read and proves nothing either way, so the decision is left
    // to the kill() below. That also holds for a file without a start time.
    if (now != 0 && now != started) return 0;
  }
  // Signal 0 tests for the process without sending anything. Failure with EPERM means that it
  // exists under another user, so ESRCH alone counts as not running.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return 0;
  return static_cast<int>(pid);
}

int WriteHostFile(const std::filesystem::path& file, int pid,
                  const std::vector<std::pair<std::string, std::uint16_t>>& sitePorts) {
  std::string text = std::to_string(pid);
  // Left out when it cannot be read; RunningHostPid then goes by the process id alone.
  if (const unsigned long long started = ProcessStartTicks(pid)) text += " " + std::to_string(started);
  text += "\n";
  // The name comes last on the line because it may contain blanks itself.
  for (const auto& [name, port] : sitePorts) text += "port " + std::to_string(port) + " " + name + "\n";
  // Rewritten at every reload while editors read it: a reader caught between a truncation and the
  // write would take a running host for none. The file says what runs now, so it is not synced.
  files::ReplaceOptions options;
  options.mode = 0644;
  options.syncFile = false;
  options.syncFolder = false;
  return files::ReplaceFileAtomically(PidFileFor(file).string(), text, options).error;
}

std::uint16_t RunningSitePort(const std::filesystem::path& file, std::string_view name) {
  if (RunningHostPid(file) == 0) return 0;
  std::ifstream in(PidFileFor(file));
  std::string line;
  std::getline(in, line);  // the process id
  while (std::getline(in, line)) {
    if (!line.starts_with("port ")) continue;
    // The search starts behind "port ". In "port 8080 My Site" it finds the blank at 9, and
    // everything after that is the name, blanks included.
    const std::size_t space = line.find(' ', 5);
    if (space == std::string::npos || std::string_view(line).substr(space + 1) != name) continue;
    const unsigned long port = std::strtoul(line.c_str() + 5, nullptr, 10);
    // The first line with this name decides; a number outside 1 to 65535 is answered like a
    // missing one.
    return port > 0 && port <= 0xffff ? static_cast<std::uint16_t>(port) : 0;
  }
  return 0;
}

bool SignalReload(const std::filesystem::path& file) {
  int pid = RunningHostPid(file);
  // Also false when the host runs but this process may not signal it, since RunningHostPid counts
  // such a host as running.
  return pid > 0 && ::kill(pid, SIGHUP) == 0;
}

}  // namespace qm::webconfig
