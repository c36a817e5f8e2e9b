// The component's debug log: one line per logged user agent ("MM/DD/YY HH:MM:SS: message"), appended
// to the file the options name. Which user agents are logged is Initialize's business; when the file is
// opened and closed is the loader's. Lines from many request threads never interleave.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

namespace qm::component::object {

class DebugLog {
 public:
  // Opens (creating) the file for appending; null with `error` set to errno when it cannot be opened.
  static std::shared_ptr<DebugLog> open(const std::string& path, int* error);
  ~DebugLog();
  DebugLog(const DebugLog&) = delete;
  DebugLog& operator=(const DebugLog&) = delete;

  // Appends one line stamped with the local date and time. A failing write is not reported.
  void WriteDebugLog(std::string_view message);
  void writeAt(std::string_view message, std::time_t when);

  const std::string& path() const { return path_; }

 private:
  DebugLog(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

// "12/14/26 09:05:03: message\n" for that local time.
std::string formatDebugLogLine(std::string_view message, std::time_t when);

}  // namespace qm::component::object
