// SAFEARRAY creation, element access, bounds, copying and locking.
#include "platform/com/com.h"

#include <gtest/gtest.h>

namespace qm::com {
namespace {

TEST(ComSafeArray, VectorOfBytes) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, 4);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(SafeArrayGetDim(a), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(a), 1u);
  VARTYPE vt = 0;
  ASSERT_EQ(SafeArrayGetVartype(a, &vt), S_OK);
  EXPECT_EQ(vt, VT_UI1);
  {
    SafeArrayAccess access(a);
    ASSERT_TRUE(access);
    EXPECT_EQ(access.Count(), 4u);
    BYTE* data = access.Data<BYTE>();
    for (int i = 0; i < 4; ++i) data[i] = static_cast<BYTE>(0xA0 + i);
    EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED) << "an accessed array cannot be destroyed";
  }
  LONG i = 2;
  BYTE b = 0;
  ASSERT_EQ(SafeArrayGetElement(a, &i, &b), S_OK);
  EXPECT_EQ(b, 0xA2);
  i = 4;
  EXPECT_EQ(SafeArrayGetElement(a, &i, &b), DISP_E_BADINDEX);
  i = -1;
  EXPECT_EQ(SafeArrayGetElement(a, &i, &b), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(ComSafeArray, TwoDimensionsFirstIndexVariesFastest) {
  SAFEARRAYBOUND bounds[2] = {{2, 1}, {3, 10}};  // rows 1..2, columns 10..12
  SAFEARRAY* a = SafeArrayCreate(VT_I4, 2, bounds);
  ASSERT_NE(a, nullptr);
  LONG lo = 0, hi = 0;
  (void)SafeArrayGetLBound(a, 1, &lo);
  EXPECT_EQ(SafeArrayGetUBound(a, 1, &hi), S_OK);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 2);
  (void)SafeArrayGetLBound(a, 2, &lo);
  EXPECT_EQ(SafeArrayGetUBound(a, 2, &hi), S_OK);
  EXPECT_EQ(lo, 10);
  EXPECT_EQ(hi, 12);
  EXPECT_EQ(SafeArrayGetLBound(a, 3, &lo), DISP_E_BADINDEX);
  for (LONG r = 1; r <= 2; ++r)
    for (LONG c = 10; c <= 12; ++c) {
      LONG idx[2] = {r, c};
      LONG value = r * 100 + c;
      ASSERT_EQ(SafeArrayPutElement(a, idx, &value), S_OK);
    }
  auto* data = static_cast<LONG*>(a->pvData);
  EXPECT_EQ(data[0], 110);
  EXPECT_EQ(data[1], 210) << "the first index varies fastest";
  EXPECT_EQ(data[2], 111);
  // "The array rgsabound is stored with the left-most dimension in rgsabound[0]"
  // (SAFEARRAY structure, https://learn.microsoft.com/previous-versions/windows/embedded/ms892133(v=msdn.10))
  EXPECT_EQ(a->rgsabound[0].lLbound, 1);
  EXPECT_EQ(a->rgsabound[0].cElements, 2u);
  EXPECT_EQ(a->rgsabound[1].lLbound, 10);
  EXPECT_EQ(a->rgsabound[1].cElements, 3u);

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(a, &copy), S_OK);
  LONG idx[2] = {2, 12};
  LONG value = 0;
  ASSERT_EQ(SafeArrayGetElement(copy, idx, &value), S_OK);
  EXPECT_EQ(value, 212);
  SafeArrayDestroy(copy);
  SafeArrayDestroy(a);
}

TEST(ComSafeArray, TextElementsAreCopiedInAndOut) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, 2);
  Bstr hello(u"hello");
  LONG i = 0;
  ASSERT_EQ(SafeArrayPutElement(a, &i, hello.Get()), S_OK);
  auto* slots = static_cast<BSTR*>(a->pvData);
  EXPECT_NE(slots[0], hello.Get()) << "PutElement stores its own copy";
  ASSERT_EQ(SafeArrayPutElement(a, &i, Bstr(u"again").Get()), S_OK) << "replacing frees the old text";
  BSTR out = nullptr;
  ASSERT_EQ(SafeArrayGetElement(a, &i, &out), S_OK);
  EXPECT_EQ(BstrView(out), u"again");
  SysFreeString(out);

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(a, &copy), S_OK);
  EXPECT_NE(static_cast<BSTR*>(copy->pvData)[0], slots[0]);
  SafeArrayDestroy(copy);
  SafeArrayDestroy(a);
}

TEST(ComSafeArray, VariantElementsAndRedim) {
  SAFEARRAYBOUND three{3, 0};
  SAFEARRAY* a = SafeArrayCreate(VT_VARIANT, 1, &three);
  Variant items[] = {Variant(1), Variant(u"two"), Variant(3.0)};
  for (LONG i = 0; i < 3; ++i) ASSERT_EQ(SafeArrayPutElement(a, &i, items[i].Get()), S_OK);
  Variant got;
  LONG i = 1;
  ASSERT_EQ(SafeArrayGetElement(a, &i, got.Get()), S_OK);
  EXPECT_EQ(BstrView(got->bstrVal), u"two");

  SAFEARRAYBOUND smaller{1, 0};
  ASSERT_EQ(SafeArrayRedim(a, &smaller), S_OK);  // frees "two" and 3.0
  EXPECT_EQ(SafeArrayElementCount(a), 1u);
  SAFEARRAYBOUND bigger{4, 0};
  ASSERT_EQ(SafeArrayRedim(a, &bigger), S_OK);
  i = 3;
  Variant empty;
  ASSERT_EQ(SafeArrayGetElement(a, &i, empty.Get()), S_OK);
  EXPECT_EQ(empty.Type(), VT_EMPTY) << "grown elements start empty";

  Variant holder = Variant::ArrayOf(a, VT_VARIANT);
  Variant copy = holder;  // VariantCopy copies the array
  EXPECT_NE(copy->parray, holder->parray);
}

TEST(ComSafeArray, UnsupportedElementTypeIsRefused) {
  EXPECT_EQ(SafeArrayCreateVector(VT_RECORD, 0, 1), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
  SAFEARRAY* empty = SafeArrayCreateVector(VT_I4, 0, 0);
  ASSERT_NE(empty, nullptr);
  LONG ub = 0;
  EXPECT_EQ(SafeArrayGetUBound(empty, 1, &ub), S_OK);
  EXPECT_EQ(ub, -1);
  SafeArrayDestroy(empty);
}

}  // namespace
}  // namespace qm::com
