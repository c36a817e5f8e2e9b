// The texts of the script editor.
#include "objdb/views/models/script_text.h"

#include "platform/com/core/task_mem.h"

#include <cstring>

namespace qm::objdb::views {

std::string NormalizeLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      out += c;
      continue;
    }
    // A CR LF or LF CR pair is one break.
    const char pair = c == '\r' ? '\n' : '\r';
    if (i + 1 < text.size() && text[i + 1] == pair) ++i;
    out += "\r\n";
  }
  return out;
}

char* NormalizeTaskText(char* text) {
  if (!text) return nullptr;
  const std::string_view given(text);
  const std::string normal = NormalizeLineBreaks(given);
  if (normal == given) return text;
  auto* copy = static_cast<char*>(CoTaskMemAlloc(normal.size() + 1));
  if (!copy) return text;
  std::memcpy(copy, normal.c_str(), normal.size() + 1);
  CoTaskMemFree(text);
  return copy;
}

}  // namespace qm::objdb::views
