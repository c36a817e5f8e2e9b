// The engine's format enumerator: Next, Skip, Reset and Clone over copied records.
#include "objdb/engine/internal/types/format_enum.h"

#include <gtest/gtest.h>

namespace qm::objdb::engine {
namespace {

FORMATETC Format(CLIPFORMAT cf, DWORD tymed = TYMED_HGLOBAL) {
  return FORMATETC{cf, nullptr, DVASPECT_CONTENT, -1, tymed};
}

com::ComPtr<IEnumFORMATETC> Make(std::vector<FORMATETC> formats) {
  com::ComPtr<IEnumFORMATETC> e;
  EXPECT_EQ(CreateFormatEnumerator(static_cast<ULONG>(formats.size()), formats.data(), &e), S_OK);
  return e;
}

TEST(FormatEnum, NextAnswers) {
  FORMATETC out[4] = {};
  ULONG fetched = 99;
  struct Case {
    const char* what;
    std::vector<FORMATETC> formats;
    ULONG skipFirst;
    ULONG asked;
    bool withOut;
    bool withFetched;
    HRESULT expected;
    ULONG expectedFetched;
    CLIPFORMAT firstFormat;  // the first record copied, when any
  };
  const Case cases[] = {
      {"empty", {}, 0, 1, true, true, S_FALSE, 0, 0},
      {"null array", {Format(1)}, 0, 1, false, true, S_FALSE, 0, 0},
      {"no fetched count for two", {Format(1), Format(2)}, 0, 2, true, false, E_POINTER, 0, 0},
      {"no fetched count for one", {Format(1), Format(2)}, 0, 1, true, false, S_OK, 0, 1},
      {"fewer than asked", {Format(1), Format(2), Format(13)}, 0, 4, true, true, S_OK, 3, 1},
      {"from the position", {Format(1), Format(2), Format(13)}, 1, 4, true, true, S_OK, 2, 2},
      {"exactly what is left", {Format(1), Format(2)}, 1, 1, true, true, S_OK, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = Make(c.formats);
    if (c.skipFirst) {
      ASSERT_EQ(e->Skip(c.skipFirst), S_OK);
    }
    out[0] = Format(0, 0);
    fetched = 99;
    EXPECT_EQ(e->Next(c.asked, c.withOut ? out : nullptr, c.withFetched ? &fetched : nullptr), c.expected);
    if (c.withFetched && c.expected != E_POINTER) {
      EXPECT_EQ(fetched, c.expectedFetched);
    }
    if (c.firstFormat) {
      EXPECT_EQ(out[0].cfFormat, c.firstFormat);
      EXPECT_EQ(out[0].tymed, TYMED_HGLOBAL);
      EXPECT_EQ(out[0].lindex, -1);
    }
  }
}

TEST(FormatEnum, EndOfTheRecords) {
  auto e = Make({Format(1), Format(2)});
  FORMATETC out[2] = {};
  ULONG fetched = 0;
  ASSERT_EQ(e->Next(2, out, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(e->Next(1, out, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  ASSERT_EQ(e->Reset(), S_OK);
  ASSERT_EQ(e->Next(1, out, nullptr), S_OK);
  EXPECT_EQ(out[0].cfFormat, 1);
}

TEST(FormatEnum, SkipMustStopBeforeTheEnd) {
  struct Case {
    ULONG records;
    ULONG position;
    ULONG skip;
    HRESULT expected;
  };
  const Case cases[] = {
      {1, 0, 1, S_FALSE},  // one record at position 0: skipping it reaches the end
      {3, 0, 2, S_OK},    {3, 0, 3, S_FALSE},          {3, 1, 1, S_OK}, {3, 1, 2, S_FALSE}, {3, 0, 0, S_OK},
      {0, 0, 0, S_FALSE}, {3, 1, 0xFFFFFFFF, S_FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.records << " records at " << c.position << ", skip " << c.skip);
    std::vector<FORMATETC> formats;
    for (ULONG i = 0; i < c.records; ++i) formats.push_back(Format(static_cast<CLIPFORMAT>(i + 1)));
    auto e = Make(formats);
    if (c.position) {
      ASSERT_EQ(e->Skip(c.position), S_OK);
    }
    EXPECT_EQ(e->Skip(c.skip), c.expected);
    // The position moved only on success.
    const ULONG expectedPosition = c.position + (c.expected == S_OK ? c.skip : 0);
    FORMATETC out{};
    ULONG fetched = 0;
    if (expectedPosition < c.records) {
      ASSERT_EQ(e->Next(1, &out, &fetched), S_OK);
      EXPECT_EQ(out.cfFormat, expectedPosition + 1);
    }
  }
}

TEST(FormatEnum, RecordsAreCopiedAndClonesStandApart) {
  std::vector<FORMATETC> formats = {Format(1), Format(2), Format(13)};
  auto e = Make(formats);
  formats[0].cfFormat = 99;  // the enumerator holds its own copy
  FORMATETC out{};
  ASSERT_EQ(e->Next(1, &out, nullptr), S_OK);
  EXPECT_EQ(out.cfFormat, 1);
  com::ComPtr<IEnumFORMATETC> clone;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  ASSERT_TRUE(clone);
  // The clone starts at the same position, and each then moves alone.
  ASSERT_EQ(clone->Next(1, &out, nullptr), S_OK);
  EXPECT_EQ(out.cfFormat, 2);
  ASSERT_EQ(clone->Next(1, &out, nullptr), S_OK);
  EXPECT_EQ(out.cfFormat, 13);
  ASSERT_EQ(e->Next(1, &out, nullptr), S_OK);
  EXPECT_EQ(out.cfFormat, 2);
  EXPECT_EQ(e->Clone(nullptr), E_POINTER);
  // One reference each: releasing the clone deletes it.
  EXPECT_EQ(clone.Detach()->Release(), 0u);
  IEnumFORMATETC* again = nullptr;
  ASSERT_EQ(e->QueryInterface(IID_IEnumFORMATETC, reinterpret_cast<void**>(&again)), S_OK);
  EXPECT_EQ(again, e.Get());
  again->Release();
}

}  // namespace
}  // namespace qm::objdb::engine
