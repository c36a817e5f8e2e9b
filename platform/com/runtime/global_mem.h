// Movable memory blocks (HGLOBAL) as the clipboard-style interfaces pass them: a memory stream
// hands its block out through GetHGlobalFromStream, STGMEDIUM carries one under TYMED_HGLOBAL.
// A block is a plain heap buffer with a lock count; GlobalLock gives its bytes.
// The platform's own names only: global, as the platform's headers have them.
#pragma once

#include "platform/com/core/oletypes.h"

using HGLOBAL = HANDLE;

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// A new block of dwBytes bytes (zeroed with GMEM_ZEROINIT); null when memory runs out.
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
// Resizes a block, keeping its leading bytes; null (and the old block intact) on failure.
HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags);
// Frees a block; returns null on success, the handle back when it was not a block.
HGLOBAL GlobalFree(HGLOBAL hMem);
// The block's bytes; null for a null or foreign handle.
LPVOID GlobalLock(HGLOBAL hMem);
// FALSE once the lock count reaches zero.
BOOL GlobalUnlock(HGLOBAL hMem);
// The block's size in bytes, 0 for a null or foreign handle.
SIZE_T GlobalSize(HGLOBAL hMem);
