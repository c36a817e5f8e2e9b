// The file-name prompt the library's windows share, and the export of one data format of an object
// to a text file.
#pragma once

#include "platform/com/runtime/global_mem.h"
#include "platform/com/runtime/persist.h"

#include <string>

namespace qm::objdb::views {

// Titles of the prompt, by their string ids.
inline constexpr UINT kIdsOpenFile = 0xF000;  // "Open"
inline constexpr UINT kIdsSaveFile = 0xF001;  // "Save As"
// What a caller adds to the prompt's own flags (OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT).
inline constexpr DWORD kPromptOpenFlags = 0x1004;  // the file must exist
inline constexpr DWORD kPromptSaveFlags = 0x804;   // the folder must exist

// The prompt through the UI services: the library's filter list (common, binary and text library
// files, all files), `fileName` as the initial name (a pattern such as "*.dll") and the chosen path
// on return. A name typed without an extension gets ".dtl", or ".txt" when the initial name asks for
// text files ("*.txt"). 1 when the user chose a file, else 0 with `fileName` as it was.
BOOL PromptFileName(std::string* fileName, UINT titleId, DWORD extraFlags, BOOL open);

// The object's data in `format`, written by its IDataObject into a new memory block followed by one
// NUL byte; the caller frees the block. Null when the object has no IDataObject. `name` is not used.
HGLOBAL GetFormatText(IUnknown* object, const char* name, CLIPFORMAT format);

// Asks for a text file and writes the block's text into it (up to its NUL, which is not written).
// 1 when the text was written or the user cancelled; 0, after a message naming the file and the
// reason, when the file could not be opened or written. The block is not freed.
BOOL SaveTextToFile(HGLOBAL block);

}  // namespace qm::objdb::views
