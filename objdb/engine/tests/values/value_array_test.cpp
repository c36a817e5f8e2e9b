// Value arrays: the growth rule, text elements, look-ups, copies, and the stream and archive forms
// byte for byte, with streams that do not hold what they announce.
#include "objdb/engine/internal/values/value_array.h"

#include "objdb/flags.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/helpers/tests/stand_ins.h"
#include "platform/storage/storage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qm::objdb::engine {
namespace {

using objdb::testing::FakeProp;
using objdb::testing::FakeRecord;
using objdb::testing::FakeType;
using Bytes = std::vector<BYTE>;

com::ComPtr<IStream> MemoryStream(const Bytes& content = {}) {
  com::ComPtr<IStream> stream;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  if (!content.empty()) {
    ULONG written = 0;
    EXPECT_EQ(stream->Write(content.data(), static_cast<ULONG>(content.size()), &written), S_OK);
    stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  }
  return stream;
}

Bytes Content(IStream* stream) {
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  Bytes out;
  BYTE buffer[4096];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0) out.insert(out.end(), buffer, buffer + got);
  return out;
}

ULONGLONG Position(IStream* stream) {
  ULARGE_INTEGER at{};
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &at);
  return at.QuadPart;
}

// Little-endian words as the persisted forms lay them out.
void Put32(Bytes& out, DWORD v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}
void Put16(Bytes& out, WORD v) {
  out.push_back(static_cast<BYTE>(v));
  out.push_back(static_cast<BYTE>(v >> 8));
}

OvValue Ptr(const void* p) {
  return reinterpret_cast<OvValue>(p);
}

TEST(ValueArray, GrowthRule) {
  struct Case {
    INT start;     // elements made first (exactly allocated)
    INT step;      // grow step set with the first SetSize (-1 keeps 0)
    INT newCount;  // then sized to this
    INT expectedCapacity;
  };
  const Case cases[] = {
      {100, -1, 101, 112},        // count / 8 = 12
      {8, -1, 9, 12},             // count / 8 = 1, at least 4
      {10000, -1, 10001, 11024},  // count / 8 = 1250, at most 1024
      {100, 50, 101, 150},        // a grow step set by the owner
      {100, -1, 500, 500},        // more than one step: exactly what is asked
      {100, -1, 100, 100},        // fits: no growth
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << " -> " << c.newCount << " step " << c.step);
    CFValueArray array(4, true, false);
    ASSERT_EQ(array.SetSize(c.start, c.step), S_OK);
    EXPECT_EQ(array.GetCapacity(), c.start);
    ASSERT_EQ(array.SetSize(c.newCount), S_OK);
    EXPECT_EQ(array.GetCapacity(), c.expectedCapacity);
    EXPECT_EQ(array.GetSize(), c.newCount);
  }
}

TEST(ValueArray, SettingThe101stGrowsByTwelveAndKeepsTheElements) {
  CFValueArray array(4, true, false);
  ASSERT_EQ(array.SetSize(100), S_OK);
  for (DWORD i = 0; i < 100; ++i) ASSERT_EQ(array.SetAt(static_cast<INT>(i), Ptr(&i)), S_OK);
  ASSERT_EQ(array.GetCapacity(), 100);
  const DWORD value = 100;
  ASSERT_EQ(array.SetAtGrow(100, Ptr(&value)), S_OK);
  EXPECT_EQ(array.GetCapacity(), 112);
  for (DWORD i = 0; i <= 100; ++i) {
    DWORD stored = 0;
    std::memcpy(&stored, array.ElementData(static_cast<INT>(i)), 4);
    EXPECT_EQ(stored, i);
  }
  // Growing inside the capacity zeroes the new elements.
  ASSERT_EQ(array.SetSize(50), S_OK);
  ASSERT_EQ(array.SetSize(60), S_OK);
  DWORD stored = 1;
  std::memcpy(&stored, array.ElementData(55), 4);
  EXPECT_EQ(stored, 0u);
}

// Room reserved ahead keeps the count and the elements, is used by the growth that follows (no
// step taken while it lasts) and never shrinks the storage.
TEST(ValueArray, ReservedRoomKeepsTheElementsAndServesTheGrowth) {
  CFValueArray array(4, true, false);
  ASSERT_EQ(array.SetSize(3), S_OK);
  for (DWORD i = 0; i < 3; ++i) ASSERT_EQ(array.SetAt(static_cast<INT>(i), Ptr(&i)), S_OK);
  ASSERT_EQ(array.Reserve(1000), S_OK);
  EXPECT_EQ(array.GetSize(), 3);
  EXPECT_EQ(array.GetCapacity(), 1000);
  for (DWORD i = 0; i < 3; ++i) {
    DWORD stored = 99;
    std::memcpy(&stored, array.ElementData(static_cast<INT>(i)), 4);
    EXPECT_EQ(stored, i);
  }
  const DWORD value = 7;
  ASSERT_EQ(array.SetAtGrow(999, Ptr(&value)), S_OK);
  EXPECT_EQ(array.GetCapacity(), 1000);
  DWORD between = 1;
  std::memcpy(&between, array.ElementData(500), 4);
  EXPECT_EQ(between, 0u);
  ASSERT_EQ(array.Reserve(10), S_OK);
  EXPECT_EQ(array.GetCapacity(), 1000);
  EXPECT_EQ(array.GetSize(), 1000);
}

TEST(ValueArray, TextElementsAreCutAndEnded) {
  struct Case {
    const char* text;
    const char expected[8];
  };
  const Case cases[] = {
      {"abcdefghijklmnopqrst", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0}},  // 20 characters into 8 bytes
      {"ab", {'a', 'b', 0, 0, 0, 0, 0, 0}},
      {"abcdefg", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0}},
      {"", {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    CFValueArray array(8, true, true);
    ASSERT_EQ(array.SetSize(1), S_OK);
    std::memset(array.ElementData(0), 'x', 8);
    ASSERT_EQ(array.SetAt(0, Ptr(c.text), true), S_OK);
    EXPECT_EQ(std::memcmp(array.ElementData(0), c.expected, 8), 0) << c.text;
  }
  // Without the text argument the element's bytes are copied whole.
  CFValueArray array(8, true, true);
  ASSERT_EQ(array.SetSize(1), S_OK);
  const char raw[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
  ASSERT_EQ(array.SetAt(0, Ptr(raw)), S_OK);
  EXPECT_EQ(std::memcmp(array.ElementData(0), raw, 8), 0);
  EXPECT_EQ(array.SetAt(1, Ptr(raw)), E_INVALIDARG);
  EXPECT_EQ(array.SetAt(-1, Ptr(raw)), E_INVALIDARG);
}

TEST(ValueArray, ElementAccessCopies) {
  CFValueArray array(6, true, false);
  ASSERT_EQ(array.SetSize(2), S_OK);
  const char element[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
  ASSERT_EQ(array.SetAt(1, Ptr(element)), S_OK);
  FakeType root{1};
  OvStack path{};
  ASSERT_EQ(ovobj::ovInitStack(&path, &root, 4, 0), S_OK);
  const OvValue copy = array.GetAt(&path, 1);
  ASSERT_NE(copy, 0u);
  EXPECT_NE(reinterpret_cast<void*>(copy), array.ElementData(1));
  EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(copy), element, 6), 0);
  path.allocator->Free(reinterpret_cast<void*>(copy));
  const OvValue heap = array.GetAtCopy(1);
  EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(heap), element, 6), 0);
  std::free(reinterpret_cast<void*>(heap));
  EXPECT_EQ(array.GetAt(&path, 2), 0u);
  ovobj::ovClearStack(&path);

  CFValueArray pointers(4, false, false);
  int target = 0;
  ASSERT_EQ(pointers.SetAtGrow(3, Ptr(&target)), S_OK);
  EXPECT_EQ(pointers.GetSize(), 4);
  EXPECT_EQ(pointers.GetAt(nullptr, 3), Ptr(&target));
  EXPECT_EQ(pointers.GetAtCopy(3), Ptr(&target));
  EXPECT_EQ(pointers.GetAt(nullptr, 0), 0u);
}

// Elements of a pointer array named by small numbers, read back in order.
std::vector<OvValue> Words(const CFValueArray& array) {
  std::vector<OvValue> out;
  for (INT i = 0; i < array.GetSize(); ++i) out.push_back(array.GetAtCopy(i));
  return out;
}

TEST(ValueArray, InsertAndRemove) {
  struct Case {
    const char* what;
    INT index;
    std::vector<OvValue> sources;
    std::vector<OvValue> expected;
  };
  const Case cases[] = {
      {"inside", 1, {7, 8}, {1, 7, 8, 2, 3}},
      {"at the front", 0, {9}, {9, 1, 2, 3}},
      {"at the end", 3, {7}, {1, 2, 3, 7}},
      {"past the end", 5, {7, 8}, {1, 2, 3, 0, 0, 7, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CFValueArray array(4, false, false);
    const OvValue start[] = {1, 2, 3};
    ASSERT_EQ(array.InsertAt(0, start, 3), S_OK);
    ASSERT_EQ(array.InsertAt(c.index, c.sources.data(), static_cast<INT>(c.sources.size())), S_OK);
    EXPECT_EQ(Words(array), c.expected);
  }
  CFValueArray array(4, false, false);
  const OvValue start[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(array.InsertAt(0, start, 5), S_OK);
  ASSERT_EQ(array.RemoveAt(1, 2), S_OK);
  EXPECT_EQ(Words(array), (std::vector<OvValue>{1, 4, 5}));
  ASSERT_EQ(array.RemoveAt(2), S_OK);
  EXPECT_EQ(Words(array), (std::vector<OvValue>{1, 4}));
  EXPECT_EQ(array.RemoveAt(1, 2), E_INVALIDARG);
  EXPECT_EQ(array.RemoveAt(-1), E_INVALIDARG);
  EXPECT_EQ(Words(array), (std::vector<OvValue>{1, 4}));
  // By value: each source is the element's bytes.
  CFValueArray values(3, true, false);
  const char a[3] = {'a', 'a', 'a'}, b[3] = {'b', 'b', 'b'};
  const OvValue sources[] = {Ptr(a), Ptr(b)};
  ASSERT_EQ(values.InsertAt(0, sources, 2), S_OK);
  ASSERT_EQ(values.InsertAt(1, sources, 1), S_OK);
  EXPECT_EQ(std::string(static_cast<const char*>(values.ElementData(0)), 9), "aaaaaabbb");
}

TEST(ValueArray, FindByMode) {
  CFValueArray texts(8, true, true);
  for (const char* text : {"alpha", "beta", "gamma"})
    ASSERT_EQ(texts.SetAtGrow(texts.GetSize(), Ptr(text), true), S_OK);
  struct Case {
    const CFValueArray* array;
    const void* key;
    DWORD mode;
    HRESULT expected;
    INT index;
  };
  const DWORD pairs[3][2] = {{1, 10}, {2, 20}, {3, 30}};
  CFValueArray words(8, true, false);
  for (const auto& pair : pairs) ASSERT_EQ(words.SetAtGrow(words.GetSize(), Ptr(pair)), S_OK);
  const DWORD secondWordKey[2] = {99, 20};
  const DWORD wholeKey[2] = {3, 30};
  const DWORD missingKey[2] = {3, 31};
  CFValueArray pointers(4, false, false);
  int x = 0, y = 0;
  ASSERT_EQ(pointers.SetAtGrow(0, Ptr(&x)), S_OK);
  ASSERT_EQ(pointers.SetAtGrow(1, Ptr(&y)), S_OK);
  CFValueArray empty(8, true, false);
  const Case cases[] = {
      {&texts, "beta", CFValueArray::kFindText, S_OK, 1},
      {&texts, "gamma", CFValueArray::kFindText, S_OK, 2},
      {&texts, "gam", CFValueArray::kFindText, E_FAIL, -1},
      {&texts, "gammaray", CFValueArray::kFindText, E_FAIL, -1},
      {&words, secondWordKey, CFValueArray::kFindSecondWord, S_OK, 1},
      {&words, wholeKey, CFValueArray::kFindBytes, S_OK, 2},
      {&words, wholeKey, 7, S_OK, 2},
      {&words, missingKey, CFValueArray::kFindBytes, E_FAIL, -1},
      {&pointers, &y, CFValueArray::kFindBytes, S_OK, 1},
      {&pointers, &wholeKey, CFValueArray::kFindText, E_FAIL, -1},
      {&empty, wholeKey, CFValueArray::kFindBytes, E_FAIL, -1},
  };
  for (const Case& c : cases) {
    INT index = -1;
    EXPECT_EQ(c.array->Find(&index, Ptr(c.key), c.mode), c.expected);
    EXPECT_EQ(index, c.index);
  }
}

// A type whose values are blocks it makes, copies and frees, with what it was handed.
struct BlockType : FakeType {
  std::vector<OvStackItem> freed;
  std::vector<DWORD> copyModes;  // the source path's second reserved word during each copy
  std::vector<OvValue> copiedFrom;
  HRESULT FreeValue(OvStack*, OvStackItem* item) override {
    freed.push_back(*item);
    return S_OK;
  }
  HRESULT CopyValue(OvStack* source, OvStackItem* from, OvStack*, OvStackItem* to, BOOL newBlock) override {
    copyModes.push_back(source ? source->reserved2 : 0);
    copiedFrom.push_back(from->data);
    EXPECT_EQ(from->element, -1);
    EXPECT_TRUE(newBlock);
    to->data = from->data + 1000;
    return S_OK;
  }
};

TEST(ValueArray, ReleaseAndRemoveAll) {
  BlockType type;
  FakeRecord record{"Block", &type};
  FakeProp property{"Items", &record};
  CFValueArray array(4, false, false);
  const OvValue elements[] = {11, 0, 13};
  ASSERT_EQ(array.InsertAt(0, elements, 3), S_OK);
  array.RemoveAll(nullptr, &property);
  ASSERT_EQ(type.freed.size(), 2u);  // null elements are not freed
  EXPECT_EQ(type.freed[0].object, &property);
  EXPECT_EQ(type.freed[0].data, 11u);
  EXPECT_EQ(type.freed[0].element, 0);
  EXPECT_EQ(type.freed[1].data, 13u);
  EXPECT_EQ(array.GetSize(), 0);
  EXPECT_EQ(array.GetCapacity(), 0);
  EXPECT_EQ(array.GetFlags(), 15u);
  // Texts and by-value elements belong to the array: nothing goes to the type.
  for (const auto& [byValue, texts] : {std::pair{true, false}, std::pair{false, true}}) {
    type.freed.clear();
    CFValueArray other(4, byValue, texts);
    const DWORD word = 5;
    ASSERT_EQ(other.SetAtGrow(0, byValue ? Ptr(&word) : 77), S_OK);
    other.RemoveAll(nullptr, &property);
    EXPECT_TRUE(type.freed.empty());
    EXPECT_EQ(other.GetSize(), 0);
  }
}

TEST(ValueArray, CopyFromMakesNewValuesThroughTheType) {
  BlockType type;
  FakeRecord record{"Block", &type};
  FakeProp property{"Items", &record};
  FakeType root{1};
  OvStack sourcePath{}, targetPath{};
  ASSERT_EQ(ovobj::ovInitStack(&sourcePath, &root, 4, 0), S_OK);
  ASSERT_EQ(ovobj::ovInitStack(&targetPath, &root, 4, 0), S_OK);
  sourcePath.reserved2 = 0x40;
  CFValueArray source(4, false, false), target(4, false, false);
  const OvValue elements[] = {1, 2, 3};
  ASSERT_EQ(source.InsertAt(0, elements, 3), S_OK);
  ASSERT_EQ(target.CopyFrom(source, &sourcePath, &targetPath, &property), S_OK);
  EXPECT_EQ(Words(target), (std::vector<OvValue>{1001, 1002, 1003}));
  EXPECT_EQ(type.copiedFrom, (std::vector<OvValue>{1, 2, 3}));
  EXPECT_EQ(type.copyModes, (std::vector<DWORD>{0x41, 0x41, 0x41}));  // bit 0 set for each copy
  EXPECT_EQ(sourcePath.reserved2, 0x40u);                             // and cleared again

  // By-value elements are copied byte for byte.
  CFValueArray values(3, true, false), copy(3, true, false);
  ASSERT_EQ(values.SetAtGrow(1, Ptr("xyz")), S_OK);
  ASSERT_EQ(copy.CopyFrom(values, &sourcePath, &targetPath, &property), S_OK);
  EXPECT_EQ(copy.GetSize(), 2);
  EXPECT_EQ(std::memcmp(copy.ElementData(1), "xyz", 3), 0);
  ovobj::ovClearStack(&sourcePath);
  ovobj::ovClearStack(&targetPath);
}

// An interface-pointer type: values are (type id, instance id) pairs; the copy refers the
// destination to instance id + 100.
struct PairType : FakeType, IFPPPValue {
  std::vector<std::pair<DWORD, DWORD>> copied;
  PairType() : FakeType(0, OvTypeFlags::PPP | OvTypeFlags::Inline) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IFPPPValue)) {
      ++refs;
      *out = static_cast<IFPPPValue*>(this);
      return S_OK;
    }
    return FakeType::QueryInterface(iid, out);
  }
  ULONG AddRef() override { return FakeType::AddRef(); }
  ULONG Release() override { return FakeType::Release(); }
  HRESULT SetInterfaceId(REFIID) override { return E_NOTIMPL; }
  HRESULT GetInterfaceId(IID*) override { return E_NOTIMPL; }
  HRESULT SetTarget(OvStack*, void*, IFTypeDescRecord*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetTargetType(OvStack*, void*, IFType**) override { return E_NOTIMPL; }
  HRESULT GetTarget(OvStack*, void*, DWORD*, IUnknown**) override { return E_NOTIMPL; }
  HRESULT CopyTarget(OvStack*, void* holder, OvStack*, void* destHolder) override {
    DWORD pair[2];
    std::memcpy(pair, holder, 8);
    copied.emplace_back(pair[0], pair[1]);
    pair[1] += 100;
    std::memcpy(destHolder, pair, 8);
    return S_OK;
  }
  HRESULT GetTargetDescriptor(OvStack*, void*, IFPropertyDesc**) override { return E_NOTIMPL; }
};

TEST(ValueArray, CopyFromInterfacePointerPairs) {
  PairType type;
  FakeRecord record{"Link", &type};
  FakeProp property{"Links", &record};
  CFValueArray source(8, true, false), target(8, true, false);
  const DWORD a[2] = {4, 1}, b[2] = {5, 2};
  const OvValue elements[] = {Ptr(a), Ptr(b)};
  ASSERT_EQ(source.InsertAt(0, elements, 2), S_OK);
  ASSERT_EQ(target.CopyFrom(source, nullptr, nullptr, &property), S_OK);
  EXPECT_EQ(type.copied, (std::vector<std::pair<DWORD, DWORD>>{{4, 1}, {5, 2}}));
  const DWORD expected[4] = {4, 101, 5, 102};
  EXPECT_EQ(std::memcmp(target.ElementData(0), expected, 16), 0);
  EXPECT_EQ(type.refs, 1u);
}

TEST(ValueArray, StreamFormByteForByte) {
  CFValueArray array(3, true, false);
  ASSERT_EQ(array.SetAtGrow(0, Ptr("abc")), S_OK);
  ASSERT_EQ(array.SetAtGrow(1, Ptr("xyz")), S_OK);
  auto stream = MemoryStream();
  ASSERT_EQ(array.SaveToStream(stream.Get(), 0x1234), S_OK);
  Bytes expected;
  Put32(expected, 0x1234);      // format word
  Put32(expected, 3);           // element size
  Put32(expected, 2);           // count
  Put32(expected, 0x1000000F);  // flags: low four bits and by value
  for (char c : std::string("abcxyz")) expected.push_back(static_cast<BYTE>(c));
  EXPECT_EQ(Content(stream.Get()), expected);

  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  CFValueArray loaded;
  ASSERT_EQ(loaded.LoadFromStream(stream.Get(), 0x1234, nullptr, nullptr), S_OK);
  EXPECT_EQ(loaded.GetSize(), 2);
  EXPECT_EQ(loaded.GetElementSize(), 3u);
  EXPECT_EQ(loaded.GetFlags(), 0x1000000Fu);
  EXPECT_EQ(std::memcmp(loaded.ElementData(0), "abcxyz", 6), 0);
  EXPECT_EQ(Position(stream.Get()), expected.size());
}

TEST(ValueArray, PointerElementsArePersistedAsPlaceholders) {
  CFValueArray array(4, false, false);
  int x = 0;
  ASSERT_EQ(array.SetAtGrow(1, Ptr(&x)), S_OK);
  auto stream = MemoryStream();
  ASSERT_EQ(array.SaveToStream(stream.Get(), 7), S_OK);
  Bytes expected;
  for (DWORD word : {7u, 4u, 2u, 15u, 0u, 0u}) Put32(expected, word);
  EXPECT_EQ(Content(stream.Get()), expected);
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  CFValueArray loaded(4, false, false);
  ASSERT_EQ(loaded.LoadFromStream(stream.Get(), 7, nullptr, nullptr), S_OK);
  EXPECT_EQ(Words(loaded), (std::vector<OvValue>{0, 0}));
}

TEST(ValueArray, AnotherFormatWordLeavesAnEmptyArrayLaidOutForTheProperty) {
  struct Case {
    DWORD typeFlags;
    DWORD valueSize;
    DWORD propertyFlags;
    DWORD expectedSize;
    DWORD expectedFlags;
  };
  const Case cases[] = {
      {OvTypeFlags::Inline, 12, 0, 12, 0x1000000F},
      {OvTypeFlags::Inline, 32, OvPropFlags::Pointer, 32, 0x3000000F},
      {0, 0, 0, 4, 0x0000000F},
      {0, 0, OvPropFlags::Pointer, 4, 0x2000000F},
  };
  CFValueArray written(3, true, false);
  ASSERT_EQ(written.SetAtGrow(4, Ptr("abc")), S_OK);
  auto stream = MemoryStream();
  ASSERT_EQ(written.SaveToStream(stream.Get(), 1), S_OK);
  const ULONGLONG end = Position(stream.Get());
  for (const Case& c : cases) {
    struct SizedType : FakeType {
      DWORD size = 0;
      using FakeType::FakeType;
      DWORD GetValueSize(DWORD kind) override { return kind == 2 ? size : 0; }
    } type{0, c.typeFlags};
    type.size = c.valueSize;
    FakeRecord record{"Element", &type};
    FakeProp property{"Items", &record, c.propertyFlags};
    stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
    CFValueArray loaded;
    EXPECT_EQ(loaded.LoadFromStream(stream.Get(), 2, nullptr, &property), S_FALSE);
    EXPECT_EQ(loaded.GetSize(), 0);
    EXPECT_EQ(loaded.GetElementSize(), c.expectedSize);
    EXPECT_EQ(loaded.GetFlags(), c.expectedFlags);
    EXPECT_EQ(Position(stream.Get()), end);  // the whole array was read past
  }
}

TEST(ValueArray, ArchiveFormKeepsSixteenBitsOfTheCount) {
  struct Case {
    INT count;
    HRESULT expected;
  };
  const Case cases[] = {{0, S_OK}, {2, S_OK}, {65535, S_OK}, {65536, DISP_E_OVERFLOW}, {70000, DISP_E_OVERFLOW}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    CFValueArray array(2, true, false);
    ASSERT_EQ(array.SetSize(c.count), S_OK);
    if (c.count >= 2) {
      const BYTE last[2] = {0xAB, 0xCD};
      ASSERT_EQ(array.SetAt(c.count - 1, Ptr(last)), S_OK);
    }
    auto stream = MemoryStream();
    FArchive out(stream.Get(), true);
    ASSERT_EQ(array.Serialize(out), c.expected);
    const Bytes content = Content(stream.Get());
    if (FAILED(c.expected)) {
      EXPECT_TRUE(content.empty());  // nothing written, not a cut count
      continue;
    }
    Bytes head;
    Put32(head, 2);
    Put16(head, static_cast<WORD>(c.count));
    Put32(head, 0x1000000F);
    ASSERT_EQ(content.size(), head.size() + 2u * c.count);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), content.begin()));
    stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
    FArchive in(stream.Get(), false);
    CFValueArray loaded;
    ASSERT_EQ(loaded.Serialize(in), S_OK);
    EXPECT_EQ(loaded.GetSize(), c.count);
    if (c.count >= 2) {
      const auto* last = static_cast<const BYTE*>(loaded.ElementData(c.count - 1));
      EXPECT_EQ(last[0], 0xAB);
      EXPECT_EQ(last[1], 0xCD);
    }
  }
}

TEST(ValueArray, StreamsThatDoNotHoldWhatTheyAnnounceAreRefused) {
  auto head = [](DWORD size, DWORD count, DWORD flags) {
    Bytes b;
    Put32(b, 1);
    Put32(b, size);
    Put32(b, count);
    Put32(b, flags);
    return b;
  };
  Bytes twoOfThree = head(3, 2, 0x1000000F);
  twoOfThree.insert(twoOfThree.end(), {1, 2, 3, 4, 5});  // one byte short
  struct Case {
    const char* what;
    Bytes content;
  };
  const Case cases[] = {
      {"empty stream", {}},
      {"cut header", Bytes{1, 0, 0, 0, 3, 0}},
      {"elements cut short", twoOfThree},
      {"a count the stream cannot hold", head(8, 0x7FFFFFFF, 0x1000000F)},
      {"a count beyond the signed range", head(8, 0x80000000, 0x1000000F)},
      {"a huge element size", head(0xFFFFFFFF, 3, 0x1000000F)},
      {"elements of no size", head(0, 0x7FFFFFFF, 0x1000000F)},
      {"pointer elements of the wrong size", head(8, 1, 0xF)},
      {"pointers the stream cannot hold", head(4, 0x40000000, 0xF)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CFValueArray array(2, true, false);
    const BYTE kept[2] = {9, 9};
    ASSERT_EQ(array.SetAtGrow(0, Ptr(kept)), S_OK);
    auto stream = MemoryStream(c.content);
    EXPECT_TRUE(FAILED(array.LoadFromStream(stream.Get(), 1, nullptr, nullptr)));
    // The array is as it was.
    EXPECT_EQ(array.GetSize(), 1);
    EXPECT_EQ(array.GetElementSize(), 2u);
    EXPECT_EQ(std::memcmp(array.ElementData(0), kept, 2), 0);
  }
  // The archive form checks its count the same way.
  Bytes archived;
  Put32(archived, 4);
  Put16(archived, 0xFFFF);
  Put32(archived, 0x1000000F);
  auto stream = MemoryStream(archived);
  FArchive in(stream.Get(), false);
  CFValueArray array;
  EXPECT_EQ(array.Serialize(in), STG_E_READFAULT);
  EXPECT_EQ(array.GetSize(), 0);
}

}  // namespace
}  // namespace qm::objdb::engine
