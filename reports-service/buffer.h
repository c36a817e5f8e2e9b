// Fixed-capacity text buffers with a write cursor, used for SQL texts, pages and log-line prefixes
// so that building them allocates nothing. An append that does not fit raises a std::runtime_error
// with the buffer's bracketed message and leaves the buffer unchanged.
#pragma once

#include <cstddef>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>

#include "reports-service/messages.h"

namespace qm::reports {

// The library's string resources (1: the service name); empty when the id is unknown.
std::string_view ResourceString(int id);

template <std::size_t N>
class Buffer {
  static_assert(N >= 2);

 public:
  Buffer() { text_[0] = 0; }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  static constexpr std::size_t capacity() { return N; }
  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  std::string_view view() const { return {text_, length_}; }
  const char* c_str() {
    text_[length_] = 0;
    return text_;
  }
  void Empty() {
    length_ = 0;
    text_[0] = 0;
  }

  void Append(std::string_view s) { AppendOr(s, text::kBufferFull); }
  void AppendChar(char c) { AppendOr(std::string_view(&c, 1), text::kBufferFull); }
  // Appends s, raising `message` when it does not fit.
  void AppendOr(std::string_view s, std::string_view message) {
    if (s.size() > N - 1 - length_) throw std::runtime_error(std::string(message));
    std::memcpy(text_ + length_, s.data(), s.size());
    length_ += s.size();
  }
  // value in decimal, padded with "0" on the left to width characters.
  void AppendNumber(unsigned value, unsigned width) {
    if (width > N - 1 - length_) throw std::runtime_error(std::string(text::kBufferNumberFull));
    unsigned digits = 1;
    for (unsigned v = value; v >= 10; v /= 10) ++digits;
    if (digits > width) throw std::runtime_error(std::string(text::kBufferWidth));
    for (unsigned i = 0; i < width - digits; ++i) text_[length_++] = '0';
    for (unsigned i = digits; i > 0; --i, value /= 10) text_[length_ + i - 1] = static_cast<char>('0' + value % 10);
    length_ += digits;
  }
  // A number of any size, unpadded.
  void AppendUnsigned(unsigned long long value) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value);
    if (static_cast<std::size_t>(n) > N - 1 - length_) throw std::runtime_error(std::string(text::kBufferFull));
    while (n) text_[length_++] = digits[--n];
  }
  void AppendTime(const std::tm& local) {
    AppendNumber(static_cast<unsigned>(local.tm_hour), 2);
    AppendChar(':');
    AppendNumber(static_cast<unsigned>(local.tm_min), 2);
    AppendChar(':');
    AppendNumber(static_cast<unsigned>(local.tm_sec), 2);
  }
  void AppendTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    AppendTime(local);
  }
  void AppendResourceString(int id) {
    if (length_ >= N - 1) throw std::runtime_error(std::string(text::kBufferNoRoomForResource));
    std::string_view s = ResourceString(id);
    if (s.empty()) throw std::runtime_error(std::string(text::kBufferNoResource));
    // Like the platform's string loader, a string longer than the room is cut to it.
    s = s.substr(0, N - 1 - length_);
    std::memcpy(text_ + length_, s.data(), s.size());
    length_ += s.size();
  }
  void AppendFileVersion() {
    for (int i = 0; i < 4; ++i) {
      if (i) AppendChar('.');
      AppendUnsigned(text::kFileVersion[i]);
    }
  }

 private:
  char text_[N];
  std::size_t length_ = 0;
};

}  // namespace qm::reports
