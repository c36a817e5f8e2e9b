// Test-only writer of definitions data files: turns the readable text of a data file (the unscrambled
// file itself, with any line ends) into the scrambled bytes the component reads. Tests and fixtures are
// kept as text; the editor's export is the real writer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qm::component::bddtext {

// The text with every line ended by CR LF (the last one included), as the editor's export writes it.
std::string definitionsTextWithCrLf(std::string_view text);
// The scrambled data file for the text (line ends made CR LF first). Throws std::runtime_error when
// the text is too long for the scrambler.
std::vector<unsigned char> scrambleDefinitionsText(std::string_view text);
// Writes the scrambled data file for the text to `path`. Throws std::runtime_error on failure.
void writeDefinitionsFile(const std::string& path, std::string_view text);
// The unscrambled text of a data file's bytes.
std::string unscrambleDefinitionsBytes(std::vector<unsigned char> bytes);

}  // namespace qm::component::bddtext
