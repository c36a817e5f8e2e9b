// What the script-engine interface (script_engine.h) gives both engines alike: the text of a line of
// a script, for the errors they report. The engines themselves are jscript_engine.cpp and
// vbscript_engine.cpp.
#include "platform/script/script_engine.h"

#include <string>
#include <string_view>

namespace qm::script {

std::string sourceLineOf(std::string_view code, int line) {
  if (line <= 0) return {};
  std::size_t start = 0;
  for (int n = 1; n < line; ++n) {
    start = code.find('\n', start);
    if (start == std::string_view::npos) return {};
    ++start;
  }
  std::size_t end = code.find('\n', start);
  std::string text(code.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

}  // namespace qm::script
