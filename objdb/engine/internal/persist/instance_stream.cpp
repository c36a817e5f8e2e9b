// The instance stream of an instance palette: the type's version and format word, the property
// table the blocks were laid out by, the value slots and the parameter slots, each present block as
// its type writes it. Reading checks the whole stream (every count and size against what the stream
// holds) before any slot changes; a stream of an older version of the type is converted through the
// property table, one from a later version is refused.
#include "objdb/engine/internal/values/instance_palette.h"

#include "objdb/engine/internal/persist/fstream.h"
#include "objdb/engine/messages.h"
#include "objdb/engine/internal/types/type_levels.h"
#include "platform/com/core/bstr.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/persist/stream_reader.h"
#include "objdb/engine/internal/types/type_base.h"
#include "objdb/engine/internal/values/value_storage.h"
#include "objdb/flags.h"
#include "platform/storage/storage.h"

#include <cstring>
#include <vector>

namespace qm::objdb::engine {

namespace {

// Slot and row counts are stored as 16-bit words, so this is the largest count that can be
// written.
constexpr DWORD kMaxSlots = 0xFFFF;
// A row is the five 32-bit fields of SavedRow. SaveValues writes the struct as it lies in memory,
// while LoadValues reads it field by field, so size and field order must stay in step.
constexpr DWORD kRowSize = 20;
// The value size word of a type whose blocks have no fixed size: each present block is then
// written after its length. Only object types lay their blocks out by their properties; the blocks
// of the other stored kinds (texts, arrays, variants) are what the kind writes.
constexpr DWORD kVariableSize = 0xFFFFFFFF;

DWORD BlockSizeOf(FTypeBase* type) {
  return dynamic_cast<FObjectType*>(type) ? type->GetValueSize(2) : kVariableSize;
}

struct SavedRow {
  DWORD key, typeId, valueOffset, statusOffset, flags;
};

// The blocks of one kind as the stream holds them: a saved block per present slot.
struct SavedSlots {
  // The caller sets this from the stream before ReadSlots runs; kVariableSize there makes
  // ReadSlots take a length before each present block.
  DWORD size = 0;
  std::vector<std::vector<BYTE>> blocks;  // empty vector: an empty slot
  std::vector<bool> present;
};

com::ComPtr<IStream> MemoryStreamOf(const std::vector<BYTE>& bytes) {
  com::ComPtr<IStream> stream;
  // TRUE ties the memory to the stream, so it is freed with the last reference. A null result
  // means that the stream could not be made or filled.
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) || !stream) return {};
  if (!bytes.empty() && FAILED(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr))) return {};
  // Writing left the position at the end; without this a loader would read nothing.
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  return stream;
}

// Writes a block through the type's writer, refusing one that is not `size` bytes long (the
// stream's framing says every block of the kind has that size).
HRESULT WriteBlock(IStream* stream, DWORD size, const char* what, FTypeBase* type,
                   void (FTypeBase::*save)(IStream*, void*), BYTE* block) {
  // The type writes into a scratch stream first because its writer returns nothing: the length
  // found there is the only check, and a block of the wrong size never reaches the real stream.
  com::ComPtr<IStream> scratch = MemoryStreamOf({});
  if (!scratch) return E_OUTOFMEMORY;
  (type->*save)(scratch.Get(), block);
  STATSTG stat{};
  scratch->Stat(&stat, STATFLAG_NONAME);
  if (size == kVariableSize) {
    // The value 0xFFFFFFFF itself is excluded too, because ReadSlots refuses it as a block length.
    if (stat.cbSize.QuadPart >= kVariableSize) {
      ReportMessage(type, "A %s block of type %s is too large to be written\n", what, type->GetTypeName());
      return E_FAIL;
    }
    size = static_cast<DWORD>(stat.cbSize.QuadPart);
    HRESULT hr = stream->Write(&size, sizeof size, nullptr);
    if (FAILED(hr)) return hr;
  } else if (stat.cbSize.QuadPart != size) {
    ReportMessage(type, "A %s block of type %s was written with %llu bytes instead of %u\n", what, type->GetTypeName(),
                  static_cast<unsigned long long>(stat.cbSize.QuadPart), size);
    return E_FAIL;
  }
  std::vector<BYTE> bytes(size);
  scratch->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  ULONG got = 0;
  // An empty block passes without a read; in the variable form its length word 0 is already out.
  if (size && (FAILED(scratch->Read(bytes.data(), size, &got)) || got != size)) return E_FAIL;
  return size ? stream->Write(bytes.data(), size, nullptr) : S_OK;
}

HRESULT WriteSlots(IStream* stream, FTypeBase* type, BlockSlots& slots, DWORD size, const char* what,
                   void (FTypeBase::*save)(IStream*, void*)) {
  const DWORD count = slots.SlotCount();
  if (count > kMaxSlots) {
    ReportMessage(type, "Type %s has %u %s slots, more than an instance stream can hold\n", type->GetTypeName(), count,
                  what);
    return E_FAIL;
  }
  const WORD slotCount = static_cast<WORD>(count);
  HRESULT hr = stream->Write(&slotCount, sizeof slotCount, nullptr);
  // Slots are numbered from 1. Three slots with the second empty and blocks of 8 bytes take 2 + (2
  // + 8) + 2 + (2 + 8) = 24 bytes, so an empty slot keeps its number at the cost of its presence
  // word.
  for (DWORD n = 1; SUCCEEDED(hr) && n <= count; ++n) {
    BYTE* block = slots.At(n);
    const WORD presence = block ? 1 : 0;
    hr = stream->Write(&presence, sizeof presence, nullptr);
    if (SUCCEEDED(hr) && block) hr = WriteBlock(stream, size, what, type, save, block);
  }
  return hr;
}

// Fills the blocks from the stream without touching any palette. Each count or length is tested
// with Holds before memory is taken for it, so a damaged size is refused and not allocated.
HRESULT ReadSlots(StreamReader& r, SavedSlots* slots, const char* countWhat, const char* blockWhat) {
  WORD count = 0;
  HRESULT hr = r.Word(&count, countWhat);
  if (FAILED(hr)) return hr;
  // Each slot takes at least its presence word.
  if (!r.Holds(count, sizeof(WORD)))
    return r.Fail(STG_E_READFAULT, "%u %s run past the end of the stream\n", count, countWhat);
  slots->blocks.resize(count);
  slots->present.assign(count, false);
  // The index is a WORD like the count; at the largest count, 65535, it still reaches the end
  // without wrapping.
  for (WORD i = 0; i < count; ++i) {
    WORD presence = 0;
    hr = r.Word(&presence, "a slot's presence word");
    if (FAILED(hr)) return hr;
    if (presence > 1) return r.Fail(STG_E_DOCFILECORRUPT, "Slot %u has the presence word %u\n", i + 1u, presence);
    if (!presence) continue;
    DWORD size = slots->size;
    if (size == kVariableSize) {
      hr = r.Dword(&size, "a block's length");
      if (FAILED(hr)) return hr;
      if (size == kVariableSize) return r.Fail(STG_E_DOCFILECORRUPT, "%s %u has no length\n", blockWhat, i + 1u);
    }
    if (!r.Holds(1, size))
      return r.Fail(STG_E_READFAULT, "%s %u of %u bytes runs past the end of the stream\n", blockWhat, i + 1u, size);
    // Presence is kept apart from the bytes because a present block may have length 0 and would
    // otherwise look like an empty slot.
    slots->present[i] = true;
    slots->blocks[i].resize(size);
    hr = r.Bytes(slots->blocks[i].data(), size, blockWhat);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace

void BlockSlots::CutTo(DWORD count) {
  // CutTo only shortens: with a count at or above the present one nothing changes. LoadValues
  // takes and frees the blocks above the new count before it calls this.
  if (count >= blocks_.size()) return;
  blocks_.resize(count);
  // The free list may name slots that were just cut off, so it is rebuilt from the empty slots
  // that remain, in ascending order. Cutting 5 slots to 3 with only slot 2 empty leaves just 2 in
  // it.
  free_ = {};
  for (std::size_t i = 0; i < blocks_.size(); ++i)
    if (!blocks_[i]) free_.push(static_cast<DWORD>(i + 1));
}

// The order written here is the one LoadValues expects: version, format, row count, rows, value
// size, value slots, parameter mark and, if that is 1, parameter size and slots. With two
// properties the value slot count starts at byte 4 + 4 + 2 + 40 + 4 = 54.
HRESULT FInstancePalette::SaveValues(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  if (!type_) return E_FAIL;
  DWORD version = 0;
  type_->GetVersion(&version);
  const DWORD format = type_->PropertyFormat();
  std::vector<SavedRow> rows;
  if (PropertyFolder* folder = type_->Folder())
    for (std::size_t i = 0; i < folder->SlotCount(); ++i) {
      FPropertyDesc* property = folder->Slot(i);
      // Empty property slots are left out, so a row's place in the table says nothing about its
      // slot; loading matches rows by key instead.
      if (!property) continue;
      DWORD typeId = 0;
      // The type id stays 0 for a property without a type description.
      if (IFTypeDescRecord* record = property->GetValueTypeDesc()) type_->DescToId(1, &typeId, record, 0);
      rows.push_back(
          {property->GetKey(), typeId, property->ValueOffset(), property->statusOffset, property->GetFlags()});
    }
  // The check comes before the first write, so a refusal here leaves the stream untouched.
  if (rows.size() > kMaxSlots) {
    ReportMessage(type_, "Type %s has more properties than an instance stream can list\n", type_->GetTypeName());
    return E_FAIL;
  }
  const WORD rowCount = static_cast<WORD>(rows.size());
  HRESULT hr = stream->Write(&version, 4, nullptr);
  if (SUCCEEDED(hr)) hr = stream->Write(&format, 4, nullptr);
  if (SUCCEEDED(hr)) hr = stream->Write(&rowCount, 2, nullptr);
  for (const SavedRow& row : rows)
    if (SUCCEEDED(hr)) hr = stream->Write(&row, kRowSize, nullptr);
  const DWORD valueSize = BlockSizeOf(type_);
  if (SUCCEEDED(hr)) hr = stream->Write(&valueSize, 4, nullptr);
  if (SUCCEEDED(hr)) hr = WriteSlots(stream, type_, values_, valueSize, "value", &FTypeBase::SaveValueBlock);
  // The mark tells a palette without parameter slots apart from one whose slot array is merely
  // empty.
  const WORD hasParams = params_ ? 1 : 0;
  if (SUCCEEDED(hr)) hr = stream->Write(&hasParams, 2, nullptr);
  if (SUCCEEDED(hr) && params_) {
    const DWORD paramSize = type_->ParamLayout().blockSize;
    hr = stream->Write(&paramSize, 4, nullptr);
    if (SUCCEEDED(hr)) hr = WriteSlots(stream, type_, *params_, paramSize, "parameter", &FTypeBase::SaveParamBlock);
  }
  return hr;
}

// Returns 1, not a failure, when the stream ends before the version or before the value slots;
// Load turns that into S_OK. Saved data stays in locals until the checks are done, so a return
// from phase 1 leaves the slots as they were.
HRESULT FInstancePalette::LoadValues(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  if (!type_) return E_FAIL;
  FTypeBase* type = type_;
  StreamReader r(stream);
  // Every fault of the stream answers E_FAIL, after the message that names it.
  auto fail = [&](HRESULT) {
    // The general message names the type and the reader's own text then tells what was wrong. The
    // code passed in is not used.
    ReportMessage(type, "Unable to load the instances of type %s\n", type->GetTypeName());
    ReportText(type, r.Failure().c_str());
    return E_FAIL;
  };
  // Phase 1: the whole stream, checked.
  readSlots_ = false;
  // A newly created stream is empty and ends up here.
  if (!r.Holds(1, 4)) return 1;
  DWORD version = 0, current = 0, format = 0;
  HRESULT hr = r.Dword(&version, "the version");
  if (FAILED(hr)) return fail(hr);
  type->GetVersion(&current);
  if (version > current) {
    return fail(r.Fail(E_FAIL, "The instances were saved by a later version of the type (%#x; this is %#x)\n", version,
                       current));
  }
  // An equal version loads the blocks directly; an older one needs the property table to map saved
  // offsets to present ones.
  const bool converting = version < current;
  hr = r.Dword(&format, "the format word");
  WORD rowCount = 0;
  if (SUCCEEDED(hr)) hr = r.Word(&rowCount, "the property count");
  if (SUCCEEDED(hr) && !r.Holds(rowCount, kRowSize))
    hr = r.Fail(STG_E_READFAULT, "The property table of %u rows runs past the end of the stream\n", rowCount);
  // After a failure the vector is empty, so the row loop is skipped and hr reaches the test below
  // unchanged.
  std::vector<SavedRow> rows(SUCCEEDED(hr) ? rowCount : 0);
  for (SavedRow& row : rows) {
    if (SUCCEEDED(hr)) hr = r.Dword(&row.key, "a property's key");
    if (SUCCEEDED(hr)) hr = r.Dword(&row.typeId, "a property's type id");
    if (SUCCEEDED(hr)) hr = r.Dword(&row.valueOffset, "a property's value offset");
    if (SUCCEEDED(hr)) hr = r.Dword(&row.statusOffset, "a property's status offset");
    if (SUCCEEDED(hr)) hr = r.Dword(&row.flags, "a property's flags");
  }
  if (FAILED(hr)) return fail(hr);
  SavedSlots values, params;
  // The 6 bytes are the value size and the slot count, the least a value part can take.
  if (!r.Holds(1, 4 + 2)) return 1;  // no value slots: nothing further read
  hr = r.Dword(&values.size, "the value size");
  // When an older object type is converted its block size may differ, since properties may have
  // come or gone. Without conversion the sizes must agree, and a type of variable size must find
  // the variable mark in either case.
  if (SUCCEEDED(hr) && (!converting || BlockSizeOf(type) == kVariableSize) && values.size != BlockSizeOf(type))
    hr = r.Fail(STG_E_DOCFILECORRUPT, "The value blocks are %u bytes long; the type's are %u\n", values.size,
                BlockSizeOf(type));
  if (SUCCEEDED(hr)) hr = ReadSlots(r, &values, "value slots", "Value block");
  WORD hasParams = 0;
  if (SUCCEEDED(hr)) hr = r.Word(&hasParams, "the parameter mark");
  if (SUCCEEDED(hr) && hasParams > 1)
    hr = r.Fail(STG_E_DOCFILECORRUPT, "The parameter mark is %u, not 0 or 1\n", hasParams);
  if (SUCCEEDED(hr) && hasParams) {
    hr = r.Dword(&params.size, "the parameter size");
    // Parameter blocks follow the same rule: a different size is accepted only when there is a
    // conversion to deal with it.
    if (SUCCEEDED(hr) && !converting && params.size != type->ParamLayout().blockSize)
      hr = r.Fail(STG_E_DOCFILECORRUPT, "The parameter blocks are %u bytes long; the type's are %u\n", params.size,
                  type->ParamLayout().blockSize);
    if (SUCCEEDED(hr)) hr = ReadSlots(r, &params, "parameter slots", "Parameter block");
  }
  if (FAILED(hr)) return fail(hr);

  // Phase 2: the conversion table, then the slots.
  ConversionTable valueTable, paramTable;
  if (converting) {
    // The table starts with one row for each property the type has now. Saved rows then turn their
    // match into Moved or add a row marked Gone. If the type has keys 1 and 3 and the stream has 1
    // and 2, then 1 is Moved, 3 stays New and 2 is Gone.
    std::vector<ConversionRow> table;
    if (PropertyFolder* folder = type->Folder())
      for (std::size_t i = 0; i < folder->SlotCount(); ++i)
        if (FPropertyDesc* property = folder->Slot(i)) {
          ConversionRow row;
          row.key = property->GetKey();
          row.flags = property->GetFlags();
          row.property = property;
          table.push_back(row);
        }
    for (const SavedRow& saved : rows) {
      ConversionRow* match = nullptr;
      // Only rows still New can match, so a key that appears twice in the stream matches one
      // property once; the repeat is added as Gone.
      for (ConversionRow& row : table)
        if (row.state == ConversionRow::New && row.property && row.key == saved.key) match = &row;
      if (match) {
        match->state = ConversionRow::Moved;
        match->valueOffset = saved.valueOffset;
        match->statusOffset = saved.statusOffset;
        match->savedFlags = saved.flags;
        continue;
      }
      ConversionRow gone;
      gone.key = saved.key;
      gone.valueOffset = saved.valueOffset;
      gone.statusOffset = saved.statusOffset;
      gone.flags = gone.savedFlags = saved.flags;
      gone.state = ConversionRow::Gone;
      com::ComPtr<IUnknown> record;
      // The type of a vanished property is looked up through its saved id. If the id leads to no
      // record, valueType keeps its default.
      if (SUCCEEDED(type->IdToDesc(1, &record, saved.typeId)) && record) {
        com::ComPtr<IFTypeDescRecord> entry;
        if (SUCCEEDED(record->QueryInterface(IID_IFTypeDescRecord, reinterpret_cast<void**>(entry.GetAddressOf()))))
          gone.valueType = entry->GetType();
      }
      table.push_back(gone);
    }
    // Values and parameters share the same rows but need separate tables, because load sets
    // savedSize in each of them block by block.
    valueTable.rows = table;
    valueTable.savedSize = values.size;
    paramTable.rows = std::move(table);
    paramTable.savedSize = params.size;
  }
  storedFormat_ = format;
  // Set only here, after the checks have passed and just before slots change; the early returns
  // above leave it false.
  readSlots_ = true;
  OvStack* own = type->OwnStack();
  auto load = [&](BlockSlots& slots, const SavedSlots& saved, bool param) {
    const DWORD count = static_cast<DWORD>(saved.blocks.size());
    // Surplus slots are emptied from the top down, and their blocks go back through the type,
    // which knows how to free them, before CutTo shortens the array.
    for (DWORD n = slots.SlotCount(); n > count; --n)
      if (BYTE* block = slots.Take(n)) {
        OvStackItem item{nullptr, n, -1, 0, docId_};
        param ? type->FreeParamBlock(own, &item, block, 1) : type->FreeValueBlock(own, &item, block, 1);
      }
    slots.CutTo(count);
    for (DWORD n = 1; n <= count; ++n) {
      OvStackItem item{nullptr, n, -1, 0, docId_};
      BYTE* block = slots.At(n);
      if (!saved.present[n - 1]) {
        // A slot that is empty in the stream must end up empty here, so a block it holds now is
        // taken out and freed.
        if (block && slots.Take(n))
          param ? type->FreeParamBlock(own, &item, block, 1) : type->FreeValueBlock(own, &item, block, 1);
        // Putting null extends the array when the saved one was longer: with 2 slots now and 4
        // saved, the last empty, slot 4 still comes to exist.
        if (n > slots.SlotCount()) slots.Put(n, nullptr);  // the array has the saved number of slots
        continue;
      }
      // A block already in the slot is loaded over in place; a new one is made only for an empty
      // slot.
      if (!block) {
        block = static_cast<BYTE*>(param ? type->NewParamBlock(own, &item) : type->NewValueBlock(own, &item));
        if (!block) continue;
        slots.Put(n, block);
      }
      if (param && paramOwned_.size() < n) paramOwned_.resize(n, false);
      // The flags are indexed from 0 while slots count from 1. The vector was lengthened just
      // above so that this index exists.
      if (param) paramOwned_[n - 1] = true;
      com::ComPtr<IStream> bytes = MemoryStreamOf(saved.blocks[n - 1]);
      if (!bytes) continue;
      // A block of a variable-size form carries its own length: convert exactly the bytes read.
      (param ? paramTable : valueTable).savedSize = static_cast<DWORD>(saved.blocks[n - 1].size());
      // The block is read from a memory stream holding just its own bytes, so a type's loader
      // cannot run on into the next slot's data.
      if (converting && param)
        type->LoadParamBlockConverted(own, &item, bytes.Get(), block, &paramTable);
      else if (converting)
        type->LoadValueBlockConverted(own, &item, bytes.Get(), block, &valueTable);
      else if (param)
        type->LoadParamBlock(bytes.Get(), block);
      else
        type->LoadValueBlock(bytes.Get(), block);
    }
  };
  load(values_, values, false);
  if (hasParams) {
    // The parameter array is created only when the stream has one; an existing array is kept and
    // brought to the saved number of slots by load.
    if (!params_) params_ = std::make_unique<BlockSlots>();
    load(*params_, params, true);
  }
  return S_OK;
}

// ---- The instance storage ----------------------------------------------------------------------

void FInstancePalette::ReleaseStorage() {
  if (stream_) {
    // The member is cleared before the calls, so it never points at a stream being released. The
    // stream goes before the storage that contains it.
    IFStream* stream = std::exchange(stream_, nullptr);
    stream->Close();
    stream->Release();
  }
  if (storage_) std::exchange(storage_, nullptr)->Release();
  if (parentStorage_) std::exchange(parentStorage_, nullptr)->Release();
}

HRESULT FInstancePalette::OpenInstanceStorage(IStorage* parent, Open mode, IStorage** storage, IFStream** stream) {
  if (!parent) return E_INVALIDARG;
  if (!type_) return E_FAIL;
  const char* name = GetTypeName();
  auto* object = dynamic_cast<FObjectType*>(type_);
  // Types with the OLE flag and object types with their own palette get a substorage named after
  // the type; others put their stream straight into the parent.
  const bool ofItsOwn = (type_->GetFlags() & OvTypeFlags::OLE) || (object && object->OwnPalette());
  IStorage* opened = nullptr;
  HRESULT hr = S_OK;
  if (!ofItsOwn) {
    opened = parent;
    // The extra reference lets callers release the result in the same way whether it is the parent
    // or a substorage.
    opened->AddRef();
  } else {
    const std::u16string wide = com::Utf8ToUtf16(name);
    // The substorage takes the parent's access rights, so a read-only parent is not asked for a
    // writable child.
    const DWORD access = GetStorageMode(parent) & (STGM_READ | STGM_WRITE | STGM_READWRITE);
    const DWORD openMode = access | STGM_SHARE_EXCLUSIVE;
    if (mode == Open::Create) {
      hr = parent->CreateStorage(wide.c_str(), openMode | STGM_CREATE, 0, 0, &opened);
    } else {
      hr = parent->OpenStorage(wide.c_str(), nullptr, openMode, nullptr, 0, &opened);
      // Only OpenOrCreate falls back to creating. OpenOnly reports the failure, and Create never
      // tries to open, since it starts with an empty storage.
      if (FAILED(hr) && mode == Open::OpenOrCreate) {
        opened = nullptr;
        hr = parent->CreateStorage(wide.c_str(), openMode | STGM_CREATE, 0, 0, &opened);
      }
    }
  }
  if (FAILED(hr) || !opened) {
    ReportMessage(type_, "Unable to open storage for instances of type: %s\n", name);
    return FAILED(hr) ? hr : E_FAIL;
  }
  FStream* made = CreateFStream();
  if (!made) {
    opened->Release();
    return E_OUTOFMEMORY;
  }
  // The stream bears the type's name too, and FStream::Open creates it if it is missing. The out
  // parameters are set only after this succeeds; until then each failure path releases what it
  // holds, and afterwards the caller owns one reference to each.
  hr = made->Open(opened, name);
  if (FAILED(hr)) {
    made->Release();
    opened->Release();
    return hr;
  }
  *storage = opened;
  *stream = made;
  return S_OK;
}

HRESULT FInstancePalette::InitNew(IStorage* parent) {
  state_ |= 0x10;
  // What was held before is let go first, because OpenInstanceStorage writes over storage_ and
  // stream_ without releasing them.
  ReleaseStorage();
  HRESULT hr = OpenInstanceStorage(parent, Open::Create, &storage_, &stream_);
  if (SUCCEEDED(hr)) {
    // The parent is remembered, with a reference, so that SaveCompleted can tell whether it is
    // given a different storage.
    parentStorage_ = parent;
    parent->AddRef();
  }
  return hr;
}

HRESULT FInstancePalette::Load(IStorage* parent) {
  // Clears the bit that InitNew sets and leaves the others alone.
  state_ &= static_cast<WORD>(~0x10);
  ReleaseStorage();
  HRESULT hr = OpenInstanceStorage(parent, Open::OpenOrCreate, &storage_, &stream_);
  if (FAILED(hr)) return hr;
  parentStorage_ = parent;
  parent->AddRef();
  hr = LoadValues(stream_->GetStream());
  // A result of 1 means there was nothing to load, as with the stream just created for a type
  // without saved instances; for the caller that is success.
  return hr == 1 ? S_OK : hr;
}

HRESULT FInstancePalette::Save(IStorage* parent, BOOL sameAsLoad) {
  state_ = sameAsLoad ? 6 : 2;
  // Saving in place needs an open stream. Without one, even sameAsLoad goes on to the path below
  // and needs a parent.
  if (sameAsLoad && stream_ && stream_->GetStream()) {
    // In place: from the start, and what a longer earlier save left after the values is cut off.
    IStream* stream = stream_->GetStream();
    HRESULT hr = stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
    if (SUCCEEDED(hr)) hr = SaveValues(stream);
    ULARGE_INTEGER end{};
    if (SUCCEEDED(hr)) hr = stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &end);
    if (SUCCEEDED(hr)) hr = stream->SetSize(end);
    if (FAILED(hr)) return hr;
    // Every persistent object saves itself into the instance storage.
    ForEachStorageObject([&](IPersistStorage* object) {
      const HRESULT saved = object->Save(storage_, TRUE);
      // One object's failure does not stop the others from being saved; the first failure is the
      // one returned.
      if (SUCCEEDED(hr) && FAILED(saved)) hr = saved;
    });
    return hr;
  }
  if (!parent) return E_INVALIDARG;
  // This save uses its own storage and stream and releases both at the end. The members stay on
  // the old storage until SaveCompleted moves the palette over.
  IStorage* storage = nullptr;
  IFStream* stream = nullptr;
  HRESULT hr = OpenInstanceStorage(parent, Open::OpenOrCreate, &storage, &stream);
  if (FAILED(hr)) return hr;
  IStream* data = stream->GetStream();
  hr = data->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = SaveValues(data);
  // OpenOrCreate may have found an older, longer stream: after 600 bytes are written over 900,
  // SetSize drops the last 300.
  ULARGE_INTEGER end{};
  if (SUCCEEDED(hr)) hr = data->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &end);
  if (SUCCEEDED(hr)) hr = data->SetSize(end);
  stream->Close();
  stream->Release();
  storage->Release();
  return hr;
}

HRESULT FInstancePalette::SaveCompleted(IStorage* storage) {
  HRESULT hr = S_OK;
  // A null storage, or the parent already in use, keeps the open stream. A different one replaces
  // it, opened with OpenOnly because the save should already have created the contents.
  if (storage && storage != parentStorage_) {
    ReleaseStorage();
    hr = OpenInstanceStorage(storage, Open::OpenOnly, &storage_, &stream_);
    if (SUCCEEDED(hr)) {
      parentStorage_ = storage;
      storage->AddRef();
    }
  }
  // The objects are told after the switch, so they receive the storage that the palette now holds.
  ForEachStorageObject([&](IPersistStorage* object) { object->SaveCompleted(storage_); });
  state_ = 0;
  return hr;
}

HRESULT FInstancePalette::HandsOffStorage() {
  // The objects let go first, while the instance storage is still open; only then does the palette
  // release its own references. A later SaveCompleted with a storage opens it again, since
  // parentStorage_ is null by then.
  ForEachStorageObject([](IPersistStorage* object) { object->HandsOffStorage(); });
  ReleaseStorage();
  state_ = 8;
  return S_OK;
}

}  // namespace qm::objdb::engine
