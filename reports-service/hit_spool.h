// The spool of hits that could not be stored before the service stopped (the database was away, or
// failed while the queue was drained). They are appended to a file in the logs folder at the stop and
// stored at the next start before any new hit. The file is rewritten only after the hits it drops have
// been committed, so a crash while it is being stored loses nothing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "reports-service/work_item.h"

namespace qm::reports {

inline constexpr std::string_view kSpoolFileName = "vnrspool.dat";

// Writes data to a new file at path through a temporary file, synced and renamed over it.
bool WriteFileDurably(const std::string& path, std::string_view data);

class HitSpool {
 public:
  explicit HitSpool(std::string path) : path_(std::move(path)) {}
  // The spool in the folder the daily log file goes to.
  static HitSpool InLogFolder();

  const std::string& Path() const { return path_; }
  // Appends the items (null ones are skipped) and flushes them to the disk. False when the file
  // cannot be written.
  bool Append(const std::vector<std::unique_ptr<WorkItem>>& items) const;
  // Reads every whole record, oldest first; a record cut short by a crash ends the list.
  std::vector<std::unique_ptr<WorkItem>> Load() const;
  // Replaces the file by the items (removes it when there are none), atomically.
  bool Replace(const std::vector<std::unique_ptr<WorkItem>>& items) const;

 private:
  std::string path_;
};

}  // namespace qm::reports
