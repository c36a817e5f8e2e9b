// The Formats page's model: the clipboard formats a type renders itself in and the text of one, as
// the page shows it. It writes nothing to the engine. The page lies in objdb/views/windows/formats_page.h.
#pragma once

#include "objdb/interfaces.h"

#include <string>
#include <vector>

namespace qm::objdb::views {

inline constexpr const char* kNotSupportedText = "Not supported in this version";

struct FormatEntry {
  std::string name;
  CLIPFORMAT format = 0;  // 0 for the names the page adds
};

// The formats the object's data object gives ("Text" for CF_TEXT and "Unknown" for an unnamed
// format, without a registered name), then "ODL", "Java" and "UML"; nothing without a data object.
std::vector<FormatEntry> ObjectFormats(IUnknown* object);
// The text as the edit control shows it: every line end (CR LF, a lone CR, a lone LF) as one LF.
std::string EditLineEnds(const std::string& text);
// The block's text up to its NUL; the block is freed.
std::string TakeBlockText(HGLOBAL block);

}  // namespace qm::objdb::views
