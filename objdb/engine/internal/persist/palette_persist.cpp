// The binary form of a type palette: a descriptor table (current id, id limit, one entry per slot,
// the folder tree) and the data of every live entry in slot order. Documents write it into one
// stream between the markers "TypeDescriptors" and "Types"; older documents keep the table and the
// data in two streams of those names, which are still read. The table is read and checked whole
// before the palette changes.
#include "objdb/engine/internal/persist/archive.h"
#include "objdb/engine/internal/persist/folder_stream.h"
#include "objdb/engine/internal/persist/fstream.h"
#include "objdb/engine/internal/persist/palette_persist.h"
#include "objdb/engine/internal/persist/stream_reader.h"
#include "objdb/engine/internal/types/names.h"
#include "objdb/engine/internal/types/type_base.h"
#include "objdb/engine/internal/types/type_desc_record.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/engine/messages.h"
#include "objdb/flags.h"

#include <cstring>
#include <string>
#include <new>

namespace qm::objdb::engine {

namespace {

// Loading runs in two stages: ReadTable fills a PaletteImage, then ApplyTable fits the palette's
// slots to it and LoadRecords lets each live record read its own data from where the stream then
// stands. Saving mirrors this, with WriteTable first and then each live record appending its data.
// Nothing in the data says which record it belongs to, so both directions must walk the slots in
// the same order and skip the same ones. A record marked deleted stays in its slot, is written as
// an empty one, and is released by SaveCompleted.
constexpr char kTableMarker[] = "TypeDescriptors";  // 16 bytes with its zero
constexpr char kDataMarker[] = "Types";             // 6 bytes with its zero

// The smallest entry: a kind word of 0.
constexpr ULONGLONG kSmallestEntry = 4;

// The size counts the closing zero, so a longer word that merely starts with the marker does not
// match. It must not exceed the 16 bytes of the buffer, which "TypeDescriptors" fills exactly.
HRESULT ReadMarker(StreamReader& r, const char* marker, ULONG size) {
  char bytes[16] = {};
  const std::string what = std::string("the marker \"") + marker + "\"";
  HRESULT hr = r.Bytes(bytes, size, what.c_str());
  if (FAILED(hr)) return hr;
  if (std::memcmp(bytes, marker, size) != 0)
    return r.Fail(STG_E_DOCFILECORRUPT, "The palette's marker \"%s\" is missing\n", marker);
  return S_OK;
}

}  // namespace

// Reads exactly what WriteTable writes. An empty slot takes 4 bytes; a live entry takes 4 + 4 + 32
// + 16 = 56, and 88 when kind 3 or 5 adds a stored name. A field changed on one side only would
// shift everything after it.
HRESULT PalettePersistence::ReadTable(StreamReader& r, PaletteImage* image) {
  HRESULT hr = r.Dword(&image->currentId, "the palette's current id");
  if (SUCCEEDED(hr)) hr = r.Dword(&image->idLimit, "the palette's id limit");
  DWORD count = 0;
  if (SUCCEEDED(hr)) hr = r.Dword(&count, "the palette's slot count");
  if (FAILED(hr)) return hr;
  if (count > kPaletteIdLimit)
    return r.Fail(STG_E_DOCFILECORRUPT, "The palette has %u slots, more than %u\n", count, kPaletteIdLimit);
  // Checked before the resize, so that a false count cannot cause a large allocation: 1000 slots
  // need at least 4000 more bytes in the stream.
  if (!r.Holds(count, kSmallestEntry))
    return r.Fail(STG_E_READFAULT, "The palette's %u slots run past the end of the stream\n", count);
  image->entries.resize(count);
  for (DWORD i = 0; i < count; ++i) {
    PaletteEntryImage& e = image->entries[i];
    hr = r.Dword(&e.kind, "the kind of a palette entry");
    if (FAILED(hr)) return hr;
    // An empty slot has no further fields, but it keeps its place so that later entries stay at
    // their positions.
    if (e.kind == 0) continue;
    if (e.kind < 2 || e.kind > 5)
      return r.Fail(STG_E_DOCFILECORRUPT, "Palette entry %u has the unknown kind %u\n", i + 1, e.kind);
    hr = r.Dword(&e.flags, "the flags of a palette entry");
    if (SUCCEEDED(hr)) hr = r.Name32(e.name, "the name of a palette entry");
    if (SUCCEEDED(hr)) hr = r.Bytes(&e.clsid, sizeof e.clsid, "the class id of a palette entry");
    if (SUCCEEDED(hr) && (e.kind == 3 || e.kind == 5))
      hr = r.Name32(e.storedName, "the stored name of a palette entry");
    if (FAILED(hr)) return hr;
    if (!e.name[0]) return r.Fail(STG_E_DOCFILECORRUPT, "Palette entry %u has no name\n", i + 1);
    // Each live entry is compared with the live ones before it, so a duplicate is found at its
    // second occurrence. The message counts from 1: indexes 2 and 5 are reported as entries 3 and
    // 6.
    for (DWORD j = 0; j < i; ++j)
      if (image->entries[j].kind && NamesEqual(image->entries[j].name, e.name))
        return r.Fail(STG_E_DOCFILECORRUPT, "Palette entries %u and %u are both named %s\n", j + 1, i + 1, e.name);
  }
  // Folder members are type ids, which may name types of base libraries too.
  return FolderPersistence::Read(r, &image->folders, 0xFFFFFFFF);
}

// Matches the image to the slots by position. A live entry gets a new record or revives the one
// already there; an empty entry, or a slot past the end of the table, has its record marked
// deleted rather than released.
HRESULT PalettePersistence::ApplyTable(FTypePalette* palette, const PaletteImage& image) {
  const std::size_t count = image.entries.size();
  // Every new record first, so that nothing changes when one cannot be made.
  std::vector<FTypeDescRecord*> made(count, nullptr);
  auto dropMade = [&] {
    for (FTypeDescRecord* record : made)
      if (record) record->Release();
  };
  for (std::size_t i = 0; i < count; ++i) {
    const PaletteEntryImage& e = image.entries[i];
    // An occupied slot keeps its record object, even one marked deleted, so only vacant slots need
    // a new one.
    if (!e.kind || (i < palette->slots_.size() && palette->slots_[i])) continue;
    const bool stored = e.kind == 3 || e.kind == 5;
    made[i] = new (std::nothrow)
        FTypeDescRecord(palette, e.name, e.clsid, e.flags & ~kRecordDeleted, e.kind, stored ? e.storedName : nullptr);
    if (!made[i]) {
      dropMade();
      ReportText(palette->owner_, "Out of memory loading a type palette\n");
      return E_OUTOFMEMORY;
    }
    // This reference either passes to the slot below or is given back by dropMade.
    made[i]->AddRef();
  }
  const std::size_t previous = palette->slots_.size();
  // The slots only grow here. With 5 slots and a table of 3, the last two stay and their records
  // are marked deleted; with a table of 7, two vacant slots are added first.
  if (previous < count) palette->slots_.resize(count, nullptr);
  for (std::size_t i = 0; i < count; ++i) {
    FTypeDescRecord*& slot = palette->slots_[i];
    if (!image.entries[i].kind) {
      if (slot) slot->MarkDeleted(true);
    } else if (made[i]) {
      slot = std::exchange(made[i], nullptr);  // the reference taken above
    } else if (slot) {
      slot->MarkDeleted(false);
    }
  }
  for (std::size_t i = count; i < previous; ++i)
    if (palette->slots_[i]) palette->slots_[i]->MarkDeleted(true);
  // From here on the palette's derived state is reset, since the name index and the free-slot hint
  // were made for the slots as they were before.
  palette->currentId_ = image.currentId;
  palette->freeHint_ = 0;
  palette->nameIndex_.reset();
  palette->slotTable_.Drop();
  return palette->rootFolder_ ? FolderPersistence::Apply(palette->rootFolder_, image.folders) : S_OK;
}

// Each LoadData must leave the stream at the start of the next record's data, so nothing after a
// failed record can be read. Records marked deleted are skipped because Save writes no data for
// them.
HRESULT PalettePersistence::LoadRecords(FTypePalette* palette, IStorage* storage, IStream* stream) {
  for (FTypeDescRecord* record : palette->slots_) {
    if (!record || record->IsDeletedMark()) continue;
    // Until its type is read, a record answers the flags its palette entry lists, and the types read
    // before it took them (a method member must name a method): the type read must agree.
    const DWORD listed = record->GetFlags();
    HRESULT hr = record->LoadData(storage, stream);
    if (FAILED(hr)) return hr;
    // The exclusive or leaves the Function bit set only when exactly one side has it; differences
    // in other flags are accepted.
    if ((listed ^ record->GetFlags()) & OvTypeFlags::Function) {
      const bool listedMethod = listed & OvTypeFlags::Function;
      ReportMessage(palette->owner_, "Type %s is listed as %s method and read as %s\n", record->GetName(),
                    listedMethod ? "a" : "no", listedMethod ? "none" : "one");
      return STG_E_DOCFILECORRUPT;
    }
  }
  return S_OK;
}

HRESULT PalettePersistence::Load(FTypePalette* palette, IStorage* storage, IStream* stream) {
  FTypeBase* owner = palette->owner_;
  PaletteImage image;
  // A palette without an owner, or whose owner has a nonzero property format, uses the single
  // stream; format 0 means the two older streams, which carry no markers.
  if (!owner || owner->propertyFormat_ != 0) {
    if (!stream) return E_INVALIDARG;
    StreamReader r(stream);
    HRESULT hr = ReadMarker(r, kTableMarker, sizeof kTableMarker);
    if (SUCCEEDED(hr)) hr = ReadTable(r, &image);
    if (SUCCEEDED(hr)) {
      IFTypePalette* root = nullptr;
      palette->GetRootPalette(-1, &root);
      if (root) root->Release();
      // The second marker is checked before ApplyTable, so a stream that breaks off after the
      // table still leaves the palette unchanged.
      hr = ReadMarker(r, kDataMarker, sizeof kDataMarker);
    }
    if (FAILED(hr)) {
      ReportText(owner, r.Failure().c_str());
      return hr;
    }
    // LoadRecords reads from the stream itself and not through the reader, so the stream's own
    // position must first be where the reader stopped.
    r.Settle();  // the records read on from here
    hr = ApplyTable(palette, image);
    if (FAILED(hr)) return hr;
    return LoadRecords(palette, storage, stream);
  }
  // The two streams of older documents.
  if (!storage) return E_INVALIDARG;
  // Compound file storages require exclusive sharing for the streams opened in them, so it is
  // added to whatever mode the storage has.
  const DWORD mode = GetStorageMode(storage) | STGM_SHARE_EXCLUSIVE;
  com::ComPtr<IStream> table;
  HRESULT hr = storage->OpenStream(u"TypeDescriptors", nullptr, mode, 0, &table);
  if (FAILED(hr)) {
    ReportText(owner, "Unable to open the stream TypeDescriptors\n");
    return hr;
  }
  {
    StreamReader r(table.Get());
    hr = ReadTable(r, &image);
    if (FAILED(hr)) {
      ReportText(owner, r.Failure().c_str());
      return hr;
    }
  }
  table.Reset();
  com::ComPtr<IStream> data;
  // Opened before ApplyTable, so that a missing data stream fails the load while the palette is
  // still untouched.
  hr = storage->OpenStream(u"Types", nullptr, mode, 0, &data);
  if (FAILED(hr)) {
    ReportText(owner, "Unable to open the stream Types\n");
    return hr;
  }
  hr = ApplyTable(palette, image);
  if (FAILED(hr)) return hr;
  return LoadRecords(palette, storage, data.Get());
}

HRESULT PalettePersistence::WriteTable(FTypePalette* palette, FArchive& ar) {
  HRESULT hr = ar.WriteDword(palette->currentId_);
  if (SUCCEEDED(hr)) hr = ar.WriteDword(kPaletteIdLimit);
  // Counts vacant and deleted slots too: live, deleted, live gives 3, with a single zero word for
  // the middle one, and the third entry keeps its position.
  if (SUCCEEDED(hr)) hr = ar.WriteDword(static_cast<DWORD>(palette->slots_.size()));
  for (FTypeDescRecord* record : palette->slots_) {
    if (FAILED(hr)) return hr;
    if (!record || record->IsDeletedMark()) {
      hr = ar.WriteDword(0);
      continue;
    }
    const DWORD kind = record->GetKind();
    // The whole zero-filled array is written, so the field has a fixed width and no stray bytes
    // follow a short name.
    char name[32] = {};
    CopyName(name, record->GetName());
    CLSID clsid{};
    record->GetClassID(&clsid);
    hr = ar.WriteDword(kind);
    if (SUCCEEDED(hr)) hr = ar.WriteDword(record->GetFlags() & ~kRecordDeleted);
    if (SUCCEEDED(hr)) hr = ar.Write(name, sizeof name);
    if (SUCCEEDED(hr)) hr = ar.Write(&clsid, sizeof clsid);
    if (SUCCEEDED(hr) && (kind == 3 || kind == 5)) {
      char stored[32] = {};
      CopyName(stored, record->StoredName());
      hr = ar.Write(stored, sizeof stored);
    }
  }
  if (SUCCEEDED(hr) && palette->rootFolder_) hr = FolderPersistence::Save(palette->rootFolder_, ar);
  return hr;
}

HRESULT PalettePersistence::Save(FTypePalette* palette, IStorage* storage, IStream* stream, BOOL sameAsLoad) {
  if (!stream) return E_INVALIDARG;
  FTypeBase* owner = palette->owner_;
  // Set before anything is written, so it also holds when a write fails; SaveCompleted sets it
  // back to 0.
  palette->state_ = sameAsLoad ? 6 : 2;
  if (sameAsLoad && storage && owner && owner->propertyFormat_ == 0) {
    // The streams of the older form give way to the one stream.
    storage->DestroyElement(u"TypeDescriptors");
    storage->DestroyElement(u"Types");
  }
  FArchive ar(stream, true);
  HRESULT hr = ar.Write(kTableMarker, sizeof kTableMarker);
  if (SUCCEEDED(hr)) hr = WriteTable(palette, ar);
  if (SUCCEEDED(hr)) hr = ar.Write(kDataMarker, sizeof kDataMarker);
  for (FTypeDescRecord* record : palette->slots_) {
    if (FAILED(hr)) return hr;
    // Must skip the same records as WriteTable and LoadRecords, or the data would be read into the
    // wrong ones.
    if (record && !record->IsDeletedMark()) hr = record->SaveData(storage, stream, sameAsLoad);
  }
  return hr;
}

HRESULT PalettePersistence::SaveCompleted(FTypePalette* palette, IStorage* storage) {
  HRESULT result = S_OK;
  for (std::size_t i = 0; i < palette->slots_.size(); ++i) {
    FTypeDescRecord* record = palette->slots_[i];
    if (!record) continue;
    // The save wrote this slot as empty, so its record can go now. The slot is cleared before
    // Release, which may destroy the record, so the palette never holds a dangling pointer.
    if (record->IsDeletedMark()) {
      record->Close();
      record->Detach();
      palette->slots_[i] = nullptr;
      record->Release();
      palette->nameIndex_.reset();
      // The hint moves only down: if it is 7 and slot 3 is vacated it becomes 3, while vacating
      // slot 9 leaves it at 7.
      if (palette->freeHint_ > i) palette->freeHint_ = static_cast<DWORD>(i);
      continue;
    }
    HRESULT hr = record->SaveCompleted(storage);
    // The first failure is kept as the result, but the remaining records are still told that the
    // save is complete.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  palette->state_ = 0;
  return result;
}

HRESULT PalettePersistence::HandsOffStorage(FTypePalette* palette) {
  // Records marked deleted are included, since they stay in their slots until SaveCompleted.
  for (FTypeDescRecord* record : palette->slots_)
    if (record) record->HandsOffStorage();
  palette->state_ = 8;
  return S_OK;
}

}  // namespace qm::objdb::engine
