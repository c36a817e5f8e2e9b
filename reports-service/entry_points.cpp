// The extension's exported entry points (looked up by the web server with dlsym), start-up and
// shut-down of the service, and registration of the event source's message files.
#include <cstring>
#include <exception>
#include <string>

#include "platform/registry/registry.h"
#include "platform/web/httpext.h"
#include "reports-service/journal_worker.h"
#include "reports-service/isapi_context.h"
#include "reports-service/messages.h"
#include "reports-service/options.h"
#include "reports-service/reporting.h"

#define QM_EXPORT extern "C" __attribute__((visibility("default")))

namespace qm::reports {

std::string_view ResourceString(int id) {
  return id == 1 ? text::kServiceName : std::string_view{};
}

namespace {

constexpr DWORD kExtensionVersion = 0x00060000;

// Reads the log folder from the options key; the default folder is "logs" in the installation
// directory.
void ConfigureLogFile() {
  std::string folder;
  std::string missingReport;
  {
    RegistryKey key;
    if (!key.OpenOptions()) {
      missingReport = std::string(text::kLogKeyNotOpened);
    } else if (auto value = key.ReadString("vrwsLogFilePath", 248)) {
      folder = *value;
    } else {
      missingReport = std::string(text::kLogFolderNotRead);
    }
  }
  LogFile::Instance().Configure(folder, InstallationDirectory() + "/logs");
  if (!missingReport.empty()) EventLog::Instance().ReportError(missingReport, kCategoryRequest);
}

void RegisterEventLogSource() {
  std::string path = "System\\CurrentControlSet\\Services\\EventLog\\Application\\" + std::string(text::kServiceName);
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  const std::string library = LibraryFile();
  auto setString = [&](const char* name) {
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(library.c_str()),
                   static_cast<DWORD>(library.size() + 1));
  };
  auto setDword = [&](const char* name, DWORD value) {
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  };
  setString("EventMessageFile");
  setString("CategoryMessageFile");
  setDword("TypesSupported", 7);
  setDword("CategoryCount", 2);
  RegCloseKey(key);
}

bool StartReportsService() {
  RegistryKey::ResetPathChoice();
  ResetOutsideLineLimits();
  CDBCommand::ResetDroppedReports();
  ConfigureLogFile();
  if (ThreadPool::Instance().Create()) {
    LogMessage(text::kStarted);
    EventLog::Instance().ReportInformation(text::kStarted, kCategoryRequest);
    return true;
  }
  LogMessage(text::kStartFailed);
  EventLog::Instance().ReportError(text::kStartFailed, kCategoryRequest);
  return false;
}

__attribute__((destructor)) void CloseEventLogAtUnload() {
  EventLog::CloseInstance();
}

}  // namespace
}  // namespace qm::reports

using namespace qm::reports;

QM_EXPORT BOOL GetExtensionVersion(HSE_VERSION_INFO* version) {
  try {
    if (!version) return FALSE;
    version->dwExtensionVersion = kExtensionVersion;
    std::size_t n = std::min<std::size_t>(text::kDescription.size(), HSE_MAX_EXT_DLL_NAME_LEN - 1);
    std::memcpy(version->lpszExtensionDesc, text::kDescription.data(), n);
    version->lpszExtensionDesc[n] = 0;
    RegisterEventLogSource();
    return StartReportsService() ? TRUE : FALSE;
  } catch (const std::exception& e) {
    LogException(e, text::kGetExtensionVersionFailed, kNoHitType);
  } catch (...) {
    LogHitError(text::kGetExtensionVersionFailed, kNoHitType);
  }
  return FALSE;
}

QM_EXPORT DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  try {
    if (!ecb) return HSE_STATUS_ERROR;
    ISAPIContext context(ecb);
    return context.ProcessRequest();
  } catch (const std::exception& e) {
    LogException(e, text::kHttpExtensionProcFailed, kNoHitType);
  } catch (...) {
    LogHitError(text::kHttpExtensionProcFailed, kNoHitType);
  }
  return HSE_STATUS_SUCCESS;
}

QM_EXPORT BOOL TerminateExtension(DWORD) {
  try {
    LogMessage(text::kShuttingDown);
    EventLog::Instance().ReportInformation(text::kShuttingDown, kCategoryRequest);
    const bool destroyed = ThreadPool::Instance().Destroy();
    // Nothing of the library runs any more: free what it made, so that unloading leaks nothing.
    if (destroyed) {
      ThreadPool::ReleaseInstance();
      EventLog::ReleaseInstance();
      LogFile::ReleaseInstance();
    }
    return destroyed ? TRUE : FALSE;
  } catch (const std::exception& e) {
    LogException(e, text::kTerminateExtensionFailed, kNoHitType);
  } catch (...) {
    LogHitError(text::kTerminateExtensionFailed, kNoHitType);
  }
  return FALSE;
}
