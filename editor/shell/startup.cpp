// The editor's start-up.
#include "editor/shell/startup.h"

#include "platform/base/file_write.h"
#include "platform/com/variant/ole_date.h"
#include "editor/messages.h"
#include "platform/ui/ui_services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>

namespace qm::editor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLoadingInternalData = "Loading internal data";
constexpr const char* kUpdateAddress = "https://www.microsoft.com/";
constexpr int kOutdatedDll = 50003;

// A failure of a start-up step with the number the error handler sees.
struct StepFailure {
  std::int32_t number;
  std::string description;
};

// Replaces `target` with the content of `source`, with the mode `source` has; throws as a failed rename does.
void ReplaceWithCopy(const std::string& source, const std::string& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  int why = in < 0 ? errno : 0;
  if (in >= 0) {
    files::ReplaceOptions options;
    if (struct stat st{}; ::fstat(in, &st) == 0) options.mode = st.st_mode & 07777;
    why = files::ReplaceFileAtomically(
              target, [in](files::ReplaceSink& sink) { return sink.CopyFrom(in); }, options)
              .error;
    ::close(in);
  }
  if (why != 0) throw fs::filesystem_error("replace", source, target, std::error_code(why, std::generic_category()));
}

}  // namespace

std::string BaseDirFromRegistry(const MdlRegistry& registry) {
  const RegRead read = registry.queryValue(HKEY_LOCAL_MACHINE, kInstallKey, "basedir");
  std::string text = read.status == RegStatus::KeyMissing ? std::string("-1") : read.text();
  if (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

EditorStartup::EditorStartup(const MdlRegistry& registry, EditorSession& session, MainWindowModel& window,
                             OptionsControls& options, RecentFileList& recent, DocumentController& controller,
                             EditorSettings settings)
    : registry_(registry),
      session_(session),
      window_(window),
      options_(options),
      recent_(recent),
      controller_(controller),
      settings_(std::move(settings)) {}

bool EditorStartup::Main(const std::string& commandLine) {
  try {
    step_ = "About to read base dir";
    session_.shared.baseDir = BaseDirFromRegistry(registry_);
    step_ = "back from checking sys internals";
    step_ = "app naming set";
    session_.propertyListChanged = true;
    session_.sessionStartDate = com::OleDateNow();
    step_ = "about to show splash";
    const std::string& base = session_.shared.baseDir;
    if (base.size() >= 3)
      helpFile_ = base + "/docs/Vantora.chm";
    else
      ui::GetUiServices().MessageBox(shellmsg::RegistryUnreadable());

    step_ = std::string(kLoadingInternalData);
    try {
      recent_.Attach(DefinitionDocument::Open(base + "/" + std::string(kInternalDataName)));
    } catch (const EngineError& error) {
      throw StepFailure{error.number(), error.description()};
    }

    step_ = "After loading internal data";
    double r = 0;
    if (randomFraction) {
      r = randomFraction();
    } else {
      std::mt19937 generator(
          static_cast<std::mt19937::result_type>(std::chrono::system_clock::now().time_since_epoch().count()));
      r = std::uniform_real_distribution<double>(0.0, 1.0)(generator);
    }
    if (static_cast<int>(r * 5 + 1) == 5) RewriteInternalData();

    step_ = "about to load main ui";
    recent_.ResetMenuLRU();
    window_.SetStatusPanel("", "");
    step_ = "displaying ui";
    if (displayUi) displayUi();
    step_ = "after display ui";
    window_.ProcessEvents();
    if (closeSplash) closeSplash();
    session_.shared.optionsStartTab = 0;
    if (recoverOptions) recoverOptions();
    if (loadOptions) loadOptions();

    bool wizardRan = false;
    bool wizardResult = false;
    if (isFirstRun && isFirstRun()) {
      wizardRan = true;
      wizardResult = runSetupWizard ? runSetupWizard() : false;
      if (programEnding && programEnding()) return false;
      if (wizardResult) {
        session_.shared.keepDefaultReportsDb = false;
        fileToOpen_ = base + "/maindefs.bdf";
        window_.waitPointer = true;
        window_.ProcessEvents();
      }
    } else if (options_.ckAutoLoad.checked) {
      fileToOpen_ = options_.txAutoBDF.text;
    } else {
      fileToOpen_ = commandLine;
    }
    if (!fileToOpen_.empty()) controller_.OpenFile(fileToOpen_);
    window_.waitPointer = false;
    // A wizard cancelled at its introduction has completed nothing: no "Complete" box.
    if (wizardRan && (!wizardCompleted || wizardCompleted()))
      ui::GetUiServices().MessageBox(shellmsg::SetupWizardComplete(wizardResult, base));
    return true;
  } catch (const StepFailure& failure) {
    ReportFailure(failure.number, failure.description);
  } catch (const EngineError& error) {
    ReportFailure(error.number(), error.description());
  } catch (const std::exception& error) {
    ReportFailure(ErrorNumberOf(E_FAIL), error.what());
  }
  return false;
}

void EditorStartup::RewriteInternalData() {
  const std::string& base = session_.shared.baseDir;
  const std::string data = base + "/" + std::string(kInternalDataName);
  const std::string text = base + "/" + std::string(kInternalDataText);
  const std::string fresh = base + "/intdata.new.dtl";
  DefinitionDocument internalData = recent_.internalData();
  internalData.Save(text);
  internalData.Close();
  recent_.Attach(DefinitionDocument());
  DefinitionDocument copy = DefinitionDocument::Open(text);
  copy.Save(fresh);
  copy.Close();
  // The new file takes the old one's place whole, synced with its folder, so that a crash at any moment
  // leaves the old list or the new one; the old file stays as the backup.
  std::error_code error;
  fs::remove(base + "/" + std::string(kInternalDataBackup), error);
  fs::create_hard_link(data, base + "/" + std::string(kInternalDataBackup), error);
  if (error) fs::copy_file(data, base + "/" + std::string(kInternalDataBackup), error);
  ReplaceWithCopy(fresh, data);
  fs::remove(fresh, error);
  fs::remove(text, error);
  recent_.Attach(DefinitionDocument::Open(data));
}

void EditorStartup::ReportFailure(std::int32_t number, const std::string& description) {
  if (closeSplash) closeSplash();
  ui::UiServices& services = ui::GetUiServices();
  if (number == kOutdatedDll) {
    services.MessageBox(shellmsg::OutdatedDll(step_));
  } else if (step_ != kLoadingInternalData) {
    services.MessageBox(shellmsg::InitializationError(number, description, step_, settings_.supportContact));
  } else if (number == 432) {
    services.MessageBox(shellmsg::InternalDataMissing(kUpdateAddress));
  } else if (number == 70) {
    services.MessageBox(shellmsg::InternalDataLocked());
  } else {
    const std::string data = session_.shared.baseDir + "/" + std::string(kInternalDataName);
    const std::string backup = session_.shared.baseDir + "/" + std::string(kInternalDataBackup);
    std::error_code error;
    // A file that exists and cannot be bound for another reason than the lock is not in order.
    if (number != 429 && fs::exists(data, error))
      services.MessageBox(
          shellmsg::InternalDataCorrupt(data, number, description, fs::exists(backup, error) ? backup : ""));
    else
      services.MessageBox(shellmsg::AlreadyRunning(number));
  }
  recent_.Attach(DefinitionDocument());
}

void EditorStartup::SaveInternalData() {
  DefinitionDocument internalData = recent_.internalData();
  if (!internalData) return;
  internalData.Save();
  internalData.Close();
  recent_.Attach(DefinitionDocument());
}

}  // namespace qm::editor
