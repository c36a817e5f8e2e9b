// A bounded reader over a stream for the engine's binary forms: little-endian words, and every
// count or length checked against what the stream still holds before anything is allocated. A
// failure names what was being read, so that the loader can say what is wrong with the stream.
// The reader reads ahead in pieces (a form is mostly words, each a call through the stream layers);
// Settle(), and the destructor, put the stream back right after what was taken.
#pragma once

#include "platform/com/runtime/storage.h"

#include <string>
#include <vector>

namespace qm::objdb::engine {

class StreamReader {
 public:
  explicit StreamReader(IStream* stream);
  ~StreamReader();
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // Gives back what was read ahead: the stream stands right after the last field taken. Needed
  // before anyone else reads the stream while the reader lives.
  void Settle();

  // Bytes left after the current place; the whole address range when the stream cannot tell.
  ULONGLONG Remaining() const;
  // True when `count` items of `size` bytes each can still follow.
  bool Holds(ULONGLONG count, ULONGLONG size) const;

  // STG_E_READFAULT when the stream ends first; `what` names the field for Failure().
  [[nodiscard]] HRESULT Bytes(void* data, ULONG size, const char* what);
  [[nodiscard]] HRESULT Word(WORD* value, const char* what);
  [[nodiscard]] HRESULT Dword(DWORD* value, const char* what);
  // A length-prefixed text: `length` bytes including the terminating zero (0: none). The text must
  // end with its zero and hold no other.
  [[nodiscard]] HRESULT Text(DWORD length, std::string* text, bool* present, const char* what);
  // A zero-padded 32-byte name field: at most 31 characters and its zero.
  [[nodiscard]] HRESULT Name32(char (&name)[32], const char* what);

  // What went wrong, as one message line (empty while nothing did).
  const std::string& Failure() const { return failure_; }
  [[nodiscard]] HRESULT Fail(HRESULT hr, const char* format, ...) __attribute__((format(printf, 3, 4)));

 private:
  IStream* stream_;
  ULONGLONG remaining_;  // from the last field taken, read-ahead included
  std::string failure_;
  std::vector<unsigned char> ahead_;  // read ahead, not yet taken: [taken_, ahead_.size())
  std::size_t taken_ = 0;
};

}  // namespace qm::objdb::engine
