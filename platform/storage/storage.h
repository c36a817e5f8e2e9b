// Structured storage entry points: compound files on disk or in memory (StgOpenStorage,
// StgCreateDocfile) and growable memory streams (CreateStreamOnHGlobal). The interfaces are
// declared in platform/com/runtime/storage.h; the codec is platform/storage/compound_file.h.
#pragma once

#include "platform/com/runtime/global_mem.h"
#include "platform/com/runtime/storage.h"

#include <cstdint>
#include <string_view>

// Opens the compound file at pwcsName. grfMode: STGM_READ/WRITE/READWRITE, a share mode and
// optionally STGM_TRANSACTED. Direct-mode changes reach the file at Commit and at the last
// Release; transacted changes only at Commit. Errors: STG_E_FILENOTFOUND, STG_E_PATHNOTFOUND,
// STG_E_SHAREVIOLATION (another open holds the file), STG_E_ACCESSDENIED, STG_E_INVALIDHEADER,
// STG_E_DOCFILECORRUPT. pstgPriority and snbExclude are not supported and must be null.
[[nodiscard]] HRESULT StgOpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                                     DWORD reserved, IStorage** ppstgOpen);

// Creates a compound file. Without STGM_CREATE an existing file gives STG_E_FILEALREADYEXISTS;
// with it the file is replaced at the first commit (a transacted create leaves the old content
// in place until Commit). A null name makes a temporary docfile that lives only in memory.
[[nodiscard]] HRESULT StgCreateDocfile(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved, IStorage** ppstgOpen);

// S_OK when the file starts with the compound-file signature, S_FALSE when not.
[[nodiscard]] HRESULT StgIsStorageFile(const OLECHAR* pwcsName);

// A growable stream over a memory block: the given block (its whole size is the stream's
// content) or, for null, a new empty one. With fDeleteOnRelease the block is freed when the last
// stream on it goes.
[[nodiscard]] HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, IStream** ppstm);
// The block under a stream made by CreateStreamOnHGlobal; E_INVALIDARG for other streams.
[[nodiscard]] HRESULT GetHGlobalFromStream(IStream* pstm, HGLOBAL* phglobal);

namespace qm::storage {
// How deep storages may lie within storages in a compound file: the reader refuses a deeper file
// as damaged, and the writer refuses to write one.
inline constexpr std::uint32_t kMaxStorageNesting = 512;

// The bytes of a stream made by CreateStreamOnHGlobal from its seek pointer to its end, read in
// place (the pointer does not move); E_INVALIDARG for other streams. The view holds until the
// stream is next written or resized: text readers scan it instead of copying each line out.
[[nodiscard]] HRESULT PeekMemoryStream(IStream* stream, std::string_view* rest);

// Opens a compound file held in memory, read-only (fuzzing and tools).
[[nodiscard]] HRESULT OpenStorageOnBytes(const void* data, std::size_t size, IStorage** ppstg);

namespace testing {
// Makes the next commits fail with `hr` after the temporary file is written and synced, before
// it replaces the target (S_OK turns this off).
void FailCommitAfterTempWrite(HRESULT hr);
}  // namespace testing
}  // namespace qm::storage
