// Text put into HTML or XML: the characters that markup gives a meaning, as character references.
#pragma once

#include <string>
#include <string_view>

namespace qm::text {

// How the characters beyond the four that are always escaped are written.
struct HtmlEscaping {
  enum class Apostrophe { Kept, Named, Numeric };  // ', &apos; or &#39;
  Apostrophe apostrophe = Apostrophe::Kept;
  bool nonAsciiAsReferences = false;  // each UTF-8 character at or above U+0080 as &#N; (broken bytes U+FFFD)
};

// `text` with '&', '<', '>' and '"' as &amp; &lt; &gt; &quot;, the apostrophe and characters beyond
// ASCII as `how` says, appended to `out`.
void appendHtmlEscaped(std::string& out, std::string_view text, HtmlEscaping how = {});

inline std::string htmlEscaped(std::string_view text, HtmlEscaping how = {}) {
  std::string out;
  out.reserve(text.size());
  appendHtmlEscaped(out, text, how);
  return out;
}

}  // namespace qm::text
