// A document's files: the kind of a file name, the null storage of a new document, the root
// descriptor, the compound file (.dtl) and the text file (.dtx), and the document's instance data.
#include "objdb/engine/internal/documents/root.h"
#include "objdb/engine/internal/types/engine_cast.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/documents/root_instance.h"
#include "objdb/engine/internal/kinds/kinds_more.h"
#include "objdb/engine/internal/persist/archive.h"
#include "objdb/engine/internal/persist/fstream.h"
#include "objdb/engine/internal/persist/id_sources.h"
#include "objdb/engine/internal/persist/storage_copy.h"
#include "objdb/engine/internal/persist/stream_reader.h"
#include "objdb/engine/internal/persist/type_persist.h"
#include "objdb/engine/internal/types/advise_holder.h"
#include "objdb/engine/internal/types/type_desc_record.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/engine/internal/values/instance_palette.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "platform/base/ascii.h"
#include "platform/base/file_write.h"
#include "platform/com/core/bstr.h"
#include "platform/com/core/task_mem.h"
#include "platform/storage/storage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <algorithm>
#include <set>
#include <string_view>

namespace qm::objdb::engine {

namespace {

constexpr DWORD kMaxStoredNameLength = 4096;

FORMATETC TextFormat() {
  return FORMATETC{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
}

// Whether the file can be written: it has a write permission bit (the read-only attribute is their
// absence) and we may write it. False also when its attributes cannot be read.
bool IsWritableFile(const std::string& name) {
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) return false;
  if (!(info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) return false;
  return ::access(name.c_str(), W_OK) == 0;
}

bool FileExists(const std::string& name) {
  struct stat info {};
  return ::stat(name.c_str(), &info) == 0;
}

// Every type whose values this document keeps: the root (unless `visitType` is false), the types of
// its palette and of the palettes nested in them, in slot order.
void ForEachType(FTypeBase* type, const std::function<void(FTypeBase*)>& visit, bool visitType = true) {
  if (visitType) visit(type);
  auto* object = dynamic_cast<FObjectType*>(type);
  FTypePalette* palette = object ? AsTypePalette(object->OwnPalette()) : nullptr;
  if (!palette) return;
  for (std::size_t i = 0; i < palette->SlotCount(); ++i) {
    FTypeDescRecord* record = palette->Slot(i);
    if (!record) continue;
    FTypeBase* nested = AsTypeBase(static_cast<IFTypeDescRecord*>(record)->GetType());
    if (nested && nested != type) ForEachType(nested, visit);
  }
}

// The values of a document are kept in the instance data by number, except OLE values, which keep
// storages of their own. A Variant's value lives in memory only, but its numbered slots are kept (each
// block written empty): the values that hold a variant by number find an empty, writable variant
// after a load, not a number that leads nowhere.
bool KeepsValuesInPalette(FTypeBase* type) {
  return !dynamic_cast<FOleType*>(type);
}

std::set<std::u16string> ElementNames(IStorage* storage) {
  std::set<std::u16string> names;
  com::ComPtr<IEnumSTATSTG> elements;
  if (!storage || FAILED(storage->EnumElements(0, nullptr, 0, &elements)) || !elements) return names;
  STATSTG stat{};
  while (elements->Next(1, &stat, nullptr) == S_OK) {
    if (stat.pwcsName) {
      names.insert(stat.pwcsName);
      CoTaskMemFree(stat.pwcsName);
    }
  }
  return names;
}

HRESULT WriteGuid(FArchive& ar, const GUID& guid) {
  BYTE bytes[16];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<BYTE>(guid.Data1 >> (8 * i));
  bytes[4] = static_cast<BYTE>(guid.Data2);
  bytes[5] = static_cast<BYTE>(guid.Data2 >> 8);
  bytes[6] = static_cast<BYTE>(guid.Data3);
  bytes[7] = static_cast<BYTE>(guid.Data3 >> 8);
  std::memcpy(bytes + 8, guid.Data4, 8);
  return ar.Write(bytes, sizeof bytes);
}

HRESULT ReadGuid(StreamReader& r, GUID* guid, const char* what) {
  BYTE bytes[16];
  HRESULT hr = r.Bytes(bytes, sizeof bytes, what);
  if (FAILED(hr)) return hr;
  guid->Data1 = DWORD{bytes[0]} | (DWORD{bytes[1]} << 8) | (DWORD{bytes[2]} << 16) | (DWORD{bytes[3]} << 24);
  guid->Data2 = static_cast<WORD>(bytes[4] | (bytes[5] << 8));
  guid->Data3 = static_cast<WORD>(bytes[6] | (bytes[7] << 8));
  std::memcpy(guid->Data4, bytes + 8, 8);
  return S_OK;
}

HRESULT WriteText(FArchive& ar, const std::string& text) {
  HRESULT hr = ar.WriteDword(static_cast<DWORD>(text.size() + 1));
  if (SUCCEEDED(hr)) hr = ar.Write(text.c_str(), static_cast<ULONG>(text.size() + 1));
  return hr;
}

HRESULT ReadName(StreamReader& r, std::string* text, const char* what) {
  DWORD length = 0;
  HRESULT hr = r.Dword(&length, what);
  if (FAILED(hr)) return hr;
  if (length == 0 || length > kMaxStoredNameLength)
    return r.Fail(E_FAIL, "The length %u of %s is out of range\n", static_cast<unsigned>(length), what);
  bool present = false;
  return r.Text(length, text, &present, what);
}

// Every line ends with CR LF, as a file written in text mode has it (lines already written with
// CR LF keep theirs).
std::string WithCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

HRESULT HresultFromErrno(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return STG_E_MEDIUMFULL;
    case EACCES:
    case EPERM:
    case EISDIR:
      return STG_E_ACCESSDENIED;
    case EROFS:
      return STG_E_DISKISWRITEPROTECTED;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return STG_E_PATHNOTFOUND;
    default:
      return STG_E_WRITEFAULT;
  }
}

// Writes the file whole or not at all: a temporary file beside it, every write checked, flushed
// to disk, then renamed over the name. A new file gets the mode the umask leaves, an old one keeps its own.
// With `locked`, the new file is locked (flock) before it takes the name and its descriptor is handed
// over there, so that no other document can take the file between the rename and the lock.
HRESULT WriteFileAtomically(const std::string& name, const std::string& bytes, int* locked = nullptr) {
  files::ReplaceOptions options;
  // The hidden temporary name of every replacement, whose leftovers from a killed save go first.
  options.removeStale = true;
  struct stat info {};
  options.mode = ::stat(name.c_str(), &info) == 0 ? (info.st_mode & 07777) : [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  options.modeRequired = true;
  if (locked) {
    options.prepare = [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno; };
    options.keepOpen = locked;
  }
  const files::ReplaceResult result = files::ReplaceFileAtomically(name, bytes, options);
  return result ? S_OK : HresultFromErrno(result.error);
}

// Why opening or saving a file failed, for the message that names it.
std::string FileErrorReason(HRESULT hr) {
  switch (hr) {
    case STG_E_MEDIUMFULL:
      return "the disk is full";
    case STG_E_ACCESSDENIED:
      return "access is denied";
    case STG_E_DISKISWRITEPROTECTED:
      return "the disk is read-only";
    case STG_E_FILENOTFOUND:
      return "there is no such file";
    case STG_E_PATHNOTFOUND:
      return "its folder does not exist or its name is too long";
    case STG_E_SHAREVIOLATION:
    case STG_E_LOCKVIOLATION:
      return "it is open in another document";
    case STG_E_INVALIDHEADER:
      return "it is not a document file (its header is not a compound file's)";
    case STG_E_DOCFILECORRUPT:
      return "the file is damaged";
    case STG_E_READFAULT:
      return "it cannot be read";
    case E_OUTOFMEMORY:
    case STG_E_INSUFFICIENTMEMORY:
      return "there is not enough memory";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "error 0x%08X", static_cast<unsigned>(hr));
      return text;
    }
  }
}

// A text file written by the engine begins with a head mark and ends with an end mark, lines
// that every reader of the lines passes over (they begin with "ASSERT"). With the head mark there,
// a missing end mark tells that the file was cut short; a text without the head mark is read as it
// always was.
constexpr std::string_view kTextHeadMark = "ASSERT Begin Document";
constexpr std::string_view kTextEndMark = "ASSERT End Document";

std::string WithTextMarks(const std::string& text) {
  std::string out;
  out.reserve(text.size() + kTextHeadMark.size() + kTextEndMark.size() + 4);
  out.append(kTextHeadMark).append("\r\n").append(text);
  return out.append(kTextEndMark).append("\r\n");
}

bool IsMarkedText(std::string_view bytes) {
  return bytes.starts_with(kTextHeadMark) && bytes.size() > kTextHeadMark.size() &&
         (bytes[kTextHeadMark.size()] == '\r' || bytes[kTextHeadMark.size()] == '\n');
}

bool EndsWithEndMark(std::string_view bytes) {
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.remove_suffix(1);
  return bytes.ends_with(kTextEndMark) && bytes.size() > kTextEndMark.size() &&
         bytes[bytes.size() - kTextEndMark.size() - 1] == '\n';
}

// Whether any line of the text is other than blank or an "ASSERT" line.
bool HoldsDocumentLines(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
    const std::size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) continue;
    line = line.substr(start);
    constexpr std::string_view kAssert = "ASSERT";
    const bool assertLine =
        line.starts_with(kAssert) && (line.size() == kAssert.size() || line[kAssert.size()] == ' ' ||
                                      line[kAssert.size()] == '\t' || line[kAssert.size()] == '\r');
    if (!assertLine) return true;
  }
  return false;
}

// The number of the line that holds the byte before `position` (the line a reader just took), from 1.
unsigned LineNumberAt(std::string_view bytes, ULONGLONG position) {
  const std::size_t end = static_cast<std::size_t>(std::min<ULONGLONG>(position, bytes.size()));
  const auto feeds =
      static_cast<unsigned>(std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
  return end > 0 && bytes[end - 1] == '\n' ? feeds : feeds + 1;
}

// The whole content of a stream.
std::string StreamText(IStream* stream) {
  std::string out;
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  char buffer[65536];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got) out.append(buffer, got);
  return out;
}

// Line `number` (from 1) of `bytes`, without its indentation and line end.
std::string LineText(std::string_view bytes, unsigned number) {
  std::size_t from = 0;
  for (unsigned n = 1; n < number && from < bytes.size(); ++n) {
    const std::size_t end = bytes.find('\n', from);
    from = end == std::string_view::npos ? bytes.size() : end + 1;
  }
  std::size_t to = bytes.find('\n', from);
  if (to == std::string_view::npos) to = bytes.size();
  while (from < to && (bytes[from] == '\t' || bytes[from] == ' ')) ++from;
  while (to > from && (bytes[to - 1] == '\r' || bytes[to - 1] == ' ' || bytes[to - 1] == '\t')) --to;
  return std::string(bytes.substr(from, to - from));
}

}  // namespace

FileKind FileKindOf(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return FileKind::None;
  const std::string extension = text::asciiLowered(name.substr(dot + 1));
  if (extension == "dtx" || extension == "dsx") return FileKind::Text;
  if (extension == "dtl" || extension == "dsl") return FileKind::Storage;
  if (extension == "tlb") return FileKind::TypeLibrary;
  return !name.empty() && name.back() == 'x' ? FileKind::Text : FileKind::Storage;
}

// ---- NullStorage --------------------------------------------------------------------------------

HRESULT NullStorage::CreateStream(const OLECHAR*, DWORD, DWORD, DWORD, IStream** out) {
  if (out) *out = AsStream();
  return S_OK;
}
HRESULT NullStorage::OpenStream(const OLECHAR*, void*, DWORD, DWORD, IStream** out) {
  if (out) *out = nullptr;
  return E_FAIL;
}
HRESULT NullStorage::CreateStorage(const OLECHAR*, DWORD, DWORD, DWORD, IStorage** out) {
  if (out) *out = AsStorage();
  return S_OK;
}
HRESULT NullStorage::OpenStorage(const OLECHAR*, IStorage*, DWORD, SNB, DWORD, IStorage** out) {
  if (out) *out = nullptr;
  return E_FAIL;
}
HRESULT NullStorage::EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** out) {
  if (out) *out = nullptr;
  return E_FAIL;
}
HRESULT NullStorage::Stat(STATSTG* out, DWORD) {
  if (out) *out = STATSTG{};
  return S_OK;
}
HRESULT NullStorage::Read(void*, ULONG cb, ULONG* done) {
  if (done) *done = cb;
  return S_OK;
}
HRESULT NullStorage::Write(const void*, ULONG cb, ULONG* done) {
  if (done) *done = cb;
  return S_OK;
}
HRESULT NullStorage::Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER* position) {
  if (position) position->QuadPart = 0;
  return S_OK;
}
HRESULT NullStorage::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER* read, ULARGE_INTEGER* written) {
  if (read) read->QuadPart = 0;
  if (written) written->QuadPart = 0;
  return S_OK;
}
HRESULT NullStorage::Clone(IStream** out) {
  if (out) *out = AsStream();
  return S_OK;
}

// ---- Storages of the root -----------------------------------------------------------------------

void FRootObjectType::ForgetFileStorage() {
  if (fileStorage_) std::exchange(fileStorage_, nullptr)->Release();
}

HRESULT FRootObjectType::InitDefaultValue(IStorage*) {
  const ULONG before = refCount_;
  HRESULT hr = FObjectType::InitDefaultValue(null_.AsStorage());
  if (FAILED(hr)) return hr;
  char name[64];
  const DWORD ticks = EngineTickCount();
  std::snprintf(name, sizeof name, "%s_%x_%x", "InstanceData", static_cast<unsigned>(rotCookie_),
                static_cast<unsigned>(ticks));
  instanceDataName_ = name;
  std::snprintf(name, sizeof name, "%s_%x_%x", "Externs", static_cast<unsigned>(rotCookie_),
                static_cast<unsigned>(ticks));
  externsName_ = name;
  hr = MakeRootInstance();
  if (currentStorage_ && currentStorage_ != null_.AsStorage()) currentStorage_->Release();
  currentStorage_ = null_.AsStorage();
  CountInternalReferences(before);
  return hr;
}

HRESULT FRootObjectType::LoadFromStorage(IStorage* storage) {
  if (!storage) return E_INVALIDARG;
  const ULONG before = refCount_;
  if (!fileStorage_) {
    fileStorage_ = storage;
    storage->AddRef();
  }
  HRESULT hr = FObjectType::LoadFromStorage(storage);
  if (SUCCEEDED(hr)) hr = LoadInstanceData(storage);
  if (SUCCEEDED(hr)) hr = MakeRootInstance();
  storage->AddRef();
  if (currentStorage_ && currentStorage_ != null_.AsStorage()) currentStorage_->Release();
  currentStorage_ = storage;
  CountInternalReferences(before);
  return hr;
}

HRESULT FRootObjectType::SaveToStorage(IStorage* storage, BOOL sameAsLoad) {
  if (!storage) return E_INVALIDARG;
  HRESULT hr = S_OK;
  if (!sameAsLoad && currentStorage_ && currentStorage_ != null_.AsStorage() && currentStorage_ != storage) {
    hr = CopyStorageTree(currentStorage_, storage, nullptr, 0);
    if (FAILED(hr)) return hr;
  }
  hr = FObjectType::SaveToStorage(storage, sameAsLoad);
  if (SUCCEEDED(hr)) hr = SaveInstanceData(storage);
  if (FAILED(hr)) return hr;
  const std::u16string name = com::Utf8ToUtf16(externsName_);
  com::ComPtr<IStorage> externs;
  hr = storage->OpenStorage(name.c_str(), nullptr, STGM_SHARE_EXCLUSIVE | STGM_READWRITE, nullptr, 0, &externs);
  if (FAILED(hr))
    hr = storage->CreateStorage(name.c_str(), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, 0, &externs);
  if (SUCCEEDED(hr)) hr = externs_.SaveFor(docId_, externs.Get());
  if (SUCCEEDED(hr)) hr = externs->Commit(0);
  return hr;
}

HRESULT FRootObjectType::SaveCompleted(IStorage* storage) {
  if (!storage || storage == currentStorage_) return FObjectType::SaveCompleted(nullptr);
  storage->AddRef();
  if (currentStorage_ && currentStorage_ != null_.AsStorage()) currentStorage_->Release();
  currentStorage_ = storage;
  return FObjectType::SaveCompleted(storage);
}

HRESULT FRootObjectType::HandsOffStorage() {
  if (currentStorage_ && currentStorage_ != null_.AsStorage()) currentStorage_->Release();
  currentStorage_ = nullptr;
  return FObjectType::HandsOffStorage();
}

// The instance data storage holds, by type name, the values this document keeps of each of its
// types. The values it keeps of the types of an attached library are in a storage of their own
// inside it, named by that library's instance data name: a library's types may bear the names of
// the document's own, and its root always bears the name of the document's root ("Root"). Sharing
// the one storage, a library's type read the values of the document's type of its name as its own
// (and refused the whole document when they were of a later version than it) and wrote them back
// over the document's. A library's root keeps no values in the document.
HRESULT FRootObjectType::SaveInstanceData(IStorage* parent) {
  const std::u16string name = com::Utf8ToUtf16(instanceDataName_);
  const DWORD mode = GetStorageMode(parent) | STGM_SHARE_EXCLUSIVE;
  com::ComPtr<IStorage> data;
  HRESULT hr = parent->OpenStorage(name.c_str(), nullptr, mode, nullptr, 0, &data);
  if (FAILED(hr)) hr = parent->CreateStorage(name.c_str(), mode | STGM_CREATE, 0, 0, &data);
  if (FAILED(hr) || !data) {
    ReportText(this, "Unable to open storage for Root Instance data\n");
    return FAILED(hr) ? hr : E_FAIL;
  }
  const DWORD docId = docId_;
  std::set<std::u16string> own;
  IStorage* target = data.Get();
  auto save = [&](FTypeBase* type) {
    if (target == data.Get()) own.insert(com::Utf8ToUtf16(type->GetTypeName()));
    if (FAILED(hr) || !KeepsValuesInPalette(type)) return;
    if (FInstancePalette* palette = type->InstancePaletteFor(docId, false)) hr = palette->Save(target, FALSE);
  };
  ForEachType(this, save);
  const std::set<std::u16string> present = ElementNames(data.Get());
  for (std::size_t i = 0; SUCCEEDED(hr) && i < externs_.SlotCount(); ++i) {
    FRootObjectType* library = externs_.LibraryAt(i);
    if (!library) continue;
    const std::u16string nestedName = com::Utf8ToUtf16(library->InstanceDataName());
    com::ComPtr<IStorage> nested;
    hr = data->OpenStorage(nestedName.c_str(), nullptr, mode, nullptr, 0, &nested);
    if (FAILED(hr)) hr = data->CreateStorage(nestedName.c_str(), mode | STGM_CREATE, 0, 0, &nested);
    if (FAILED(hr) || !nested) {
      ReportText(this, "Unable to open storage for Root Instance data\n");
      return FAILED(hr) ? hr : E_FAIL;
    }
    target = nested.Get();
    ForEachType(library, save, false);
    if (SUCCEEDED(hr)) hr = nested->Commit(0);
    target = data.Get();
    if (FAILED(hr)) break;
    // A file of an earlier form kept the library's values beside the document's: that copy is
    // read no more.
    ForEachType(
        library,
        [&](FTypeBase* type) {
          const std::u16string element = com::Utf8ToUtf16(type->GetTypeName());
          if (KeepsValuesInPalette(type) && present.count(element) && !own.count(element) && element != nestedName)
            data->DestroyElement(element.c_str());
        },
        false);
  }
  if (SUCCEEDED(hr)) hr = data->Commit(0);
  return hr;
}

HRESULT FRootObjectType::LoadInstanceData(IStorage* parent) {
  const std::u16string name = com::Utf8ToUtf16(instanceDataName_);
  const DWORD mode = GetStorageMode(parent) | STGM_SHARE_EXCLUSIVE;
  com::ComPtr<IStorage> data;
  HRESULT hr = parent->OpenStorage(name.c_str(), nullptr, mode, nullptr, 0, &data);
  if (hr == STG_E_FILENOTFOUND) {
    // Every save writes the storage, so a file without it lost it: read on, the document would
    // open with all its values gone (and save that loss over the file).
    ReportText(this, "Unable to open storage for Root Instance data\n");
    ReportMessage(this, "The instance data storage %s is missing: the document is damaged\n",
                  instanceDataName_.c_str());
    return STG_E_DOCFILECORRUPT;
  }
  if (FAILED(hr) || !data) {
    ReportText(this, "Unable to open storage for Root Instance data\n");
    return FAILED(hr) ? hr : E_FAIL;
  }
  const std::set<std::u16string> present = ElementNames(data.Get());
  // Every save writes the root's own values: without them (a damaged name or entry of the storage's
  // directory) the document would open with every value gone.
  if (!present.count(com::Utf8ToUtf16(GetTypeName()))) {
    ReportMessage(this, "The instance data storage %s holds no values of %s: the document is damaged\n",
                  instanceDataName_.c_str(), GetTypeName());
    return STG_E_DOCFILECORRUPT;
  }
  const DWORD docId = docId_;
  std::set<std::u16string> own;
  IStorage* source = data.Get();
  const std::set<std::u16string>* elements = &present;
  auto load = [&](FTypeBase* type) {
    const std::u16string element = com::Utf8ToUtf16(type->GetTypeName());
    if (source == data.Get() && elements == &present) own.insert(element);
    if (FAILED(hr) || !KeepsValuesInPalette(type) || !elements->count(element)) return;
    FInstancePalette* palette = type->InstancePaletteFor(docId, true);
    if (!palette) return;
    hr = palette->Load(source);
    // Every save writes a type's whole stream: one that ends before its value slots (emptied, or
    // an element of another entry type made afresh in its place) lost the type's values.
    if (SUCCEEDED(hr) && !palette->ReadValueSlots()) {
      ReportMessage(this,
                    "The values of type %s in the instance data storage %s are cut short: the document is damaged\n",
                    type->GetTypeName(), instanceDataName_.c_str());
      hr = STG_E_DOCFILECORRUPT;
    }
    // Values are read whole: the palette keeps no element open, so a later save may rewrite it.
    palette->HandsOffStorage();
  };
  ForEachType(this, load);
  // A file of an earlier form keeps a library's values beside the document's own: there the
  // document's types own the names they bear.
  std::set<std::u16string> earlier;
  for (const std::u16string& element : present)
    if (!own.count(element)) earlier.insert(element);
  for (std::size_t i = 0; SUCCEEDED(hr) && i < externs_.SlotCount(); ++i) {
    FRootObjectType* library = externs_.LibraryAt(i);
    if (!library) continue;
    const std::u16string nestedName = com::Utf8ToUtf16(library->InstanceDataName());
    com::ComPtr<IStorage> nested;
    std::set<std::u16string> nestedElements;
    if (present.count(nestedName)) {
      hr = data->OpenStorage(nestedName.c_str(), nullptr, mode, nullptr, 0, &nested);
      if (FAILED(hr) || !nested) {
        ReportText(this, "Unable to open storage for Root Instance data\n");
        return FAILED(hr) ? hr : E_FAIL;
      }
      nestedElements = ElementNames(nested.Get());
      source = nested.Get();
      elements = &nestedElements;
    } else {
      source = data.Get();
      elements = &earlier;
    }
    ForEachType(library, load, false);
    source = data.Get();
    elements = &present;
  }
  if (FAILED(hr)) return hr;
  // A value that holds another by number finds it: an element of a type's values that was lost (a
  // damaged name or link in the storage's directory) would leave the document with values gone.
  auto check = [&](FTypeBase* type) {
    auto* object = EngineCast<FObjectType>(type);
    FPropertyDesc* missing = FAILED(hr) || !object ? nullptr : object->PropertyWithMissingValue(docId);
    if (!missing) return;
    ReportMessage(this, "The values of %s.%s are missing from the instance data storage %s: the document is damaged\n",
                  type->GetTypeName(), missing->GetName(), instanceDataName_.c_str());
    hr = STG_E_DOCFILECORRUPT;
  };
  ForEachType(this, check);
  for (std::size_t i = 0; SUCCEEDED(hr) && i < externs_.SlotCount(); ++i)
    if (FRootObjectType* library = externs_.LibraryAt(i)) ForEachType(library, check, false);
  return hr;
}

// ---- The root descriptor ------------------------------------------------------------------------

HRESULT FRootObjectType::SaveDescriptor(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  FArchive ar(stream, true);
  HRESULT hr = WriteGuid(ar, libraryGuid_);
  if (SUCCEEDED(hr)) hr = WriteText(ar, instanceDataName_);
  if (SUCCEEDED(hr)) hr = WriteText(ar, externsName_);
  if (SUCCEEDED(hr)) hr = ar.WriteDword(0);
  if (SUCCEEDED(hr)) hr = ar.WriteDword(static_cast<DWORD>(externs_.SlotCount()));
  for (std::size_t i = 0; SUCCEEDED(hr) && i < externs_.SlotCount(); ++i) {
    const ExternEntry* entry = externs_.Slot(i);
    if (!entry) {
      hr = ar.WriteDword(0);
      continue;
    }
    hr = ar.WriteDword(static_cast<DWORD>(i + 1));
    if (SUCCEEDED(hr)) hr = WriteGuid(ar, entry->guid);
    if (SUCCEEDED(hr)) hr = WriteText(ar, entry->name);
  }
  if (SUCCEEDED(hr)) {
    FArchive archive(stream, true);
    hr = resources_.Save(archive);
  }
  if (SUCCEEDED(hr)) hr = FObjectType::SaveDescriptor(stream);
  return hr;
}

HRESULT FRootObjectType::LoadDescriptor(IStream* stream) {
  if (!stream) return E_INVALIDARG;
  StreamReader r(stream);
  GUID guid{};
  std::string dataName, externsName;
  DWORD reserved = 0, count = 0;
  HRESULT hr = ReadGuid(r, &guid, "the document's GUID");
  if (SUCCEEDED(hr)) hr = ReadName(r, &dataName, "the instance data name");
  if (SUCCEEDED(hr)) hr = ReadName(r, &externsName, "the externs name");
  if (SUCCEEDED(hr)) hr = r.Dword(&reserved, "the root descriptor");
  if (SUCCEEDED(hr)) hr = r.Dword(&count, "the attached library count");
  if (SUCCEEDED(hr) && !r.Holds(count, 4))
    hr = r.Fail(STG_E_READFAULT, "The attached library count %u is more than the stream holds\n",
                static_cast<unsigned>(count));
  if (FAILED(hr)) {
    ReportMessage(this, "The root descriptor cannot be read: %s", r.Failure().c_str());
    return hr;
  }
  libraryGuid_ = guid;
  instanceDataName_ = dataName;
  externsName_ = externsName;
  for (DWORD i = 0; i < count; ++i) {
    DWORD index = 0;
    hr = r.Dword(&index, "an attached library slot");
    if (FAILED(hr) || index == 0) continue;
    GUID libraryGuid{};
    std::string name;
    hr = ReadGuid(r, &libraryGuid, "an attached library's GUID");
    if (SUCCEEDED(hr)) hr = ReadName(r, &name, "an attached library's name");
    if (SUCCEEDED(hr) && index > count)
      hr = r.Fail(E_FAIL, "The attached library slot %u is past the table's %u slots\n", static_cast<unsigned>(index),
                  static_cast<unsigned>(count));
    if (FAILED(hr)) break;
    hr = AttachLibrary(name.c_str(), libraryGuid, index);
    if (FAILED(hr)) return hr;
  }
  if (FAILED(hr)) {
    ReportMessage(this, "The root descriptor cannot be read: %s", r.Failure().c_str());
    return hr;
  }
  // The reader reads ahead: give the stream back before the others read on from it.
  r.Settle();
  if (fileStorage_) {
    const std::u16string wide = com::Utf8ToUtf16(externsName_);
    com::ComPtr<IStorage> externs;
    if (SUCCEEDED(fileStorage_->OpenStorage(wide.c_str(), nullptr, GetStorageMode(fileStorage_) | STGM_SHARE_EXCLUSIVE,
                                            nullptr, 0, &externs)) &&
        externs) {
      hr = externs_.LoadFor(docId_, externs.Get());
      if (FAILED(hr)) return hr;
    }
  }
  FArchive archive(stream, false);
  hr = resources_.Load(archive);
  if (FAILED(hr)) {
    ReportText(this, "The resource library lists of the document cannot be read\n");
    return hr;
  }
  return FObjectType::LoadDescriptor(stream);
}

// ---- Text ---------------------------------------------------------------------------------------

HRESULT FRootObjectType::SaveAsText(IStream* stream) {
  HRESULT hr = ovobj::ovWriteLine(stream, "\n");
  for (std::size_t i = 0; SUCCEEDED(hr) && i < externs_.SlotCount(); ++i)
    if (const ExternEntry* entry = externs_.Slot(i))
      hr = ovobj::ovWriteLine(stream, ("Base Library Name: " + entry->name + "\n").c_str());
  if (SUCCEEDED(hr)) hr = resources_.WriteText(stream);
  return hr;
}

HRESULT FRootObjectType::LoadAsText(IStream* stream) {
  static constexpr char kLabel[] = "Base Library Name:";
  ULONGLONG mark = TextPosition(stream);
  std::string line = NextTextLine(stream);
  while (line.compare(0, sizeof kLabel - 1, kLabel) == 0) {
    const std::string rest = line.substr(sizeof kLabel - 1);
    const std::string name = FirstWord(rest);
    if (!name.empty()) {
      const HRESULT hr = SetBaseRoot(name.c_str());
      if (hr != S_OK) {
        const std::string reason = hr == 11    ? ", can only attach to .dtl files"
                                   : hr == 23  ? ", it would cause a cyclic link"
                                   : hr == 183 ? ", already attached"
                                               : "";
        const std::string message = "SetBaseRoot of " + name + " failed" + reason + "\n";
        const char* text = message.c_str();
        const char* texts[] = {"FRootObjectType :: LoadAsText failed\n", text};
        ovobj::ovReportErrorToEventLog(0, 2, texts);
        if (hr != 183) return hr == S_FALSE ? E_FAIL : hr;
      }
    }
    mark = TextPosition(stream);
    line = NextTextLine(stream);
  }
  SetTextPosition(stream, mark);
  const HRESULT hr = resources_.ReadText(stream);
  return FAILED(hr) ? hr : S_OK;  // S_FALSE: the document has no resource blocks
}

HRESULT FRootObjectType::LoadText(const char* name) {
  loadingFile_ = name;
  (void)files::RemoveStaleTemporaries(name);  // what a killed save of this file left; a count only
  FILE* file = std::fopen(name, "rb");
  if (!file) {
    ReportMessage(this, "Cannot open %s: %s\n", name, std::strerror(errno));
    return E_FAIL;
  }
  // The file is read straight into the stream's block (sized by the file, grown if it grows).
  struct stat info {};
  std::size_t capacity = ::fstat(::fileno(file), &info) == 0 && info.st_size > 0
                             ? static_cast<std::size_t>(info.st_size) + 1
                             : std::size_t{65536};
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, capacity);
  if (!block) {
    std::fclose(file);
    return E_OUTOFMEMORY;
  }
  std::size_t used = 0;
  for (;;) {
    if (used == capacity) {
      HGLOBAL grown = GlobalReAlloc(block, capacity * 2, GMEM_MOVEABLE);
      if (!grown) break;
      block = grown;
      capacity *= 2;
    }
    auto* data = static_cast<char*>(GlobalLock(block));
    const std::size_t got = std::fread(data + used, 1, capacity - used, file);
    GlobalUnlock(block);
    if (got == 0) break;
    used += got;
  }
  const bool failed = std::ferror(file) != 0 || used == capacity;
  const int readError = errno;
  std::fclose(file);
  if (failed) {
    ReportMessage(this, "Cannot read %s: %s\n", name,
                  used == capacity ? "there is not enough memory" : std::strerror(readError));
    GlobalFree(block);
    return used == capacity ? E_OUTOFMEMORY : E_FAIL;
  }
  // The lines are read as they lie: every reader takes CR LF as a line's end, and a long string
  // turns its own CR LF back into LF, as it does for a text that never was in a file.
  if (HGLOBAL fitted = GlobalReAlloc(block, used, GMEM_MOVEABLE)) block = fitted;
  {
    const auto* data = static_cast<const char*>(GlobalLock(block));
    const HRESULT whole = CheckTextFile(name, std::string_view(data ? data : "", data ? used : 0));
    GlobalUnlock(block);
    if (FAILED(whole)) {
      GlobalFree(block);
      return whole;
    }
  }
  com::ComPtr<IStream> stream;
  HRESULT hr = CreateStreamOnHGlobal(block, TRUE, &stream);
  if (FAILED(hr)) {
    if (block) GlobalFree(block);
    return hr;
  }
  FORMATETC format = TextFormat();
  STGMEDIUM medium{};
  medium.tymed = TYMED_ISTREAM;
  medium.pstm = stream.Get();
  textBeingRead_ = stream.Get();
  textReportedAt_ = 0;
  IStream* watchedBefore = ovobj::ovWatchTextReads(stream.Get());
  hr = SetData(&format, &medium, FALSE);
  const ULONGLONG lastLineEnd = ovobj::ovLastTextLineEnd();
  ovobj::ovWatchTextReads(watchedBefore);
  textBeingRead_ = nullptr;
  textLoadMark_ = 0;
  if (FAILED(hr)) {
    // The refusal names the line its reader refused: the one read last when the first refusal was
    // reported (a reader that said nothing: the line read last).
    const ULONGLONG at = textReportedAt_ ? textReportedAt_ : lastLineEnd;
    const auto* data = static_cast<const char*>(GlobalLock(block));
    const std::string_view bytes(data ? data : "", data ? used : 0);
    const unsigned number = LineNumberAt(bytes, at);
    std::string line = LineText(bytes, number);
    GlobalUnlock(block);
    if (line.size() > 200) line = line.substr(0, 200) + "...";
    ReportMessage(this, "%s, line %u: the text is refused at \"%s\"\n", name, number, line.c_str());
  }
  if (SUCCEEDED(hr)) {
    // Every line is the document's: one that no reader took means the text is not what it seems.
    std::string line;
    ovobj::ovReadLineNoBlanks(stream.Get(), &line);
    if (!line.empty()) {
      const auto* data = static_cast<const char*>(GlobalLock(block));
      const unsigned number = data ? LineNumberAt(std::string_view(data, used), TextPosition(stream.Get())) : 0;
      GlobalUnlock(block);
      if (line.size() > 200) line = line.substr(0, 200) + "...";
      ReportMessage(this, "%s, line %u: \"%s\" is not understood here\n", name, number, line.c_str());
      hr = E_FAIL;
    }
  }
  return hr;
}

HRESULT FRootObjectType::CheckTextFile(const char* name, std::string_view bytes) {
  // Every reader passes over blank lines and "ASSERT" lines: a text of nothing else (a file cut
  // inside its head mark among them) would open as an empty document.
  if (!HoldsDocumentLines(bytes)) {
    ReportMessage(this, "%s holds no document\n", name);
    return E_FAIL;
  }
  // A text written with the marks is whole only when its end mark is there: a file cut short
  // anywhere is refused, not read as the document's first part. Blank lines an editor put before
  // the head mark do not make it a text without marks.
  const std::size_t first = bytes.find_first_not_of(" \t\r\n");
  if (IsMarkedText(bytes.substr(first)) && !EndsWithEndMark(bytes)) {
    ReportMessage(this, "%s ends at line %u before the end of the document\n", name, LineNumberAt(bytes, bytes.size()));
    return E_FAIL;
  }
  return S_OK;
}

HRESULT FRootObjectType::InitializeFromText(const char* name) {
  HRESULT hr = InitDefaultValue(null_.AsStorage());
  if (FAILED(hr)) return hr;
  hr = LoadText(name);
  loadingFile_.clear();
  return hr;
}

HRESULT FRootObjectType::SaveText(const std::string& name, bool keep) {
  if (FileExists(name) && !IsWritableFile(name)) {
    ReportMessage(this, "Cannot open %s for writing\n", name.c_str());
    return E_FAIL;
  }
  // A text another document holds is not written over: its holder would save over this one in turn.
  TextFileLock target;
  const bool ours = textLock_.Holds(name);
  if (!ours) {
    const HRESULT taken = target.Take(name);
    if (taken == STG_E_SHAREVIOLATION) return taken;
  }
  com::ComPtr<IStream> stream;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  if (FAILED(hr)) return hr;
  FORMATETC format = TextFormat();
  STGMEDIUM medium{};
  medium.tymed = TYMED_ISTREAM;
  medium.pstm = stream.Get();
  hr = GetDataHere(&format, &medium);
  if (FAILED(hr)) return hr;
  int locked = -1;
  hr = WriteFileAtomically(name, WithTextMarks(WithCrLf(StreamText(stream.Get()))), &locked);
  if (FAILED(hr)) return hr;
  // The document's own file, saved under another spelling of its name, stays held.
  if (keep || ours)
    textLock_.Adopt(locked);
  else
    ::close(locked);
  return hr;
}

void FRootObjectType::ReportSaveFailure(const std::string& target, HRESULT hr) {
  ReportMessage(this, "Cannot save %s: %s\n", target.c_str(), FileErrorReason(hr).c_str());
}

// ---- Files --------------------------------------------------------------------------------------

HRESULT FRootObjectType::GetCurFile(std::string* out) const {
  if (!out) return E_POINTER;
  *out = currentFile_;
  return currentFile_.empty() ? S_FALSE : S_OK;
}

HRESULT FRootObjectType::LoadFile(const char* name) {
  if (!name || !*name) return E_INVALIDARG;
  loadingFile_ = name;
  if (fileStorage_) return E_FAIL;
  const FileKind kind = FileKindOf(name);
  com::ComPtr<FRootObjectType> keep(this);
  // A library the load opened itself runs for this document only: a failed load takes it out of the
  // running object table again, or it stayed running with no one to close it.
  std::vector<com::ComPtr<IFRoot>> opened;
  openedByLoad_ = &opened;
  struct Done {
    FRootObjectType* root;
    ~Done() { root->openedByLoad_ = nullptr; }
  } done{this};
  auto abandon = [&] {
    for (const com::ComPtr<IFRoot>& face : opened)
      if (FRootObjectType* library = AsRoot(face.Get())) library->RevokeFromROT(1);
    Close();
  };
  if (kind == FileKind::Storage) {
    const DWORD access = IsWritableFile(name) ? STGM_READWRITE : STGM_READ;
    com::ComPtr<IStorage> storage;
    HRESULT hr = StgOpenStorage(com::Utf8ToUtf16(name).c_str(), nullptr,
                                STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | access, nullptr, 0, &storage);
    if (FAILED(hr)) {
      ReportMessage(this, "Cannot open %s: %s\n", name, FileErrorReason(hr).c_str());
      return hr;
    }
    fileStorage_ = storage.Get();
    fileStorage_->AddRef();
    hr = LoadFromStorage(storage.Get());
    if (FAILED(hr)) {
      // What its reader found wrong was said already; this names the file it was found in.
      ReportMessage(this, "Cannot open %s: %s\n", name,
                    hr == E_FAIL ? "its content is damaged" : FileErrorReason(hr).c_str());
      ForgetFileStorage();
      storage.Reset();
      abandon();
      return hr;
    }
  } else if (kind == FileKind::Text) {
    TextFileLock lock;
    if (lock.Take(name) == STG_E_SHAREVIOLATION) {
      ReportMessage(this, "Cannot open %s: it is open in another document\n", name);
      abandon();
      return STG_E_SHAREVIOLATION;
    }
    IStorage* temp = nullptr;
    HRESULT hr = StgCreateDocfile(
        nullptr, STGM_DELETEONRELEASE | STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0,
        &temp);
    if (FAILED(hr)) {
      ReportText(this, "Can't create root storage for Load as Text\n");
      abandon();
      return hr;
    }
    fileStorage_ = temp;
    hr = InitDefaultValue(temp);
    if (SUCCEEDED(hr)) hr = LoadText(name);
    if (FAILED(hr)) {
      ForgetFileStorage();
      ReportText(this, "Load As Text failed.\n");
      abandon();
      return hr;
    }
    textLock_ = std::move(lock);
  } else {
    ReportText(this, "Cannot load this file format\n");
    abandon();
    return E_FAIL;
  }
  (void)RegisterInROT(name);  // a document that cannot be registered still opens
  currentFile_ = name;
  return S_OK;
}

HRESULT FRootObjectType::SaveFile(const char* name, BOOL remember) {
  const bool same = !name || text::equalsNoCase(name, currentFile_);
  const std::string target = name ? std::string(name) : currentFile_;
  com::ComPtr<FRootObjectType> keep(this);
  if (!same) {
    com::ComPtr<IMoniker> moniker;
    HRESULT hr = CreateFileMoniker(com::Utf8ToUtf16(target).c_str(), &moniker);
    if (FAILED(hr)) return hr;
    com::ComPtr<IRunningObjectTable> table;
    com::ComPtr<IUnknown> running;
    if (SUCCEEDED(GetRunningObjectTable(0, &table)) && table && SUCCEEDED(table->GetObject(moniker.Get(), &running))) {
      ReportMessage(this, "Cannot save to %s because it is already registered as a running object\n", target.c_str());
      return E_FAIL;
    }
  } else if (!IsWritableFile(target)) {
    ReportMessage(this, "Cannot save %s: the file is read-only or cannot be written\n", target.c_str());
    return E_FAIL;
  }
  HRESULT hr = externs_.SaveLibraries();
  if (FAILED(hr)) return hr;
  switch (FileKindOf(target)) {
    case FileKind::Storage: {
      if (same && fileStorage_ && FileKindOf(currentFile_) == FileKind::Storage) {
        hr = SaveToStorage(fileStorage_, TRUE);
        if (SUCCEEDED(hr)) hr = fileStorage_->Commit(STGC_OVERWRITE);
        if (SUCCEEDED(hr)) hr = SaveCompleted(fileStorage_);
        break;
      }
      // A new file is made by the commit alone, whole under a temporary name and then renamed: a
      // refused or killed save under a new name leaves no file (never one without its document).
      com::ComPtr<IStorage> storage;
      hr = StgCreateDocfile(com::Utf8ToUtf16(target).c_str(),
                            STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, &storage);
      if (FAILED(hr)) break;
      hr = SaveToStorage(storage.Get(), FALSE);
      if (SUCCEEDED(hr)) hr = storage->Commit(STGC_OVERWRITE);
      if (FAILED(hr)) break;
      if (remember || same) {
        ForgetFileStorage();
        fileStorage_ = storage.Get();
        fileStorage_->AddRef();
        hr = SaveCompleted(storage.Get());
        textLock_.Release();
      }
      break;
    }
    case FileKind::Text:
      hr = SaveText(target, same || remember);
      if (FAILED(hr)) ReportText(this, "Save as Text failed\n");
      break;
    case FileKind::TypeLibrary:
      ReportText(this, "Save as TLB failed\n");
      return E_FAIL;
    case FileKind::None:
      ReportText(this, "Unknown file extension\n");
      return E_FAIL;
  }
  if (FAILED(hr)) {
    ReportSaveFailure(target, hr);
    return hr;
  }
  if (!same && remember) {
    com::ComPtr<IRunningObjectTable> table;
    if (SUCCEEDED(GetRunningObjectTable(0, &table)) && table) {
      if (rotCookie_) table->Revoke(std::exchange(rotCookie_, 0));
      if (moniker_) std::exchange(moniker_, nullptr)->Release();
      // The file is written: a registration that fails is reported, not taken as the save's result.
      if (FAILED(RegisterInROT(target)))
        ReportMessage(this, "%s was saved but cannot be registered as a running object\n", target.c_str());
    }
    currentFile_ = target;
    NotifyNamed(kNotifyDocumentSaved, target);
  }
  if (markValid_ && (same || remember)) RememberContent();
  return hr;
}

// ---- Change marks -------------------------------------------------------------------------------

std::size_t FRootObjectType::ContentMark() {
  // Long-string terminators are new GUIDs each time: fixed while the mark is taken.
  GuidSource previous = SetGuidSource([] { return GUID{}; });
  com::ComPtr<IStream> stream;
  std::size_t mark = 0;
  if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) {
    FORMATETC format = TextFormat();
    STGMEDIUM medium{};
    medium.tymed = TYMED_ISTREAM;
    medium.pstm = stream.Get();
    if (SUCCEEDED(GetDataHere(&format, &medium))) mark = std::hash<std::string>{}(StreamText(stream.Get()));
  }
  SetGuidSource(std::move(previous));
  return mark;
}

void FRootObjectType::RememberContent() {
  savedMark_ = ContentMark();
  markValid_ = true;
}

bool FRootObjectType::ChangedSinceSave() {
  return !markValid_ || ContentMark() != savedMark_;
}

}  // namespace qm::objdb::engine
