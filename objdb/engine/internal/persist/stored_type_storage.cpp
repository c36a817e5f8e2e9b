// The storage protocol of stored and object types: a stored type keeps one stream, named after it,
// in the storage it was loaded from or initialised in; an object type with nested types keeps that
// stream and its palette's elements in a sub-storage named after it.
#include "objdb/engine/internal/persist/fstream.h"
#include "objdb/engine/internal/types/type_desc_record.h"
#include "objdb/engine/internal/types/type_levels.h"
#include "objdb/engine/messages.h"
#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "platform/com/core/bstr.h"
#include "platform/com/core/task_mem.h"

#include <cstring>
#include <string_view>

namespace qm::objdb::engine {

namespace {

bool IsRootType(IFType* type) {
  com::ComPtr<IUnknown> face;
  return SUCCEEDED(type->QueryInterface(IID_IFRoot, reinterpret_cast<void**>(face.GetAddressOf())));
}

// Writes descriptor, nested types and properties from the start of the stream, and cuts off what an
// earlier, longer save left after them.
HRESULT WriteTypeStream(FStoredType* type, IStorage* storage, IStream* stream, BOOL same) {
  HRESULT hr = stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) hr = type->SaveDescriptor(stream);
  if (SUCCEEDED(hr)) hr = type->SaveTypes(storage, stream, same);
  if (SUCCEEDED(hr)) hr = type->SavePropertyDescs(stream);
  if (SUCCEEDED(hr)) {
    ULARGE_INTEGER end{};
    hr = stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &end);
    if (SUCCEEDED(hr)) hr = stream->SetSize(end);
  }
  return hr;
}

bool HasElement(IStorage* storage, const char* name) {
  const std::u16string wide = com::Utf8ToUtf16(name);
  STATSTG stat{};
  com::ComPtr<IEnumSTATSTG> elements;
  if (!storage || FAILED(storage->EnumElements(0, nullptr, 0, &elements)) || !elements) return false;
  bool found = false;
  while (!found && elements->Next(1, &stat, nullptr) == S_OK) {
    if (stat.pwcsName) {
      found = std::u16string_view(stat.pwcsName) == wide;
      CoTaskMemFree(stat.pwcsName);
    }
  }
  return found;
}

}  // namespace

const char* FStoredType::ElementName() {
  // A renamed type keeps its elements under the name its record first stored them.
  if (FTypeDescRecord* record = AsTypeDescRecord(typeDesc_)) return record->GetStorageName();
  return GetTypeName();
}

const char* FStoredType::ElementNameIn(IStorage* storage) {
  const char* stored = ElementName();
  const char* current = GetTypeName();
  if (std::strcmp(stored, current) != 0 && !HasElement(storage, stored)) return current;
  return stored;
}

void FStoredType::CloseTypeStream() {
  if (!typeStream_) return;
  IFStream* stream = std::exchange(typeStream_, nullptr);
  stream->Close();
  stream->Release();
}

HRESULT FStoredType::OpenTypeStorage(IStorage* parent, BOOL, IStorage** inOut) {
  if (!inOut) return E_POINTER;
  if (parent) parent->AddRef();
  if (*inOut) (*inOut)->Release();
  *inOut = parent;
  return S_OK;
}

HRESULT FStoredType::LoadTypes(IStorage*, IStream*) {
  return S_OK;
}

HRESULT FStoredType::SaveTypes(IStorage*, IStream*, BOOL) {
  return S_OK;
}

HRESULT FStoredType::LoadFromStorage(IStorage* storage) {
  if (!storage) return E_INVALIDARG;
  if (!IsRootType(this))
    if (IFType* root = GetRoot(); root && root != static_cast<IFType*>(this)) root->GetDocId(&docId_);
  if (!ownStackReady_) {
    if (FAILED(ovobj::ovInitStack(&ownStack_, this, 1, 1))) return E_OUTOFMEMORY;
    ownStackReady_ = true;
  }
  HRESULT hr = OpenTypeStorage(storage, FALSE, &storage_);
  if (FAILED(hr)) return hr;
  CloseTypeStream();
  FStream* stream = CreateFStream();
  if (!stream) return E_OUTOFMEMORY;
  hr = stream->Open(storage_, ElementNameIn(storage_));
  if (FAILED(hr)) {
    stream->Release();
    return hr;
  }
  typeStream_ = stream;
  IStream* data = stream->GetStream();
  hr = LoadDescriptor(data);
  if (SUCCEEDED(hr)) hr = LoadTypes(storage_, data);
  if (SUCCEEDED(hr)) hr = LoadPropertyDescs(data);
  if (FAILED(hr)) return hr;
  ownStack_.rootValue = defaultValue_;
  return S_OK;
}

HRESULT FStoredType::SaveToStorage(IStorage* storage, BOOL sameAsLoad) {
  if (sameAsLoad && storage_ && typeStream_ && typeStream_->GetStream()) {
    storageState_ = 4;
    return WriteTypeStream(this, storage_, typeStream_->GetStream(), TRUE);
  }
  if (!storage) return E_INVALIDARG;
  IStorage* target = nullptr;
  HRESULT hr = OpenTypeStorage(storage, TRUE, &target);
  if (FAILED(hr)) return hr;
  FStream* stream = CreateFStream();
  if (!stream) {
    if (target) target->Release();
    return E_OUTOFMEMORY;
  }
  hr = stream->Open(target, ElementName());
  if (SUCCEEDED(hr)) hr = WriteTypeStream(this, target, stream->GetStream(), FALSE);
  stream->Close();
  stream->Release();
  if (target) target->Release();
  return hr;
}

HRESULT FStoredType::SaveCompleted(IStorage* storage) {
  HRESULT hr = S_OK;
  if (storage && storage != storage_) {
    CloseTypeStream();
    if (storage_) std::exchange(storage_, nullptr)->Release();
    hr = OpenTypeStorage(storage, FALSE, &storage_);
    if (SUCCEEDED(hr)) {
      FStream* stream = CreateFStream();
      if (!stream) {
        hr = E_OUTOFMEMORY;
      } else {
        hr = stream->Open(storage_, ElementName());
        if (SUCCEEDED(hr))
          typeStream_ = stream;
        else
          stream->Release();
      }
    }
  }
  storageState_ = 0;
  return hr;
}

HRESULT FStoredType::HandsOffStorage() {
  storageState_ |= 8;
  CloseTypeStream();
  if (storage_) std::exchange(storage_, nullptr)->Release();
  return S_OK;
}

// ---- Object types ---------------------------------------------------------------------------------

HRESULT FObjectType::OpenTypeStorage(IStorage* parent, BOOL create, IStorage** inOut) {
  if (!ownPalette_) return FStoredType::OpenTypeStorage(parent, create, inOut);
  if (!inOut) return E_POINTER;
  if (!parent) return E_INVALIDARG;
  const char* name = create ? ElementName() : ElementNameIn(parent);
  const std::u16string wide = com::Utf8ToUtf16(name);
  const DWORD mode = GetStorageMode(parent) | STGM_SHARE_EXCLUSIVE;
  IStorage* sub = nullptr;
  HRESULT hr = parent->OpenStorage(wide.c_str(), nullptr, mode, nullptr, 0, &sub);
  if (FAILED(hr) && create) {
    sub = nullptr;
    hr = parent->CreateStorage(wide.c_str(), mode | STGM_CREATE, 0, 0, &sub);
    if (FAILED(hr))
      ReportMessage(this, "Unable to create storage for type: %s; HRESULT = 0x%x\n", name, static_cast<unsigned>(hr));
  } else if (FAILED(hr)) {
    ReportMessage(this, "Unable to open storage for type: %s\n", name);
  }
  if (FAILED(hr)) return hr;
  if (*inOut) (*inOut)->Release();
  *inOut = sub;
  return S_OK;
}

HRESULT FObjectType::LoadTypes(IStorage* storage, IStream* stream) {
  return ownPalette_ ? ownPalette_->Load(storage, stream) : S_OK;
}

HRESULT FObjectType::SaveTypes(IStorage* storage, IStream* stream, BOOL same) {
  return ownPalette_ ? ownPalette_->Save(storage, stream, same) : S_OK;
}

HRESULT FObjectType::SaveCompleted(IStorage* storage) {
  HRESULT hr = FStoredType::SaveCompleted(storage);
  if (ownPalette_) {
    HRESULT palette = ownPalette_->SaveCompleted(storage_);
    if (SUCCEEDED(hr)) hr = palette;
  }
  return hr;
}

HRESULT FObjectType::HandsOffStorage() {
  HRESULT hr = FStoredType::HandsOffStorage();
  if (ownPalette_) ownPalette_->HandsOffStorage();
  return hr;
}

}  // namespace qm::objdb::engine
