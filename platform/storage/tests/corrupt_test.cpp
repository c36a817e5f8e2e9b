// Corrupt and hostile files get STG_E_INVALIDHEADER or STG_E_DOCFILECORRUPT, never a crash,
// a hang or a partial tree. Each case starts from a good file of ours and breaks one thing.
#include "platform/storage/tests/storage_fixture.h"

#include <functional>

namespace qm::storage::test {
namespace {

// The format's end-of-chain marker. Written into a FAT entry, it makes that sector the last one of
// its chain.
constexpr std::uint32_t kEnd = 0xFFFFFFFE;

// Reads four bytes, lowest first. The top byte is widened to unsigned before the shift, because a
// byte promotes to int and shifting it by 24 could reach the sign bit. The caller keeps at + 3
// inside the vector.
std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
// Overwrites four bytes in place, lowest first, so the file keeps its size: 0x7FFFFFFF becomes FF
// FF FF 7F.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Where things are in a version-3 file, read from its header as the format describes it.
struct Map {
  // A reference, not a copy: each lookup reads the bytes as they are now, so a lookup made after a
  // change sees that change.
  const Bytes& b;
  // The 512-byte header comes before sector 0, hence the + 1: sector 0 starts at byte 512 and
  // sector 3 at 2048.
  std::size_t sector(std::uint32_t s) const { return (static_cast<std::size_t>(s) + 1) * 512; }
  // The header lists the FAT sectors from 0x4C, and each holds 128 four-byte links. For sector 130
  // this takes the second FAT sector, named at 0x50, and the link 8 bytes into it. Only the
  // header's list is used, which is enough for the small files damaged here.
  std::size_t fatEntry(std::uint32_t s) const { return sector(Get32(b, 0x4C + 4 * (s / 128))) + 4 * (s % 128); }
  std::uint32_t firstDir() const { return Get32(b, 0x30); }
  // Directory entries of our files sit in consecutive sectors.
  std::size_t entry(std::uint32_t id) const { return sector(firstDir()) + 128 * id; }
  // Scans the directory from the root on and returns the byte offset of the matching entry. The
  // loop has no other end, so the name must be in the file, spelled in the same case.
  std::size_t entryNamed(const std::u16string& name) const {
    for (std::uint32_t id = 0;; ++id) {
      std::size_t e = entry(id);
      std::u16string n;
      // The length at offset 64 counts bytes and includes the two-byte terminator. For "big" it is
      // 8, so i takes 0, 2 and 4 and three letters are read.
      for (std::size_t i = 0; i + 2 < static_cast<std::size_t>(b[e + 64] | (b[e + 65] << 8)); i += 2)
        n.push_back(static_cast<char16_t>(b[e + i] | (b[e + i + 1] << 8)));
      if (n == name) return e;
    }
  }
  // An entry's id is its position in the directory, so the distance from entry 0 divided by 128
  // gives it: 384 bytes on is id 3.
  std::uint32_t idOf(const std::u16string& name) const {
    return static_cast<std::uint32_t>((entryNamed(name) - entry(0)) / 128);
  }
  // For a stream under 4096 bytes this number counts mini sectors and belongs with miniFatEntry;
  // for a larger one it counts sectors and belongs with fatEntry.
  std::uint32_t start(const std::u16string& name) const { return Get32(b, entryNamed(name) + 116); }
  // Looks only in the first mini FAT sector, so m must stay below 128. The 300-byte stream "mini"
  // needs just five mini sectors of 64 bytes.
  std::size_t miniFatEntry(std::uint32_t m) const { return sector(Get32(b, 0x3C)) + 4 * m; }
};

class Corrupt : public TempFolder {
 protected:
  // A stream in the mini stream, two outside it, a storage with a stream.
  Bytes GoodFile() {
    {
      com::ComPtr<IStorage> root;
      EXPECT_EQ(StgCreateDocfile(WPath("good.cfb").c_str(), kCreateRW, 0, &root), S_OK);
      EXPECT_EQ(PutStream(root.Get(), u"mini", Pattern(300, 1)), S_OK);
      // 9000 bytes fill 18 sectors, which leaves room for the cases that change the links of
      // sectors 2 and 5 of this stream.
      EXPECT_EQ(PutStream(root.Get(), u"big", Pattern(9000, 2)), S_OK);
      com::ComPtr<IStorage> sub;
      EXPECT_EQ(root->CreateStorage(u"sub", kCreateRW, 0, 0, &sub), S_OK);
      EXPECT_EQ(PutStream(sub.Get(), u"inner", Pattern(5000, 3)), S_OK);
      sub = nullptr;
      EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    // Read after the block above has ended, when the root storage is released and its commit is
    // done.
    return FileBytes(Path("good.cfb"));
  }
};

// One way to break the file. The damage edits a copy in place, and the same result is expected
// from memory and from disk.
struct Case {
  const char* what;
  std::function<void(Bytes&)> damage;
  HRESULT expected;
};

// The first case changes nothing and must open. It shows that the starting file is good, so that
// an error in a later case comes from that case's damage.
TEST_F(Corrupt, EachDamageGetsItsClearError) {
  const Bytes good = GoodFile();
  const HRESULT header = STG_E_INVALIDHEADER, corrupt = STG_E_DOCFILECORRUPT;
  const Case cases[] = {
      {"the good file itself", [](Bytes&) {}, S_OK},
      {"an empty file", [](Bytes& b) { b.clear(); }, header},
      {"a file shorter than the header", [](Bytes& b) { b.resize(100); }, header},
      {"a wrong signature", [](Bytes& b) { b[0] ^= 0xFF; }, header},
      {"a wrong byte-order mark", [](Bytes& b) { Put16(b, 0x1C, 0xFEFF); }, header},
      {"version 3 with 1024-byte sectors", [](Bytes& b) { Put16(b, 0x1E, 10); }, header},
      {"an unknown major version", [](Bytes& b) { Put16(b, 0x1A, 5); }, header},
      {"a wrong mini sector shift", [](Bytes& b) { Put16(b, 0x20, 7); }, header},
      {"a mini stream cutoff other than 4096", [](Bytes& b) { Put32(b, 0x38, 8192); }, header},
      {"a file cut after its directory", [](Bytes& b) { b.resize(512 * 4); }, corrupt},
      {"a file cut inside its last stream", [](Bytes& b) { b.resize(b.size() - 1000); }, corrupt},
      {"more FAT sectors than the file holds", [](Bytes& b) { Put32(b, 0x2C, 0x7FFFFFFF); }, corrupt},
      {"more DIFAT sectors than the file holds", [](Bytes& b) { Put32(b, 0x48, 0xFFFFFFF0); }, corrupt},
      {"a FAT sector outside the file", [](Bytes& b) { Put32(b, 0x4C, 100000); }, corrupt},
      {"a FAT sector number that is a marker", [](Bytes& b) { Put32(b, 0x4C, 0xFFFFFFFD); }, corrupt},
      {"a directory chain that loops",
       [](Bytes& b) {
         Map m{b};
         // The first directory sector names itself as its successor, so a walk that only waits for
         // the end marker would not finish.
         Put32(b, m.fatEntry(m.firstDir()), m.firstDir());
       },
       corrupt},
      {"a stream chain that loops",
       [](Bytes& b) {
         Map m{b};
         // The walk goes 0, 1, 2, 3, 4, 5 and back to 2. Counting from the start like this relies
         // on the stream's sectors being consecutive.
         Put32(b, m.fatEntry(m.start(u"big") + 5), m.start(u"big") + 2);
       },
       corrupt},
      {"a stream chain that leaves the file",
       [](Bytes& b) {
         Map m{b};
         // This is an ordinary sector number and not a marker, but its place would be about 8 GB
         // into the file.
         Put32(b, m.fatEntry(m.start(u"big") + 2), 0x00FFFFFF);
       },
       corrupt},
      {"a stream chain that ends before the stream does",
       [](Bytes& b) {
         Map m{b};
         // Three sectors remain, 1536 bytes, while the entry still promises 9000.
         Put32(b, m.fatEntry(m.start(u"big") + 2), kEnd);
       },
       corrupt},
      {"a stream chain running into a FAT sector",
       [](Bytes& b) {
         Map m{b};
         // The link goes to a sector that does exist, so a range check alone would accept it.
         Put32(b, m.fatEntry(m.start(u"big") + 2), Get32(b, 0x4C));
       },
       corrupt},
      {"two streams sharing their sectors",
       [](Bytes& b) {
         Map m{b};
         // Both chains stay well formed and long enough: "inner" needs 10 sectors and "big" has
         // 18. The fault shows only when the owners of a sector are compared.
         Put32(b, m.entryNamed(u"inner") + 116, m.start(u"big"));
       },
       corrupt},
      {"a stream larger than the file",
       [](Bytes& b) {
         Map m{b};
         Put32(b, m.entryNamed(u"big") + 120, 0x7FFFFFFF);
       },
       corrupt},
      {"a small stream larger than the mini stream",
       [](Bytes& b) {
         Map m{b};
         // 4000 is still below the 4096 cutoff, so the stream is looked up in the mini stream,
         // where it would need 63 mini sectors instead of its five.
         Put32(b, m.entryNamed(u"mini") + 120, 4000);
       },
       corrupt},
      {"a mini chain that loops",
       [](Bytes& b) {
         Map m{b};
         Put32(b, m.miniFatEntry(m.start(u"mini") + 2), m.start(u"mini"));
       },
       corrupt},
      {"a mini stream larger than the file",
       [](Bytes& b) {
         Map m{b};
         // The root entry's size field gives the length of the mini stream.
         Put32(b, m.entry(0) + 120, 0x7FFFFF00);
       },
       corrupt},
      {"a storage that is its own child",
       [](Bytes& b) {
         Map m{b};
         Put32(b, m.entryNamed(u"sub") + 76, m.idOf(u"sub"));
       },
       corrupt},
      {"a sibling link back to the root",
       [](Bytes& b) {
         Map m{b};
         Put32(b, m.entryNamed(u"mini") + 68, 0);
       },
       corrupt},
      {"a sibling link past the directory",
       [](Bytes& b) {
         Map m{b};
         Put32(b, m.entryNamed(u"mini") + 72, 5000);
       },
       corrupt},
      {"an unused entry linked into the tree",
       [](Bytes& b) {
         Map m{b};
         // The root and its four elements use five entries. At four entries to a sector they take
         // two sectors, so id 7 lies inside the directory but is unused.
         Put32(b, m.entryNamed(u"mini") + 72, 7);
       },
       corrupt},
      {"a storage's child link cut, its stream left out of the tree",
       [](Bytes& b) {
         Map m{b};
         // 0xFFFFFFFF means no child. The entry of "inner" stays in use, but no link leads to it
         // any more.
         Put32(b, m.entryNamed(u"sub") + 76, 0xFFFFFFFF);
       },
       corrupt},
      {"the root's child link cut, every element left out of the tree",
       [](Bytes& b) { Put32(b, Map{b}.entry(0) + 76, 0xFFFFFFFF); }, corrupt},
      {"a root entry that is not a root", [](Bytes& b) { b[Map{b}.entry(0) + 66] = 1; }, corrupt},
      {"an element of unknown type",
       [](Bytes& b) {
         Map m{b};
         b[m.entryNamed(u"big") + 66] = 7;
       },
       corrupt},
      {"a name length past 64 bytes",
       [](Bytes& b) {
         Map m{b};
         Put16(b, m.entryNamed(u"big") + 64, 66);
       },
       corrupt},
      {"an empty name",
       [](Bytes& b) {
         Map m{b};
         Put16(b, m.entryNamed(u"big") + 64, 0);
       },
       corrupt},
      {"two elements of one name in a storage",
       [](Bytes& b) {
         Map m{b};
         // The offset is taken once, before the letters change, since a search for "sub" would no
         // longer find the entry. "BiG" equals "big" without regard to case and has the same
         // length as "sub", so the length field can stay.
         std::size_t e = m.entryNamed(u"sub");
         b[e] = 'B';
         b[e + 2] = 'i';
         b[e + 4] = 'G';
       },
       corrupt},
  };
  for (const auto& c : cases) {
    Bytes damaged = good;
    c.damage(damaged);
    com::ComPtr<IStorage> root;
    HRESULT hr = OpenStorageOnBytes(damaged.data(), damaged.size(), &root);
    EXPECT_EQ(hr, c.expected) << c.what << ": got " << com::HresultName(hr);
    // A failed open must also leave the pointer null, so a caller never gets a half-read tree.
    EXPECT_EQ(root == nullptr, FAILED(c.expected)) << c.what;
    // The same through a file on disk.
    WriteFileBytes(Path("damaged.cfb"), damaged);
    // Declared inside the loop, so a file that did open is released before the next case
    // overwrites damaged.cfb.
    com::ComPtr<IStorage> fromFile;
    hr = StgOpenStorage(WPath("damaged.cfb").c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &fromFile);
    EXPECT_EQ(hr, c.expected) << c.what << " (from a file): got " << com::HresultName(hr);
    if (SUCCEEDED(hr)) {
      Bytes data;
      EXPECT_EQ(GetStream(fromFile.Get(), u"big", data), S_OK);
      EXPECT_EQ(data, Pattern(9000, 2));
      EXPECT_EQ(GetStream(fromFile.Get(), u"mini", data), S_OK);
      EXPECT_EQ(data, Pattern(300, 1));
    }
  }
}

TEST_F(Corrupt, VersionThreeSizesIgnoreTheUpperHalf) {
  // Some writers leave junk in the upper 32 bits of a version-3 stream size.
  Bytes b = GoodFile();
  Map m{b};
  // Offset 124 is the upper half of the 64-bit size that starts at 120. Were it counted, 9000
  // (0x2328) would turn into 0xDEADBEEF00002328.
  Put32(b, m.entryNamed(u"big") + 124, 0xDEADBEEF);
  com::ComPtr<IStorage> root;
  ASSERT_EQ(OpenStorageOnBytes(b.data(), b.size(), &root), S_OK);
  Bytes data;
  ASSERT_EQ(GetStream(root.Get(), u"big", data), S_OK);
  EXPECT_EQ(data, Pattern(9000, 2));
}

// A file `depth` storages deep (the root at depth 0), a stream "leaf" in the deepest storage.
void MakeNested(const std::u16string& path, int depth, HRESULT* committed) {
  com::ComPtr<IStorage> root;
  // Transacted, so an existing file at this path is left alone until the commit, whose result goes
  // to the caller, who may expect a failure.
  ASSERT_EQ(StgCreateDocfile(path.c_str(), STGM_TRANSACTED | kCreateRW, 0, &root), S_OK);
  com::ComPtr<IStorage> level = root;
  for (int i = 0; i < depth; ++i) {
    com::ComPtr<IStorage> next;
    ASSERT_EQ(level->CreateStorage(u"d", kCreateRW, 0, 0, &next), S_OK);
    // Only the root and the newest storage are held; moving down drops the reference to the level
    // between them.
    level = next;
  }
  ASSERT_EQ(PutStream(level.Get(), u"leaf", Pattern(10, 1)), S_OK);
  level = nullptr;
  *committed = root->Commit(STGC_DEFAULT);
}

TEST_F(Corrupt, StoragesNestedPastTheLimitAreNeitherWrittenNorRead) {
  // As deep as the reader takes: written and read back.
  HRESULT committed = E_FAIL;
  MakeNested(WPath("deepest.cfb"), static_cast<int>(kMaxStorageNesting), &committed);
  // An ASSERT inside MakeNested ends only that helper. Because committed starts as E_FAIL, an
  // early return there is caught here.
  ASSERT_EQ(committed, S_OK);
  {
    com::ComPtr<IStorage> root;
    ASSERT_EQ(
        StgOpenStorage(WPath("deepest.cfb").c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root),
        S_OK);
  }
  // One storage deeper is refused by the writer, and the file it would replace stays as it was.
  MakeNested(WPath("deeper.cfb"), 1, &committed);
  ASSERT_EQ(committed, S_OK);
  const Bytes before = FileBytes(Path("deeper.cfb"));
  MakeNested(WPath("deeper.cfb"), static_cast<int>(kMaxStorageNesting) + 1, &committed);
  // The extra level is accepted while the tree is built in memory and refused when the root
  // commits.
  EXPECT_EQ(committed, STG_E_DOCFILETOOLARGE);
  EXPECT_EQ(FileBytes(Path("deeper.cfb")), before);

  // A file that holds one anyway (the deepest stream's entry turned into a storage): well formed, but
  // deeper than any document, and the work done on a tree afterwards recurses per level.
  Bytes b = FileBytes(Path("deepest.cfb"));
  std::size_t patched = 0;
  // Entries are 128 bytes long and aligned from the end of the header, so this step meets the
  // start of each. It also passes over other sectors, which is why name, length and type are all
  // compared: "leaf" has length 10, four letters and a terminator, and type 2 is a stream.
  for (std::size_t at = 512; at + 128 <= b.size(); at += 128) {
    const std::uint8_t* e = b.data() + at;
    const bool leaf = e[0] == 'l' && e[1] == 0 && e[2] == 'e' && e[4] == 'a' && e[6] == 'f' && e[8] == 0 && e[9] == 0 &&
                      e[64] == 10 && e[65] == 0 && e[66] == 2;
    if (!leaf) continue;
    b[at + 66] = 1;  // a storage
    ++patched;
  }
  // With no match the file would be unchanged, and with two something else would have been
  // altered; either would make the check below meaningless.
  ASSERT_EQ(patched, 1u);
  WriteFileBytes(Path("deep.cfb"), b);
  com::ComPtr<IStorage> root;
  EXPECT_EQ(StgOpenStorage(WPath("deep.cfb").c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root),
            STG_E_DOCFILECORRUPT);
}

}  // namespace
}  // namespace qm::storage::test
