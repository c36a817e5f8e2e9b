// Storage tree copy on real compound files: every stream and sub-storage arrives byte for byte
// whatever the chunk size, elements open elsewhere are skipped, and other failures are returned.
#include "objdb/engine/internal/persist/storage_copy.h"

#include "platform/storage/tests/storage_fixture.h"

#include <gtest/gtest.h>

#include <map>

namespace qm::objdb::engine {
namespace {

using storage::test::Bytes;
using storage::test::GetStream;
using storage::test::kCreateRW;
using storage::test::kRW;
using storage::test::Pattern;
using storage::test::PutStream;
using storage::test::W;

// Every stream of a tree by its path ("Sub/X"), and every storage with an empty content marker.
void Collect(IStorage* stg, const std::string& prefix, std::map<std::string, Bytes>& out) {
  com::ComPtr<IEnumSTATSTG> elements;
  ASSERT_EQ(stg->EnumElements(0, nullptr, 0, &elements), S_OK);
  STATSTG st{};
  ULONG fetched = 0;
  while (elements->Next(1, &st, &fetched) == S_OK && fetched == 1) {
    const std::string name = prefix + text::utf16ToUtf8(st.pwcsName);
    const std::u16string wide = st.pwcsName;
    CoTaskMemFree(st.pwcsName);
    if (st.type == STGTY_STREAM) {
      Bytes data;
      ASSERT_EQ(GetStream(stg, wide, data), S_OK) << name;
      out[name] = data;
    } else {
      out[name + "/"] = {};
      com::ComPtr<IStorage> sub;
      ASSERT_EQ(stg->OpenStorage(wide.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &sub), S_OK);
      Collect(sub.Get(), name + "/", out);
    }
  }
}

std::map<std::string, Bytes> Contents(IStorage* stg) {
  std::map<std::string, Bytes> out;
  Collect(stg, "", out);
  return out;
}

class StorageCopy : public storage::test::TempFolder {
 protected:
  // A document: streams of 0, 10240 (exactly one default buffer), 10241 and 25000 bytes, and a
  // sub-storage holding a stream and a further sub-storage with a stream of two buffers.
  void MakeSource(const std::string& name) {
    com::ComPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(WPath(name).c_str(), kCreateRW, 0, &root), S_OK);
    ASSERT_EQ(PutStream(root.Get(), u"Empty", {}), S_OK);
    ASSERT_EQ(PutStream(root.Get(), u"Exact", Pattern(10240, 1)), S_OK);
    ASSERT_EQ(PutStream(root.Get(), u"OneMore", Pattern(10241, 2)), S_OK);
    ASSERT_EQ(PutStream(root.Get(), u"Large", Pattern(25000, 3)), S_OK);
    com::ComPtr<IStorage> sub;
    ASSERT_EQ(root->CreateStorage(u"Sub", kCreateRW, 0, 0, &sub), S_OK);
    ASSERT_EQ(sub->SetClass(*com::ParseGuid("{0A2E6C74-BDBD-11CE-B473-CAB837A117FF}")), S_OK);
    ASSERT_EQ(PutStream(sub.Get(), u"X", Pattern(500, 4)), S_OK);
    com::ComPtr<IStorage> deep;
    ASSERT_EQ(sub->CreateStorage(u"Deep", kCreateRW, 0, 0, &deep), S_OK);
    ASSERT_EQ(PutStream(deep.Get(), u"Y", Pattern(20480, 5)), S_OK);
    deep = nullptr;
    sub = nullptr;
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  }

  com::ComPtr<IStorage> Open(const std::string& name, DWORD mode) {
    com::ComPtr<IStorage> stg;
    EXPECT_EQ(StgOpenStorage(WPath(name).c_str(), nullptr, mode, nullptr, 0, &stg), S_OK) << name;
    return stg;
  }

  com::ComPtr<IStorage> Create(const std::string& name) {
    com::ComPtr<IStorage> stg;
    EXPECT_EQ(StgCreateDocfile(WPath(name).c_str(), kCreateRW, 0, &stg), S_OK) << name;
    return stg;
  }
};

TEST_F(StorageCopy, CopiesTheWholeTreeWhateverTheBuffer) {
  MakeSource("source.dtl");
  std::map<std::string, Bytes> expected;
  {
    auto source = Open("source.dtl", STGM_READ | STGM_SHARE_EXCLUSIVE);
    expected = Contents(source.Get());
  }
  ASSERT_EQ(expected.size(), 8u);
  struct Case {
    std::size_t bufferSize;  // 0: the function's own buffer
    bool ownBuffer;          // a caller's buffer of that size
  };
  const Case cases[] = {{0, false}, {0, true}, {7, true}, {10240, true}, {4096, true}, {30000, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "buffer " << c.bufferSize << (c.ownBuffer ? " given" : " own"));
    const std::string targetName = "target" + std::to_string(n++) + ".dtl";
    {
      auto source = Open("source.dtl", STGM_READ | STGM_SHARE_EXCLUSIVE);
      auto target = Create(targetName);
      std::vector<BYTE> buffer(c.bufferSize ? c.bufferSize : 1);
      ASSERT_EQ(CopyStorageTree(source.Get(), target.Get(), c.ownBuffer ? buffer.data() : nullptr, c.bufferSize), S_OK);
      ASSERT_EQ(target->Commit(STGC_DEFAULT), S_OK);
    }
    auto copied = Open(targetName, STGM_READ | STGM_SHARE_EXCLUSIVE);
    EXPECT_EQ(Contents(copied.Get()), expected);
    // Class ids are not copied.
    com::ComPtr<IStorage> sub;
    ASSERT_EQ(copied->OpenStorage(u"Sub", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &sub), S_OK);
    STATSTG st{};
    ASSERT_EQ(sub->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_TRUE(IsEqualGUID(st.clsid, GUID_NULL));
  }
}

TEST_F(StorageCopy, ReplacesElementsOfTheSameName) {
  MakeSource("source.dtl");
  auto source = Open("source.dtl", STGM_READ | STGM_SHARE_EXCLUSIVE);
  auto target = Create("target.dtl");
  ASSERT_EQ(PutStream(target.Get(), u"Large", Pattern(90000, 9)), S_OK);
  ASSERT_EQ(PutStream(target.Get(), u"Kept", Pattern(10, 9)), S_OK);
  ASSERT_EQ(CopyStorageTree(source.Get(), target.Get(), nullptr, 0), S_OK);
  Bytes large, kept;
  ASSERT_EQ(GetStream(target.Get(), u"Large", large), S_OK);
  EXPECT_EQ(large, Pattern(25000, 3));
  ASSERT_EQ(GetStream(target.Get(), u"Kept", kept), S_OK);
  EXPECT_EQ(kept, Pattern(10, 9));
}

TEST_F(StorageCopy, SkipsElementsThatAreOpen) {
  MakeSource("source.dtl");
  auto source = Open("source.dtl", kRW);
  // The save that copies holds these open and writes them itself.
  com::ComPtr<IStream> openStream;
  ASSERT_EQ(source->OpenStream(u"Large", nullptr, kRW, 0, &openStream), S_OK);
  com::ComPtr<IStorage> openStorage;
  ASSERT_EQ(source->OpenStorage(u"Sub", nullptr, kRW, nullptr, 0, &openStorage), S_OK);
  auto target = Create("target.dtl");
  ASSERT_EQ(CopyStorageTree(source.Get(), target.Get(), nullptr, 0), S_OK);
  openStream = nullptr;
  openStorage = nullptr;
  const auto copied = Contents(target.Get());
  std::vector<std::string> names;
  for (const auto& entry : copied) names.push_back(entry.first);
  EXPECT_EQ(names, (std::vector<std::string>{"Empty", "Exact", "OneMore"}));
  EXPECT_EQ(copied.at("OneMore"), Pattern(10241, 2));
}

TEST_F(StorageCopy, ReturnsOtherFailures) {
  MakeSource("source.dtl");
  {
    // A target that cannot be written to.
    auto made = Create("readonly.dtl");
    ASSERT_EQ(made->Commit(STGC_DEFAULT), S_OK);
  }
  auto source = Open("source.dtl", STGM_READ | STGM_SHARE_EXCLUSIVE);
  {
    auto target = Open("readonly.dtl", STGM_READ | STGM_SHARE_EXCLUSIVE);
    EXPECT_EQ(CopyStorageTree(source.Get(), target.Get(), nullptr, 0), STG_E_ACCESSDENIED);
  }
  {
    // An element of the target that is open cannot be replaced: not skipped, since only the
    // source's open elements are the save's own.
    auto target = Create("target.dtl");
    ASSERT_EQ(PutStream(target.Get(), u"Exact", Pattern(3, 3)), S_OK);
    com::ComPtr<IStream> held;
    ASSERT_EQ(target->OpenStream(u"Exact", nullptr, kRW, 0, &held), S_OK);
    EXPECT_EQ(CopyStorageTree(source.Get(), target.Get(), nullptr, 0), STG_E_SHAREVIOLATION);
  }
  EXPECT_EQ(CopyStorageTree(nullptr, source.Get(), nullptr, 0), E_POINTER);
  EXPECT_EQ(CopyStorageTree(source.Get(), nullptr, nullptr, 0), E_POINTER);
}

// A stream that counts the reads made on it, over a real one.
struct CountingStream final : com::ComObject<CountingStream, IStream> {
  com::ComPtr<IStream> inner;
  std::vector<ULONG>* reads;  // bytes each read gave
  CountingStream(com::ComPtr<IStream> stream, std::vector<ULONG>* log) : inner(std::move(stream)), reads(log) {}
  HRESULT Read(void* pv, ULONG cb, ULONG* got) override {
    ULONG n = 0;
    const HRESULT hr = inner->Read(pv, cb, &n);
    reads->push_back(n);
    if (got) *got = n;
    return hr;
  }
  HRESULT Write(const void* pv, ULONG cb, ULONG* written) override { return inner->Write(pv, cb, written); }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) override { return inner->Seek(move, origin, at); }
  HRESULT SetSize(ULARGE_INTEGER size) override { return inner->SetSize(size); }
  HRESULT CopyTo(IStream* to, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    return inner->CopyTo(to, cb, read, written);
  }
  HRESULT Commit(DWORD flags) override { return inner->Commit(flags); }
  HRESULT Revert() override { return inner->Revert(); }
  HRESULT LockRegion(ULARGE_INTEGER at, ULARGE_INTEGER cb, DWORD kind) override {
    return inner->LockRegion(at, cb, kind);
  }
  HRESULT UnlockRegion(ULARGE_INTEGER at, ULARGE_INTEGER cb, DWORD kind) override {
    return inner->UnlockRegion(at, cb, kind);
  }
  HRESULT Stat(STATSTG* st, DWORD flags) override { return inner->Stat(st, flags); }
  HRESULT Clone(IStream** out) override { return inner->Clone(out); }
};

// A storage whose streams count their reads; everything else goes to the real storage.
struct CountingStorage final : com::ComObject<CountingStorage, IStorage> {
  com::ComPtr<IStorage> inner;
  std::vector<ULONG> reads;
  explicit CountingStorage(com::ComPtr<IStorage> storage) : inner(std::move(storage)) {}
  HRESULT CreateStream(const OLECHAR* name, DWORD mode, DWORD r1, DWORD r2, IStream** out) override {
    return inner->CreateStream(name, mode, r1, r2, out);
  }
  HRESULT OpenStream(const OLECHAR* name, void* r1, DWORD mode, DWORD r2, IStream** out) override {
    com::ComPtr<IStream> stream;
    const HRESULT hr = inner->OpenStream(name, r1, mode, r2, &stream);
    if (FAILED(hr)) return hr;
    *out = com::MakeComObject<CountingStream>(stream, &reads).Detach();
    return hr;
  }
  HRESULT CreateStorage(const OLECHAR* name, DWORD mode, DWORD r1, DWORD r2, IStorage** out) override {
    return inner->CreateStorage(name, mode, r1, r2, out);
  }
  HRESULT OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD r,
                      IStorage** out) override {
    return inner->OpenStorage(name, priority, mode, exclude, r, out);
  }
  HRESULT CopyTo(DWORD n, const IID* iids, SNB exclude, IStorage* to) override {
    return inner->CopyTo(n, iids, exclude, to);
  }
  HRESULT MoveElementTo(const OLECHAR* name, IStorage* to, const OLECHAR* newName, DWORD flags) override {
    return inner->MoveElementTo(name, to, newName, flags);
  }
  HRESULT Commit(DWORD flags) override { return inner->Commit(flags); }
  HRESULT Revert() override { return inner->Revert(); }
  HRESULT EnumElements(DWORD r1, void* r2, DWORD r3, IEnumSTATSTG** out) override {
    return inner->EnumElements(r1, r2, r3, out);
  }
  HRESULT DestroyElement(const OLECHAR* name) override { return inner->DestroyElement(name); }
  HRESULT RenameElement(const OLECHAR* from, const OLECHAR* to) override { return inner->RenameElement(from, to); }
  HRESULT SetElementTimes(const OLECHAR* name, const FILETIME* c, const FILETIME* a, const FILETIME* m) override {
    return inner->SetElementTimes(name, c, a, m);
  }
  HRESULT SetClass(REFCLSID clsid) override { return inner->SetClass(clsid); }
  HRESULT SetStateBits(DWORD bits, DWORD mask) override { return inner->SetStateBits(bits, mask); }
  HRESULT Stat(STATSTG* st, DWORD flags) override { return inner->Stat(st, flags); }
};

// A stream is read until a read gives less than the buffer holds: one of exactly 10240 bytes is
// read once more, which gives 0 bytes, and its copy ends.
TEST_F(StorageCopy, ReadsUntilAReadComesUpShort) {
  struct Case {
    std::size_t size;
    std::vector<ULONG> reads;
  };
  const Case cases[] = {
      {0, {0}}, {10239, {10239}}, {10240, {10240, 0}}, {10241, {10240, 1}}, {20480, {10240, 10240, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    auto made = Create("one.dtl");
    ASSERT_EQ(PutStream(made.Get(), u"S", Pattern(c.size, 7)), S_OK);
    auto source = com::MakeComObject<CountingStorage>(made);
    auto target = Create("copy.dtl");
    ASSERT_EQ(CopyStorageTree(source.Get(), target.Get(), nullptr, 0), S_OK);
    EXPECT_EQ(source->reads, c.reads);
    Bytes copied;
    ASSERT_EQ(GetStream(target.Get(), u"S", copied), S_OK);
    EXPECT_EQ(copied, Pattern(c.size, 7));
  }
}

}  // namespace
}  // namespace qm::objdb::engine
