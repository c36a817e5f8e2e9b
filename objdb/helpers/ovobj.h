// OVOBJ, the object access helpers: the exported functions the engine and the browser library call
// for path-item stacks, .dtx text lines and flag keywords, event-log reports and the language table,
// late-bound calls by member name, creating types by class and opening documents by file name.
// Everything else of the library is hidden; the exports live in qm::ovobj so that they never clash
// with the engine's own exports of the same names.
#pragma once

#include "objdb/interfaces.h"
#include "objdb/stack.h"
#include "platform/com/variant/dispatch.h"

#include <cstddef>
#include <string>

#define OVOBJ_API __attribute__((visibility("default")))

struct IStream;

namespace qm::ovobj {

using objdb::IFAdvise;
using objdb::IFPropertyDesc;
using objdb::IFType;
using objdb::IFTypeDescRecord;
using objdb::OvStack;
using objdb::OvStackItem;
using objdb::OvValue;

// ---- Path-item stacks --------------------------------------------------------------------------

[[nodiscard]] OVOBJ_API HRESULT ovInitStack(OvStack* stack, IFType* root, WORD growBy, OvValue rootValue);
[[nodiscard]] OVOBJ_API HRESULT ovReinitStack(OvStack* stack, IFType* root, WORD growBy, OvValue rootValue);
OVOBJ_API HRESULT ovClearStack(OvStack* stack);
[[nodiscard]] OVOBJ_API HRESULT ovPushStack(OvStack* stack, OvStackItem* item);
[[nodiscard]] OVOBJ_API HRESULT ovPushStackEx(OvStack* stack, OvStackItem* item, BOOL resolve);
OVOBJ_API HRESULT ovSetItemDocId(OvStack* stack, OvStackItem* item);
// E_FAIL on an empty stack.
OVOBJ_API HRESULT ovPopStack(OvStack* stack, BOOL release);
[[nodiscard]] OVOBJ_API HRESULT ovCopyStack(OvStack* source, OvStack* dest);
[[nodiscard]] OVOBJ_API HRESULT ovGetPrevStackItem(OvStack* stack, OvStackItem** cursor);
[[nodiscard]] OVOBJ_API HRESULT ovGetNextStackItem(OvStack* stack, OvStackItem** cursor);
// Appends the dotted path of the stack to the text.
[[nodiscard]] OVOBJ_API HRESULT ovGetPathFromStack(OvStack* stack, std::string* path);
// The same into a buffer of `size` bytes (text and its terminator), appended to what it holds;
// E_FAIL, with the buffer as it was, when the path does not fit.
[[nodiscard]] OVOBJ_API HRESULT ovGetPathFromStack(OvStack* stack, char* buffer, std::size_t size);
[[nodiscard]] OVOBJ_API HRESULT ovCreateTempStack(OvStack* source, OvStack* view);
[[nodiscard]] OVOBJ_API HRESULT ovSetNextItem(OvStack* view);
[[nodiscard]] OVOBJ_API HRESULT ovGetParentInstanceFromStack(OvStack* stack, REFIID iid, void** out);
// The object of a type's default value: the type's GetInstanceObject on a path rooted at the type
// (root value 0) with the item {null, default, -1, 0, 0}. The fresh copy an Inline type answers for
// its default is taken over by the object made from it (IFValueOwner); when no object is made, or
// the object wraps another value, the copy goes back to the type at once.
[[nodiscard]] OVOBJ_API HRESULT ovGetDefaultInstance(IFType* type, WORD growBy, REFIID iid, void** out);

// ---- .dtx lines and flag keywords ----------------------------------------------------------------

// Reads one line whole: its indentation tabs dropped, its line end given as one line feed; an empty
// text only at the end of the stream. Tabs, blanks and carriage returns inside the line stay.
OVOBJ_API void ovReadLine(IStream* stream, std::string* line);
// Writes the line after one tab per nesting level of this stream; `End...` lines lower the level
// before, `Begin...` lines raise it after. The result is that of writing the line itself.
[[nodiscard]] OVOBJ_API HRESULT ovWriteLine(IStream* stream, const char* line);
// The next significant line: indentation, leading blanks and the line end (LF or CR LF) dropped,
// empty lines and lines whose first word is ASSERT skipped; an empty text at the end of the stream.
OVOBJ_API void ovReadLineNoBlanks(IStream* stream, std::string* line);
// Forgets the nesting level kept for a stream (writers call it when they are done with it).
OVOBJ_API void ovResetTextDepth(IStream* stream);
// The reads of one text on this thread: while `stream` is watched, every line read from it marks
// where the line ended, so a refusal can name the line read last even after its reader sought back.
// Answers the stream watched before (nullptr ends the watch; give that back when done).
OVOBJ_API IStream* ovWatchTextReads(IStream* stream);
// A reader outside this library that read a line from `stream` says so here.
OVOBJ_API void ovNoteTextLineRead(IStream* stream);
// Where the last line read from the watched stream ended; 0 before any.
OVOBJ_API ULONGLONG ovLastTextLineEnd();

OVOBJ_API int ovPropFlagsToString(DWORD flags, std::string* text);
OVOBJ_API void ovStringToPropFlags(const char* text, DWORD* flags);
OVOBJ_API int ovTypeFlagsToString(DWORD flags, std::string* text);
OVOBJ_API void ovStringToTypeFlags(const char* text, DWORD* flags);
OVOBJ_API void ovFolderFlagsToString(DWORD flags, std::string* text);
OVOBJ_API void ovStringToFolderFlags(const char* text, DWORD* flags);

// ---- Event log and language table --------------------------------------------------------------

struct OvLangEntry {
  char name[64];
  WORD id;
};
inline constexpr int kOvLangCount = 60;

// Non-zero when the report was written; 0 when the "TMQ" source cannot be registered.
OVOBJ_API BOOL ovReportErrorToEventLog(DWORD eventId, WORD count, const char** texts);
OVOBJ_API int ovGetLangList(const OvLangEntry** out);
[[nodiscard]] OVOBJ_API HRESULT ovLangIDToLangName(WORD id, char* buffer);  // buffer of at least 64 bytes
OVOBJ_API WORD ovLangNameToLangId(const char* name);

// ---- Late-bound wrappers -----------------------------------------------------------------------

[[nodiscard]] OVOBJ_API HRESULT ovGetProperty(IDispatch* disp, const char* name, VARIANT* out, DISPPARAMS* params);
[[nodiscard]] OVOBJ_API HRESULT ovSetProperty(IDispatch* disp, const char* name, VARIANT value);
[[nodiscard]] OVOBJ_API HRESULT ovAddElement(IDispatch* disp, LONG* index, VARIANT* element);
[[nodiscard]] OVOBJ_API HRESULT ovInsertElements(IDispatch* disp, LONG* index, VARIANT* element, LONG count);
[[nodiscard]] OVOBJ_API HRESULT ovRemoveElement(IDispatch* disp, LONG index, BOOL flag);
[[nodiscard]] OVOBJ_API HRESULT ovRemoveAllElements(IDispatch* disp, BOOL flag);
[[nodiscard]] OVOBJ_API HRESULT ovGetElement(IDispatch* disp, LONG index, VARIANT* out);
[[nodiscard]] OVOBJ_API HRESULT ovSetElement(IDispatch* disp, LONG index, VARIANT value);
[[nodiscard]] OVOBJ_API HRESULT ovGetElementCount(IDispatch* disp, LONG* count);
[[nodiscard]] OVOBJ_API HRESULT ovGetElementIndex(IDispatch* disp, const char* name, LONG* index);
[[nodiscard]] OVOBJ_API HRESULT ovAddProperty(IDispatch* disp, const char* propertyName, const char* typeName);
[[nodiscard]] OVOBJ_API HRESULT ovDeleteProperty(IDispatch* disp, const char* name);
[[nodiscard]] OVOBJ_API HRESULT ovPlaceAdvise(IDispatch* disp, IDispatch* sink, const char* methodName, DWORD unused,
                                              LONG* cookie);
[[nodiscard]] OVOBJ_API HRESULT ovRemoveAdvise(IDispatch* disp, LONG cookie);
[[nodiscard]] OVOBJ_API HRESULT ovDisableAdvise(IDispatch* disp, LONG cookie);
[[nodiscard]] OVOBJ_API HRESULT ovEnableAdvise(IDispatch* disp, LONG cookie);
[[nodiscard]] OVOBJ_API HRESULT ovGetParentsProperty(IDispatch* disp, const char* name, VARIANT* out,
                                                     DISPPARAMS* params);
[[nodiscard]] OVOBJ_API HRESULT ovSetParentsProperty(IDispatch* disp, const char* name, VARIANT value);
[[nodiscard]] OVOBJ_API HRESULT ovCopyObject(IDispatch* disp, IDispatch* source);

// ---- Objects, documents and paths --------------------------------------------------------------

// Creates only the engine's own classes and user types registered by a .dtl file (kind 100);
// REGDB_E_CLASSNOTREG for any other class; E_FAIL when the class cannot be had.
[[nodiscard]] OVOBJ_API HRESULT ovCoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                                                   void** out);
[[nodiscard]] OVOBJ_API HRESULT ovCreateType(CLSID clsid, const char* name, IFType* owner, IFTypeDescRecord** out);
// S_OK (bound now), S_FALSE (already running), or an error.
[[nodiscard]] OVOBJ_API HRESULT ovOpenRoot(const char* path, REFIID iid, void** out);
[[nodiscard]] OVOBJ_API HRESULT ovOpenRootEx(const char* path, REFIID iid, void** out, const char* neighbour);
OVOBJ_API IDispatch* ovGetDispatchObject(const char* machine, const char* path);
// The text after the last "/" or "\", or the whole path.
OVOBJ_API void ovFileNameFromPath(const char* path, std::string* name);
// Looks the path's file name (split at "/" and "\") up in the absolute folders of the setting
// HKLM "SOFTWARE\Tessomar\Tessomar Quillory" "LibraryPath" (folders separated by ";"); never in the
// current folder or along PATH.
OVOBJ_API BOOL ovFindCorrectPath(const char* path, std::string* found);
[[nodiscard]] OVOBJ_API HRESULT ovGetRootType(IFType* type, IFType** out);
[[nodiscard]] OVOBJ_API HRESULT ovResolvePath(OvStack* stack, const char* path, const char** end);
OVOBJ_API int ovTypeToPath(std::string* buffer, IFType* type);
// 2 with the path, E_FAIL without a record or when the holder's path cannot be had.
[[nodiscard]] OVOBJ_API HRESULT ovTypeDescToPath(std::string* buffer, IFTypeDescRecord* record);
// The record the "\"-separated path names from the type (referenced), or null when a step is
// missing; an empty path gives the type's own record.
[[nodiscard]] OVOBJ_API HRESULT ovPathToTypeDescFromType(IFType* type, const char* path, IFTypeDescRecord** out);
[[nodiscard]] OVOBJ_API HRESULT ovPathToTypeDesc(const char* path, IFTypeDescRecord** out);
[[nodiscard]] OVOBJ_API HRESULT ovTypeDescToPathWithoutRoot(std::string* buffer, IFTypeDescRecord* record, BOOL last);

// ---- Advise sinks and process words ------------------------------------------------------------

using OvAdviseCallback = void (*)(DWORD code, DWORD param, DWORD cookie, void* info);
struct OvAdviseSink;
[[nodiscard]] OVOBJ_API HRESULT ovCreateAdviseSink(OvAdviseCallback callback, DWORD mask, IUnknown* source,
                                                   OvAdviseSink** out);
[[nodiscard]] OVOBJ_API HRESULT ovDeleteAdviseSink(OvAdviseSink* sink);
OVOBJ_API DWORD ovSetAdviseState(DWORD state);
OVOBJ_API DWORD ovGetAdviseState();
OVOBJ_API DWORD ovSetTraceLevel(DWORD level);
OVOBJ_API DWORD ovGetTraceLevel();

}  // namespace qm::ovobj
