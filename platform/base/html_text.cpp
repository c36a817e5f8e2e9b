// Escapes text for HTML and XML (see html_text.h); one pass over the text, no copies of it.
#include "platform/base/html_text.h"

#include <cstdint>

#include "platform/base/utf8.h"

namespace qm::text {

void appendHtmlEscaped(std::string& out, std::string_view text, HtmlEscaping how) {
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (how.nonAsciiAsReferences && static_cast<unsigned char>(c) >= 0x80) {
      std::size_t length = 1;
      out += "&#" + std::to_string(static_cast<std::uint32_t>(decodeUtf8(text, i, length))) + ";";
      i += length;
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        if (how.apostrophe == HtmlEscaping::Apostrophe::Named)
          out += "&apos;";
        else if (how.apostrophe == HtmlEscaping::Apostrophe::Numeric)
          out += "&#39;";
        else
          out += c;
        break;
      default:
        out += c;
    }
    ++i;
  }
}

}  // namespace qm::text
