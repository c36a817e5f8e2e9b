// CDataFile: the definitions data file in memory, unscrambled, checked for its three markers and handed
// out line by line. It knows the file's line structure and nothing of its sections; the section readers
// (definitions_reader.h) make the definitions from its lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qm::component::core {

// The codes of CDataFile::Load.
enum DataFileCode : int {
  kDataFileLoaded = 0,      // loaded, and all three markers are present
  kDataFileCannotOpen = 1,  // the file could not be opened or read
  kDataFileCorrupt = 2,     // a marker is missing (a file scrambled with other tables reads as noise)
  kDataFileEmpty = 5,       // nothing to read
};

// The longest line the editor writes. A longer line is handed out whole but marked, and the section
// readers skip it together with the block it belongs to.
inline constexpr std::size_t kMaxDataFileLineLength = 1999;

// Unscrambles the file's bytes in place (the shared scrambler; the step is its own inverse). Returns
// false, with the bytes untouched, when the data is too long for the key derivation.
bool unscrambleDataFile(std::span<char> bytes);

class CDataFile {
 public:
  // Reads the whole file (read-only) as it is at this moment. A file that cannot be opened or read makes
  // Load answer kDataFileCannotOpen; an empty one kDataFileEmpty.
  static CDataFile fromFile(const std::string& path);
  // The scrambled bytes of a data file, as stored on disk.
  static CDataFile fromScrambledBytes(std::span<const unsigned char> bytes);
  // Text that is already unscrambled (tests, fuzzing, the editor's own check of what it exports).
  static CDataFile fromPlainText(std::string_view text);

  // Unscrambles (once) and validates. Returns a DataFileCode.
  int Load();
  // 0 when some line contains "<browserinfo", another "browsertemplate name" and another "/browserinfo"
  // (in any case), else 2. Leaves the reading position at the start.
  int Validate();

  struct Line {
    std::string_view text;   // without its line end; valid while the CDataFile lives
    bool tooLong = false;    // longer than kMaxDataFileLineLength
    std::size_t number = 0;  // 1-based
  };
  // The next line, or nothing when no line is left. A line ends at CR LF, or at a lone CR or LF.
  std::optional<Line> ReadLine();
  // Steps back over the line ReadLine returned last, so that the next ReadLine returns it again. Only
  // one step back is possible.
  void unreadLine();
  void rewind();

  std::size_t dataLength() const { return data_.size(); }
  std::string_view text() const { return data_; }

 private:
  CDataFile() = default;
  std::string data_;
  int openCode_ = kDataFileLoaded;
  bool scrambled_ = false;
  std::size_t position_ = 0;
  std::size_t previousPosition_ = 0;
  std::size_t lineNumber_ = 0;
  std::size_t previousLineNumber_ = 0;
};

}  // namespace qm::component::core
