// JSON string literals (see json_text.h): quotes, backslashes and control characters escaped.
#include "platform/base/json_text.h"

namespace qm::text {

void appendJsonString(std::string& out, std::string_view text, JsonMarkup markup) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    bool markupCharacter = c == '<' || c == '>' || c == '&';
    if (c < 0x20 || (markupCharacter && markup == JsonMarkup::Escaped)) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

}  // namespace qm::text
