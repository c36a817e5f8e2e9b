// SAFEARRAY: Automation's self-describing array of one or more dimensions. Element types: the
// fixed-size scalars (UI1, I1, I2, UI2, I4, UI4, INT, UINT, I8, UI8, R4, R8, CY, DATE, BOOL,
// ERROR, DECIMAL), BSTR, VARIANT, UNKNOWN and DISPATCH. Elements lie with the first index varying
// fastest; rgsabound holds the bounds in the documented order, the left-most (first) dimension in
// rgsabound[0] and the right-most in rgsabound[cDims - 1].
#pragma once

#include "platform/base/wintypes.h"
#include "platform/com/core/hresult.h"
#include "platform/com/core/oletypes.h"

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};
using LPSAFEARRAYBOUND = SAFEARRAYBOUND*;

struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  PVOID pvData;
  SAFEARRAYBOUND rgsabound[1];  // cDims entries are allocated
};
using LPSAFEARRAY = SAFEARRAY*;

constexpr USHORT FADF_AUTO = 0x0001;
constexpr USHORT FADF_STATIC = 0x0002;
constexpr USHORT FADF_EMBEDDED = 0x0004;
constexpr USHORT FADF_FIXEDSIZE = 0x0010;
constexpr USHORT FADF_RECORD = 0x0020;
constexpr USHORT FADF_HAVEIID = 0x0040;
constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_UNKNOWN = 0x0200;
constexpr USHORT FADF_DISPATCH = 0x0400;
constexpr USHORT FADF_VARIANT = 0x0800;

// nullptr for an element type this layer does not carry or when memory runs out.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound);
// A vector is fixed size (FADF_FIXEDSIZE): SafeArrayRedim refuses it.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// Frees the elements (BSTRs, VARIANTs, references) and the array. DISP_E_ARRAYISLOCKED when locked.
// Not [[nodiscard]], as VariantClear: called on the way out.
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
[[nodiscard]] HRESULT SafeArrayDestroyData(SAFEARRAY* psa);  // elements cleared to zero, bounds kept
[[nodiscard]] HRESULT SafeArrayLock(SAFEARRAY* psa);
// Unlock and UnaccessData are not [[nodiscard]]: they undo a lock on the way out, and fail only
// when no lock was taken.
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
// Locks the array and hands out its element storage.
[[nodiscard]] HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
// rgIndices[0] is the first dimension. GetElement copies out (a new BSTR, a VariantCopy, an
// AddRef); PutElement copies in. DISP_E_BADINDEX when an index lies outside its bounds.
[[nodiscard]] HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv);
[[nodiscard]] HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, const void* pv);
[[nodiscard]] HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices, void** ppv);
// nDim counts from 1 (the first dimension).
[[nodiscard]] HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
[[nodiscard]] HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
UINT SafeArrayGetDim(SAFEARRAY* psa);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);
[[nodiscard]] HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
// Deep copy; *ppsaOut is nullptr for a null source.
[[nodiscard]] HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);
// Changes the count and lower bound of the right-most dimension (elements kept where they fit).
// E_INVALIDARG for a fixed-size array, DISP_E_ARRAYISLOCKED for a locked one.
[[nodiscard]] HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* psaboundNew);
namespace qm::com {

// Element count over all dimensions.
ULONG SafeArrayElementCount(const SAFEARRAY* psa);

namespace testing {
// For tests: while `hr` is a failure, every SafeArrayAccessData in this process answers it (as for an
// array that cannot be locked) and hands out nothing; S_OK lifts it. Not for code that ships.
void FailSafeArrayAccessData(HRESULT hr);
}  // namespace testing

// Locks an array for direct element access for the lifetime of the object.
class SafeArrayAccess {
 public:
  explicit SafeArrayAccess(SAFEARRAY* psa) : psa_(psa) {
    if (FAILED(SafeArrayAccessData(psa_, &data_))) psa_ = nullptr;
  }
  SafeArrayAccess(const SafeArrayAccess&) = delete;
  SafeArrayAccess& operator=(const SafeArrayAccess&) = delete;
  ~SafeArrayAccess() {
    if (psa_) SafeArrayUnaccessData(psa_);
  }
  explicit operator bool() const noexcept { return psa_ != nullptr; }
  template <class T>
  T* Data() const noexcept {
    return static_cast<T*>(data_);
  }
  ULONG Count() const noexcept { return psa_ ? SafeArrayElementCount(psa_) : 0; }

 private:
  SAFEARRAY* psa_;
  void* data_ = nullptr;
};

}  // namespace qm::com
