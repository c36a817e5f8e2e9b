// Turns a script page (.asp) into script code: text outside "<% %>" becomes Response.Write of that
// text, "<%= e %>" writes e, "<%@ LANGUAGE=... %>" picks the language (JScript or VBScript) and
// "<!-- #include file|virtual="..." -->" pulls in another file from the site, and the code of
// "<script runat="server">" blocks runs after the page's own code. Not the running of
// pages (page_engine.h) and not the script engine itself (platform/script).
#pragma once

#include <filesystem>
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

struct CompiledPage {
  PageLanguage language = PageLanguage::JScript;
  std::string code;  // the literal texts are the array textsName() holds
  std::string_view textsName() const { return language == PageLanguage::JScript ? "__qmText" : "QmPageText_"; }
  std::vector<std::string> texts;     // the literal page texts, UTF-8
  std::vector<SourcePosition> lines;  // lines[n] = where generated line n + 1 comes from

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

// Compiles `file` (which must lie under `siteRoot`). Pages without a LANGUAGE directive are VBScript.
// Throws PageCompileError for a page that asks for another language or mixes two, an unterminated "<%" or server script
// block, an include that cannot be read or leaves the site, includes nested too deep or more than 256 of them.
CompiledPage compilePage(const std::filesystem::path& file, const std::filesystem::path& siteRoot);
// The same over text already read (for tests); includes resolve against `file`'s folder.
CompiledPage compilePageText(const std::string& text, const std::filesystem::path& file,
                             const std::filesystem::path& siteRoot);

}  // namespace qm::pages
