// SAFEARRAY storage: a header block (with the element type kept just before the descriptor) and a
// zeroed data block. Owned elements (BSTR, VARIANT, interfaces) are freed with the array.
#include "platform/com/variant/safearray.h"

#include "platform/com/core/bstr.h"
#include "platform/com/variant/dispatch.h"
#include "platform/com/variant/variant.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {
// SafeArrayCreate, SafeArrayDestroy and TypeOf must agree on this offset, since the pointer
// callers hold is not the start of the allocated block.
constexpr std::size_t kTypePrefix = 16;  // keeps the descriptor aligned

// Zero means the type cannot be an element; SafeArrayCreate relies on that to refuse it.
ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      return 8;
    case VT_DECIMAL:
      return sizeof(DECIMAL);
    case VT_BSTR:
      return sizeof(BSTR);
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return sizeof(void*);
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

// The ownership flag set here decides how ClearElements releases the elements. A new owning type
// needs its flag here, a branch there and a case in CopyElement.
USHORT FeaturesOf(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR:
      return FADF_BSTR | FADF_HAVEVARTYPE;
    case VT_VARIANT:
      return FADF_VARIANT | FADF_HAVEVARTYPE;
    case VT_UNKNOWN:
      return FADF_UNKNOWN | FADF_HAVEVARTYPE;
    case VT_DISPATCH:
      return FADF_DISPATCH | FADF_HAVEVARTYPE;
    default:
      return FADF_HAVEVARTYPE;
  }
}

// Valid just for descriptors that SafeArrayCreate made, because it reads memory in front of the
// descriptor.
VARTYPE& TypeOf(SAFEARRAY* psa) {
  return *reinterpret_cast<VARTYPE*>(reinterpret_cast<unsigned char*>(psa) - kTypePrefix);
}

// Bound of the first-based dimension nDim.
SAFEARRAYBOUND& Bound(SAFEARRAY* psa, UINT nDim) {
  return psa->rgsabound[nDim - 1];
}

std::size_t DataBytes(const SAFEARRAY* psa) {
  return static_cast<std::size_t>(qm::com::SafeArrayElementCount(psa)) * psa->cbElements;
}

// Releases what the elements own and zeroes them. It works purely from pvData and the bounds,
// which lets SafeArrayRedim point it at part of an array.
void ClearElements(SAFEARRAY* psa) {
  if (!psa->pvData) return;
  ULONG n = qm::com::SafeArrayElementCount(psa);
  if (psa->fFeatures & FADF_BSTR) {
    auto* p = static_cast<BSTR*>(psa->pvData);
    for (ULONG i = 0; i < n; ++i) SysFreeString(p[i]);
  } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    auto* p = static_cast<IUnknown**>(psa->pvData);
    for (ULONG i = 0; i < n; ++i)
      if (p[i]) p[i]->Release();
  } else if (psa->fFeatures & FADF_VARIANT) {
    auto* p = static_cast<VARIANT*>(psa->pvData);
    for (ULONG i = 0; i < n; ++i) VariantClear(&p[i]);
  }
  // Zero is a valid empty state for the element types: a null BSTR or pointer, or a VT_EMPTY
  // variant. Clearing the same array again therefore releases nothing twice.
  std::memset(psa->pvData, 0, DataBytes(psa));
}

// Offset of an element in elements; DISP_E_BADINDEX outside the bounds.
HRESULT Offset(SAFEARRAY* psa, const LONG* idx, std::size_t* out) {
  if (!psa || !idx) return E_INVALIDARG;
  std::size_t offset = 0;
  // The stride is the number of elements that one step of the current index skips. In a 3 by 4
  // array with lower bounds 0, indices {2, 1} give 2 * 1 + 1 * 3 = 5.
  std::size_t stride = 1;
  for (UINT d = 1; d <= psa->cDims; ++d) {
    const SAFEARRAYBOUND& b = Bound(psa, d);
    // Subtracted in 64 bits, since an index far above a negative lower bound would overflow a
    // LONG.
    LONGLONG rel = static_cast<LONGLONG>(idx[d - 1]) - b.lLbound;
    if (rel < 0 || rel >= static_cast<LONGLONG>(b.cElements)) return DISP_E_BADINDEX;
    offset += static_cast<std::size_t>(rel) * stride;
    stride *= b.cElements;
  }
  *out = offset;
  return S_OK;
}

// Copies one element value in (PutElement) or out (GetElement), owning copies either way.
HRESULT CopyElement(VARTYPE vt, ULONG size, void* dest, const void* src, bool destHoldsOld) {
  // In each owning case the new value is secured before the old one is let go, so a failed copy
  // leaves the destination as it was. destHoldsOld is false when the destination is raw memory
  // whose content must not be released.
  switch (vt) {
    case VT_BSTR: {
      BSTR s = *static_cast<const BSTR*>(src);
      // Copied by byte length, which keeps embedded nulls and odd byte counts that a copy up to
      // the terminator would lose.
      BSTR copy = s ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(s), SysStringByteLen(s)) : nullptr;
      if (s && !copy) return E_OUTOFMEMORY;
      if (destHoldsOld) SysFreeString(*static_cast<BSTR*>(dest));
      *static_cast<BSTR*>(dest) = copy;
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      IUnknown* p = *static_cast<IUnknown* const*>(src);
      // AddRef comes before Release, so storing the pointer a slot already holds cannot destroy
      // the object in between.
      if (p) p->AddRef();
      if (destHoldsOld && *static_cast<IUnknown**>(dest)) (*static_cast<IUnknown**>(dest))->Release();
      *static_cast<IUnknown**>(dest) = p;
      return S_OK;
    }
    case VT_VARIANT: {
      auto* d = static_cast<VARIANT*>(dest);
      // VariantCopy clears its destination first, so uninitialised memory has to be made VT_EMPTY
      // or its stray bytes would be read as a tag.
      if (!destHoldsOld) VariantInit(d);
      return VariantCopy(d, static_cast<const VARIANT*>(src));
    }
    default:
      std::memcpy(dest, src, size);
      return S_OK;
  }
}
}  // namespace

namespace qm::com {

ULONG SafeArrayElementCount(const SAFEARRAY* psa) {
  if (!psa) return 0;
  ULONGLONG n = 1;
  for (USHORT d = 0; d < psa->cDims; ++d) n *= psa->rgsabound[d].cElements;
  // The cast loses nothing for arrays made here, because SafeArrayCreate and SafeArrayRedim keep
  // the total byte size within 32 bits.
  return static_cast<ULONG>(n);
}

}  // namespace qm::com

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound) {
  ULONG size = ElementSize(vt);
  if (size == 0 || cDims == 0 || cDims > 64 || !rgsabound) return nullptr;
  ULONGLONG count = 1;
  for (UINT d = 0; d < cDims; ++d) {
    count *= rgsabound[d].cElements;
    // Tested after each dimension rather than at the end: while the running count stays within 32
    // bits, the next product still fits in 64.
    if (count * size > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  }
  // SAFEARRAY already contains one bound, so just cDims - 1 more are added.
  std::size_t header = kTypePrefix + sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
  // The zeroed block also sets the lock count to 0.
  auto* block = static_cast<unsigned char*>(std::calloc(1, header));
  if (!block) return nullptr;
  auto* psa = reinterpret_cast<SAFEARRAY*>(block + kTypePrefix);
  TypeOf(psa) = vt;
  psa->cDims = static_cast<USHORT>(cDims);
  psa->fFeatures = FeaturesOf(vt);
  psa->cbElements = size;
  for (UINT d = 0; d < cDims; ++d) psa->rgsabound[d] = rgsabound[d];
  std::size_t bytes = static_cast<std::size_t>(count) * size;
  // An empty array still gets one byte, because calloc may return null for size zero and null must
  // mean that memory ran out.
  psa->pvData = std::calloc(bytes ? bytes : 1, 1);
  if (!psa->pvData) {
    std::free(block);
    return nullptr;
  }
  // Counts the element bytes alone, without the header; SafeArrayDestroy takes off the same
  // measure.
  qm::com::CountThreadAllocation(static_cast<long long>(bytes));
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  SAFEARRAYBOUND b{cElements, lLbound};
  SAFEARRAY* psa = SafeArrayCreate(vt, 1, &b);
  if (psa) psa->fFeatures |= FADF_FIXEDSIZE;
  return psa;
}

// The data block stays allocated and the bounds stay set, so the array can be filled again and
// still needs SafeArrayDestroy.
HRESULT SafeArrayDestroyData(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  ClearElements(psa);
  return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  // Null counts as already destroyed, unlike in SafeArrayDestroyData.
  if (!psa) return S_OK;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  ClearElements(psa);
  // The size is computed from the descriptor, so this must come before the frees.
  qm::com::CountThreadAllocation(-static_cast<long long>(DataBytes(psa)));
  std::free(psa->pvData);
  std::free(reinterpret_cast<unsigned char*>(psa) - kTypePrefix);
  return S_OK;
}

// The lock count moves atomically: an array that is only read (a kept page's texts) is locked and
// unlocked by the readers of several threads at once.
HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  std::atomic_ref<ULONG>(psa->cLocks).fetch_add(1, std::memory_order_acq_rel);
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  std::atomic_ref<ULONG> locks(psa->cLocks);
  ULONG now = locks.load(std::memory_order_acquire);
  do {
    // Without this test the unsigned count would wrap from 0 to its maximum and the array would
    // stay locked. The test sits inside the loop because a failed exchange reloads the count,
    // which another thread may have brought to 0.
    if (now == 0) return E_UNEXPECTED;
  } while (!locks.compare_exchange_weak(now, now - 1, std::memory_order_acq_rel, std::memory_order_acquire));
  return S_OK;
}

namespace {
// One setting for the whole process, read by SafeArrayAccessData. Relaxed order is enough because
// no other data depends on it.
std::atomic<HRESULT> g_accessDataFault{S_OK};
}  // namespace

namespace qm::com::testing {
void FailSafeArrayAccessData(HRESULT hr) {
  g_accessDataFault.store(hr, std::memory_order_relaxed);
}
}  // namespace qm::com::testing

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (!psa || !ppvData) return E_INVALIDARG;
  // Tested before the lock is taken, so a failing call leaves no lock to undo.
  if (const HRESULT fault = g_accessDataFault.load(std::memory_order_relaxed); FAILED(fault)) [[unlikely]]
    return fault;
  // While the lock is held, SafeArrayRedim and SafeArrayDestroy refuse to run, which keeps the
  // pointer handed out valid. Each success must be paired with one SafeArrayUnaccessData.
  HRESULT hr = SafeArrayLock(psa);
  if (FAILED(hr)) return hr;
  *ppvData = psa->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
  return SafeArrayUnlock(psa);
}

// Takes no lock, so the pointer holds just until the array is resized or destroyed. Offset checks
// the array and the indices for null.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  std::size_t offset;
  HRESULT hr = Offset(psa, rgIndices, &offset);
  if (FAILED(hr)) return hr;
  *ppv = static_cast<unsigned char*>(psa->pvData) + offset * psa->cbElements;
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv) {
  if (!pv) return E_INVALIDARG;
  void* slot;
  HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &slot);
  if (FAILED(hr)) return hr;
  // The caller's buffer is treated as uninitialised: whatever it held is overwritten without being
  // released, and the caller owns the copy.
  return CopyElement(TypeOf(psa), psa->cbElements, pv, slot, false);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, const void* pv) {
  void* slot;
  HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &slot);
  if (FAILED(hr)) return hr;
  VARTYPE vt = TypeOf(psa);
  // A null BSTR or interface is a valid element; other types need a value.
  BSTR nullText = nullptr;
  if (!pv) {
    // CopyElement expects the address of a value, so a null pv is replaced by the address of a
    // null pointer, which serves for a BSTR and an interface alike.
    if (vt != VT_BSTR && vt != VT_UNKNOWN && vt != VT_DISPATCH) return E_INVALIDARG;
    pv = &nullText;
  } else if (vt == VT_BSTR) {
    // The caller passes the BSTR itself, not its address.
    nullText = static_cast<BSTR>(const_cast<void*>(pv));
    pv = &nullText;
  } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    // The interface pointer itself was passed, so a local variable supplies the address that
    // CopyElement reads.
    auto* unk = static_cast<IUnknown*>(const_cast<void*>(pv));
    return CopyElement(vt, psa->cbElements, slot, &unk, true);
  }
  return CopyElement(vt, psa->cbElements, slot, pv, true);
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (!psa || !plLbound) return E_INVALIDARG;
  if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *plLbound = Bound(psa, nDim).lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (!psa || !plUbound) return E_INVALIDARG;
  if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
  // An empty dimension reports an upper bound one below its lower bound: lower bound 0 and no
  // elements give -1. The sum is done in 64 bits so that the unsigned count does not distort it.
  const SAFEARRAYBOUND& b = Bound(psa, nDim);
  *plUbound = static_cast<LONG>(static_cast<LONGLONG>(b.lLbound) + b.cElements - 1);
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) {
  return psa ? psa->cDims : 0;
}
UINT SafeArrayGetElemsize(SAFEARRAY* psa) {
  return psa ? psa->cbElements : 0;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
  if (!psa || !pvt) return E_INVALIDARG;
  *pvt = TypeOf(psa);
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
  if (!ppsaOut) return E_INVALIDARG;
  *ppsaOut = nullptr;
  if (!psa) return S_OK;
  std::vector<SAFEARRAYBOUND> bounds(psa->cDims);
  for (UINT d = 1; d <= psa->cDims; ++d) bounds[d - 1] = Bound(psa, d);
  SAFEARRAY* copy = SafeArrayCreate(TypeOf(psa), psa->cDims, bounds.data());
  if (!copy) return E_OUTOFMEMORY;
  // SafeArrayCreate does not set this flag, so a copied vector would otherwise become resizable.
  // The lock count is not carried over; the copy starts unlocked.
  copy->fFeatures |= psa->fFeatures & FADF_FIXEDSIZE;
  ULONG n = qm::com::SafeArrayElementCount(psa);
  VARTYPE vt = TypeOf(psa);
  if (vt == VT_BSTR || vt == VT_VARIANT || vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    for (ULONG i = 0; i < n; ++i) {
      // A new array's variants are already zeroed, hence VT_EMPTY, so VARIANT elements count as
      // holding an old value and the extra VariantInit is skipped.
      HRESULT hr = CopyElement(vt, psa->cbElements, static_cast<unsigned char*>(copy->pvData) + i * psa->cbElements,
                               static_cast<unsigned char*>(psa->pvData) + i * psa->cbElements, vt == VT_VARIANT);
      if (FAILED(hr)) {
        // Elements not yet reached are still zero, so destroying the partial copy releases just
        // what was copied.
        SafeArrayDestroy(copy);
        return hr;
      }
    }
  } else if (n) {
    std::memcpy(copy->pvData, psa->pvData, DataBytes(psa));
  }
  *ppsaOut = copy;
  return S_OK;
}

HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* psaboundNew) {
  if (!psa || !psaboundNew) return E_INVALIDARG;
  if (psa->fFeatures & FADF_FIXEDSIZE) return E_INVALIDARG;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  // The right-most dimension varies slowest, so its elements form one contiguous tail.
  SAFEARRAYBOUND& last = psa->rgsabound[psa->cDims - 1];
  // Elements per step of the last index. Going from 3 by 4 to 3 by 2 gives a slice of 3, an old
  // count of 12 and a new count of 6.
  ULONGLONG slice = 1;
  for (USHORT d = 0; d + 1 < psa->cDims; ++d) slice *= psa->rgsabound[d].cElements;
  ULONGLONG oldCount = slice * last.cElements;
  ULONGLONG newCount = slice * psaboundNew->cElements;
  if (newCount * psa->cbElements > std::numeric_limits<std::uint32_t>::max()) return E_OUTOFMEMORY;
  if (newCount < oldCount) {
    // Free the dropped elements through a temporary view of the tail.
    SAFEARRAYBOUND saved = last;
    void* savedData = psa->pvData;
    psa->pvData = static_cast<unsigned char*>(psa->pvData) + newCount * psa->cbElements;
    // In that example the view starts at element 6 and has 2 steps of 3, so exactly the 6 dropped
    // elements are cleared. The real pointer and bound must be back in place before the realloc.
    last.cElements = static_cast<ULONG>((oldCount - newCount) / (slice ? slice : 1));
    ClearElements(psa);
    psa->pvData = savedData;
    last = saved;
  }
  std::size_t newBytes = static_cast<std::size_t>(newCount) * psa->cbElements;
  void* data = std::realloc(psa->pvData, newBytes ? newBytes : 1);
  // The old block is still valid and the old bounds still stand, so the array remains usable; any
  // tail dropped above now reads as zero.
  if (!data) return E_OUTOFMEMORY;
  // Signed arithmetic, because shrinking has to report a negative change.
  qm::com::CountThreadAllocation((static_cast<long long>(newCount) - static_cast<long long>(oldCount)) *
                                 psa->cbElements);
  if (newCount > oldCount)
    std::memset(static_cast<unsigned char*>(data) + oldCount * psa->cbElements, 0,
                static_cast<std::size_t>(newCount - oldCount) * psa->cbElements);
  psa->pvData = data;
  // The lower bound may change as well. The elements do not move, so the same element may then
  // answer to a different index.
  last = *psaboundNew;
  return S_OK;
}
