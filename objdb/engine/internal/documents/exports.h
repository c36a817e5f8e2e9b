// The engine library's plain exports: functions that make types without COM, for programs that use
// the engine directly (nothing in this tree links against them).
#pragma once

#include "objdb/engine/internal/persist/fstream.h"
#include "objdb/interfaces.h"

#define OVCDB_API __attribute__((visibility("default")))

namespace qm::objdb::engine {

// Follows the owners while they belong to the same document; the last one, referenced.
[[nodiscard]] OVCDB_API HRESULT ovGetRootType(IFType* object, IFType** out);
// A new object type named `name` in the owner's palette of nested types; `out` gets the palette's
// descriptor record of it. Any failure drops the new type.
[[nodiscard]] OVCDB_API HRESULT ovCreateObjectType(IFType* owner, DWORD unused, IFTypeDescRecord** out,
                                                   const char* name);
// Array and set types of an element type, both made alike by the array maker: a new array type
// (the editing kind, its flags ORed with the flags given) with the element type set, initialised,
// with one reference, in no palette. E_FAIL for a Virtual element type, or for an Inline one when
// flags are given; the output is null first.
[[nodiscard]] OVCDB_API HRESULT ovCreateArrayType(IFType* owner, IFTypeDescRecord* element, DWORD flags, IFType** out);
[[nodiscard]] OVCDB_API HRESULT ovCreateSetType(IFType* owner, IFTypeDescRecord* element, DWORD flags, IFType** out);
// The document's undo recorder: this engine keeps none, so the recorder is null (S_OK) and a
// registration has nothing to go to (S_FALSE). Both fail when the top object is no root.
[[nodiscard]] OVCDB_API HRESULT ovRegisterForUndo(IFType* object, DWORD_PTR first, DWORD_PTR second);
[[nodiscard]] OVCDB_API HRESULT ovGetRecorder(IFType* object, IUnknown** out);
// A new, closed FStream with one reference.
OVCDB_API IFStream* ovCreateFStream();
// A new, empty root document with one reference.
[[nodiscard]] OVCDB_API HRESULT ovCreateRootType(IFType** out);
// A new interface-pointer type for `iid` with the owner as context, initialised, one reference;
// not added to any palette.
[[nodiscard]] OVCDB_API HRESULT ovCreatePPPType(IFType* owner, REFIID iid, IFType** out);
// Closes every open connection held by a value of any database type of the process, and empties
// the process-wide list of database types.
OVCDB_API void CloseDatabases();
OVCDB_API void CFunctionTest(DWORD_PTR argument);

}  // namespace qm::objdb::engine
