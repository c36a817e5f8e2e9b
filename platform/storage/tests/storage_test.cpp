// Storages and streams through IStorage/IStream: element lifecycle and order, stream semantics,
// exclusive and read-only opens (in one process and across two), transacted commits and reverts,
// atomic commits that fail cleanly, and the memory stream.
#include "platform/com/runtime/persist.h"
#include "platform/base/testing/replace_steps.h"
#include "platform/storage/tests/storage_fixture.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

namespace qm::storage::test {
namespace {

// Lists the direct children in the enumerator's order, with types, if asked for, in step with the
// names. Fetching three at a time also tests batches: seven elements come as 3, 3 and 1.
std::vector<std::string> ElementNames(IStorage* stg, std::vector<DWORD>* types = nullptr) {
  std::vector<std::string> names;
  com::ComPtr<IEnumSTATSTG> e;
  EXPECT_EQ(stg->EnumElements(0, nullptr, 0, &e), S_OK);
  if (!e) return names;
  STATSTG st[3];
  ULONG got = 0;
  HRESULT hr;
  do {
    hr = e->Next(3, st, &got);
    // Runs before hr is looked at, because the last batch may be short: Next then returns S_FALSE
    // but has still filled got entries, whose names must be freed.
    for (ULONG i = 0; i < got; ++i) {
      names.push_back(qm::text::utf16ToUtf8(st[i].pwcsName));
      if (types) types->push_back(st[i].type);
      CoTaskMemFree(st[i].pwcsName);
    }
  } while (hr == S_OK);
  return names;
}

// Expects S_OK even when fewer bytes than asked, or none, are read; the caller judges the count.
ULONG ReadSome(IStream* s, void* buffer, ULONG cb) {
  ULONG got = 0;
  EXPECT_EQ(s->Read(buffer, cb, &got), S_OK);
  return got;
}

// Returns the new position. A move of 0 from STREAM_SEEK_CUR therefore asks for the position
// without changing it.
std::uint64_t SeekTo(IStream* s, LONGLONG move, DWORD origin) {
  ULARGE_INTEGER now{};
  EXPECT_EQ(s->Seek(LARGE_INTEGER{move}, origin, &now), S_OK);
  return now.QuadPart;
}

class Storage : public TempFolder {
 protected:
  com::ComPtr<IStorage> Create(const std::string& name, DWORD extra = 0) {
    com::ComPtr<IStorage> root;
    HRESULT hr = StgCreateDocfile(WPath(name).c_str(), kCreateRW | extra, 0, &root);
    // Not fatal, since the function returns a value; after a failure the caller gets a null
    // pointer.
    EXPECT_EQ(hr, S_OK) << com::HresultName(hr);
    return root;
  }
  // Hands the result back unchecked, as many tests expect the open to fail.
  HRESULT Open(const std::string& name, DWORD mode, com::ComPtr<IStorage>& out) {
    return StgOpenStorage(WPath(name).c_str(), nullptr, mode, nullptr, 0, &out);
  }
  // A committed file with one stream "keep" of 5000 bytes and a storage "box" holding "note".
  void MakeFile(const std::string& name) {
    auto root = Create(name);
    ASSERT_EQ(PutStream(root.Get(), u"keep", Pattern(5000, 7)), S_OK);
    com::ComPtr<IStorage> box;
    ASSERT_EQ(root->CreateStorage(u"box", kCreateRW, 0, 0, &box), S_OK);
    ASSERT_EQ(PutStream(box.Get(), u"note", Pattern(10, 8)), S_OK);
    // The inner storage is let go before the commit, and the root at the end of the function, so
    // the caller can open the file exclusively straight away.
    box = nullptr;
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  }
};

TEST_F(Storage, ElementsAreListedByNameLengthThenUpperCasedName) {
  com::ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(nullptr, kCreateRW, 0, &root), S_OK);
  for (const char* name : {"bb", "c", "aaa", "A", "Zz", "ab"})
    ASSERT_EQ(PutStream(root.Get(), W(name), {}), S_OK) << name;
  com::ComPtr<IStorage> sub;
  ASSERT_EQ(root->CreateStorage(u"B", kCreateRW, 0, 0, &sub), S_OK);
  std::vector<DWORD> types;
  // Length decides first, so "c" comes before "ab" and "Zz" before "aaa". Among equal lengths the
  // upper-cased names decide, which puts "B" before "c" and "bb" before "Zz". The storage "B" is
  // sorted in among the streams.
  EXPECT_EQ(ElementNames(root.Get(), &types), (std::vector<std::string>{"A", "B", "c", "ab", "bb", "Zz", "aaa"}));
  EXPECT_EQ(types[1], STGTY_STORAGE);
  EXPECT_EQ(types[0], STGTY_STREAM);
}

TEST_F(Storage, NamesCompareWithoutRegardToCaseAndAreChecked) {
  com::ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(nullptr, kCreateRW, 0, &root), S_OK);
  ASSERT_EQ(PutStream(root.Get(), W("Données"), Pattern(3, 1)), S_OK);
  Bytes data;
  // The accented letters must fold as well, not only the ASCII ones.
  EXPECT_EQ(GetStream(root.Get(), W("DONNÉES"), data), S_OK);
  EXPECT_EQ(data, Pattern(3, 1));
  com::ComPtr<IStream> s;
  // kRW has no create flag, so a name that differs only in case collides and does not replace the
  // stream.
  EXPECT_EQ(root->CreateStream(W("dONNées").c_str(), kRW, 0, 0, &s), STG_E_FILEALREADYEXISTS);
  struct Case {
    const char* what;
    std::u16string name;
    HRESULT expected;
  } cases[] = {
      {"31 characters", std::u16string(31, u'x'), S_OK},
      {"32 characters", std::u16string(32, u'x'), STG_E_INVALIDNAME},
      {"empty", u"", STG_E_INVALIDNAME},
      {"a slash", u"a/b", STG_E_INVALIDNAME},
      {"a backslash", u"a\\b", STG_E_INVALIDNAME},
      {"a colon", u"a:b", STG_E_INVALIDNAME},
      {"an exclamation mark", u"a!b", STG_E_INVALIDNAME},
  };
  for (const auto& c : cases) {
    com::ComPtr<IStream> t;
    EXPECT_EQ(root->CreateStream(c.name.c_str(), kCreateRW, 0, 0, &t), c.expected) << c.what;
  }
}

TEST_F(Storage, CreateWithCreateFlagReplacesAnElementOfEitherKind) {
  com::ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(nullptr, kCreateRW, 0, &root), S_OK);
  ASSERT_EQ(PutStream(root.Get(), u"x", Pattern(100, 1)), S_OK);
  com::ComPtr<IStorage> sub;
  // Without the create flag, a stream of that name blocks a new storage too: both kinds share one
  // set of names.
  EXPECT_EQ(root->CreateStorage(u"x", kRW, 0, 0, &sub), STG_E_FILEALREADYEXISTS);
  ASSERT_EQ(root->CreateStorage(u"x", kCreateRW, 0, 0, &sub), S_OK);
  ASSERT_EQ(PutStream(sub.Get(), u"inside", Pattern(1, 1)), S_OK);
  sub = nullptr;
  Bytes data;
  // The name now belongs to a storage. Asking for a stream of that name is answered as not found,
  // and line by line the same holds the other way round below.
  EXPECT_EQ(GetStream(root.Get(), u"x", data), STG_E_FILENOTFOUND);
  ASSERT_EQ(PutStream(root.Get(), u"x", Pattern(7, 2)), S_OK);
  EXPECT_EQ(root->OpenStorage(u"x", nullptr, kRW, nullptr, 0, &sub), STG_E_FILENOTFOUND);
  EXPECT_EQ(GetStream(root.Get(), u"x", data), S_OK);
  EXPECT_EQ(data, Pattern(7, 2));
  // Replacing must not leave the old element beside the new one.
  EXPECT_EQ(ElementNames(root.Get()), std::vector<std::string>{"x"});
}

TEST_F(Storage, DestroyAndRenameElements) {
  com::ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(nullptr, kCreateRW, 0, &root), S_OK);
  ASSERT_EQ(PutStream(root.Get(), u"a", Pattern(10, 1)), S_OK);
  ASSERT_EQ(PutStream(root.Get(), u"b", Pattern(10, 2)), S_OK);
  // "B" collides with the stream "b", since renaming compares names without regard to case.
  EXPECT_EQ(root->RenameElement(u"a", u"B"), STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(root->RenameElement(u"a", u"c"), S_OK);
  EXPECT_EQ(root->DestroyElement(u"b"), S_OK);
  EXPECT_EQ(root->DestroyElement(u"b"), STG_E_FILENOTFOUND);
  EXPECT_EQ(ElementNames(root.Get()), std::vector<std::string>{"c"});
  Bytes data;
  EXPECT_EQ(GetStream(root.Get(), u"c", data), S_OK);
  // Renaming keeps the content: these are still the bytes written as "a".
  EXPECT_EQ(data, Pattern(10, 1));
  // An open element that is destroyed turns the object on it stale.
  com::ComPtr<IStream> s;
  ASSERT_EQ(root->OpenStream(u"c", nullptr, kRW, 0, &s), S_OK);
  // Destroying succeeds although the stream is open; it is the open object that stops working and
  // answers STG_E_REVERTED from then on.
  EXPECT_EQ(root->DestroyElement(u"c"), S_OK);
  std::uint8_t b;
  EXPECT_EQ(s->Read(&b, 1, nullptr), STG_E_REVERTED);
}

TEST_F(Storage, StreamReadWriteSeekSetSizeAndClone) {
  com::ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(nullptr, kCreateRW, 0, &root), S_OK);
  com::ComPtr<IStream> s;
  ASSERT_EQ(root->CreateStream(u"s", kCreateRW, 0, 0, &s), S_OK);
  const char text[] = "0123456789";
  ULONG n = 0;
  ASSERT_EQ(s->Write(text, 10, &n), S_OK);
  EXPECT_EQ(n, 10u);
  char buffer[16] = {};
  EXPECT_EQ(SeekTo(s.Get(), 2, STREAM_SEEK_SET), 2u);
  EXPECT_EQ(ReadSome(s.Get(), buffer, 3), 3u);
  EXPECT_EQ(std::string(buffer, 3), "234");
  // One before the end of 10 bytes is 9, and four back from there is 5. The next seek, six back
  // from 5, would land at -1 and is refused.
  EXPECT_EQ(SeekTo(s.Get(), -1, STREAM_SEEK_END), 9u);
  EXPECT_EQ(SeekTo(s.Get(), -4, STREAM_SEEK_CUR), 5u);
  EXPECT_EQ(s->Seek(LARGE_INTEGER{-6}, STREAM_SEEK_CUR, nullptr), STG_E_INVALIDFUNCTION);
  // 7 is none of the three seek origins.
  EXPECT_EQ(s->Seek(LARGE_INTEGER{0}, 7, nullptr), STG_E_INVALIDFUNCTION);
  // One-byte reads at the end report no bytes and succeed: callers use them as end markers.
  SeekTo(s.Get(), 0, STREAM_SEEK_END);
  EXPECT_EQ(ReadSome(s.Get(), buffer, 1), 0u);
  // Writing past the end fills the gap with zeros.
  SeekTo(s.Get(), 12, STREAM_SEEK_SET);
  ASSERT_EQ(s->Write("x", 1, nullptr), S_OK);
  STATSTG st{};
  ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  // Ten bytes, a gap at 10 and 11, and the "x" at 12 make 13.
  EXPECT_EQ(st.cbSize.QuadPart, 13u);
  EXPECT_EQ(st.pwcsName, nullptr);
  SeekTo(s.Get(), 10, STREAM_SEEK_SET);
  // Five bytes are asked for at position 10, but only three are left; a short read still succeeds.
  EXPECT_EQ(ReadSome(s.Get(), buffer, 5), 3u);
  // The length is given because the text starts with zero bytes, which would otherwise end it.
  EXPECT_EQ(std::string(buffer, 3), std::string("\0\0x", 3));
  // SetSize shrinks and grows with zeros, and leaves the seek pointer alone.
  ASSERT_EQ(s->SetSize(ULARGE_INTEGER{4}), S_OK);
  // After the cut to 4, growing to 6 must show zeros at 4 and 5, not the old digits "45".
  ASSERT_EQ(s->SetSize(ULARGE_INTEGER{6}), S_OK);
  // The read above ended at 13. The pointer stays there although the stream now has only 6 bytes.
  EXPECT_EQ(SeekTo(s.Get(), 0, STREAM_SEEK_CUR), 13u);
  SeekTo(s.Get(), 0, STREAM_SEEK_SET);
  EXPECT_EQ(ReadSome(s.Get(), buffer, 16), 6u);
  EXPECT_EQ(std::string(buffer, 6), std::string("0123\0\0", 6));
  // A clone shares the bytes, not the seek pointer.
  SeekTo(s.Get(), 1, STREAM_SEEK_SET);
  com::ComPtr<IStream> c;
  ASSERT_EQ(s->Clone(&c), S_OK);
  // The clone starts at the position the original had when it was cloned.
  EXPECT_EQ(SeekTo(c.Get(), 0, STREAM_SEEK_CUR), 1u);
  SeekTo(c.Get(), 0, STREAM_SEEK_SET);
  ASSERT_EQ(c->Write("AB", 2, nullptr), S_OK);
  EXPECT_EQ(SeekTo(s.Get(), 0, STREAM_SEEK_CUR), 1u);
  EXPECT_EQ(ReadSome(s.Get(), buffer, 2), 2u);
  // The clone wrote "AB" over bytes 0 and 1. The original still stands at 1 and so reads the new
  // "B" and the old "2".
  EXPECT_EQ(std::string(buffer, 2), "B2");
}

TEST_F(Storage, StatNamesComeFromTheTaskAllocator) {
  auto root = Create("named.cfb");
  com::ComPtr<IStream> s;
  ASSERT_EQ(root->CreateStream(u"Stream Ä", kCreateRW, 0, 0, &s), S_OK);
  com::ComPtr<IMalloc> malloc;
  ASSERT_EQ(CoGetMalloc(MEMCTX_TASK, &malloc), S_OK);
  STATSTG st{};
  ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(std::u16string(st.pwcsName), u"Stream Ä");
  // The caller frees the name with CoTaskMemFree, so it must come from that allocator; DidAlloc
  // answers 1 for a block of its own.
  EXPECT_EQ(malloc->DidAlloc(st.pwcsName), 1);
  EXPECT_EQ(st.type, STGTY_STREAM);
  // The lowest two bits of the mode hold the access: read, write or both.
  EXPECT_EQ(st.grfMode & 3, STGM_READWRITE);
  CoTaskMemFree(st.pwcsName);
  ASSERT_EQ(root->Stat(&st, STATFLAG_DEFAULT), S_OK);
  // The root reports the path it was created with, while an element reports just its own name.
  EXPECT_EQ(std::u16string(st.pwcsName), WPath("named.cfb"));
  EXPECT_EQ(st.type, STGTY_STORAGE);
  CoTaskMemFree(st.pwcsName);
}

TEST_F(Storage, AnOpenElementCannotBeOpenedAgain) {
  com::ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(nullptr, kCreateRW, 0, &root), S_OK);
  com::ComPtr<IStream> s, again, clone;
  ASSERT_EQ(root->CreateStream(u"s", kCreateRW, 0, 0, &s), S_OK);
  EXPECT_EQ(root->OpenStream(u"s", nullptr, kRW, 0, &again), STG_E_SHAREVIOLATION);
  // Even the create flag does not replace an element while it is open.
  EXPECT_EQ(root->CreateStream(u"s", kCreateRW, 0, 0, &again), STG_E_SHAREVIOLATION);
  // The clone counts as a holder of its own, so the stream becomes free only when both pointers
  // are gone.
  ASSERT_EQ(s->Clone(&clone), S_OK);
  s = nullptr;
  EXPECT_EQ(root->OpenStream(u"s", nullptr, kRW, 0, &again), STG_E_SHAREVIOLATION) << "the clone still holds it";
  clone = nullptr;
  EXPECT_EQ(root->OpenStream(u"s", nullptr, kRW, 0, &again), S_OK);
  com::ComPtr<IStorage> sub, sub2;
  ASSERT_EQ(root->CreateStorage(u"sub", kCreateRW, 0, 0, &sub), S_OK);
  EXPECT_EQ(root->OpenStorage(u"sub", nullptr, kRW, nullptr, 0, &sub2), STG_E_SHAREVIOLATION);
  sub = nullptr;
  EXPECT_EQ(root->OpenStorage(u"sub", nullptr, kRW, nullptr, 0, &sub2), S_OK);
}

TEST_F(Storage, ReadOnlyOpenRefusesEveryChange) {
  MakeFile("ro.cfb");
  // Kept for the last check: neither the refused calls, the commit nor the releases may change a
  // byte.
  Bytes before = FileBytes(Path("ro.cfb"));
  com::ComPtr<IStorage> root;
  // Opened transacted, where changes would at first stay in memory; read-only access must refuse
  // them all the same at the call.
  ASSERT_EQ(Open("ro.cfb", STGM_READ | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED, root), S_OK);
  STATSTG st{};
  ASSERT_EQ(root->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.grfMode & 3, STGM_READ);
  com::ComPtr<IStream> s;
  com::ComPtr<IStorage> sub;
  EXPECT_EQ(root->CreateStream(u"new", kCreateRW, 0, 0, &s), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->OpenStream(u"keep", nullptr, kRW, 0, &s), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->CreateStorage(u"new", kCreateRW, 0, 0, &sub), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->DestroyElement(u"keep"), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->RenameElement(u"keep", u"other"), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->SetClass(CLSID_NULL), STG_E_ACCESSDENIED);
  ASSERT_EQ(root->OpenStream(u"keep", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s), S_OK);
  ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.grfMode & 3, STGM_READ);
  EXPECT_EQ(s->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
  EXPECT_EQ(s->SetSize(ULARGE_INTEGER{1}), STG_E_ACCESSDENIED);
  ASSERT_EQ(root->OpenStorage(u"box", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &sub), S_OK);
  // A storage opened from a read-only root refuses new elements too.
  EXPECT_EQ(PutStream(sub.Get(), u"more", Pattern(1, 1)), STG_E_ACCESSDENIED);
  // With nothing changed, a commit on a read-only root succeeds.
  EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  // Released before the file is compared, so anything written at the last release would be
  // noticed.
  s = nullptr;
  sub = nullptr;
  root = nullptr;
  EXPECT_EQ(FileBytes(Path("ro.cfb")), before);
}

TEST_F(Storage, TransactedWritesReachTheFileOnlyAtCommitAndRevertDropsThem) {
  MakeFile("t.cfb");
  Bytes before = FileBytes(Path("t.cfb"));
  com::ComPtr<IStorage> root;
  ASSERT_EQ(Open("t.cfb", STGM_TRANSACTED | kRW, root), S_OK);
  ASSERT_EQ(PutStream(root.Get(), u"added", Pattern(6000, 1)), S_OK);
  ASSERT_EQ(root->DestroyElement(u"keep"), S_OK);
  EXPECT_EQ(FileBytes(Path("t.cfb")), before) << "a write reached the file before Commit";

  com::ComPtr<IStream> open;
  // Opened before the revert, to show that objects from the dropped state go stale instead of
  // writing into the restored one.
  ASSERT_EQ(root->OpenStream(u"added", nullptr, kRW, 0, &open), S_OK);
  ASSERT_EQ(root->Revert(), S_OK);
  EXPECT_EQ(open->Write("x", 1, nullptr), STG_E_REVERTED);
  open = nullptr;
  // "keep" is back and "added" is gone; the shorter name comes first.
  EXPECT_EQ(ElementNames(root.Get()), (std::vector<std::string>{"box", "keep"}));
  Bytes data;
  ASSERT_EQ(GetStream(root.Get(), u"keep", data), S_OK);
  EXPECT_EQ(data, Pattern(5000, 7));

  // The revert dropped the first copy, so the stream is written again, this time to be committed.
  ASSERT_EQ(PutStream(root.Get(), u"added", Pattern(6000, 1)), S_OK);
  ASSERT_EQ(root->Commit(STGC_OVERWRITE), S_OK);
  EXPECT_NE(FileBytes(Path("t.cfb")), before);
  // Revert after a commit goes back to the commit, not to the open.
  ASSERT_EQ(root->DestroyElement(u"added"), S_OK);
  ASSERT_EQ(root->Revert(), S_OK);
  // "added" survives because the commit moved the point that Revert returns to.
  EXPECT_EQ(ElementNames(root.Get()), (std::vector<std::string>{"box", "keep", "added"}));
  // The exclusive open on the next line needs the first one to be gone.
  root = nullptr;

  ASSERT_EQ(Open("t.cfb", STGM_READ | STGM_SHARE_EXCLUSIVE, root), S_OK);
  ASSERT_EQ(GetStream(root.Get(), u"added", data), S_OK);
  EXPECT_EQ(data, Pattern(6000, 1));
}

TEST_F(Storage, TransactedChangesNeverCommittedLeaveTheFile) {
  MakeFile("gone.cfb");
  Bytes before = FileBytes(Path("gone.cfb"));
  {
    com::ComPtr<IStorage> root;
    ASSERT_EQ(Open("gone.cfb", STGM_TRANSACTED | kRW, root), S_OK);
    // Replaces the 5000 bytes of "keep" by three. The root is then released without a commit,
    // which must discard the change.
    ASSERT_EQ(PutStream(root.Get(), u"keep", Pattern(3, 3)), S_OK);
  }
  EXPECT_EQ(FileBytes(Path("gone.cfb")), before);
}

TEST_F(Storage, TransactedStorageInsideAFileCommitsToItsParent) {
  com::ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(nullptr, kCreateRW, 0, &root), S_OK);
  const DWORD transacted = kRW | STGM_TRANSACTED;
  com::ComPtr<IStorage> sub;
  ASSERT_EQ(root->CreateStorage(u"sub", kCreateRW | STGM_TRANSACTED, 0, 0, &sub), S_OK);
  ASSERT_EQ(PutStream(sub.Get(), u"reverted", Pattern(5, 1)), S_OK);
  ASSERT_EQ(sub->Revert(), S_OK);
  // The revert empties the new storage, but the storage itself stays usable.
  EXPECT_EQ(ElementNames(sub.Get()), std::vector<std::string>{});
  ASSERT_EQ(PutStream(sub.Get(), u"kept", Pattern(5, 2)), S_OK);
  ASSERT_EQ(sub->Commit(STGC_DEFAULT), S_OK);
  // Written after the commit and lost when sub is released, so only "kept" is found on reopening.
  ASSERT_EQ(PutStream(sub.Get(), u"dropped", Pattern(5, 3)), S_OK);
  sub = nullptr;
  ASSERT_EQ(root->OpenStorage(u"sub", nullptr, transacted, nullptr, 0, &sub), S_OK);
  EXPECT_EQ(ElementNames(sub.Get()), std::vector<std::string>{"kept"});
}

TEST_F(Storage, DirectModeWritesAtCommitAndAtLastRelease) {
  {
    // There is no explicit commit here: the end of the block releases the root, and that alone
    // must put the stream into the file.
    auto root = Create("d.cfb");
    ASSERT_EQ(PutStream(root.Get(), u"first", Pattern(10, 1)), S_OK);
  }
  com::ComPtr<IStorage> root;
  ASSERT_EQ(Open("d.cfb", STGM_READ | STGM_SHARE_EXCLUSIVE, root), S_OK);
  EXPECT_EQ(ElementNames(root.Get()), std::vector<std::string>{"first"});
}

// A commit killed at any step leaves the old file or the new one, whole and readable, and the next
// commit works.
TEST_F(Storage, ACommitKilledAtAnyStepLeavesTheOldOrTheNewFile) {
  auto toBytes = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
  qm::testing::ExpectOldOrNewAfterEveryStep(
      [&](const std::string& content) {
        com::ComPtr<IStorage> root;
        // Opens the file if it is there and otherwise creates it, so the same function can write
        // the first content and the later one.
        if (Open("killed.cfb", STGM_TRANSACTED | kRW, root) != S_OK) root = Create("killed.cfb");
        if (!root) return;
        ASSERT_EQ(PutStream(root.Get(), u"data", toBytes(content)), S_OK);
        (void)root->Commit(STGC_DEFAULT);
      },
      [&]() -> std::string {
        com::ComPtr<IStorage> root;
        // A failure is returned as text that equals neither content, so the comparison fails and
        // its message shows the error code.
        if (HRESULT hr = Open("killed.cfb", STGM_READ | STGM_SHARE_EXCLUSIVE, root); hr != S_OK)
          return "not readable: " + std::to_string(hr);
        Bytes data;
        if (HRESULT hr = GetStream(root.Get(), u"data", data); hr != S_OK) return "no stream: " + std::to_string(hr);
        return std::string(data.begin(), data.end());
      },
      std::string(20000, 'o'), std::string(30000, 'n'));
}

TEST_F(Storage, ACommitThatFailsLeavesTheOriginalByteIdentical) {
  MakeFile("atomic.cfb");
  Bytes before = FileBytes(Path("atomic.cfb"));
  com::ComPtr<IStorage> root;
  ASSERT_EQ(Open("atomic.cfb", STGM_TRANSACTED | kRW, root), S_OK);
  ASSERT_EQ(PutStream(root.Get(), u"big", Pattern(200000, 4)), S_OK);
  // Makes the next commit fail with this code, so the test can look at the folder after a failed
  // save.
  testing::FailCommitAfterTempWrite(STG_E_MEDIUMFULL);
  HRESULT hr = root->Commit(STGC_DEFAULT);
  // Switched off again at once, since the commit further down has to succeed.
  testing::FailCommitAfterTempWrite(S_OK);
  EXPECT_EQ(hr, STG_E_MEDIUMFULL);
  EXPECT_EQ(FileBytes(Path("atomic.cfb")), before);
  std::vector<std::string> left;
  // Lists the whole folder, so a leftover is found whatever its name is.
  for (const auto& e : std::filesystem::directory_iterator(dir_)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"atomic.cfb"}) << "the temporary file was left behind";
  // The changes are still there, and a later commit succeeds.
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  root = nullptr;
  ASSERT_EQ(Open("atomic.cfb", STGM_READ | STGM_SHARE_EXCLUSIVE, root), S_OK);
  Bytes data;
  ASSERT_EQ(GetStream(root.Get(), u"big", data), S_OK);
  EXPECT_EQ(data, Pattern(200000, 4));
}

TEST_F(Storage, MissingFilesAndFoldersAndExistingFiles) {
  com::ComPtr<IStorage> root;
  // A file that is not there and a folder that is not there give different errors, both on opening
  // and, for the folder, on creating.
  EXPECT_EQ(Open("none.cfb", STGM_READ | STGM_SHARE_EXCLUSIVE, root), STG_E_FILENOTFOUND);
  EXPECT_EQ(Open("nofolder/none.cfb", STGM_READ | STGM_SHARE_EXCLUSIVE, root), STG_E_PATHNOTFOUND);
  EXPECT_EQ(StgCreateDocfile(WPath("nofolder/x.cfb").c_str(), kCreateRW, 0, &root), STG_E_PATHNOTFOUND);
  MakeFile("exists.cfb");
  // kRW lacks the create flag, so the existing file is kept and the call fails.
  EXPECT_EQ(StgCreateDocfile(WPath("exists.cfb").c_str(), kRW, 0, &root), STG_E_FILEALREADYEXISTS);
  // Five bytes, far too short for a header. Opening is an error, while StgIsStorageFile answers
  // the question with S_FALSE, which is not a failure code.
  WriteFileBytes(Path("text.txt"), Bytes{'h', 'e', 'l', 'l', 'o'});
  EXPECT_EQ(Open("text.txt", STGM_READ | STGM_SHARE_EXCLUSIVE, root), STG_E_INVALIDHEADER);
  EXPECT_EQ(StgIsStorageFile(WPath("exists.cfb").c_str()), S_OK);
  EXPECT_EQ(StgIsStorageFile(WPath("text.txt").c_str()), S_FALSE);
}

TEST_F(Storage, TransactedCreateKeepsAnExistingFileUntilCommit) {
  MakeFile("save.cfb");
  Bytes before = FileBytes(Path("save.cfb"));
  com::ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(WPath("save.cfb").c_str(), kCreateRW | STGM_TRANSACTED, 0, &root), S_OK);
  // The new document starts out empty although the old file still has its full content on disk.
  EXPECT_EQ(ElementNames(root.Get()), std::vector<std::string>{});
  ASSERT_EQ(PutStream(root.Get(), u"fresh", Pattern(1, 1)), S_OK);
  // Even after a stream was added, the old bytes are untouched; only the commit below replaces
  // them.
  EXPECT_EQ(FileBytes(Path("save.cfb")), before);
  ASSERT_EQ(root->Commit(STGC_OVERWRITE), S_OK);
  root = nullptr;
  ASSERT_EQ(Open("save.cfb", STGM_READ | STGM_SHARE_EXCLUSIVE, root), S_OK);
  EXPECT_EQ(ElementNames(root.Get()), std::vector<std::string>{"fresh"});
}

// A new file of a transacted create is made by the first commit, whole: before it (a process killed
// then, or a docfile let go without a commit) there is no file of that name, never an empty docfile.
TEST_F(Storage, TransactedCreateOfANewFileMakesItAtTheFirstCommit) {
  com::ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(WPath("new.cfb").c_str(), kCreateRW | STGM_TRANSACTED, 0, &root), S_OK);
  ASSERT_EQ(PutStream(root.Get(), u"data", Pattern(3000, 2)), S_OK);
  EXPECT_FALSE(std::filesystem::exists(Path("new.cfb"))) << "made before its content";
  ASSERT_EQ(root->Commit(STGC_OVERWRITE), S_OK);
  EXPECT_TRUE(std::filesystem::exists(Path("new.cfb")));
  struct stat st {};
  ASSERT_EQ(::stat(Path("new.cfb").c_str(), &st), 0);
  // The mask can only be read by setting it, so it is set to 0 and put back on the next line. With
  // a mask of 022 the expected mode is 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "the mode a new file gets";
  com::ComPtr<IStorage> second;
  // The file came into being at the commit, and the root that is still open must hold it
  // exclusively from then on.
  EXPECT_EQ(Open("new.cfb", STGM_READ | STGM_SHARE_EXCLUSIVE, second), STG_E_SHAREVIOLATION) << "held as before";
  root = nullptr;
  ASSERT_EQ(Open("new.cfb", STGM_READ | STGM_SHARE_EXCLUSIVE, root), S_OK);
  Bytes data;
  ASSERT_EQ(GetStream(root.Get(), u"data", data), S_OK);
  EXPECT_EQ(data, Pattern(3000, 2));
  root = nullptr;

  ASSERT_EQ(StgCreateDocfile(WPath("never.cfb").c_str(), kCreateRW | STGM_TRANSACTED, 0, &root), S_OK);
  ASSERT_EQ(PutStream(root.Get(), u"data", Pattern(10, 1)), S_OK);
  // The last release of a transacted root does not commit, unlike in direct mode.
  root = nullptr;
  EXPECT_FALSE(std::filesystem::exists(Path("never.cfb"))) << "never committed";
  // The folder is checked when the docfile is created, so the caller does not find out only at the
  // commit.
  EXPECT_EQ(StgCreateDocfile(WPath("nofolder/x.cfb").c_str(), kCreateRW | STGM_TRANSACTED, 0, &root),
            STG_E_PATHNOTFOUND);
}

TEST_F(Storage, TemporaryDocfileNeverTouchesTheDisk) {
  // Copied into a string, because the pointer from getenv may not outlive the setenv below. An
  // unset and an empty variable both end up unset afterwards.
  std::string old = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  // Points temporary files at the test's own folder, where the check at the end would find one.
  setenv("TMPDIR", dir_.c_str(), 1);
  {
    com::ComPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(nullptr, STGM_DELETEONRELEASE | STGM_TRANSACTED | kCreateRW, 0, &root), S_OK);
    ASSERT_EQ(PutStream(root.Get(), u"text", Pattern(10000, 1)), S_OK);
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    Bytes data;
    ASSERT_EQ(GetStream(root.Get(), u"text", data), S_OK);
    EXPECT_EQ(data, Pattern(10000, 1));
    ASSERT_EQ(PutStream(root.Get(), u"later", Pattern(1, 1)), S_OK);
    // Goes back to the commit above, which shows that commits count for a docfile without a file
    // behind it as well.
    ASSERT_EQ(root->Revert(), S_OK);
    EXPECT_EQ(ElementNames(root.Get()), std::vector<std::string>{"text"});
  }
  if (old.empty())
    unsetenv("TMPDIR");
  else
    setenv("TMPDIR", old.c_str(), 1);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(Storage, CopyToAndMoveElementTo) {
  MakeFile("src.cfb");
  com::ComPtr<IStorage> src, dst;
  ASSERT_EQ(Open("src.cfb", kRW | STGM_TRANSACTED, src), S_OK);
  ASSERT_EQ(StgCreateDocfile(nullptr, kCreateRW, 0, &dst), S_OK);
  ASSERT_EQ(PutStream(dst.Get(), u"keep", Pattern(1, 1)), S_OK);
  // No exclusions are given, so the whole content is copied. The target keeps its own elements,
  // except where a name is the same: its one-byte "keep" is replaced.
  ASSERT_EQ(src->CopyTo(0, nullptr, nullptr, dst.Get()), S_OK);
  Bytes data;
  ASSERT_EQ(GetStream(dst.Get(), u"keep", data), S_OK);
  EXPECT_EQ(data, Pattern(5000, 7)) << "a copied stream replaces the one there";
  com::ComPtr<IStorage> box;
  ASSERT_EQ(dst->OpenStorage(u"box", nullptr, kRW, nullptr, 0, &box), S_OK);
  ASSERT_EQ(GetStream(box.Get(), u"note", data), S_OK);
  EXPECT_EQ(data, Pattern(10, 8));
  box = nullptr;
  // Copying a storage into its own child ends and copies what was there at the start.
  ASSERT_EQ(src->OpenStorage(u"box", nullptr, kRW, nullptr, 0, &box), S_OK);
  // The target lies inside the source, so a copy that looked at the source while writing could
  // keep finding its own output.
  ASSERT_EQ(src->CopyTo(0, nullptr, nullptr, box.Get()), S_OK);
  box = nullptr;
  ASSERT_EQ(src->MoveElementTo(u"keep", dst.Get(), u"moved", STGMOVE_MOVE), S_OK);
  // A move takes the element out of the source; "box" is left, and the target has the stream under
  // its new name.
  EXPECT_EQ(ElementNames(src.Get()), std::vector<std::string>{"box"});
  ASSERT_EQ(GetStream(dst.Get(), u"moved", data), S_OK);
  EXPECT_EQ(data, Pattern(5000, 7));
}

// Runs `body` in a child process and returns its exit code (the body's HRESULT mapped by `code`).
int InChild(const std::function<int()>& body) {
  pid_t pid = ::fork();
  // The child leaves through _exit, so it neither goes on with the test nor runs the exit handlers
  // it inherited from the parent.
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which is none of the codes the callers expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A second process trying to open the file, reduced to an exit code: 0 opened, 1 share violation,
// 2 anything else.
int OtherProcessOpens(const std::u16string& path, DWORD mode) {
  return InChild([&] {
    com::ComPtr<IStorage> root;
    HRESULT hr = StgOpenStorage(path.c_str(), nullptr, mode, nullptr, 0, &root);
    // An exit status carries only eight bits, too few for an HRESULT, so the result is reduced to
    // three codes.
    return hr == S_OK ? 0 : hr == STG_E_SHAREVIOLATION ? 1 : 2;
  });
}

TEST_F(Storage, AnOpenDocumentLocksOutOtherProcesses) {
  MakeFile("lock.cfb");
  const DWORD readShared = STGM_READ | STGM_SHARE_DENY_WRITE;
  const DWORD writeExclusive = STGM_TRANSACTED | kRW;
  {
    com::ComPtr<IStorage> writer;
    ASSERT_EQ(Open("lock.cfb", writeExclusive, writer), S_OK);
    // Exit code 1 is a share violation: a writer keeps out readers as well as other writers.
    EXPECT_EQ(OtherProcessOpens(WPath("lock.cfb"), readShared), 1);
    EXPECT_EQ(OtherProcessOpens(WPath("lock.cfb"), writeExclusive), 1);
    // The lock moves with the file that a commit puts in place.
    ASSERT_EQ(PutStream(writer.Get(), u"more", Pattern(10, 1)), S_OK);
    ASSERT_EQ(writer->Commit(STGC_DEFAULT), S_OK);
    EXPECT_EQ(OtherProcessOpens(WPath("lock.cfb"), readShared), 1);
    com::ComPtr<IStorage> second;
    EXPECT_EQ(Open("lock.cfb", readShared, second), STG_E_SHAREVIOLATION) << "a second open in this process";
  }
  {
    com::ComPtr<IStorage> reader;
    ASSERT_EQ(Open("lock.cfb", readShared, reader), S_OK);
    EXPECT_EQ(OtherProcessOpens(WPath("lock.cfb"), readShared), 0) << "readers share";
    // The reader denies writing, so a writer is refused while a second reader gets in.
    EXPECT_EQ(OtherProcessOpens(WPath("lock.cfb"), writeExclusive), 1);
  }
  // Once the pointers are released, no lock may remain.
  EXPECT_EQ(OtherProcessOpens(WPath("lock.cfb"), writeExclusive), 0);
}

TEST(MemoryStream, GrowsSharesItsBlockWithClonesAndHandsItOut) {
  com::ComPtr<IStream> s;
  // No block is passed in, so the stream makes its own, and TRUE lets it free that block with its
  // last release.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
  Bytes data = Pattern(100000, 3);
  // A hundred writes of 1000 bytes, so the block must grow while it already holds data.
  for (std::size_t i = 0; i < data.size(); i += 1000) ASSERT_EQ(s->Write(data.data() + i, 1000, nullptr), S_OK);
  HGLOBAL block = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(s.Get(), &block), S_OK);
  ASSERT_EQ(GlobalSize(block), data.size());
  auto* bytes = static_cast<std::uint8_t*>(GlobalLock(block));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes));
  GlobalUnlock(block);
  com::ComPtr<IStream> clone;
  ASSERT_EQ(s->Clone(&clone), S_OK);
  // The clone takes over the position, which is at the end after the writes.
  EXPECT_EQ(SeekTo(clone.Get(), 0, STREAM_SEEK_CUR), data.size());
  SeekTo(clone.Get(), 0, STREAM_SEEK_SET);
  std::uint8_t first[4];
  EXPECT_EQ(ReadSome(clone.Get(), first, 4), 4u);
  EXPECT_TRUE(std::equal(first, first + 4, data.begin()));
  // The clone has moved and read, yet the original still stands at the end and reads nothing.
  EXPECT_EQ(ReadSome(s.Get(), first, 1), 0u);
  com::ComPtr<IStorage> stg;
  HGLOBAL none = nullptr;
  com::ComPtr<IStream> other;
  ASSERT_EQ(StgCreateDocfile(nullptr, kCreateRW, 0, &stg), S_OK);
  ASSERT_EQ(stg->CreateStream(u"x", kCreateRW, 0, 0, &other), S_OK);
  // A stream inside a docfile has no such block to hand out.
  EXPECT_EQ(GetHGlobalFromStream(other.Get(), &none), E_INVALIDARG);
}

// A text reader scans a memory stream in place: the bytes from the seek pointer on, without
// moving it; another kind of stream is refused, and so its reader falls back on Read.
TEST(MemoryStream, ItsBytesArePeekedFromTheSeekPointerOn) {
  com::ComPtr<IStream> s;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
  ASSERT_EQ(s->Write("first\nsecond\n", 13, nullptr), S_OK);
  // Starts with some text, so the check below can tell an emptied view from one that was not
  // touched.
  std::string_view rest = "stale";
  EXPECT_EQ(qm::storage::PeekMemoryStream(s.Get(), &rest), S_OK);
  EXPECT_TRUE(rest.empty()) << "the pointer is at the end after the write";
  // "first\n" is six bytes long, so the view starts at "second".
  SeekTo(s.Get(), 6, STREAM_SEEK_SET);
  ASSERT_EQ(qm::storage::PeekMemoryStream(s.Get(), &rest), S_OK);
  EXPECT_EQ(rest, "second\n");
  EXPECT_EQ(SeekTo(s.Get(), 0, STREAM_SEEK_CUR), 6u) << "peeking does not move the pointer";
  SeekTo(s.Get(), 0, STREAM_SEEK_SET);
  ASSERT_EQ(qm::storage::PeekMemoryStream(s.Get(), &rest), S_OK);
  EXPECT_EQ(rest, "first\nsecond\n");
  com::ComPtr<IStorage> stg;
  com::ComPtr<IStream> other;
  ASSERT_EQ(StgCreateDocfile(nullptr, kCreateRW, 0, &stg), S_OK);
  ASSERT_EQ(stg->CreateStream(u"x", kCreateRW, 0, 0, &other), S_OK);
  ASSERT_EQ(other->Write("text\n", 5, nullptr), S_OK);
  SeekTo(other.Get(), 0, STREAM_SEEK_SET);
  EXPECT_EQ(qm::storage::PeekMemoryStream(other.Get(), &rest), E_INVALIDARG);
  // A refusal also empties the view, which still held the whole text from the call before.
  EXPECT_TRUE(rest.empty());
  EXPECT_EQ(qm::storage::PeekMemoryStream(nullptr, &rest), E_INVALIDARG);
}

// The block grows ahead of the writes; the stream's size, reads and the handed-out block stay
// exact, and spare bytes once written never show through a gap.
TEST(MemoryStream, GrowsAheadOfItsWritesButKeepsItsSizeExact) {
  com::ComPtr<IStream> s;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
  Bytes data = Pattern(7000, 5);
  // A thousand writes of seven bytes, far smaller than the steps in which a block would sensibly
  // grow.
  for (std::size_t i = 0; i < data.size(); i += 7) ASSERT_EQ(s->Write(data.data() + i, 7, nullptr), S_OK);
  STATSTG stat{};
  ASSERT_EQ(s->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 7000u);
  EXPECT_EQ(SeekTo(s.Get(), 0, STREAM_SEEK_END), 7000u);
  std::uint8_t byte = 0;
  EXPECT_EQ(ReadSome(s.Get(), &byte, 1), 0u) << "nothing to read past the written end";
  HGLOBAL block = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(s.Get(), &block), S_OK);
  // The handed-out block has the written size; spare room must not show in GlobalSize.
  EXPECT_EQ(GlobalSize(block), 7000u);

  // Cut to 10 bytes, then write one byte at 20: bytes 10 to 19 read as zeros, not the old pattern.
  ASSERT_EQ(s->SetSize(ULARGE_INTEGER{10}), S_OK);
  SeekTo(s.Get(), 20, STREAM_SEEK_SET);
  ASSERT_EQ(s->Write("x", 1, nullptr), S_OK);
  // Grown by SetSize to 30: bytes 21 to 29 are zeros too.
  ASSERT_EQ(s->SetSize(ULARGE_INTEGER{30}), S_OK);
  ASSERT_EQ(s->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 30u);
  SeekTo(s.Get(), 0, STREAM_SEEK_SET);
  std::uint8_t back[40] = {};
  // Forty bytes are asked for and thirty arrive, the size set above.
  ASSERT_EQ(ReadSome(s.Get(), back, sizeof back), 30u);
  EXPECT_TRUE(std::equal(back, back + 10, data.begin()));
  // The "x" at 20 is the only byte after the first ten that is not zero, so both the gap before it
  // and the growth after it are covered.
  for (std::size_t i = 10; i < 30; ++i) EXPECT_EQ(back[i], i == 20 ? 'x' : 0) << "byte " << i;
}

TEST(MemoryStream, ABlockLeftToItsOwnerHasTheStreamsSize) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 0);
  {
    com::ComPtr<IStream> s;
    // FALSE leaves the block with the test, which uses and frees it after the stream is gone.
    ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, &s), S_OK);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(s->Write("line\r\n", 6, nullptr), S_OK);
  }
  // 100 lines of 6 bytes make 600, and the last begins at 594. The old handle is still good,
  // because a movable block can grow without changing its handle.
  EXPECT_EQ(GlobalSize(block), 600u);
  EXPECT_EQ(std::memcmp(static_cast<char*>(GlobalLock(block)) + 594, "line\r\n", 6), 0);
  GlobalUnlock(block);
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(MemoryStream, OverAnExistingBlockStartsWithItsBytes) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 3);
  std::memcpy(GlobalLock(block), "abc", 3);
  GlobalUnlock(block);
  {
    com::ComPtr<IStream> s;
    ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, &s), S_OK);
    char buffer[8] = {};
    // Eight bytes are asked for and three exist. The rest of the buffer stays zero and ends the
    // string in the next check.
    EXPECT_EQ(ReadSome(s.Get(), buffer, 8), 3u);
    EXPECT_EQ(std::string(buffer), "abc");
  }
  EXPECT_EQ(GlobalSize(block), 3u) << "the block outlives a stream that does not own it";
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(DataTransfer, ClipboardFormatsAreNumberedOncePerNameInAnyCase) {
  UINT text = RegisterClipboardFormatA("Quelmar Test Format");
  EXPECT_GE(text, 0xC000u);
  // Both versions of the function share one table, and case does not matter, so the same number
  // comes back.
  EXPECT_EQ(RegisterClipboardFormatW(u"QUELMAR TEST FORMAT"), text);
  EXPECT_NE(RegisterClipboardFormatA("Quelmar Other Format"), text);
  // An empty or null name is not registered; 0 reports the failure.
  EXPECT_EQ(RegisterClipboardFormatA(""), 0u);
  EXPECT_EQ(RegisterClipboardFormatW(nullptr), 0u);
}

TEST(DataTransfer, AFormatNameReadsBackAsFirstRegisteredAndFitsTheBuffer) {
  const UINT format = RegisterClipboardFormatA("Quelmar Named \xC3\xA9 Format");
  // Registered again in other capitals: the number stays, and the first spelling is the one read
  // back.
  RegisterClipboardFormatA("QUELMAR NAMED \xC3\xA9 FORMAT");
  char name[64] = {};
  // The count is in bytes without the terminator: 14 before the accented letter, 2 for it and 7
  // after it.
  EXPECT_EQ(GetClipboardFormatNameA(format, name, sizeof name), 23);
  EXPECT_STREQ(name, "Quelmar Named \xC3\xA9 Format");
  // Cut to the buffer, never inside a character: 15 bytes would end inside the two-byte letter.
  char small[16] = {};
  // A buffer of 16 leaves 15 bytes for text. The letter would need bytes 15 and 16, so the name is
  // cut before it, at 14.
  EXPECT_EQ(GetClipboardFormatNameA(format, small, sizeof small), 14);
  EXPECT_STREQ(small, "Quelmar Named ");
  // Predefined and unknown formats have no registered name.
  EXPECT_EQ(GetClipboardFormatNameA(CF_TEXT, name, sizeof name), 0);
  // The sum is 0xFFFF, the top of the range for registered formats, a number not registered here.
  EXPECT_EQ(GetClipboardFormatNameA(0xBFFF + 0x4000, name, sizeof name), 0);
}

TEST(DataTransfer, ReleaseStgMediumReleasesTheStreamOrItsOwner) {
  com::ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  STGMEDIUM medium{};
  medium.tymed = TYMED_ISTREAM;
  medium.pstm = stream.Get();
  stream->AddRef();  // the medium's reference
  ReleaseStgMedium(&medium);
  EXPECT_EQ(medium.tymed, TYMED_NULL);
  // AddRef returns the new count. With only the test's own pointer left, that is 2; the Release
  // below takes the extra reference back.
  EXPECT_EQ(stream->AddRef(), 2u) << "the medium's reference was not released";
  stream->Release();
  // With a release owner, the owner goes and the stream is left alone.
  com::ComPtr<IStream> owner;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &owner), S_OK);
  // Filled in again, because releasing the medium set its type to TYMED_NULL.
  medium.tymed = TYMED_ISTREAM;
  medium.pstm = stream.Get();
  medium.pUnkForRelease = owner.Get();
  owner->AddRef();
  ReleaseStgMedium(&medium);
  EXPECT_EQ(owner->AddRef(), 2u);
  owner->Release();
  // The medium got no reference to the stream this time, so releasing it would have taken away the
  // test's own. A count of 2 shows that this did not happen.
  EXPECT_EQ(stream->AddRef(), 2u);
  stream->Release();
}

}  // namespace
}  // namespace qm::storage::test
