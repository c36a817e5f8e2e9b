// Error info, the enumerator, the task allocator, GUID text and HRESULT helpers.
#include "platform/com/com.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qm::com {
namespace {

TEST(ComErrorInfo, SetGetClears) {
  ComPtr<IErrorInfo> none;
  EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE);
  EXPECT_FALSE(none);

  const GUID iid = MakeGuid("{473B24ED-2658-11D3-B026-9E8D4D000000}");
  EXPECT_EQ(
      SetComError("Quelmar.browserObj", "PopupTimeout must be between 0 and 120000 milliseconds.", E_INVALIDARG, iid),
      E_INVALIDARG);
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  Bstr source, description;
  info->GetSource(source.ReleaseAndGetAddressOf());
  info->GetDescription(description.ReleaseAndGetAddressOf());
  EXPECT_EQ(source.Utf8(), "Quelmar.browserObj");
  EXPECT_EQ(description.Utf8(), "PopupTimeout must be between 0 and 120000 milliseconds.");
  GUID got{};
  info->GetGUID(&got);
  EXPECT_EQ(got, iid);
  EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE) << "reading the error info clears it";

  ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  create->SetHelpContext(12);
  ComPtr<IErrorInfo> built = create.As<IErrorInfo>();
  ASSERT_TRUE(built);
  DWORD context = 0;
  built->GetHelpContext(&context);
  EXPECT_EQ(context, 12u);
  SetErrorInfo(0, built.Get());
  SetErrorInfo(0, nullptr);
  EXPECT_FALSE(TakeComError().present);
}

TEST(ComEnumVariant, NextSkipResetClone) {
  std::vector<Variant> values;
  values.emplace_back(1);
  values.emplace_back(u"two");
  values.emplace_back(3.0);
  ComPtr<IEnumVARIANT> e;
  ASSERT_EQ(CreateEnumVariantFrom(std::move(values), nullptr, &e), S_OK);

  VARIANT batch[2];
  ULONG fetched = 0;
  ASSERT_EQ(e->Next(2, batch, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(batch[0].lVal, 1);
  EXPECT_EQ(BstrView(batch[1].bstrVal), u"two");
  VariantClear(&batch[0]);
  VariantClear(&batch[1]);

  ComPtr<IEnumVARIANT> clone;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  ASSERT_EQ(e->Next(2, batch, &fetched), S_FALSE) << "fewer left than asked for";
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(batch[0].dblVal, 3.0);
  VariantClear(&batch[0]);
  EXPECT_EQ(e->Next(1, batch, nullptr), S_FALSE);

  Variant one;
  ASSERT_EQ(clone->Next(1, one.Get(), nullptr), S_OK) << "a clone keeps the position it was cloned at";
  EXPECT_EQ(one->dblVal, 3.0);
  ASSERT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(2), S_OK);
  EXPECT_EQ(e->Skip(5), S_FALSE);
}

TEST(ComEnumVariant, SnapshotOutlivesTheSourceAndHoldsTheOwner) {
  ComPtr<IEnumVARIANT> owner;
  ASSERT_EQ(CreateEnumVariantFrom({}, nullptr, &owner), S_OK);
  ComPtr<IEnumVARIANT> e;
  {
    std::vector<VARIANT> source(1);
    VariantInit(&source[0]);
    source[0].vt = VT_BSTR;
    source[0].bstrVal = SysAllocString(u"copied");
    ASSERT_EQ(CreateEnumVariant(source, owner.Get(), &e), S_OK);
    VariantClear(&source[0]);
  }
  Variant v;
  ASSERT_EQ(e->Next(1, v.Get(), nullptr), S_OK);
  EXPECT_EQ(BstrView(v->bstrVal), u"copied");
  IEnumVARIANT* raw = owner.Get();
  raw->AddRef();
  EXPECT_EQ(raw->Release(), 2u) << "the enumerator holds a reference to its owner";
}

TEST(ComTaskAllocator, BlocksKnowTheirSize) {
  ComPtr<IMalloc> malloc;
  ASSERT_EQ(CoGetMalloc(MEMCTX_TASK, &malloc), S_OK);
  void* p = malloc->Alloc(24);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(malloc->GetSize(p), 24u);
  EXPECT_EQ(malloc->DidAlloc(p), 1);
  p = CoTaskMemRealloc(p, 100);
  EXPECT_EQ(malloc->GetSize(p), 100u);
  static_cast<char*>(p)[99] = 'x';
  malloc->Free(p);
  EXPECT_EQ(malloc->GetSize(nullptr), static_cast<SIZE_T>(-1));
  EXPECT_EQ(CoTaskMemRealloc(CoTaskMemAlloc(1), 0), nullptr);
  CoTaskMemFree(nullptr);
  EXPECT_EQ(CoGetMalloc(0, &malloc), E_INVALIDARG);
}

// A block grown by small steps, with another block taken behind it after each step (so it could only
// grow in place into room it already had): it keeps its bytes and its recorded size, and moves a few
// times, not at each step.
TEST(ComTaskAllocator, GrowKeepsRoomToSpare) {
  IMalloc* malloc = nullptr;
  ASSERT_EQ(CoGetMalloc(MEMCTX_TASK, &malloc), S_OK);
  constexpr SIZE_T kStep = 4;
  constexpr int kSteps = 4000;
  auto* block = static_cast<unsigned char*>(qm::com::GrowTaskMem(nullptr, kStep));
  ASSERT_NE(block, nullptr);
  std::vector<void*> behind;
  int moves = 0;
  for (int i = 1; i <= kSteps; ++i) {
    const SIZE_T size = kStep * static_cast<SIZE_T>(i);
    std::memset(block + size - kStep, i & 0xFF, kStep);
    auto* grown = static_cast<unsigned char*>(qm::com::GrowTaskMem(block, size + kStep));
    ASSERT_NE(grown, nullptr);
    moves += grown != block;
    block = grown;
    behind.push_back(CoTaskMemAlloc(16));
    ASSERT_EQ(malloc->GetSize(block), size + kStep);
  }
  for (int i = 1; i <= kSteps; ++i) ASSERT_EQ(block[kStep * static_cast<SIZE_T>(i) - 1], i & 0xFF) << i;
  // Half as much again at each move: about log(4000) / log(1.5), some 21 moves.
  EXPECT_LE(moves, 40);
  block = static_cast<unsigned char*>(CoTaskMemRealloc(block, 8));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(malloc->GetSize(block), 8u);
  EXPECT_EQ(block[7], 2);
  CoTaskMemFree(block);
  for (void* each : behind) CoTaskMemFree(each);
  EXPECT_EQ(qm::com::GrowTaskMem(CoTaskMemAlloc(1), 0), nullptr);
}

TEST(ComGuid, ParseAndFormat) {
  constexpr GUID clsid = MakeGuid("{473B24EE-2658-11D3-B026-9E8D4D000000}");
  static_assert(clsid.Data1 == 0x473B24EE && clsid.Data2 == 0x2658 && clsid.Data4[0] == 0xB0);
  EXPECT_EQ(GuidToString(clsid), "{473B24EE-2658-11D3-B026-9E8D4D000000}");
  EXPECT_EQ(ParseGuid("473b24ee-2658-11d3-b026-9e8d4d000000"), clsid);
  const char* bad[] = {"", "{473B24EE-2658-11D3-B026-9E8D4D00000}", "{473B24EE-2658-11D3-B026-9E8D4D00000G}",
                       "{473B24EE+2658-11D3-B026-9E8D4D000000}", "(473B24EE-2658-11D3-B026-9E8D4D000000)"};
  for (const char* text : bad) EXPECT_FALSE(ParseGuid(text)) << text;

  OLECHAR buffer[39];
  EXPECT_EQ(StringFromGUID2(clsid, buffer, 39), 39);
  EXPECT_EQ(std::u16string_view(buffer), u"{473B24EE-2658-11D3-B026-9E8D4D000000}");
  EXPECT_EQ(StringFromGUID2(clsid, buffer, 38), 0);
  CLSID back;
  EXPECT_EQ(CLSIDFromString(buffer, &back), S_OK);
  EXPECT_EQ(back, clsid);
  EXPECT_EQ(CLSIDFromString(u"{nonsense}", &back), CO_E_CLASSSTRING);
  LPOLESTR text = nullptr;
  ASSERT_EQ(StringFromCLSID(clsid, &text), S_OK);
  EXPECT_EQ(std::u16string_view(text), u"{473B24EE-2658-11D3-B026-9E8D4D000000}");
  CoTaskMemFree(text);
  EXPECT_NE(std::hash<GUID>{}(clsid), std::hash<GUID>{}(GUID_NULL));
}

TEST(ComHresult, CodesAndNames) {
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  EXPECT_TRUE(FAILED(E_FAIL));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), static_cast<HRESULT>(0x80070002));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
  EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
  EXPECT_EQ(HRESULT_CODE(DISP_E_EXCEPTION), 9);
  EXPECT_EQ(HresultName(DISP_E_MEMBERNOTFOUND), "DISP_E_MEMBERNOTFOUND");
  EXPECT_EQ(HresultName(static_cast<HRESULT>(0x8123ABCD)), "0x8123ABCD");
}

}  // namespace
}  // namespace qm::com
