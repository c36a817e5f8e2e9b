// The definitions data file's buffer and line reader (see data_file.h).
#include "component/core/data_file.h"

#include <filesystem>
#include <fstream>
#include <limits>

#include "component/core/bdd_scramble.h"
#include "component/core/property_records.h"

namespace qm::component::core {

bool unscrambleDataFile(std::span<char> bytes) {
  if (bytes.size() > kMaxScrambledLength) return false;
  return scrambleInPlace(bytes) == kScrambleOk;
}

CDataFile CDataFile::fromFile(const std::string& path) {
  CDataFile file;
  file.scrambled_ = true;
  // Only a regular file: a directory measures as endless, and a pipe would block the load.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    file.openCode_ = kDataFileCannotOpen;
    return file;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    file.openCode_ = kDataFileCannotOpen;
    return file;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff measured = in.tellg();
  in.seekg(0, std::ios::beg);
  if (measured < 0 || !in) {
    file.openCode_ = kDataFileCannotOpen;
    return file;
  }
  if (static_cast<std::uint64_t>(measured) > kMaxScrambledLength) {
    // More than the key derivation covers: no data file the editor writes is this long.
    file.openCode_ = kDataFileCorrupt;
    return file;
  }
  // A file that grew since it was measured is read up to the measured length only.
  file.data_.resize(static_cast<std::size_t>(measured));
  in.read(file.data_.data(), measured);
  file.data_.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) file.openCode_ = kDataFileCannotOpen;
  return file;
}

CDataFile CDataFile::fromScrambledBytes(std::span<const unsigned char> bytes) {
  CDataFile file;
  file.scrambled_ = true;
  file.data_.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return file;
}

CDataFile CDataFile::fromPlainText(std::string_view text) {
  CDataFile file;
  file.data_.assign(text);
  return file;
}

int CDataFile::Load() {
  if (openCode_ != kDataFileLoaded) return openCode_;
  if (data_.empty()) return kDataFileEmpty;
  if (scrambled_) {
    if (!unscrambleDataFile(data_)) return kDataFileCorrupt;
    scrambled_ = false;
  }
  return Validate();
}

int CDataFile::Validate() {
  rewind();
  bool browserInfo = false, template_ = false, closing = false;
  while (auto line = ReadLine()) {
    if (line->tooLong) continue;
    // One mark per line at most, in this order.
    if (proptext::containsLower(line->text, "<browserinfo"))
      browserInfo = true;
    else if (proptext::containsLower(line->text, "browsertemplate name"))
      template_ = true;
    else if (proptext::containsLower(line->text, "/browserinfo"))
      closing = true;
  }
  rewind();
  return browserInfo && template_ && closing ? kDataFileLoaded : kDataFileCorrupt;
}

std::optional<CDataFile::Line> CDataFile::ReadLine() {
  if (position_ >= data_.size()) return std::nullopt;
  previousPosition_ = position_;
  previousLineNumber_ = lineNumber_;
  const std::size_t start = position_;
  std::size_t end = start;
  while (end < data_.size() && data_[end] != '\r' && data_[end] != '\n') ++end;
  std::size_t next = end;
  if (next < data_.size()) {
    if (data_[next] == '\r' && next + 1 < data_.size() && data_[next + 1] == '\n')
      next += 2;
    else
      next += 1;
  }
  position_ = next;
  ++lineNumber_;
  Line line;
  line.text = std::string_view(data_).substr(start, end - start);
  line.tooLong = line.text.size() > kMaxDataFileLineLength;
  line.number = lineNumber_;
  return line;
}

void CDataFile::unreadLine() {
  position_ = previousPosition_;
  lineNumber_ = previousLineNumber_;
}

void CDataFile::rewind() {
  position_ = previousPosition_ = 0;
  lineNumber_ = previousLineNumber_ = 0;
}

}  // namespace qm::component::core
