// Turns a script page (.asp) into script code: text outside "<% %>" becomes Response.Write of that
// text, "<%= e %>" writes e, "<%@ LANGUAGE=... %>" picks the language (JScript or VBScript) and
// "<!-- #include file|virtual="..." -->" pulls in another file from the site, and the code of
// "<script runat="server">" blocks runs after the page's own code. Not the running of
// pages (page_engine.h) and not the script engine itself (platform/script).
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qm::pages {

struct SourcePosition {
  std::string file;  // path relative to the site root, with "/" ("/dir/page.asp")
  int line = 0;      // 1-based
};

enum class PageLanguage { JScript, VBScript };

// What tells one version of a file from another: the file's identity (device and inode), its
// times of last change and modification, and its size. Equal stamps: the same text.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t changedNs = 0;
  std::int64_t modifiedNs = 0;
  std::uint64_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of `file` as it is now; nullopt when it cannot be read. File times advance in steps
// of the system's coarse clock, so a file changed again within the step of its last change keeps
// its stamp: `settled` tells whether the last change lies far enough back for a later one to
// show in the stamp.
std::optional<FileStamp> stampOf(const std::filesystem::path& file, bool* settled = nullptr);
// The stamp of a file whose status was just read.
FileStamp stampOf(const struct stat& info);

// A file a page was made of, with its stamp taken before it was read (nullopt: not known).
struct PageFile {
  std::filesystem::path path;
  std::optional<FileStamp> stamp;
  bool settled = false;  // see stampOf
};

struct CompiledPage {
  PageLanguage language = PageLanguage::JScript;
  std::string code;  // the literal texts are the array textsName() holds
  std::string_view textsName() const { return language == PageLanguage::JScript ? "__qmText" : "QmPageText_"; }
  std::vector<std::string> texts;     // the literal page texts, UTF-8
  std::vector<SourcePosition> lines;  // lines[n] = where generated line n + 1 comes from
  // The page's file (from compilePage) and each include once, in the order first read.
  std::vector<PageFile> files;

  // The page position of a line of `code` (1-based); the last known one past the end.
  SourcePosition where(int generatedLine) const;
};

class PageCompileError : public std::runtime_error {
 public:
  PageCompileError(const std::string& message, SourcePosition where)
      : std::runtime_error(message), where_(std::move(where)) {}
  const SourcePosition& where() const { return where_; }

 private:
  SourcePosition where_;
};

// What reading and compiling one page may take, as the page's run would be limited: the bytes its
// texts, code and line table come to in all (0: no limit; a file included many times counts each
// time), the time it may take, and a check that the host is stopping, asked as the page is read.
struct PageCompileLimits {
  std::size_t maxBytes = 0;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::function<bool()> stopping;
};

// A page that could not be compiled within its limits.
class PageLimitReached : public PageCompileError {
 public:
  enum class Kind { Memory, Time, Stopped };
  PageLimitReached(Kind kind, const std::string& message, SourcePosition where)
      : PageCompileError(message, std::move(where)), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Compiles `file` (which must lie under `siteRoot`). Pages without a LANGUAGE directive are VBScript.
// Throws PageCompileError for a page that asks for another language or mixes two, an unterminated "<%" or server script
// block, an include that cannot be read or leaves the site, includes nested too deep or more than 256 of them.
// Throws PageLimitReached past `limits`.
CompiledPage compilePage(const std::filesystem::path& file, const std::filesystem::path& siteRoot,
                         const PageCompileLimits& limits = {});
// The same over text already read (for tests); includes resolve against `file`'s folder.
CompiledPage compilePageText(const std::string& text, const std::filesystem::path& file,
                             const std::filesystem::path& siteRoot, const PageCompileLimits& limits = {});

}  // namespace qm::pages
