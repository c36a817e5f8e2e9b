// The spool file: records of "<type> <length>\n" followed by the query's bytes and a line feed.
#include "reports-service/hit_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/base/file_write.h"
#include "reports-service/reporting.h"

namespace qm::reports {

namespace {

std::string Records(const std::vector<std::unique_ptr<WorkItem>>& items) {
  std::string out;
  for (const std::unique_ptr<WorkItem>& item : items) {
    if (!item || !item->Valid() || item->Text().empty()) continue;
    out += std::to_string(item->Type());
    out += ' ';
    out += std::to_string(item->Text().size());
    out += '\n';
    out += item->Text();
    out += '\n';
  }
  return out;
}

}  // namespace

bool WriteFileDurably(const std::string& path, std::string_view data) {
  files::ReplaceOptions options;
  options.tempPattern = path + ".new";  // one name, so a crash leaves at most one such file
  return files::ReplaceFileAtomically(path, data, options).error == 0;
}

HitSpool HitSpool::InLogFolder() {
  return HitSpool(
      (std::filesystem::path(LogFile::Instance().CurrentFileName()).parent_path() / std::string(kSpoolFileName))
          .string());
}

bool HitSpool::Append(const std::vector<std::unique_ptr<WorkItem>>& items) const {
  std::string data = Records(items);
  if (data.empty()) return true;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && files::WriteAll(fd, data) == 0 && ::fsync(fd) == 0;
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  files::SyncFolderOf(path_);
  return ok;
}

std::vector<std::unique_ptr<WorkItem>> HitSpool::Load() const {
  std::vector<std::unique_ptr<WorkItem>> items;
  std::ifstream in(path_, std::ios::binary);
  if (!in) return items;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string_view rest(data);
  while (!rest.empty()) {
    std::size_t eol = rest.find('\n');
    if (eol == std::string_view::npos) break;
    std::string_view head = rest.substr(0, eol);
    std::size_t space = head.find(' ');
    if (space == std::string_view::npos) break;
    int type = 0;
    std::size_t length = 0;
    auto [typeEnd, typeError] = std::from_chars(head.data(), head.data() + space, type);
    auto [lengthEnd, lengthError] = std::from_chars(head.data() + space + 1, head.data() + head.size(), length);
    if (typeError != std::errc() || lengthError != std::errc() || typeEnd != head.data() + space ||
        lengthEnd != head.data() + head.size() || length > kMaxQueryLength || TypeIndex(type) != type) {
      break;
    }
    rest.remove_prefix(eol + 1);
    if (rest.size() < length + 1 || rest[length] != '\n') break;
    items.push_back(std::make_unique<WorkItem>(rest.substr(0, length), type));
    rest.remove_prefix(length + 1);
  }
  return items;
}

bool HitSpool::Replace(const std::vector<std::unique_ptr<WorkItem>>& items) const {
  std::string data = Records(items);
  std::error_code ec;
  if (data.empty()) {
    bool removed = std::filesystem::remove(path_, ec) || !ec;
    files::SyncFolderOf(path_);
    return removed;
  }
  return WriteFileDurably(path_, data);
}

}  // namespace qm::reports
