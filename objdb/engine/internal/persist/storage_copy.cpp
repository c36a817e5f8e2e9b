// Structured-storage tree copy.
#include "objdb/engine/internal/persist/storage_copy.h"

#include "platform/com/core/task_mem.h"

#include <memory>
#include <new>

namespace qm::objdb::engine {

namespace {

constexpr DWORD kOpenSource = STGM_SHARE_EXCLUSIVE;                               // read, exclusive (0x10)
constexpr DWORD kCreateTarget = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE;  // 0x1011

// Frees the name of an enumerated element with the task allocator.
struct ElementName {
  STATSTG stat{};
  ~ElementName() { CoTaskMemFree(stat.pwcsName); }
};

// Reads until a read gives fewer bytes than the buffer holds.
HRESULT CopyStream(IStream* in, IStorage* target, const OLECHAR* name, BYTE* buffer, ULONG size) {
  com::ComPtr<IStream> out;
  HRESULT hr = target->CreateStream(name, kCreateTarget, 0, 0, &out);
  if (FAILED(hr)) return hr;
  for (;;) {
    ULONG got = 0;
    hr = in->Read(buffer, size, &got);
    if (FAILED(hr)) return hr;
    if (got > 0) {
      ULONG written = 0;
      hr = out->Write(buffer, got, &written);
      if (FAILED(hr)) return hr;
      if (written != got) return STG_E_MEDIUMFULL;
    }
    if (got < size) return S_OK;
  }
}

HRESULT CopyTree(IStorage* source, IStorage* target, BYTE* buffer, ULONG size) {
  com::ComPtr<IEnumSTATSTG> elements;
  HRESULT hr = source->EnumElements(0, nullptr, 0, &elements);
  if (FAILED(hr)) return hr;
  for (;;) {
    ElementName element;
    ULONG fetched = 0;
    hr = elements->Next(1, &element.stat, &fetched);
    if (FAILED(hr)) return hr;
    if (hr != S_OK || fetched == 0) return S_OK;
    const OLECHAR* name = element.stat.pwcsName;
    if (!name) return STG_E_INVALIDNAME;
    // An element open elsewhere (a sharing violation) is being rewritten by the save that copies:
    // it is skipped. Any other failure ends the copy.
    if (element.stat.type == STGTY_STREAM) {
      com::ComPtr<IStream> from;
      hr = source->OpenStream(name, nullptr, kOpenSource, 0, &from);
      if (hr == STG_E_SHAREVIOLATION) continue;
      if (SUCCEEDED(hr)) hr = CopyStream(from.Get(), target, name, buffer, size);
    } else {
      com::ComPtr<IStorage> from;
      hr = source->OpenStorage(name, nullptr, kOpenSource, nullptr, 0, &from);
      if (hr == STG_E_SHAREVIOLATION) continue;
      com::ComPtr<IStorage> to;
      if (SUCCEEDED(hr)) hr = target->CreateStorage(name, kCreateTarget, 0, 0, &to);
      if (SUCCEEDED(hr)) hr = CopyTree(from.Get(), to.Get(), buffer, size);
    }
    if (FAILED(hr)) return hr;
  }
}

}  // namespace

HRESULT CopyStorageTree(IStorage* source, IStorage* target, void* buffer, std::size_t size) {
  if (!source || !target) return E_POINTER;
  std::unique_ptr<BYTE[]> own;
  if (!buffer || size == 0) {
    size = kStorageCopyBufferSize;
    own.reset(new (std::nothrow) BYTE[size]);
    if (!own) return E_OUTOFMEMORY;
    buffer = own.get();
  }
  const auto chunk = static_cast<ULONG>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size);
  return CopyTree(source, target, static_cast<BYTE*>(buffer), chunk);
}

}  // namespace qm::objdb::engine
