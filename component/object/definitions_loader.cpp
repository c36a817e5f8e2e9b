// CheckDataFile and LoadDefinitions: the file check, the options read from the registry store, the
// speed-test files, and publishing a load.
#include "component/object/definitions_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "component/object/component_messages.h"
#include "component/core/definitions_reader.h"
#include "component/core/property_records.h"
#include "component/object/debug_log.h"
#include "component/object/ua_detection.h"
#include "platform/base/thread_annotations.h"
#include "platform/com/runtime/class_factory.h"
#include "platform/com/core/error_info.h"
#include "platform/com/variant/ole_date.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/registry.h"

namespace qm::component::object {

using namespace core;
using namespace state;

namespace {

using qm::registry::Hive;
using qm::registry::Key;

constexpr std::string_view kErrorSource = "Quelmar.browserObj.1";

__attribute__((format(printf, 1, 2))) std::string formatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  return text;
}

HRESULT fail(const std::string& message) {
  return com::SetComError(kErrorSource, message, E_FAIL);
}

std::string parentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The Windows error number a failed open stands for: 2 file not found, 3 path not found, 5 denied.
int windowsErrorOf(int error, const std::string& path) {
  switch (error) {
    case ENOENT: {
      struct stat info {};
      return (::stat(parentOf(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) ? 2 : 3;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
      return 3;
    case EACCES:
    case EPERM:
      return 5;
    default:
      return error;
  }
}

// Opens the file for reading and takes its modification time; the error number when it cannot.
std::optional<timespec> fileTimeOf(const std::string& path, int* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return std::nullopt;
  }
  struct stat info {};
  const bool ok = ::fstat(fd, &info) == 0;
  *error = ok ? 0 : errno;
  ::close(fd);
  if (!ok) return std::nullopt;
  return info.st_mtim;
}

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

// A string option of at most `limit` characters (REG_SZ, REG_EXPAND_SZ or the first of REG_MULTI_SZ).
std::optional<std::string> readText(const Key& key, std::string_view name, std::size_t limit) {
  auto value = key.value(name);
  if (!value) return std::nullopt;
  if (value->type != REG_SZ && value->type != REG_EXPAND_SZ && value->type != REG_MULTI_SZ) return std::nullopt;
  auto text = qm::registry::asString(*value);
  if (!text || text->size() > limit) return std::nullopt;
  return text;
}

std::optional<DWORD> readDword(const Key& key, std::string_view name) {
  auto value = key.value(name);
  if (!value || value->type != REG_DWORD) return std::nullopt;
  return qm::registry::asDword(*value);
}

// Any value of exactly four bytes, whatever its type (loggingEnabled).
std::optional<DWORD> readFourBytes(const Key& key, std::string_view name) {
  auto value = key.value(name);
  if (!value || value->data.size() != 4) return std::nullopt;
  const auto& d = value->data;
  return static_cast<DWORD>(d[0]) | static_cast<DWORD>(d[1]) << 8 | static_cast<DWORD>(d[2]) << 16 |
         static_cast<DWORD>(d[3]) << 24;
}

bool elapsedAtLeast(std::int64_t now, std::int64_t last, std::int64_t interval, std::int64_t never) {
  if (last == never) return true;
  const std::int64_t difference = now >= last ? now - last : last - now;
  return difference >= interval;
}

std::string withTrailingSlash(std::string directory) {
  if (!directory.empty() && directory.back() != '/') directory.push_back('/');
  return directory;
}

void ReportComponentEvent(WORD type, DWORD eventId, const std::string& message) {
  HANDLE source = RegisterEventSourceA(nullptr, std::string(kEventSource).c_str());
  if (!source) return;
  LPCSTR strings[] = {message.c_str()};
  ReportEventA(source, type, 0, eventId, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

}  // namespace

void ReportDataFileProblems(const std::string& path, const DefinitionsLoad& load,
                            const std::vector<std::string>& problems) {
  std::string message = "Definitions data file " + path + ": " + std::to_string(load.problems) + " problem(s), " +
                        std::to_string(load.skippedBlocks) + " block(s) skipped; ";
  for (std::size_t i = 0; i < problems.size(); ++i) {
    if (i) message += "; ";
    message += problems[i];
  }
  ReportComponentEvent(EVENTLOG_WARNING_TYPE, kEventDataFileProblems, message);
}

void ReportLogFileFailure(const std::string& message) {
  ReportComponentEvent(EVENTLOG_ERROR_TYPE, kEventLogFileFailed, message);
}

RuntimeClock RuntimeClock::system() {
  return {[] { return static_cast<std::int64_t>(std::time(nullptr)); }, [] { return com::OleDateNow(); }};
}

std::string ReportsServiceUrlFrom(std::string_view vrwsUrl) {
  std::string url = proptext::lowerAsciiCopy(vrwsUrl);
  if (!url.empty()) {
    if (url.back() != '/') url.push_back('/');
    url += "quelmarVRWS.dll";
  }
  if (url.size() > 7) {
    if (url.starts_with("http://"))
      url.erase(0, 7);
    else if (url.starts_with("https://"))
      url.erase(0, 8);
  }
  return url;
}

ComponentRuntime::ComponentRuntime(RuntimeSettings settings)
    : clock_(std::move(settings.clock)), moduleDirectoryOverride_(std::move(settings.moduleDirectory)) {}

ComponentRuntime::~ComponentRuntime() = default;

ComponentRuntime& ComponentRuntime::process() {
  static ComponentRuntime runtime;
  return runtime;
}

void ComponentRuntime::setDataFilePath(std::string path) {
  CWriterLock writer(lock_);
  {
    qm::MutexLock state(stateMutex_);
    dataFilePath_ = std::move(path);
    dataFileTime_.reset();  // another file loads at the next check even when its time equals the old one's
  }
  lastFileCheck_.store(kNever);
}

std::string ComponentRuntime::DataFilePath() const {
  qm::MutexLock state(stateMutex_);
  return dataFilePath_;
}

std::optional<std::int64_t> ComponentRuntime::LastFileCheckTime() const {
  const std::int64_t last = lastFileCheck_.load();
  if (last == kNever) return std::nullopt;
  return last;
}

std::string ComponentRuntime::versionText() const {
  qm::MutexLock state(stateMutex_);
  return versionText_;
}

std::string ComponentRuntime::ConfigRootPath() const {
  qm::MutexLock state(stateMutex_);
  return configRootPath_.empty() ? std::string(kConfigRoot) : configRootPath_;
}

CacheOptions ComponentRuntime::cacheOptions() const {
  qm::MutexLock state(stateMutex_);
  return cacheOptions_;
}

HRESULT ComponentRuntime::CheckDataFile() {
  const std::int64_t now = clock_.nowSeconds();

  // The periodic clean-up of the cache, under the writer lock. When another writer is busy, the
  // clean-up waits for a later request rather than holding this one up.
  if (perfMode_.load() && elapsedAtLeast(now, lastCacheClean_.load(), cleanInterval_.load(), kNever)) {
    CWriterLock writer(lock_, std::try_to_lock);
    if (writer.owns() && perfMode_.load() &&
        elapsedAtLeast(now, lastCacheClean_.load(), cleanInterval_.load(), kNever)) {
      if (auto definitions = lock_.current()) definitions->cache->CleanCache(now);
      lastCacheClean_.store(now);
    }
  }

  if (!elapsedAtLeast(now, lastFileCheck_.load(), kFileCheckInterval, kNever)) return S_OK;
  // While definitions are loaded, a request never waits for another thread's check or reload: it goes
  // on with the set that is published now. Only while nothing is loaded does it wait for the load.
  CWriterLock writer(lock_, std::try_to_lock);
  if (!writer.owns()) {
    if (DefinitionsLoaded()) return S_OK;
    CWriterLock waited(lock_);
    return checkDataFileLocked(now);
  }
  return checkDataFileLocked(now);
}

HRESULT ComponentRuntime::checkDataFileLocked(std::int64_t now) {
  if (!elapsedAtLeast(now, lastFileCheck_.load(), kFileCheckInterval, kNever)) return S_OK;

  const bool loaded = DefinitionsLoaded();
  if (!loaded) workOutPaths();
  const std::string path = DataFilePath();

  int error = 0;
  const auto fileTime = fileTimeOf(path, &error);
  if (!fileTime) {
    if (loaded) return S_OK;  // the loaded definitions stay; nothing recorded, so the next call looks again
    switch (windowsErrorOf(error, path)) {
      case 2:
        return fail(formatText(msg::kDataFileNotFound, path.c_str()));
      case 5:
        return fail(formatText(msg::kDataFileAccessDenied, path.c_str()));
      case 3:
        return fail(formatText(msg::kDataFilePathNotFound, path.c_str()));
      default:
        return fail(formatText(msg::kDataFileOtherError, error, path.c_str()));
    }
  }
  bool unchanged = false;
  {
    qm::MutexLock state(stateMutex_);
    unchanged = loaded && dataFileTime_ && sameTime(*dataFileTime_, *fileTime);
  }
  if (unchanged) {
    lastFileCheck_.store(now);
    RefreshReportsServiceUrl();
    return S_OK;
  }
  const HRESULT hr = LoadDefinitions();
  if (SUCCEEDED(hr)) {
    {
      qm::MutexLock state(stateMutex_);
      dataFileTime_ = *fileTime;
    }
    lastFileCheck_.store(now);
  }
  return hr;
}

void ComponentRuntime::workOutPaths() {
  const std::string root =
      Key::exists(Hive::LocalMachine, kConfigRootWow) ? std::string(kConfigRootWow) : std::string(kConfigRoot);
  {
    qm::MutexLock state(stateMutex_);
    configRootPath_ = root;
    if (!dataFilePath_.empty()) return;
  }
  std::string path;
  if (auto key = Key::open(Hive::LocalMachine, root + "\\browserdefs")) {
    if (auto definitionFile = readText(*key, "default", kMaxPathText); definitionFile && definitionFile->size() > 2) {
      std::string derived = definitionFile->substr(0, definitionFile->size() - 3) + "bdd";
      if (FileExists(derived)) path = std::move(derived);
    }
  }
  if (path.empty()) path = FindBaseFile("maindefs.bdd") + "maindefs.bdd";
  qm::MutexLock state(stateMutex_);
  dataFilePath_ = std::move(path);
}

std::string ComponentRuntime::ownFolder() {
  if (!moduleDirectoryOverride_.empty()) return withTrailingSlash(moduleDirectoryOverride_);
  const std::string library = com::ModulePathOf(reinterpret_cast<const void*>(&ComponentRuntime::process));
  if (!library.empty() && library.find('/') != std::string::npos)
    return library.substr(0, library.find_last_of('/') + 1);
  // Failing that, the registration's BaseLocation names the library.
  std::string prefix;
  auto progIdKey = Key::open(Hive::ClassesRoot, "quelmar.browserObj\\CLSID");
  if (!progIdKey) {
    progIdKey = Key::open(Hive::ClassesRoot, "Wow3264Node\\quelmar.browserObj\\CLSID");
    prefix = "Wow3264Node\\";
  }
  if (!progIdKey) return {};
  auto clsid = progIdKey->getString("");
  if (!clsid) return {};
  auto baseLocation = Key::open(Hive::ClassesRoot, prefix + "CLSID\\" + *clsid + "\\BaseLocation");
  if (!baseLocation) return {};
  auto location = baseLocation->getString("");
  if (!location) return {};
  const auto cut = location->find_last_of("/\\");
  if (cut == std::string::npos) return {};
  return location->substr(0, cut + 1);
}

std::string ComponentRuntime::FindBaseFile(std::string_view name) {
  std::string directory;
  if (auto baseDir = qm::registry::readString(Hive::LocalMachine, ConfigRootPath(), "basedir");
      baseDir && baseDir->size() <= kMaxPathText) {
    directory = withTrailingSlash(*baseDir);
    if (FileExists(directory + std::string(name))) return directory;
  }
  if (std::string own = ownFolder(); !own.empty()) return own;
  return directory;
}

void ComponentRuntime::readReportOptions(const std::string& optionsPath) {
  auto key = Key::open(Hive::LocalMachine, optionsPath);
  if (!key) return;
  auto properties = readText(*key, "rptProperties", kMaxOptionText);
  auto url = readText(*key, "vrwsURL", kMaxOptionText);
  qm::MutexLock state(stateMutex_);
  if (properties) reportProperties_ = proptext::lowerAsciiCopy(*properties);
  if (url) reportsServiceUrl_ = ReportsServiceUrlFrom(*url);
}

void ComponentRuntime::RefreshReportsServiceUrl() {
  readReportOptions(ConfigRootPath() + "\\options");
  std::shared_ptr<const LoadedDefinitions> current = lock_.current();
  std::string url;
  {
    qm::MutexLock state(stateMutex_);
    url = reportsServiceUrl_;
  }
  if (!current || current->ReportsServiceUrl == url) return;
  // The set stays as it is (its cache too); only the address its beacons go to changes.
  auto moved = std::make_shared<LoadedDefinitions>(*current);
  moved->ReportsServiceUrl = std::move(url);
  lock_.publish(std::move(moved));
}

void ComponentRuntime::ReadPerfOptions(const std::string& optionsPath) {
  auto key = Key::open(Hive::LocalMachine, optionsPath);
  if (!key) return;
  qm::MutexLock state(stateMutex_);
  if (auto v = readDword(*key, "perfMode")) cacheOptions_.perfMode = *v != 0;
  if (auto v = readDword(*key, "perfCacheMaximum")) cacheOptions_.perfCacheMaximum = *v;
  if (auto v = readDword(*key, "perfCacheTimeout")) cacheOptions_.perfCacheTimeout = *v;
  if (auto v = readDword(*key, "perfCacheCleanInterval")) cacheOptions_.perfCacheCleanInterval = *v;
  perfMode_.store(cacheOptions_.perfMode);
  cleanInterval_.store(cacheOptions_.perfCacheCleanInterval);
}

void ComponentRuntime::loadSpeedTestFiles() {
  std::shared_ptr<SpeedTestData> data;
  {
    qm::MutexLock state(stateMutex_);
    if (speedTest_ && speedTest_->SpeedTestDataLoaded && speedTest_->BroadbandImageLoaded) return;
    data = speedTest_ ? std::make_shared<SpeedTestData>(*speedTest_) : std::make_shared<SpeedTestData>();
  }
  auto readAll = [](const std::string& path, std::vector<unsigned char>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
  };
  if (!data->SpeedTestDataLoaded) {
    const std::string path = FindBaseFile("vanto_sp.dat") + "vanto_sp.dat";
    struct stat info {};
    std::vector<unsigned char> bytes;
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 && readAll(path, bytes) &&
        bytes.size() == static_cast<std::size_t>(info.st_size)) {
      std::string text(bytes.begin(), bytes.end());
      data->SpeedTestPayload = text.substr(0, text.find('\0'));
      data->SpeedTestDataLoaded = true;
    }
  }
  if (!data->BroadbandImageLoaded) {
    const std::string path = FindBaseFile("vanto_bb.dat") + "vanto_bb.dat";
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      const int error = errno;
      switch (windowsErrorOf(error, path)) {
        case 2:
          data->BroadbandImageError = formatText(msg::kBroadbandNotFound, path.c_str());
          break;
        case 5:
          data->BroadbandImageError = formatText(msg::kBroadbandAccessDenied, path.c_str());
          break;
        case 3:
          data->BroadbandImageError = formatText(msg::kBroadbandPathNotFound, path.c_str());
          break;
        default:
          data->BroadbandImageError = formatText(msg::kBroadbandOtherError, error, path.c_str());
          break;
      }
    } else if (info.st_size > 0) {
      std::vector<unsigned char> bytes;
      if (readAll(path, bytes)) {
        if (bytes.size() < static_cast<std::size_t>(info.st_size)) {
          data->BroadbandImageError = formatText(msg::kBroadbandShortRead, path.c_str());
        } else {
          bytes.resize(static_cast<std::size_t>(info.st_size));
          data->BroadbandImageSize = std::to_string(bytes.size());
          data->BroadbandImage = std::move(bytes);
          data->BroadbandImageLoaded = true;
        }
      }
    }
  }
  qm::MutexLock state(stateMutex_);
  speedTest_ = std::move(data);
}

HRESULT ComponentRuntime::LoadDefinitions() {
  std::string path;
  std::string root;
  {
    qm::MutexLock state(stateMutex_);
    if (!firstLoadDone_) {
      firstLoadDone_ = true;
      bddVersion_.clear();
      bddDate_.clear();
      versionText_ = std::string(kComponentFileVersion);
    }
    path = dataFilePath_;
    root = configRootPath_.empty() ? std::string(kConfigRoot) : configRootPath_;
  }
  const std::string optionsPath = root + "\\options";
  readReportOptions(optionsPath);
  loadSpeedTestFiles();

  // The reader's reports go to the event log (always, one event for the load) and to the debug log once
  // it is open (when logging is on).
  std::vector<std::string> reports;
  std::vector<std::string> problems;
  DefinitionsLoad load = loadDefinitionsFile(path, [&](const DataFileReport& report) {
    reports.push_back(formatDataFileReport(report));
    problems.push_back(formatDataFileProblem(report));
  });
  if (!problems.empty()) ReportDataFileProblems(path, load, problems);
  if (load.code != kDataFileLoaded || !load.definitions) {
    if (DefinitionsLoaded()) return S_OK;  // the old definitions stay; the caller records the file's time
    switch (load.code) {
      case kDataFileCorrupt:
        return fail(formatText(msg::kLoadCorrupt, path.c_str()));
      case kDataFileEmpty:
        return fail(formatText(msg::kLoadEmpty, path.c_str()));
      default:
        return fail(formatText(msg::kLoadCannotOpen, path.c_str()));
    }
  }

  ReadPerfOptions(optionsPath);
  auto definitions = std::make_shared<LoadedDefinitions>();
  definitions->core = load.definitions;
  prepareMatching(*definitions);

  const CacheOptions cache = cacheOptions();
  definitions->cache = std::make_shared<ResultCache>(cache);
  definitions->CacheStartTime = cache.perfMode ? clock_.nowLocalDate() : 0.0;

  // Logging, as the options say at this load.
  std::int32_t loggingType = kLogNothing;
  std::string logPath;
  if (auto key = Key::open(Hive::LocalMachine, optionsPath)) {
    auto enabled = readFourBytes(*key, "loggingEnabled");
    if (enabled && *enabled != 0) {
      if (auto type = readDword(*key, "loggingType")) {
        loggingType = static_cast<std::int32_t>(*type);
        if (loggingType != kLogNothing) {
          auto file = readText(*key, "logFile", kMaxPathText);
          qm::MutexLock state(stateMutex_);
          if (file) logPath_ = *file;
          logPath = logPath_;
        }
      }
    }
  }
  definitions->LoggingType = loggingType;
  if (loggingType != kLogNothing) {
    int error = 0;
    definitions->log = DebugLog::open(logPath, &error);
    bool firstFailure = false;
    {
      qm::MutexLock state(stateMutex_);
      firstFailure = !definitions->log && logFailureReported_ != logPath;
      logFailureReported_ = definitions->log ? std::string() : logPath;
    }
    if (!definitions->log) {
      // Pages are served all the same, without the debug log; the system log says why, once for
      // this file (every later load finds the same).
      definitions->LoggingType = kLogNothing;
      if (firstFailure) ReportLogFileFailure(formatText(msg::kLogFileCannotOpen, logPath.c_str(), error));
    } else {
      for (const std::string& line : reports) definitions->log->WriteDebugLog(line);
    }
  }

  {
    qm::MutexLock state(stateMutex_);
    if (load.definitions->BddVersion) bddVersion_ = *load.definitions->BddVersion;
    if (load.definitions->BddDate) bddDate_ = *load.definitions->BddDate;
    definitions->BddVersion = bddVersion_;
    definitions->BddDate = bddDate_;
    definitions->ReportProperties = reportProperties_;
    definitions->ReportsServiceUrl = reportsServiceUrl_;
    definitions->speedTest = speedTest_;
  }
  lock_.publish(std::move(definitions));
  loads_.fetch_add(1);
  return S_OK;
}

}  // namespace qm::component::object
