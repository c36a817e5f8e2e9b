// The external type table (see extern_table.h).
#include "objdb/engine/internal/documents/extern_table.h"

#include "objdb/engine/internal/documents/root.h"
#include "objdb/engine/internal/persist/fstream.h"
#include "objdb/engine/internal/persist/stream_reader.h"
#include "objdb/engine/internal/values/instance_palette.h"
#include "objdb/engine/messages.h"
#include "platform/com/core/bstr.h"

#include <cstring>

namespace qm::objdb::engine {

namespace {

// Keeps the libraries attached to a document in numbered slots and, for each owner id, a list of
// references into them. A reference packs the 1-based slot into the upper 16 bits and the
// library's own id into the lower 16; its 1-based position in the list is the id handed out.
// Emptied references become zero and are not erased, so later positions stay valid. LoadFor checks
// references against filled slots, so AddEntry must have attached the libraries first. Each filled
// slot holds one reference on its root type, if it has one.
constexpr char16_t kExternsStream[] = u"Externs";

// Writes the count, then the words, each low byte first whatever the host's byte order; LoadFor
// reads the same layout. One word 0x00010005 gives the bytes 01 00 00 00 05 00 01 00.
HRESULT WriteDwords(IStream* stream, const std::vector<DWORD>& words) {
  std::vector<BYTE> bytes;
  bytes.reserve(4 * (words.size() + 1));
  auto put = [&](DWORD v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(v >> (8 * i)));
  };
  put(static_cast<DWORD>(words.size()));
  for (DWORD w : words) put(w);
  ULONG written = 0;
  HRESULT hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  // A stream may report success after a short write, so that case is turned into an error.
  return SUCCEEDED(hr) && written != bytes.size() ? STG_E_WRITEFAULT : hr;
}

}  // namespace

// Only drops the table's references; taking owner_ off the libraries' dependents is done by
// ReleaseAll.
ExternTable::~ExternTable() {
  for (std::unique_ptr<ExternEntry>& entry : slots_) {
    if (!entry) continue;
    if (entry->rootType) entry->rootType->Release();
    entry.reset();
  }
}

// Gives null for an index past the end or an empty slot, so callers can loop over all slots and
// test the result.
FRootObjectType* ExternTable::LibraryAt(std::size_t index) const {
  return index < slots_.size() && slots_[index] ? AsRoot(slots_[index]->rootType) : nullptr;
}

// Uses find because operator[] would create an empty list, which SaveFor would then write out as a
// stream.
const ExternIdList* ExternTable::ListOf(DWORD owner) const {
  auto it = lists_.find(owner);
  return it == lists_.end() ? nullptr : &it->second;
}

// A negative slot means the first free one; otherwise slot is 1-based, with 0 and 1 both meaning
// the first. The return value is the zero-based index, one less than the number stored in the
// entry.
DWORD ExternTable::AddEntry(const std::string& name, IFType* rootType, const GUID& guid, LONG slot) {
  DWORD index = 0;
  if (slot < 0) {
    // No slot below freeHint_ is empty, so the search can start there. With slots 1 and 2 filled
    // and 3 empty, the new entry gets index 2 and the hint becomes 3.
    index = freeHint_;
    while (index < slots_.size() && slots_[index]) ++index;
    if (index >= slots_.size()) slots_.resize(index + 1);
    freeHint_ = index + 1;
  } else {
    index = slot > 0 ? static_cast<DWORD>(slot - 1) : 0;
    if (index >= slots_.size()) slots_.resize(index + 1);
    // References already packed with this slot number stay in the lists and from now on resolve
    // through the new entry.
    if (slots_[index]) {
      if (slots_[index]->rootType) slots_[index]->rootType->Release();
      slots_[index].reset();
    }
  }
  auto entry = std::make_unique<ExternEntry>(ExternEntry{name, guid, rootType, index + 1});
  if (rootType) rootType->AddRef();
  slots_[index] = std::move(entry);
  return index;
}

IFType* ExternTable::FindByName(const char* name) {
  for (const std::unique_ptr<ExternEntry>& entry : slots_) {
    if (!entry) continue;
    // Without a name the answer is the first slot's root type, or null if that slot is empty.
    if (!name) return slots_.front() ? slots_.front()->rootType : nullptr;
    if (entry->name == name) return entry->rootType;
  }
  return nullptr;
}

// Works in two passes: the first looks for a reason to refuse and changes nothing, the second
// detaches the library and clears its references.
HRESULT ExternTable::RemoveEntry(const char* name) {
  if (!name) return E_FAIL;
  std::size_t index = 0;
  while (index < slots_.size() && !(slots_[index] && slots_[index]->name == name)) ++index;
  if (index >= slots_.size()) return E_FAIL;
  const DWORD ownerId = owner_->DocId();
  auto list = lists_.find(ownerId);
  if (list != lists_.end()) {
    for (DWORD position = 1; position <= list->second.refs.size(); ++position) {
      const DWORD packed = list->second.refs[position - 1];
      // The packed slot is 1-based and index is not: 0x00020005 belongs to the entry at index 1.
      if (!packed || (packed >> 16) != index + 1) continue;
      com::ComPtr<IUnknown> desc;
      if (FAILED(IdToDesc(ownerId, &desc, position)) || !desc) continue;
      com::ComPtr<IFTypeDescRecord> record;
      if (FAILED(desc->QueryInterface(IID_IFTypeDescRecord, reinterpret_cast<void**>(record.GetAddressOf())))) continue;
      if (record->GetType() && !owner_->CanContain(record->GetType())) return E_FAIL;
    }
  }
  ExternEntry* entry = slots_[index].get();
  // The library must be told while the table's reference still keeps it alive, so the Release
  // comes after this block.
  if (FRootObjectType* library = AsRoot(entry->rootType)) {
    library->RemoveDependent(owner_);
    if (FInstancePalette* palette = library->InstancePaletteFor(ownerId, false)) palette->Close();
  }
  if (entry->rootType) entry->rootType->Release();
  slots_[index].reset();
  if (index < freeHint_) freeHint_ = static_cast<DWORD>(index);
  if (list != lists_.end()) {
    for (DWORD i = 0; i < list->second.refs.size(); ++i) {
      if (list->second.refs[i] && (list->second.refs[i] >> 16) == index + 1) {
        // Zeroing keeps later positions valid: removing slot 1 from {0x00010005, 0x00020003}
        // leaves {0, 0x00020003}, and position 2 still means the same type. The hint moves back so
        // that AddExternId can reuse the gap.
        list->second.refs[i] = 0;
        if (i < list->second.hint) list->second.hint = i;
      }
    }
  }
  return S_OK;
}

HRESULT ExternTable::ReleaseAll() {
  // The table is emptied before any library is called, so a call back into it during the releases
  // finds no slots.
  auto slots = std::move(slots_);
  slots_.clear();
  freeHint_ = 0;
  for (std::unique_ptr<ExternEntry>& entry : slots) {
    if (!entry) continue;
    if (FRootObjectType* library = AsRoot(entry->rootType)) library->RemoveDependent(owner_);
    if (entry->rootType) entry->rootType->Release();
    entry.reset();
  }
  return S_OK;
}

HRESULT ExternTable::AddDependentToAll(FRootObjectType* document) {
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (FRootObjectType* library = LibraryAt(i))
      static_cast<void>(library->AddDependent(document, FALSE));  // refuses only a null or exclusive add
  return S_OK;
}

HRESULT ExternTable::RemoveDependentFromAll(FRootObjectType* document) {
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (FRootObjectType* library = LibraryAt(i)) library->RemoveDependent(document);
  return S_OK;
}

HRESULT ExternTable::RevokeAll() {
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (FRootObjectType* library = LibraryAt(i)) library->RevokeFromROT(1);
  return S_OK;
}

// Reuses an equal reference, then the first gap from the hint on, then appends. For {a, 0, b} with
// hint 1, a new reference takes position 2 and the hint becomes 2. The size limit is checked by
// DescToId, not here.
DWORD ExternTable::AddExternId(ExternIdList* list, DWORD packed) {
  for (DWORD i = 0; i < list->refs.size(); ++i)
    if (list->refs[i] == packed) return i + 1;
  for (DWORD i = list->hint; i < list->refs.size(); ++i) {
    if (!list->refs[i]) {
      list->refs[i] = packed;
      list->hint = i + 1;
      return i + 1;
    }
  }
  list->refs.push_back(packed);
  list->hint = static_cast<DWORD>(list->refs.size());
  return static_cast<DWORD>(list->refs.size());
}

HRESULT ExternTable::DescToId(DWORD owner, IUnknown* desc, DWORD* position, DWORD flags) {
  if (!position) return E_POINTER;
  *position = 0;
  DWORD slot = 0, inner = 0;
  // Libraries are asked in slot order and the first that knows the descriptor wins.
  for (std::size_t i = 0; i < slots_.size() && !slot; ++i) {
    FRootObjectType* library = LibraryAt(i);
    DWORD id = 0;
    if (library && SUCCEEDED(library->DescToIdFor(owner, desc, &id, flags))) {
      slot = static_cast<DWORD>(i + 1);
      inner = id;
    }
  }
  if (!slot) return E_FAIL;
  ExternIdList& list = lists_[owner];
  // Slot 2 with inner id 5 packs to 0x00020005.
  const DWORD packed = (slot << 16) | (inner & 0xFFFF);
  // Known references are looked up before the limit check, so a full list still answers for them.
  for (DWORD i = 0; i < list.refs.size(); ++i) {
    if (list.refs[i] == packed) {
      *position = i + 1;
      return S_OK;
    }
  }
  bool hasFree = false;
  // Scans from the same hint as AddExternId, so the limit applies only when that call would have
  // to append.
  for (DWORD i = list.hint; i < list.refs.size() && !hasFree; ++i) hasFree = list.refs[i] == 0;
  if (!hasFree && list.refs.size() >= kMaxExternPositions) {
    ReportMessage(owner_, "Cannot have more than 0xFFFF external types\n");
    return E_OUTOFMEMORY;
  }
  *position = AddExternId(&list, packed);
  return S_OK;
}

HRESULT ExternTable::IdToDesc(DWORD owner, IUnknown** out, DWORD position) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto it = lists_.find(owner);
  // Positions start at 1, so 0 is refused before the subtraction below could wrap.
  if (it == lists_.end() || position == 0 || position > it->second.refs.size()) return E_FAIL;
  const DWORD packed = it->second.refs[position - 1];
  if (!packed) return E_FAIL;
  FRootObjectType* library = LibraryAt((packed >> 16) - 1);
  if (!library) return E_FAIL;
  return library->IdToDescFor(owner, out, packed & 0xFFFF);
}

HRESULT ExternTable::SaveFor(DWORD owner, IStorage* storage) {
  if (!storage) return E_INVALIDARG;
  auto it = lists_.find(owner);
  if (it != lists_.end()) {
    com::ComPtr<IStream> stream;
    HRESULT hr = storage->OpenStream(kExternsStream, nullptr, STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, &stream);
    if (FAILED(hr))
      hr = storage->CreateStream(kExternsStream, STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, 0, &stream);
    if (FAILED(hr)) return hr;
    // An existing stream may be longer than the new list; cutting it to zero leaves no old words
    // behind the new ones.
    stream->SetSize(ULARGE_INTEGER{0});
    hr = WriteDwords(stream.Get(), it->second.refs);
    if (FAILED(hr)) return hr;
  }
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (FRootObjectType* library = LibraryAt(i)) {
      HRESULT hr = library->SaveExternsFor(owner, storage);
      if (FAILED(hr)) return hr;
    }
  return S_OK;
}

HRESULT ExternTable::LoadFor(DWORD owner, IStorage* storage) {
  if (!storage) return E_INVALIDARG;
  com::ComPtr<IStream> stream;
  // A stream that can't be opened is not an error: the owner's list is left alone and the
  // libraries are still asked to load.
  if (SUCCEEDED(
          storage->OpenStream(kExternsStream, nullptr, GetStorageMode(storage) | STGM_SHARE_EXCLUSIVE, 0, &stream)) &&
      stream) {
    StreamReader r(stream.Get());
    DWORD count = 0;
    HRESULT hr = r.Dword(&count, "the extern reference count");
    // The count comes from the file, so it is checked against the bytes present before the vector
    // is sized by it; a count of 1000 needs 4000 bytes.
    if (SUCCEEDED(hr) && !r.Holds(count, 4))
      hr = r.Fail(STG_E_READFAULT, "The extern reference count %u is more than the stream holds\n",
                  static_cast<unsigned>(count));
    if (SUCCEEDED(hr) && count > kMaxExternPositions)
      hr = r.Fail(E_FAIL, "Cannot have more than 0xFFFF external types\n");
    std::vector<DWORD> refs(SUCCEEDED(hr) ? count : 0);
    for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) hr = r.Dword(&refs[i], "an extern reference");
    // A reference must name a filled slot of this table.
    for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) {
      const DWORD slot = refs[i] >> 16;
      // Zero passes, since RemoveEntry leaves such gaps and SaveFor writes them out.
      if (refs[i] && (slot == 0 || slot > slots_.size() || !slots_[slot - 1]))
        hr = r.Fail(E_FAIL, "Extern reference %u names library slot %u, which is not attached\n", i + 1,
                    static_cast<unsigned>(slot));
    }
    if (FAILED(hr)) {
      ReportText(owner_, r.Failure().c_str());
      return hr;
    }
    // The owner's list is touched only after every reference has passed. Loaded words go after
    // those already there, so stored positions keep their numbers only if the list was empty.
    ExternIdList& list = lists_[owner];
    list.refs.insert(list.refs.end(), refs.begin(), refs.end());
  }
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (FRootObjectType* library = LibraryAt(i)) {
      HRESULT hr = library->LoadExternsFor(owner, storage);
      if (FAILED(hr)) return hr;
    }
  return S_OK;
}

HRESULT ExternTable::SaveLibraries() {
  for (const std::unique_ptr<ExternEntry>& entry : slots_) {
    if (!entry) continue;
    FRootObjectType* library = AsRoot(entry->rootType);
    // Libraries opened read-only or unchanged since their last save are passed over.
    if (!library || library->OpenedReadOnly() || !library->ChangedSinceSave()) continue;
    // Saved to the file it came from: the name it is known under in its own document.
    const std::string target = library->CurrentFile().empty() ? entry->name : library->CurrentFile();
    HRESULT hr = library->SaveFile(target.c_str(), TRUE);
    // The first failure ends the loop; libraries saved before it stay saved.
    if (FAILED(hr)) {
      ReportMessage(owner_, "Unable to save the attached library %s\n", target.c_str());
      return hr;
    }
  }
  return S_OK;
}

}  // namespace qm::objdb::engine
