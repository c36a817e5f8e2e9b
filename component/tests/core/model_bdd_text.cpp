// Test-only writer of definitions data files (see model_bdd_text.h).
#include "component/tests/core/model_bdd_text.h"

#include <fstream>
#include <stdexcept>

#include "component/core/bdd_scramble.h"

namespace qm::component::bddtext {

using namespace core;

std::string definitionsTextWithCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    out.append(text.substr(i, end - i));
    out += "\r\n";
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    i = end + 1;
  }
  return out;
}

std::vector<unsigned char> scrambleDefinitionsText(std::string_view text) {
  const std::string plain = definitionsTextWithCrLf(text);
  std::vector<unsigned char> bytes(plain.begin(), plain.end());
  if (scrambleInPlace(std::span<unsigned char>(bytes)) != kScrambleOk)
    throw std::runtime_error("definitions text too long to scramble");
  return bytes;
}

void writeDefinitionsFile(const std::string& path, std::string_view text) {
  const std::vector<unsigned char> bytes = scrambleDefinitionsText(text);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string unscrambleDefinitionsBytes(std::vector<unsigned char> bytes) {
  if (scrambleInPlace(std::span<unsigned char>(bytes)) != kScrambleOk)
    throw std::runtime_error("data too long to unscramble");
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace qm::component::bddtext
