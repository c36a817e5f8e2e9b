// VBScript arrays: making them (Dim with bounds), ReDim with and without Preserve, and reaching an
// element by its indices. Values in them are VARIANTs in SAFEARRAYs.
#include <vector>

#include "platform/script/vbscript/vbscript_interpreter.h"

namespace qm::script::vb {

// An array variable with no dimensions yet: the type says array but the descriptor is null. redim
// gives such a variable a new array even under Preserve, and element answers it with subscript out
// of range.
com::Variant VBScriptEngine::undimensionedArray() {
  com::Variant out;
  out->vt = VT_ARRAY | VT_VARIANT;
  out->parray = nullptr;
  return out;
}

// Turns a running element number into one index per dimension, the first dimension changing
// fastest. With bounds 0 to 2 and 0 to 1, ordinal 4 gives 4 % 3 = 1, then 4 / 3 = 1 and 1 % 2 = 1,
// so (1, 1). Each dimension must hold at least one element, because its count is the divisor.
std::vector<LONG> VBScriptEngine::indexOfOrdinal(SAFEARRAY* a, ULONG ordinal) {
  UINT dims = SafeArrayGetDim(a);
  std::vector<LONG> idx(dims);
  for (UINT d = 1; d <= dims; ++d) {
    LONG lo = 0, hi = -1;
    (void)SafeArrayGetLBound(a, d, &lo);
    (void)SafeArrayGetUBound(a, d, &hi);
    ULONG count = static_cast<ULONG>(hi - lo + 1);
    // The remainder counts from zero, so the lower bound is added to get a real index.
    idx[d - 1] = lo + static_cast<LONG>(ordinal % count);
    ordinal /= count;
  }
  return idx;
}

// Reads an element of whatever type the array holds by wrapping its address in a by-reference
// VARIANT and letting VariantCopyInd make the copy. The view owns nothing and is not cleared; out
// must already be initialised, as the copy clears it first.
HRESULT VBScriptEngine::elementAsVariant(SAFEARRAY* a, VARTYPE vt, const LONG* idx, VARIANT* out) {
  void* p = nullptr;
  HRESULT hr = SafeArrayPtrOfIndex(a, idx, &p);
  if (FAILED(hr)) return hr;
  VARIANT view;
  VariantInit(&view);
  view.vt = static_cast<VARTYPE>(vt | VT_BYREF);
  view.byref = p;
  return VariantCopyInd(out, &view);
}

com::Variant VBScriptEngine::newArray(const ExprList& bounds, Frame& f) {
  std::vector<SAFEARRAYBOUND> b;
  // The element count is multiplied up in double, so the product of several large bounds cannot
  // wrap round and slip under the memory limit below.
  double total = 1;
  for (const auto& e : bounds) {
    com::Variant v = eval(*e, f);
    LONG upper = longOf(deref(*v.Get()));
    // An upper bound of -1 is allowed and means no elements. Bounds are inclusive from 0, so (2,
    // 3) makes 3 * 4 = 12 elements.
    if (upper < -1) raise(kSubscriptOutOfRange);
    b.push_back({static_cast<ULONG>(upper + 1), 0});
    total *= static_cast<double>(upper + 1);
  }
  if (b.size() > 60 ||
      total * sizeof(VARIANT) + static_cast<double>(meter_.bytes) > static_cast<double>(options_.memoryLimit))
    raise(kOutOfMemory);
  SAFEARRAY* a = SafeArrayCreate(VT_VARIANT, static_cast<UINT>(b.size()), b.data());
  if (!a) raise(kOutOfMemory);
  return com::Variant::ArrayOf(a, VT_VARIANT);
}

void VBScriptEngine::redim(const DimItem& item, bool preserve, Frame& f) {
  Slot* slot = findSlot(item.lname(), f);
  if (!slot) {
    if (optionExplicit_ && !f.proc && false) raise(kUndefinedVariable, item.name());
    // A name not found yet is declared here, so ReDim can introduce a variable as well as resize
    // one.
    slot = declare(item.lname(), f);
  }
  if (slot->fixedArray) raise(kArrayFixed, item.name());
  VARIANT* target = slot->target();
  // With nothing to keep, because the variable is no array or has no dimensions yet, Preserve acts
  // like a plain ReDim.
  if (!preserve || !(target->vt & VT_ARRAY) || !target->parray) {
    setVariant(target, newArray(item.bounds, f));
    return;
  }
  SAFEARRAY* a = target->parray;
  if (SafeArrayGetDim(a) != item.bounds.size()) raise(kSubscriptOutOfRange);
  // Preserve may change the last dimension only.
  for (std::size_t d = 0; d + 1 < item.bounds.size(); ++d) {
    com::Variant v = eval(*item.bounds[d], f);
    LONG hi = 0;
    (void)SafeArrayGetUBound(a, static_cast<UINT>(d + 1), &hi);  // d is below the checked dimensions
    // Each dimension before the last must repeat its present upper bound: an array of (2, 3) can
    // become (2, 5) but not (3, 3).
    if (longOf(deref(*v.Get())) != hi) raise(kSubscriptOutOfRange);
  }
  com::Variant v = eval(*item.bounds.back(), f);
  LONG upper = longOf(deref(*v.Get()));
  if (upper < -1) raise(kSubscriptOutOfRange);
  double total = static_cast<double>(upper + 1);
  for (UINT d = 1; d < SafeArrayGetDim(a); ++d) total *= static_cast<double>(a->rgsabound[d - 1].cElements);
  if (total * sizeof(VARIANT) + static_cast<double>(meter_.bytes) > static_cast<double>(options_.memoryLimit))
    raise(kOutOfMemory);
  SAFEARRAYBOUND nb{static_cast<ULONG>(upper + 1), 0};
  target = slot->target();
  // SafeArrayRedim takes a single bound, the one for the last dimension, and resizes the array in
  // place, keeping the elements that still fit.
  check(SafeArrayRedim(target->parray, &nb));
}

// Returns a pointer to the element inside the array, not a copy, so a write through it changes the
// array. The pointer holds only until the array is resized or freed.
VARIANT* VBScriptEngine::element(VARIANT* arrayVar, const ExprList& args, Frame& f, std::vector<LONG>* indicesOut) {
  // The subscripts, on the stack for the usual few; a literal one is read where it is.
  FewOrMany<LONG, 4> subscripts(args.size());
  LONG* const idx = subscripts.data();
  std::size_t count = 0;
  for (const auto& a : args) {
    if (a->kind == ExprKind::Literal) {
      idx[count++] = longOf(deref(*a->value().Get()));
      continue;
    }
    com::Variant v = eval(*a, f);
    idx[count++] = longOf(deref(*v.Get()));
  }
  // Looked at after the subscripts are evaluated, so a subscript expression that resizes the array
  // is checked against the new dimensions.
  const VARIANT& arr = deref(*arrayVar);
  SAFEARRAY* sa = (arr.vt & VT_BYREF) ? *arr.pparray : arr.parray;
  if (!sa || SafeArrayGetDim(sa) != count) raise(kSubscriptOutOfRange);
  VARTYPE vt = VT_EMPTY;
  (void)SafeArrayGetVartype(sa, &vt);
  // The result is handed out as a VARIANT pointer, so an array whose elements are stored as
  // another type cannot be served here.
  if (vt != VT_VARIANT) raise(kTypeMismatch);
  void* p = nullptr;
  if (FAILED(SafeArrayPtrOfIndex(sa, idx, &p))) raise(kSubscriptOutOfRange);
  // The subscripts live in a local buffer, so a caller that needs them later gets its own copy.
  if (indicesOut) indicesOut->assign(idx, idx + count);
  return static_cast<VARIANT*>(p);
}

}  // namespace qm::script::vb
