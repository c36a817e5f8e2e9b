// Script page compiler (see asp_compiler.h). The generated code keeps a map from each of its lines
// to the page line it came from, so script errors name the page's own lines.
#include "platform/pages/asp_compiler.h"
#include "platform/base/ascii.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

namespace qm::pages {
namespace {

constexpr int kMaxIncludeDepth = 16;
// Includes one page may pull in, counting repeats: a page that includes a file in a loop of
// includes would otherwise grow without end in width where the depth limit does not reach.
constexpr int kMaxIncludes = 256;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = qm::text::asciiLower(c);
  return out;
}

bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix) {
  if (at + prefix.size() > text.size()) return false;
  // Most positions differ in the first character: no copy for them.
  if (!prefix.empty() && qm::text::asciiLower(text[at]) != prefix[0]) return false;
  return lower(text.substr(at, prefix.size())) == prefix;
}

int countLines(std::string_view s) {
  int n = 0;
  for (char c : s)
    if (c == '\n') ++n;
  return n;
}

// The site-relative name of a file for messages ("/dir/page.asp").
std::string siteName(const std::filesystem::path& file, const std::filesystem::path& root) {
  auto rel = file.lexically_normal().lexically_relative(root.lexically_normal());
  return "/" + rel.generic_string();
}

bool isUnder(const std::filesystem::path& file, const std::filesystem::path& root) {
  std::error_code ec;
  auto canonicalFile = std::filesystem::weakly_canonical(file, ec);
  if (ec) return false;
  auto canonicalRoot = std::filesystem::weakly_canonical(root, ec);
  if (ec) return false;
  auto rel = canonicalFile.lexically_relative(canonicalRoot);
  return !rel.empty() && *rel.begin() != ".." && rel.is_relative();
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// A value of `name="..."` (or unquoted) among the attributes of a directive or include.
bool findAttribute(std::string_view text, std::string_view name, std::string& value) {
  std::string low = lower(text);
  std::size_t at = 0;
  while ((at = low.find(name, at)) != std::string::npos) {
    bool boundary = at == 0 || !qm::text::isAsciiAlnum(low[at - 1]);
    std::size_t pos = at + name.size();
    while (pos < text.size() && qm::text::isAsciiSpace(text[pos])) ++pos;
    if (!boundary || pos >= text.size() || text[pos] != '=') {
      at += name.size();
      continue;
    }
    ++pos;
    while (pos < text.size() && qm::text::isAsciiSpace(text[pos])) ++pos;
    if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
      char quote = text[pos++];
      std::size_t end = text.find(quote, pos);
      if (end == std::string_view::npos) end = text.size();
      value = std::string(text.substr(pos, end - pos));
    } else {
      std::size_t end = pos;
      while (end < text.size() && !qm::text::isAsciiSpace(text[end]) && text[end] != '%') ++end;
      value = std::string(text.substr(pos, end - pos));
    }
    return true;
  }
  return false;
}

class Compiler {
 public:
  // Pages without a LANGUAGE directive are VBScript, the default language of such pages.
  Compiler(std::filesystem::path root, const PageCompileLimits& limits) : root_(std::move(root)), limits_(limits) {
    page_.lines.push_back({});
    page_.language = PageLanguage::VBScript;
  }

  void compile(const std::string& text, const std::filesystem::path& file, int depth) {
    std::string name = siteName(file, root_);
    int line = 1;
    std::size_t pos = 0;
    std::string literal;
    int literalLine = 1;
    auto flushLiteral = [&] {
      if (literal.empty()) return;
      moveTo(name, literalLine);
      if (vb()) {
        page_.code += "Response.Write QmPageText_(" + std::to_string(page_.texts.size()) + ")";
        endBlock(name, literalLine);
      } else {
        page_.code += "Response.Write(__qmText[" + std::to_string(page_.texts.size()) + "]);";
      }
      textBytes_ += literal.size();
      page_.texts.push_back(std::move(literal));
      literal.clear();
      guard({name, literalLine});
    };
    while (pos < text.size()) {
      if (text.compare(pos, 2, "<%") == 0) {
        std::size_t end = text.find("%>", pos + 2);
        if (end == std::string::npos) throw PageCompileError("The page has a \"<%\" without its \"%>\".", {name, line});
        std::string_view body(text.data() + pos + 2, end - pos - 2);
        int bodyLine = line;
        if (!body.empty() && body.front() == '@') {
          // The text before the directive is written in the language the directive picks.
          directive(body.substr(1), {name, line});
          line += countLines(body);
          pos = end + 2;
          if (literal.empty()) literalLine = line;
          continue;
        }
        flushLiteral();
        if (!body.empty() && body.front() == '=') {
          moveTo(name, bodyLine);
          page_.code += vb() ? "Response.Write " : "Response.Write(";
          append(body.substr(1), name, bodyLine);
          endBlock(name, bodyLine + countLines(body));
          if (!vb()) page_.code += ");";
        } else {
          moveTo(name, bodyLine);
          append(body, name, bodyLine);
          endBlock(name, bodyLine + countLines(body));
          if (!vb()) page_.code += ";";
        }
        guard({name, bodyLine});
        line += countLines(body);
        pos = end + 2;
        literalLine = line;
        continue;
      }
      if (startsWithNoCase(text, pos, "<script") && pos + 7 < text.size() &&
          (qm::text::isAsciiSpace(text[pos + 7]) || text[pos + 7] == '>')) {
        std::size_t tagEnd = text.find('>', pos + 7);
        std::string runat;
        if (tagEnd != std::string::npos &&
            findAttribute(std::string_view(text).substr(pos + 7, tagEnd - pos - 7), "runat", runat) &&
            lower(runat) == "server") {
          flushLiteral();
          std::string_view attributes = std::string_view(text).substr(pos + 7, tagEnd - pos - 7);
          std::size_t close = lower(std::string_view(text).substr(tagEnd + 1)).find("</script");
          if (close == std::string::npos)
            throw PageCompileError("The page has a <script runat=\"server\"> without its </script>.", {name, line});
          close += tagEnd + 1;
          std::size_t closeEnd = text.find('>', close);
          if (closeEnd == std::string::npos)
            throw PageCompileError("The page has a <script runat=\"server\"> without its </script>.", {name, line});
          scriptLanguage(attributes, {name, line});
          int bodyLine = line + countLines(text.substr(pos, tagEnd + 1 - pos));
          std::string_view body = std::string_view(text).substr(tagEnd + 1, close - tagEnd - 1);
          serverScripts_.push_back({std::string(body), name, bodyLine});
          textBytes_ += body.size();
          guard({name, bodyLine});
          line += countLines(text.substr(pos, closeEnd + 1 - pos));
          pos = closeEnd + 1;
          literalLine = line;
          continue;
        }
      }
      if (startsWithNoCase(text, pos, "<!--")) {
        std::size_t end = text.find("-->", pos + 4);
        std::string_view comment =
            end == std::string::npos ? std::string_view{} : std::string_view(text).substr(pos + 4, end - pos - 4);
        std::string trimmed = lower(comment);
        std::size_t first = trimmed.find_first_not_of(" \t\r\n");
        if (end != std::string::npos && first != std::string::npos && trimmed.compare(first, 8, "#include") == 0) {
          flushLiteral();
          include(comment, file, {name, line}, depth);
          line += countLines(comment);
          pos = end + 3;
          literalLine = line;
          continue;
        }
      }
      if (literal.empty()) literalLine = line;
      if (text[pos] == '\n') ++line;
      literal += text[pos++];
      if ((literal.size() & 0xFFFFF) == 0) guard({name, line});  // a text of many megabytes
    }
    flushLiteral();
  }

  // Code of <script runat="server"> blocks runs after the page's own code, as on the original
  // server; its functions are visible everywhere in the page.
  CompiledPage take() {
    for (const ServerScript& script : serverScripts_) {
      moveTo(script.file, script.line);
      append(script.code, script.file, script.line);
      endBlock(script.file, script.line + countLines(script.code));
      if (!vb()) page_.code += ";";
    }
    serverScripts_.clear();
    return std::move(page_);
  }

  // A file's text, read only when it fits what the page may still take.
  std::string readText(const std::filesystem::path& file, const SourcePosition& where) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (!ec && limits_.maxBytes && size > limits_.maxBytes - std::min(limits_.maxBytes, bytes()))
      throw PageLimitReached(PageLimitReached::Kind::Memory, "Out of memory", where);
    std::string text = readFile(file);
    textBytes_ += text.size();
    guard(where);
    return text;
  }

 private:
  // What the page holds so far: its texts (includes' included), its code and its line table.
  std::size_t bytes() const { return textBytes_ + page_.code.size() + page_.lines.size() * sizeof(SourcePosition); }

  // Ends the compile past the page's limits.
  void guard(const SourcePosition& where) const {
    if (limits_.stopping && limits_.stopping())
      throw PageLimitReached(PageLimitReached::Kind::Stopped, "The server is stopping.", where);
    if (limits_.maxBytes && bytes() > limits_.maxBytes)
      throw PageLimitReached(PageLimitReached::Kind::Memory, "Out of memory", where);
    if (limits_.deadline != std::chrono::steady_clock::time_point::max() &&
        std::chrono::steady_clock::now() >= limits_.deadline)
      throw PageLimitReached(PageLimitReached::Kind::Time, "The page timed out while it was read.", where);
  }

  // Starts a new generated line when the next code comes from another page line.
  void moveTo(const std::string& file, int line) {
    SourcePosition& current = page_.lines.back();
    if (current.file == file && current.line == line) return;
    if (page_.code.empty() || page_.code.back() == '\n') {
      current = {file, line};  // the generated line holds nothing yet
      return;
    }
    page_.code += '\n';
    page_.lines.push_back({file, line});
  }

  // A block's code, line by line; the page's limits are asked every megabyte of it, so a block of
  // tens of megabytes ends with the budget or the stop inside it.
  void append(std::string_view code, const std::string& file, int line) {
    constexpr std::size_t kGuardEvery = std::size_t{1} << 20;
    std::size_t sinceGuard = 0;
    while (!code.empty()) {
      const std::size_t newline = code.find('\n');
      const std::size_t take = newline == std::string_view::npos ? code.size() : newline + 1;
      page_.code.append(code.data(), take);
      if (newline != std::string_view::npos) page_.lines.push_back({file, ++line});
      code.remove_prefix(take);
      sinceGuard += take;
      if (sinceGuard >= kGuardEvery) {
        sinceGuard = 0;
        guard({file, line});
      }
    }
  }

  // Ends a block of page code on a line of its own, so that a "//" comment in its last line
  // ends with the block.
  void endBlock(const std::string& file, int lastLine) {
    page_.code += '\n';
    page_.lines.push_back({file, lastLine});
  }

  bool vb() const { return page_.language == PageLanguage::VBScript; }

  // The directive sets the page's language; it must come before any code or text is generated.
  void directive(std::string_view body, const SourcePosition& where) {
    std::string name;
    if (!findAttribute(body, "language", name)) return;
    PageLanguage chosen = language(name, where);
    if (chosen != page_.language && (!page_.code.empty() || !serverScripts_.empty()))
      throw PageCompileError("The LANGUAGE directive must come first in the page.", where);
    page_.language = chosen;
  }

  // A server script block in another language than the page's cannot share its engine.
  void scriptLanguage(std::string_view attributes, const SourcePosition& where) {
    std::string name;
    if (!findAttribute(attributes, "language", name)) return;
    if (language(name, where) != page_.language)
      throw PageCompileError(
          "The page mixes script languages; this server runs one language per page (LANGUAGE=\"" + name + "\").",
          where);
  }

  // JScript or VBScript; any other LANGUAGE= is refused.
  static PageLanguage language(const std::string& name, const SourcePosition& where) {
    std::string low = lower(name);
    if (low == "jscript" || low == "javascript" || low == "ecmascript") return PageLanguage::JScript;
    if (low == "vbscript") return PageLanguage::VBScript;
    throw PageCompileError(
        "This server runs JScript and VBScript pages only; the page asks for LANGUAGE=\"" + name + "\".", where);
  }

  void include(std::string_view comment, const std::filesystem::path& file, const SourcePosition& where, int depth) {
    if (depth >= kMaxIncludeDepth) throw PageCompileError("Includes are nested too deep.", where);
    std::string target;
    std::filesystem::path path;
    if (findAttribute(comment, "virtual", target)) {
      path = root_ / std::filesystem::path(target).relative_path();
    } else if (findAttribute(comment, "file", target)) {
      path = file.parent_path() / target;
    } else {
      throw PageCompileError("An include names neither a file nor a virtual path.", where);
    }
    if (!isUnder(path, root_))
      throw PageCompileError("The include file \"" + target + "\" lies outside the site.", where);
    std::error_code ec;
    if (++includeCount_ > kMaxIncludes)
      throw PageCompileError("The page has more than " + std::to_string(kMaxIncludes) + " includes.", where);
    // Each file is read once per page, however often it is included.
    std::filesystem::path normal = path.lexically_normal();
    auto cached = includeTexts_.find(normal);
    if (cached == includeTexts_.end()) {
      if (!std::filesystem::is_regular_file(path, ec))
        throw PageCompileError("The include file \"" + target + "\" was not found.", where);
      PageFile read{normal, std::nullopt};
      read.stamp = stampOf(path, &read.settled);
      page_.files.push_back(std::move(read));
      cached = includeTexts_.emplace(normal, readText(path, where)).first;
    }
    guard(where);
    compile(cached->second, normal, depth + 1);
  }

  struct ServerScript {
    std::string code;
    std::string file;
    int line;
  };

  std::filesystem::path root_;
  const PageCompileLimits& limits_;
  std::size_t textBytes_ = 0;  // the page's literal texts, included files and server script blocks
  CompiledPage page_;
  std::vector<ServerScript> serverScripts_;
  std::map<std::filesystem::path, std::string> includeTexts_;
  int includeCount_ = 0;
};

}  // namespace

SourcePosition CompiledPage::where(int generatedLine) const {
  if (lines.empty()) return {};
  if (generatedLine < 1) return lines.front();
  if (static_cast<std::size_t>(generatedLine) > lines.size()) return lines.back();
  return lines[static_cast<std::size_t>(generatedLine) - 1];
}

CompiledPage compilePageText(const std::string& text, const std::filesystem::path& file,
                             const std::filesystem::path& siteRoot, const PageCompileLimits& limits) {
  Compiler compiler(siteRoot, limits);
  compiler.compile(text, file, 0);
  return compiler.take();
}

CompiledPage compilePage(const std::filesystem::path& file, const std::filesystem::path& siteRoot,
                         const PageCompileLimits& limits) {
  // Stamped before reading: a change while the page is read shows in the next stamp.
  PageFile self{file, std::nullopt};
  self.stamp = stampOf(file, &self.settled);
  Compiler compiler(siteRoot, limits);
  compiler.compile(compiler.readText(file, {siteName(file, siteRoot), 1}), file, 0);
  CompiledPage page = compiler.take();
  page.files.insert(page.files.begin(), std::move(self));
  return page;
}

FileStamp stampOf(const struct stat& info) {
  FileStamp stamp;
  stamp.device = static_cast<std::uint64_t>(info.st_dev);
  stamp.inode = static_cast<std::uint64_t>(info.st_ino);
  stamp.changedNs = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  stamp.modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  return stamp;
}

std::optional<FileStamp> stampOf(const std::filesystem::path& file, bool* settled) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct stat info;
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  const FileStamp stamp = stampOf(info);
  if (settled) {
    // Two steps of the coarse clock (at least a millisecond) between the last change and now.
    timespec step{};
    ::clock_getres(CLOCK_REALTIME_COARSE, &step);
    const std::int64_t stepNs =
        std::max<std::int64_t>(static_cast<std::int64_t>(step.tv_sec) * 1000000000 + step.tv_nsec, 1000000);
    const std::int64_t nowNs = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    *settled = nowNs - std::max(stamp.changedNs, stamp.modifiedNs) > 2 * stepNs;
  }
  return stamp;
}

}  // namespace qm::pages
