// The texts of the script editor: a method body's line breaks made into the CR LF pairs that the
// multi-line body edit and the stored method text use.
#pragma once

#include <string>
#include <string_view>

namespace qm::objdb::views {

// Every line break as CR LF: a CR LF pair and an LF CR pair are one break each, every other CR or LF
// is a break of its own (so "\n\n" keeps its empty line). The result is built into a growing string:
// nothing is read past the text's end, and nothing is lost.
std::string NormalizeLineBreaks(std::string_view text);

// The same for a task-allocated text: frees it and answers the normalised copy (task-allocated too;
// the text itself when no break needed a change). Null stays null.
char* NormalizeTaskText(char* text);

}  // namespace qm::objdb::views
