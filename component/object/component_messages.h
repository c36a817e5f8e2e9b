// The detection component's fixed texts: messages of the loader and the object, and the texts the
// object starts with. One place for them, so that a test and the code quote the same words.
#pragma once

#include <string_view>

namespace qm::component::object {

namespace msg {
// The data file cannot be opened and nothing is loaded, by error.
inline constexpr const char* kDataFileNotFound = "Can not find browser definition data file. I am looking for %s";
inline constexpr const char* kDataFileAccessDenied =
    "Inadequate permissions to read %s.  Be sure the IUSR_xxx account has read permissions on the maindefs.bdd "
    "file and try again.";
inline constexpr const char* kDataFilePathNotFound = "Path for %s not found.";
inline constexpr const char* kDataFileOtherError = "Error %d when trying to check %s file.";

// The reader's codes while nothing is loaded.
inline constexpr const char* kLoadCannotOpen =
    "Could not find the browser definition file. I am looking for %s. Please locate this file and place it in "
    "the path as shown and retry.\n";
inline constexpr const char* kLoadCorrupt = "The browser definition file %s is corrupt.";
inline constexpr const char* kLoadEmpty =
    "Unable to load browser definitions.  The browser definition file %s was located but may have become "
    "corrupt (or 0 bytes in size), or allocation for its memory buffer failed. Try replacing this file with "
    "another copy and make sure permissions allow it to be read. If the problem persists it could mean you are "
    "low or out of memory.";

inline constexpr const char* kLogFileCannotOpen =
    "Unable to open or create Vantora log file %s (Error #%d).  Please be sure that is a valid directory and "
    "that the ISER_xxx account (for IIS users) has read and write privileges to that directory. Or to disable "
    "logging run the Vantora Editor and choose the Logging tab from the Preferences and Options item under the "
    "Special menu.";

// The broadband test image, by error.
inline constexpr const char* kBroadbandNotFound =
    "Can not find file %s needed for Broadband test. After you correct this issue you must restart your web "
    "services.";
inline constexpr const char* kBroadbandAccessDenied =
    "Inadequate permissions to read %s needed for the Broadbnad test.  Be sure the IUSR_xxx account has read "
    "permissions then restart your web services and try again.";
inline constexpr const char* kBroadbandPathNotFound =
    "Path for Broadband image file (%s) does not exist. Please correct and then restart your web services and "
    "try again.";
inline constexpr const char* kBroadbandOtherError = "Error %d when trying to Broadband image file %s";
inline constexpr const char* kBroadbandNoMemory = "Unable to allocate memory buffer for Broadband test when reading %s";
inline constexpr const char* kBroadbandShortRead =
    "Problem reading %s - could not read complete file. Try replacing this file and restarting your web "
    "services.";

inline constexpr std::string_view kNotInitializedVersion = "Not initialized";
inline constexpr std::string_view kNoDefinitionsLoaded = "The browser definitions are not loaded.";
}  // namespace msg

// The component's file version, as DLLVersion answers it once the definitions have been loaded.
inline constexpr std::string_view kComponentFileVersion = "14, 0, 0, 1";

}  // namespace qm::component::object
