// Value arrays: growth, element access, copies, look-ups and the two persisted forms.
#include "objdb/engine/internal/values/value_array.h"

#include "objdb/flags.h"
#include "platform/com/core/task_mem.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace qm::objdb::engine {

namespace {

constexpr INT kMinGrowStep = 4;
constexpr INT kMaxGrowStep = 1024;
constexpr DWORD kArchiveMaxCount = 0xFFFF;
// Element bytes are read in pieces of this size, so that a count the stream does not hold never
// makes a large allocation.
constexpr std::size_t kReadChunk = 64 * 1024;

DWORD LayoutFlags(bool byValue, bool texts) {
  return CFValueArray::kLowFlags | (byValue ? CFValueArray::kByValue : 0) | (texts ? CFValueArray::kTexts : 0);
}

OvValue ReadWord(const BYTE* slot) {
  OvValue value = 0;
  std::memcpy(&value, slot, sizeof value);
  return value;
}

void WriteWord(BYTE* slot, OvValue value) {
  std::memcpy(slot, &value, sizeof value);
}

void* TaskAlloc(OvStack* path, std::size_t size) {
  if (path && path->allocator) return path->allocator->Alloc(size);
  return CoTaskMemAlloc(size);
}

void TaskFree(OvStack* path, void* block) {
  if (path && path->allocator) {
    path->allocator->Free(block);
  } else {
    CoTaskMemFree(block);
  }
}

}  // namespace

CFValueArray::CFValueArray() = default;

CFValueArray::CFValueArray(DWORD elementSize, bool byValue, bool texts)
    : elementSize_(elementSize), flags_(LayoutFlags(byValue, texts)) {}

CFValueArray::~CFValueArray() {
  FreeStorage();
}

void CFValueArray::Init(DWORD elementSize, bool byValue, bool texts) {
  FreeStorage();
  growBy_ = 0;
  elementSize_ = elementSize;
  flags_ = LayoutFlags(byValue, texts);
}

std::size_t CFValueArray::Width() const {
  return IsByValue() ? elementSize_ : sizeof(OvValue);
}

void CFValueArray::FreeStorage() {
  std::free(data_);
  data_ = nullptr;
  count_ = 0;
  capacity_ = 0;
}

void* CFValueArray::ElementData(INT index) {
  return index >= 0 && index < count_ ? Slot(index) : nullptr;
}

const void* CFValueArray::ElementData(INT index) const {
  return index >= 0 && index < count_ ? Slot(index) : nullptr;
}

OvValue CFValueArray::GetAt(OvStack* path, INT index) const {
  if (index < 0 || index >= count_) return 0;
  if (!IsByValue()) return ReadWord(Slot(index));
  void* copy = TaskAlloc(path, std::max<std::size_t>(elementSize_, 1));
  if (!copy) return 0;
  std::memcpy(copy, Slot(index), elementSize_);
  return reinterpret_cast<OvValue>(copy);
}

OvValue CFValueArray::GetAtCopy(INT index) const {
  if (index < 0 || index >= count_) return 0;
  if (!IsByValue()) return ReadWord(Slot(index));
  void* copy = std::malloc(std::max<std::size_t>(elementSize_, 1));
  if (!copy) return 0;
  std::memcpy(copy, Slot(index), elementSize_);
  return reinterpret_cast<OvValue>(copy);
}

HRESULT CFValueArray::SetAt(INT index, OvValue element, bool text) {
  if (index < 0 || index >= count_) return E_INVALIDARG;
  BYTE* slot = Slot(index);
  if (!IsByValue()) {
    WriteWord(slot, element);
    return S_OK;
  }
  const auto* source = reinterpret_cast<const char*>(element);
  if (!source) {
    std::memset(slot, 0, elementSize_);
  } else if (text) {
    std::strncpy(reinterpret_cast<char*>(slot), source, elementSize_);
    if (elementSize_) slot[elementSize_ - 1] = 0;
  } else {
    std::memcpy(slot, source, elementSize_);
  }
  return S_OK;
}

HRESULT CFValueArray::SetAtGrow(INT index, OvValue element, bool text) {
  if (index < 0) return E_INVALIDARG;
  if (index >= count_) {
    if (index == INT_MAX) return E_OUTOFMEMORY;
    if (HRESULT hr = SetSize(index + 1); FAILED(hr)) return hr;
  }
  return SetAt(index, element, text);
}

HRESULT CFValueArray::SetSize(INT count, INT step) {
  if (count < 0) return E_INVALIDARG;
  if (step != -1) growBy_ = step;
  const std::size_t width = Width();
  if (count == 0) {
    FreeStorage();
    return S_OK;
  }
  if (!data_) {
    auto* fresh = static_cast<BYTE*>(std::calloc(static_cast<std::size_t>(count), std::max<std::size_t>(width, 1)));
    if (!fresh) return E_OUTOFMEMORY;
    data_ = fresh;
    count_ = capacity_ = count;
    return S_OK;
  }
  if (count <= capacity_) {
    if (count > count_) std::memset(Slot(count_), 0, static_cast<std::size_t>(count - count_) * width);
    count_ = count;
    return S_OK;
  }
  INT grow = growBy_;
  if (grow <= 0) grow = std::clamp(count_ / 8, kMinGrowStep, kMaxGrowStep);
  const long long wanted = std::max<long long>(count, static_cast<long long>(capacity_) + grow);
  const INT capacity = static_cast<INT>(std::min<long long>(wanted, INT_MAX));
  auto* fresh = static_cast<BYTE*>(std::calloc(static_cast<std::size_t>(capacity), std::max<std::size_t>(width, 1)));
  if (!fresh) return E_OUTOFMEMORY;
  std::memcpy(fresh, data_, static_cast<std::size_t>(count_) * width);
  std::free(data_);
  data_ = fresh;
  count_ = count;
  capacity_ = capacity;
  return S_OK;
}

HRESULT CFValueArray::Reserve(INT capacity) {
  if (capacity <= capacity_) return S_OK;
  const std::size_t width = std::max<std::size_t>(Width(), 1);
  auto* fresh = static_cast<BYTE*>(std::calloc(static_cast<std::size_t>(capacity), width));
  if (!fresh) return E_OUTOFMEMORY;
  if (data_) std::memcpy(fresh, data_, static_cast<std::size_t>(count_) * width);
  std::free(data_);
  data_ = fresh;
  capacity_ = capacity;
  return S_OK;
}

HRESULT CFValueArray::InsertAt(INT index, const OvValue* sources, INT count) {
  if (index < 0 || count < 0) return E_INVALIDARG;
  if (count == 0) return S_OK;
  const std::size_t width = Width();
  if (index >= count_) {
    if (static_cast<long long>(index) + count > INT_MAX) return E_OUTOFMEMORY;
    if (HRESULT hr = SetSize(index + count); FAILED(hr)) return hr;
  } else {
    if (static_cast<long long>(count_) + count > INT_MAX) return E_OUTOFMEMORY;
    const INT old = count_;
    if (HRESULT hr = SetSize(count_ + count); FAILED(hr)) return hr;
    std::memmove(Slot(index + count), Slot(index), static_cast<std::size_t>(old - index) * width);
    std::memset(Slot(index), 0, static_cast<std::size_t>(count) * width);
  }
  if (!sources) return S_OK;
  for (INT i = 0; i < count; ++i) {
    if (IsByValue()) {
      if (sources[i]) std::memcpy(Slot(index + i), reinterpret_cast<const void*>(sources[i]), elementSize_);
    } else {
      WriteWord(Slot(index + i), sources[i]);
    }
  }
  return S_OK;
}

HRESULT CFValueArray::RemoveAt(INT index, INT count) {
  if (index < 0 || count < 0 || static_cast<long long>(index) + count > count_) return E_INVALIDARG;
  const INT tail = count_ - (index + count);
  if (tail > 0) std::memmove(Slot(index), Slot(index + count), static_cast<std::size_t>(tail) * Width());
  count_ -= count;
  return S_OK;
}

void CFValueArray::ReleaseElements(OvStack* path, IFPropertyDesc* property) {
  if (IsByValue() || HoldsTexts() || !property) return;
  IFType* type = property->GetType();
  if (!type) return;
  for (INT i = 0; i < count_; ++i) {
    const OvValue element = ReadWord(Slot(i));
    if (!element) continue;  // never made, or read back from a file and not yet loaded
    OvStackItem item{property, element, 0, 0, 0};
    (void)type->FreeValue(path, &item);
    WriteWord(Slot(i), 0);
  }
}

void CFValueArray::RemoveAll(OvStack* path, IFPropertyDesc* property) {
  ReleaseElements(path, property);
  FreeStorage();
  growBy_ = 0;
  flags_ = kLowFlags;
}

HRESULT CFValueArray::CopyFrom(const CFValueArray& source, OvStack* sourcePath, OvStack* targetPath,
                               IFPropertyDesc* property) {
  if (&source == this) return S_OK;
  if (HRESULT hr = SetSize(source.count_); FAILED(hr)) return hr;
  if (count_ == 0) return S_OK;
  IFType* type = property ? property->GetType() : nullptr;
  const bool ppp = type && (type->GetFlags() & OvTypeFlags::PPP);
  if (!type || source.HoldsTexts() || !ppp) {
    if (source.IsByValue() || source.HoldsTexts()) {
      const std::size_t width = std::min(Width(), source.Width());
      for (INT i = 0; i < count_; ++i) std::memcpy(Slot(i), source.Slot(i), width);
      return S_OK;
    }
    if (!type) return S_OK;
    for (INT i = 0; i < count_; ++i) {
      OvStackItem from{property, ReadWord(source.Slot(i)), -1, 0, 0};
      OvStackItem to{property, 0, -1, 0, 0};
      const DWORD saved = sourcePath ? sourcePath->reserved2 : 0;
      if (sourcePath) sourcePath->reserved2 |= 1;
      const HRESULT hr = type->CopyValue(sourcePath, &from, targetPath, &to, TRUE);
      if (sourcePath) sourcePath->reserved2 = saved;
      if (FAILED(hr)) return hr;
      (void)SetAt(i, to.data);
    }
    return S_OK;
  }
  // Interface-pointer elements: pairs of 32-bit words, copied by the type's own copy operation.
  constexpr std::size_t kPair = 8;
  if (!IsByValue() || !source.IsByValue() || Width() < kPair || source.Width() < kPair) return E_FAIL;
  com::ComPtr<IFPPPValue> pppValue;
  if (HRESULT hr = type->QueryInterface(IID_PPV_ARGS(&pppValue)); FAILED(hr)) return hr;
  for (INT i = 0; i < count_; ++i) {
    void* from = TaskAlloc(sourcePath, kPair);
    void* to = TaskAlloc(targetPath, kPair);
    HRESULT hr = from && to ? S_OK : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
      std::memcpy(from, source.Slot(i), kPair);
      std::memset(to, 0, kPair);
      hr = pppValue->CopyTarget(sourcePath, from, targetPath, to);
      if (SUCCEEDED(hr)) std::memcpy(Slot(i), to, kPair);
    }
    if (from) TaskFree(sourcePath, from);
    if (to) TaskFree(targetPath, to);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CFValueArray::Find(INT* index, OvValue key, DWORD mode) const {
  if (!data_) return E_FAIL;
  for (INT i = 0; i < count_; ++i) {
    const BYTE* slot = Slot(i);
    bool match = false;
    if (!IsByValue()) {
      match = ReadWord(slot) == key;
    } else if (!key) {
      match = false;
    } else if (mode == kFindText) {
      match = std::strncmp(reinterpret_cast<const char*>(key), reinterpret_cast<const char*>(slot), elementSize_) == 0;
    } else if (mode == kFindSecondWord) {
      match = elementSize_ >= 8 && std::memcmp(reinterpret_cast<const BYTE*>(key) + 4, slot + 4, 4) == 0;
    } else {
      match = std::memcmp(reinterpret_cast<const void*>(key), slot, elementSize_) == 0;
    }
    if (match) {
      if (index) *index = i;
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT CFValueArray::WriteElements(FArchive& archive) const {
  if (IsByValue()) {
    const std::size_t total = static_cast<std::size_t>(count_) * elementSize_;
    for (std::size_t done = 0; done < total;) {
      const auto piece = static_cast<ULONG>(std::min(total - done, kReadChunk));
      if (HRESULT hr = archive.Write(data_ + done, piece); FAILED(hr)) return hr;
      done += piece;
    }
    return S_OK;
  }
  // Pointer elements are written as placeholders: the element type writes each element after the
  // array, and a pointer means nothing in a file.
  static const BYTE kZeros[4096] = {};
  const std::size_t total = static_cast<std::size_t>(count_) * kPointerElementSize;
  for (std::size_t done = 0; done < total;) {
    const auto piece = static_cast<ULONG>(std::min(total - done, sizeof kZeros));
    if (HRESULT hr = archive.Write(kZeros, piece); FAILED(hr)) return hr;
    done += piece;
  }
  return S_OK;
}

HRESULT CFValueArray::ReadLayout(FArchive& archive, DWORD elementSize, DWORD count, DWORD flags) {
  if (count > static_cast<DWORD>(INT_MAX)) return STG_E_READFAULT;
  const bool byValue = (flags & kByValue) != 0;
  if (!byValue && elementSize != kPointerElementSize) return STG_E_READFAULT;
  // Elements of no size hold nothing: such a count would be memory the stream never paid for.
  if (count > 0 && elementSize == 0) return STG_E_READFAULT;
  const std::size_t stored = static_cast<std::size_t>(count) * elementSize;
  // Only what the stream really holds is ever allocated.
  std::vector<BYTE> bytes;
  for (std::size_t done = 0; done < stored;) {
    const std::size_t piece = std::min(stored - done, kReadChunk);
    bytes.resize(done + piece);
    if (HRESULT hr = archive.Read(bytes.data() + done, static_cast<ULONG>(piece)); FAILED(hr)) return hr;
    done += piece;
  }
  const std::size_t width = byValue ? elementSize : sizeof(OvValue);
  BYTE* fresh = nullptr;
  if (count > 0) {
    fresh = static_cast<BYTE*>(std::calloc(count, std::max<std::size_t>(width, 1)));
    if (!fresh) return E_OUTOFMEMORY;
    if (byValue && stored) std::memcpy(fresh, bytes.data(), stored);
  }
  FreeStorage();
  data_ = fresh;
  count_ = capacity_ = static_cast<INT>(count);
  elementSize_ = elementSize;
  flags_ = flags;
  return S_OK;
}

HRESULT CFValueArray::SaveToStream(IStream* stream, DWORD format) const {
  if (!stream) return E_POINTER;
  FArchive archive(stream, true);
  HRESULT hr = archive.WriteDword(format);
  if (SUCCEEDED(hr)) hr = archive.WriteDword(elementSize_);
  if (SUCCEEDED(hr)) hr = archive.WriteDword(static_cast<DWORD>(count_));
  if (SUCCEEDED(hr)) hr = archive.WriteDword(flags_);
  if (SUCCEEDED(hr)) hr = WriteElements(archive);
  return hr;
}

HRESULT CFValueArray::LoadFromStream(IStream* stream, DWORD expectedFormat, OvStack* path, IFPropertyDesc* property) {
  if (!stream) return E_POINTER;
  FArchive archive(stream, false);
  DWORD format = 0, elementSize = 0, count = 0, flags = 0;
  HRESULT hr = archive.ReadDword(&format);
  if (SUCCEEDED(hr)) hr = archive.ReadDword(&elementSize);
  if (SUCCEEDED(hr)) hr = archive.ReadDword(&count);
  if (SUCCEEDED(hr)) hr = archive.ReadDword(&flags);
  if (SUCCEEDED(hr)) hr = ReadLayout(archive, elementSize, count, flags);
  if (FAILED(hr)) return hr;
  if (format == expectedFormat) return S_OK;
  // Written for another layout: thrown away, and laid out for the property as it is now.
  RemoveAll(path, property);
  IFType* type = property ? property->GetType() : nullptr;
  const bool inlineType = type && (type->GetFlags() & OvTypeFlags::Inline);
  const bool texts = property && (property->GetFlags() & OvPropFlags::Pointer);
  Init(inlineType ? type->GetValueSize(2) : kPointerElementSize, inlineType, texts);
  return S_FALSE;
}

HRESULT CFValueArray::Serialize(FArchive& archive) {
  if (archive.IsStoring()) {
    if (static_cast<DWORD>(count_) > kArchiveMaxCount) return DISP_E_OVERFLOW;
    HRESULT hr = archive.WriteDword(elementSize_);
    if (SUCCEEDED(hr)) hr = archive.WriteWord(static_cast<WORD>(count_));
    if (SUCCEEDED(hr)) hr = archive.WriteDword(flags_);
    if (SUCCEEDED(hr)) hr = WriteElements(archive);
    return hr;
  }
  DWORD elementSize = 0, flags = 0;
  WORD count = 0;
  HRESULT hr = archive.ReadDword(&elementSize);
  if (SUCCEEDED(hr)) hr = archive.ReadWord(&count);
  if (SUCCEEDED(hr)) hr = archive.ReadDword(&flags);
  if (SUCCEEDED(hr)) hr = ReadLayout(archive, elementSize, count, flags);
  return hr;
}

}  // namespace qm::objdb::engine
