// The persistence of a type palette: its binary form (a descriptor table and the data of each live
// entry) and its text form (one "Begin Type" block per type in dependency order, then the type
// folders). FTypePalette forwards its persistence operations here.
#pragma once

#include "objdb/engine/internal/persist/folder_stream.h"
#include "objdb/interfaces.h"

#include <vector>

namespace qm::objdb::engine {

class FArchive;
class FTypePalette;
class StreamReader;

struct PaletteEntryImage {
  DWORD kind = 0;  // 0: an empty slot
  DWORD flags = 0;
  char name[32] = {};
  CLSID clsid{};
  char storedName[32] = {};
};

// A descriptor table as read, before the palette takes it.
struct PaletteImage {
  DWORD currentId = 0;
  DWORD idLimit = 0;
  std::vector<PaletteEntryImage> entries;
  FolderImage folders;
};

struct PalettePersistence {
  // Binary. Loading reads and checks the whole table before the palette changes; the records then
  // load their data in slot order, and the first failure is the result.
  [[nodiscard]] static HRESULT Load(FTypePalette* palette, IStorage* storage, IStream* stream);
  [[nodiscard]] static HRESULT Save(FTypePalette* palette, IStorage* storage, IStream* stream, BOOL sameAsLoad);
  [[nodiscard]] static HRESULT SaveCompleted(FTypePalette* palette, IStorage* storage);
  [[nodiscard]] static HRESULT HandsOffStorage(FTypePalette* palette);
  [[nodiscard]] static HRESULT ReadTable(StreamReader& r, PaletteImage* image);
  [[nodiscard]] static HRESULT WriteTable(FTypePalette* palette, FArchive& ar);

  // Text.
  [[nodiscard]] static HRESULT GetTextHere(FTypePalette* palette, FORMATETC* format, STGMEDIUM* medium);
  [[nodiscard]] static HRESULT SetData(FTypePalette* palette, FORMATETC* format, STGMEDIUM* medium, BOOL release);

 private:
  [[nodiscard]] static HRESULT ApplyTable(FTypePalette* palette, const PaletteImage& image);
  [[nodiscard]] static HRESULT LoadRecords(FTypePalette* palette, IStorage* storage, IStream* stream);
};

}  // namespace qm::objdb::engine
