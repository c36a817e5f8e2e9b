// FStream: opening or creating a named stream with the storage's access mode, saved positions as
// clones, the pops, Append and the two forms of Compact.
#include "objdb/engine/internal/persist/fstream.h"
#include "platform/storage/storage.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::objdb::engine {
namespace {

class FStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(StgCreateDocfile(nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, &storage), S_OK);
    stream = com::ComPtr<FStream>(CreateFStream());
    stream->Release();  // ComPtr took its own
    ASSERT_EQ(stream->Open(storage.Get(), "Data"), S_OK);
  }
  void Write(const std::string& text) {
    ULONG written = 0;
    ASSERT_EQ(stream->GetStream()->Write(text.data(), static_cast<ULONG>(text.size()), &written), S_OK);
  }
  ULONGLONG Position(IStream* s) {
    ULARGE_INTEGER here{};
    s->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &here);
    return here.QuadPart;
  }
  std::string Content() {
    com::ComPtr<IStream> s;
    EXPECT_EQ(stream->GetStream()->Clone(&s), S_OK);
    s->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
    std::string out;
    char buffer[256];
    ULONG got = 0;
    while (SUCCEEDED(s->Read(buffer, sizeof buffer, &got)) && got) out.append(buffer, got);
    return out;
  }

  com::ComPtr<IStorage> storage;
  com::ComPtr<FStream> stream;
};

TEST_F(FStreamTest, OpensAnExistingStreamOrCreatesIt) {
  Write("abc");
  ASSERT_EQ(stream->Close(), S_OK);
  EXPECT_EQ(stream->GetStream(), nullptr);
  ASSERT_EQ(stream->Open(storage.Get(), "Data"), S_OK);
  EXPECT_EQ(Content(), "abc");  // opened, not created anew
  EXPECT_EQ(GetStorageMode(storage.Get()), STGM_READWRITE);
  EXPECT_EQ(GetStorageMode(nullptr), STGM_READ);
  EXPECT_EQ(stream->QueryInterface(IID_IStream, nullptr), E_POINTER);
  com::ComPtr<IUnknown> face;
  EXPECT_EQ(stream->QueryInterface(IID_IStream, reinterpret_cast<void**>(face.GetAddressOf())), E_NOINTERFACE);
}

TEST_F(FStreamTest, OpenFailsWhenTheStorageIsReadOnlyAndHasNoSuchStream) {
  // A storage opened for reading cannot create the missing stream: the creation's error comes back.
  Write("x");
  stream->Close();
  ASSERT_EQ(storage->Commit(0), S_OK);
  com::ComPtr<IStorage> sub;
  ASSERT_EQ(storage->CreateStorage(u"Sub", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &sub), S_OK);
  sub.Reset();
  ASSERT_EQ(storage->OpenStorage(u"Sub", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &sub), S_OK);
  EXPECT_EQ(GetStorageMode(sub.Get()), STGM_READ);
  EXPECT_TRUE(FAILED(stream->Open(sub.Get(), "Missing")));
  EXPECT_EQ(stream->GetStream(), nullptr);
}

TEST_F(FStreamTest, TwoPushesWritesAndPopPairReturnToTheFirstPlace) {
  Write("head");
  IStream* original = stream->GetStream();
  ASSERT_EQ(stream->Push(), S_OK);
  EXPECT_NE(stream->GetStream(), original);
  EXPECT_EQ(Position(stream->GetStream()), 4u);  // a clone at the same place
  Write("12");
  ASSERT_EQ(stream->Push(), S_OK);
  Write("345");
  EXPECT_EQ(stream->Depth(), 2u);
  EXPECT_EQ(stream->PopPair(), 0);
  EXPECT_EQ(stream->GetStream(), original);
  EXPECT_EQ(Position(original), 4u);
  EXPECT_EQ(stream->Depth(), 0u);
  EXPECT_EQ(Content(), "head12345");
  // Nothing is left to pop.
  EXPECT_EQ(stream->PopPair(), 1);
  EXPECT_EQ(stream->GetStream(), original);
}

TEST_F(FStreamTest, MarkDropsTheSlotsAboveTheDepthAndAppendGoesToTheEnd) {
  Write("0123456789");
  stream->Rewind();
  ASSERT_EQ(stream->Push(), S_OK);
  ASSERT_EQ(stream->Push(), S_OK);
  ASSERT_EQ(stream->Pop(), S_OK);
  EXPECT_EQ(stream->SavedSlots(), 2u);  // the popped slot stays, empty
  ASSERT_EQ(stream->Mark(), S_OK);
  EXPECT_EQ(stream->SavedSlots(), 2u);
  EXPECT_EQ(stream->Depth(), 2u);
  ASSERT_EQ(stream->Append(), S_OK);
  EXPECT_EQ(Position(stream->GetStream()), 10u);
  EXPECT_EQ(stream->Depth(), 3u);
}

TEST_F(FStreamTest, CompactWithASmallDepthTruncatesAtTheCurrentPlace) {
  Write("0123456789");
  ASSERT_EQ(stream->Push(), S_OK);
  ASSERT_EQ(stream->Push(), S_OK);
  ASSERT_EQ(stream->Pop(), S_OK);  // depth 1, two slots
  stream->GetStream()->Seek(LARGE_INTEGER{6}, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(stream->Compact(), S_OK);
  EXPECT_EQ(stream->SavedSlots(), 1u);
  EXPECT_EQ(Content(), "012345");
}

TEST_F(FStreamTest, CompactMovesTheTailAfterTheLastSavedPlaceToTheStart) {
  Write("old-old-");
  ASSERT_EQ(stream->Push(), S_OK);  // slot 0 at 8
  ASSERT_EQ(stream->Push(), S_OK);  // slot 1 at 8
  Write("new data");
  ASSERT_EQ(stream->Compact(), S_OK);
  EXPECT_EQ(stream->Depth(), 1u);
  EXPECT_EQ(stream->SavedSlots(), 1u);
  EXPECT_EQ(Content(), "new data");
  EXPECT_EQ(Position(stream->GetStream()), 8u);
  // Fewer than two saved slots: nothing happens.
  ASSERT_EQ(stream->Compact(), S_OK);
  EXPECT_EQ(Content(), "new data");
}

}  // namespace
}  // namespace qm::objdb::engine
