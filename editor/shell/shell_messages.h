// The message boxes of the editor's shell: start-up, loading a definition file, its life cycle (open,
// close, save, save as), compaction and the structure upgrade. Each function builds the request with
// the exact title, text, buttons and icon; the callers show it through the UI services.
#pragma once

#include "platform/ui/ui_services.h"

#include <cstdint>
#include <string>

namespace qm::editor::shellmsg {

// Start-up.
ui::MessageBoxRequest RegistryUnreadable();
ui::MessageBoxRequest OutdatedDll(const std::string& step);
ui::MessageBoxRequest InternalDataMissing(const std::string& updateAddress);  // error 432
ui::MessageBoxRequest InitializationError(std::int32_t number, const std::string& description, const std::string& step,
                                          const std::string& supportAddress);
ui::MessageBoxRequest InternalDataLocked();
ui::MessageBoxRequest AlreadyRunning(std::int32_t number);
// The internal data file cannot be read: it names the file and its backup.
ui::MessageBoxRequest InternalDataCorrupt(const std::string& path, std::int32_t number, const std::string& description,
                                          const std::string& backup);
ui::MessageBoxRequest SetupWizardComplete(bool reviewed, const std::string& baseDir);

// Loading.
ui::MessageBoxRequest TemplateMissing(const std::string& baseDir);
ui::MessageBoxRequest FileMissing();
ui::MessageBoxRequest OpenError(const std::string& path, std::int32_t number, const std::string& description);
ui::MessageBoxRequest StructureUpdateFailed();
// `lastEntry` empty: no "Last entry" line.
ui::MessageBoxRequest LoadingError(const std::string& path, std::int32_t number, const std::string& description,
                                   const std::string& lastEntry, const std::string& supportAddress);
// The file holds no DefaultBrowser: it is no definition file.
ui::MessageBoxRequest NotDefinitionFile(const std::string& path);

// The life cycle.
ui::MessageBoxRequest AlreadyOpen();
ui::MessageBoxRequest BddChosen();
ui::MessageBoxRequest ExportQuestion();
ui::MessageBoxRequest NoMergeFile(const std::string& mergeFilePath);
ui::MessageBoxRequest ClosingBdf();
ui::MessageBoxRequest MergeFileError(std::int32_t number, const std::string& mergeFilePath,
                                     const std::string& description);
ui::MessageBoxRequest TempMergeError(std::int32_t number, const std::string& description);
ui::MessageBoxRequest SaveChanges();
ui::MessageBoxRequest SaveFailed();
ui::MessageBoxRequest SaveAsFailed();
// Save As refuses the name of a data file or a merge file.
ui::MessageBoxRequest SaveAsNameRefused(const std::string& path);

// Compaction.
ui::MessageBoxRequest SaveChangesRequired();
ui::MessageBoxRequest CompactCompleted();
ui::MessageBoxRequest CompactFailed(std::int32_t number, const std::string& description, const std::string& copy);

}  // namespace qm::editor::shellmsg
