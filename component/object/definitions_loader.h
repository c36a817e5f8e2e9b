// Loading and reloading the definitions: where the data file is, the check of its modification time
// at most every 5 seconds, the options read from the registry store at every load, the speed-test data
// files, and publishing each load as one immutable set (loaded_definitions.h). ComponentRuntime is the
// component's process-wide state; the process has one (process()), tests make their own with an
// injected clock. It knows nothing of one request: matching and filters are elsewhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "component/object/definitions_lock.h"
#include "component/object/result_cache.h"
#include "platform/base/thread_annotations.h"
#include "platform/base/wintypes.h"

namespace qm::component::core {
struct DefinitionsLoad;
}  // namespace qm::component::core

namespace qm::component::object {

struct RuntimeClock {
  std::function<std::int64_t()> nowSeconds;  // calendar time in seconds since 1970 (UTC)
  std::function<double()> nowLocalDate;      // local time as an OLE date
  static RuntimeClock system();
};

struct RuntimeSettings {
  RuntimeClock clock = RuntimeClock::system();
  // The component's own folder, ending in "/"; empty: the folder of the loaded library.
  std::string moduleDirectory;
};

inline constexpr std::int64_t kFileCheckInterval = 5;  // seconds between two looks at the data file
inline constexpr std::size_t kMaxOptionText = 19999;
inline constexpr std::size_t kMaxPathText = 259;

inline constexpr std::string_view kConfigRootWow = "SOFTWARE\\Wow6432Node\\Quelmar\\Browser Editor\\1.0";
inline constexpr std::string_view kConfigRoot = "SOFTWARE\\Quelmar\\Browser Editor\\1.0";
// The component's event source, and the event that reports a load's problems with the data file.
inline constexpr std::string_view kEventSource = "Quelmar.browserObj";
inline constexpr DWORD kEventDataFileProblems = 1;
inline constexpr DWORD kEventLogFileFailed = 2;

class ComponentRuntime {
 public:
  explicit ComponentRuntime(RuntimeSettings settings = {});
  ~ComponentRuntime();
  ComponentRuntime(const ComponentRuntime&) = delete;
  ComponentRuntime& operator=(const ComponentRuntime&) = delete;

  // The runtime of this process (the one the COM class serves).
  static ComponentRuntime& process();

  // Cleans the cache when due, looks at the data file when 5 seconds have passed since the last look,
  // and reloads it when its time changed. S_OK, or E_FAIL with error info when nothing is loaded and
  // the file cannot be opened or loaded. Initialize calls it before it reads the definitions.
  [[nodiscard]] HRESULT CheckDataFile();

  DefinitionsLock& lock() { return lock_; }
  std::shared_ptr<const state::LoadedDefinitions> current() const { return lock_.current(); }
  bool DefinitionsLoaded() const { return lock_.current() != nullptr; }

  // The DataFile method: use another data file from the next check on.
  void setDataFilePath(std::string path);
  std::string DataFilePath() const;
  // Calendar seconds of the last completed file check; nullopt before the first.
  std::optional<std::int64_t> LastFileCheckTime() const;
  // "Not initialized" until the first load, then the component's file version.
  std::string versionText() const;
  std::string ConfigRootPath() const;
  CacheOptions cacheOptions() const;
  std::int64_t now() const { return clock_.nowSeconds(); }
  const RuntimeClock& clock() const { return clock_; }

  // The folder to look for a base file in, ending in "/" (empty: the current folder). Reads the registry.
  std::string FindBaseFile(std::string_view name);
  // Completed loads of the data file in this runtime (tests).
  std::uint64_t loadCount() const { return loads_.load(); }

 private:
  [[nodiscard]] HRESULT checkDataFileLocked(std::int64_t now);  // the file check, under the writer lock
  [[nodiscard]] HRESULT LoadDefinitions();                      // under the writer lock
  void workOutPaths();
  void readReportOptions(const std::string& optionsPath);
  // At a check that finds the data file unchanged: a reports service address changed in the options
  // (the editor moved the service) is published with the loaded set, without a reload.
  void RefreshReportsServiceUrl();
  void ReadPerfOptions(const std::string& optionsPath);
  void loadSpeedTestFiles();
  std::string ownFolder();

  const RuntimeClock clock_;
  const std::string moduleDirectoryOverride_;
  DefinitionsLock lock_;

  static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();
  std::atomic<std::int64_t> lastFileCheck_{kNever};
  std::atomic<std::int64_t> lastCacheClean_{kNever};
  std::atomic<bool> perfMode_{true};
  std::atomic<std::int64_t> cleanInterval_{CacheOptions{}.perfCacheCleanInterval};
  std::atomic<std::uint64_t> loads_{0};

  // Changed only under the writer lock; the texts others read are guarded by stateMutex_ as well.
  mutable qm::Mutex stateMutex_;
  std::string configRootPath_ GUARDED_BY(stateMutex_);
  std::string dataFilePath_ GUARDED_BY(stateMutex_);
  std::string versionText_ GUARDED_BY(stateMutex_){"Not initialized"};
  CacheOptions cacheOptions_ GUARDED_BY(stateMutex_);
  std::optional<timespec> dataFileTime_ GUARDED_BY(stateMutex_);
  bool firstLoadDone_ GUARDED_BY(stateMutex_) = false;
  std::string bddVersion_ GUARDED_BY(stateMutex_);
  std::string bddDate_ GUARDED_BY(stateMutex_);
  std::string reportProperties_ GUARDED_BY(stateMutex_);
  std::string reportsServiceUrl_ GUARDED_BY(stateMutex_);
  std::string logPath_ GUARDED_BY(stateMutex_);
  std::string logFailureReported_ GUARDED_BY(stateMutex_);  // the log file last found unusable
  std::shared_ptr<state::SpeedTestData> speedTest_ GUARDED_BY(stateMutex_);
};

// One warning event for a load whose reader found problems: the file, how many problems and skipped
// blocks, and each problem with its line. Sent whatever the logging options say.
void ReportDataFileProblems(const std::string& path, const core::DefinitionsLoad& load,
                            const std::vector<std::string>& problems);

// One error event: the debug log file cannot be opened, and pages are served without it.
void ReportLogFileFailure(const std::string& message);

// The reports service address from the vrwsURL text: lower case, "/" and the service's file name
// appended, the scheme removed.
std::string ReportsServiceUrlFrom(std::string_view vrwsUrl);

}  // namespace qm::component::object
