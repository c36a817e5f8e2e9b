// Files we write read back identically in independent readers (olefile, gsf), and files that
// independent writers make (gsf createole, libgsf with 4096-byte sectors) read back in ours.
#include "platform/storage/tests/storage_fixture.h"

#include <map>
#include <sstream>

namespace qm::storage::test {
namespace {

using Tree = std::map<std::string, std::string>;  // path -> "D" or the stream's hex bytes

// Two lower-case digits per byte, high half first: 0x0A gives "0a". The olefile dump is compared
// with this text directly, so both must use the same form.
std::string Hex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(b.size() * 2);
  for (auto c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// What the Python reader reports. The version text keeps the tab between major version and sector
// size, as in "3\t512".
struct OlefileView {
  std::string version;
  Tree tree;
};

OlefileView ReadWithOlefile(const std::string& file) {
  int status = 0;
  std::string out = RunCommand(
      "/usr/bin/python3 " + ShellQuote(std::string(QM_TEST_SOURCE_DIR) + "/platform/storage/tests/olefile_dump.py") +
          " " + ShellQuote(file),
      &status);
  // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void. The output
  // is shown when the script fails.
  EXPECT_EQ(status, 0) << out;
  OlefileView view;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    auto t1 = line.find('\t');
    // Each useful line is a kind, a tab and the rest; a line without a tab is passed over.
    if (t1 == std::string::npos) continue;
    std::string kind = line.substr(0, t1);
    std::string rest = line.substr(t1 + 1);
    if (kind == "V") {
      view.version = rest;
    } else if (kind == "D") {
      view.tree[rest] = "D";
    } else {
      // A stream's path and its hex bytes are split at the second tab. Without one, the whole rest
      // is the path and the bytes are empty, which equals Hex of an empty stream.
      auto t2 = rest.find('\t');
      view.tree[rest.substr(0, t2)] = t2 == std::string::npos ? "" : rest.substr(t2 + 1);
    }
  }
  return view;
}

// Reads every element of a storage of ours into the same shape.
void ReadOurs(IStorage* stg, const std::string& prefix, Tree& tree) {
  com::ComPtr<IEnumSTATSTG> e;
  ASSERT_EQ(stg->EnumElements(0, nullptr, 0, &e), S_OK);
  STATSTG st;
  ULONG got = 0;
  while (e->Next(1, &st, &got) == S_OK) {
    // The name belongs to the caller and is freed on the next line, so it is copied first; the
    // copy is used to open the element.
    std::u16string name = st.pwcsName;
    CoTaskMemFree(st.pwcsName);
    std::string path = prefix + qm::text::utf16ToUtf8(name);
    if (st.type == STGTY_STORAGE) {
      tree[path] = "D";
      com::ComPtr<IStorage> sub;
      ASSERT_EQ(stg->OpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &sub), S_OK);
      // The recursion adds a slash to the path, so a stream two levels down gets a key such as
      // "Alpha/Beta/deep". A fatal assertion in there ends only that level.
      ReadOurs(sub.Get(), path + "/", tree);
    } else {
      Bytes data;
      ASSERT_EQ(GetStream(stg, name, data), S_OK) << path;
      // The size the enumerator reports must agree with the number of bytes that reading to the
      // end delivers.
      EXPECT_EQ(data.size(), st.cbSize.QuadPart) << path;
      tree[path] = Hex(data);
    }
  }
}

Tree ReadOursFromFile(const std::string& file) {
  com::ComPtr<IStorage> root;
  Tree tree;
  HRESULT hr = StgOpenStorage(W(file).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root);
  EXPECT_EQ(hr, S_OK) << com::HresultName(hr);
  // When the open failed, the tree stays empty and the caller's comparison fails as well.
  if (root) ReadOurs(root.Get(), "", tree);
  return tree;
}

// Builds the interoperability tree: nested storages, streams on both sides of the 4096-byte
// cutoff, empty streams, a storage of over 100 entries, 31-character names with non-ASCII letters.
Tree WriteSample(IStorage* root) {
  Tree expected;
  // Writes a stream and records the same bytes under its full path, so the expected tree grows
  // together with the file. The changing seed gives each stream other bytes.
  auto put = [&](IStorage* stg, const std::string& prefix, const std::string& name, std::size_t size, unsigned seed) {
    Bytes data = Pattern(size, seed);
    EXPECT_EQ(PutStream(stg, W(name), data), S_OK) << name;
    expected[prefix + name] = Hex(data);
  };
  // Sizes around each boundary: 63 to 65 for a mini sector, 511 and 512 for a sector, 4095 to 4097
  // for the cutoff. The larger ones need long chains.
  const std::size_t sizes[] = {0, 1, 63, 64, 65, 511, 512, 4095, 4096, 4097, 70000, 300000};
  unsigned seed = 1;
  for (std::size_t size : sizes) put(root, "", "s" + std::to_string(size), size, seed++);
  const std::string longName = "Ünïcödé Ñame ÀÉÎÕÜ çåøæß 123456";  // 31 UTF-16 units
  // Guards the literal: 31 units is the longest name allowed, and a letter stored as base plus
  // accent would make it longer.
  EXPECT_EQ(W(longName).size(), 31u);
  put(root, "", longName, 5000, seed++);

  com::ComPtr<IStorage> a, b, many;
  EXPECT_EQ(root->CreateStorage(u"Alpha", kCreateRW, 0, 0, &a), S_OK);
  expected["Alpha"] = "D";
  put(a.Get(), "Alpha/", "inner small", 100, seed++);
  put(a.Get(), "Alpha/", "inner large", 9000, seed++);
  EXPECT_EQ(a->CreateStorage(u"Beta", kCreateRW, 0, 0, &b), S_OK);
  expected["Alpha/Beta"] = "D";
  put(b.Get(), "Alpha/Beta/", "deep", 4096, seed++);
  put(b.Get(), "Alpha/Beta/", "empty", 0, seed++);
  EXPECT_EQ(root->CreateStorage(W("Many é").c_str(), kCreateRW, 0, 0, &many), S_OK);
  expected["Many é"] = "D";
  // Sizes run from 0 to 129 * 37 = 4773 and cross the cutoff between item 110 (4070 bytes) and
  // item 111 (4107).
  for (int i = 0; i < 130; ++i)
    put(many.Get(), "Many é/", "item " + std::to_string(i), static_cast<std::size_t>(i * 37), seed++);
  return expected;
}

class Interop : public TempFolder {};

TEST_F(Interop, FilesWeWriteReadIdenticallyInOlefileAndGsf) {
  Tree expected;
  {
    com::ComPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(WPath("ours.cfb").c_str(), kCreateRW | STGM_TRANSACTED, 0, &root), S_OK);
    expected = WriteSample(root.Get());
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  }
  OlefileView view = ReadWithOlefile(Path("ours.cfb"));
  EXPECT_EQ(view.version, "3\t512");
  // Equal counts, together with the search below for each expected path, rule out extra elements
  // too.
  EXPECT_EQ(view.tree.size(), expected.size());
  for (const auto& [path, value] : expected) {
    auto it = view.tree.find(path);
    ASSERT_NE(it, view.tree.end()) << "olefile does not list " << path;
    // Compared inside EXPECT_TRUE, so a mismatch names the path and does not print up to 600,000
    // hex digits.
    EXPECT_TRUE(it->second == value) << "olefile reads other bytes for " << path;
  }
  // gsf lists every element, and its bytes for a stream in the mini stream and one outside it.
  int status = 0;
  std::string listing = RunCommand("gsf list " + ShellQuote(Path("ours.cfb")), &status);
  ASSERT_EQ(status, 0) << listing;
  // The path is searched with the newline after it; otherwise "item 1" would be found within "item
  // 10".
  for (const auto& [path, value] : expected)
    EXPECT_NE(listing.find(" " + path + "\n"), std::string::npos) << "gsf does not list " << path;
  // One stream in the mini stream, one far above the cutoff, and one of exactly 4096 bytes, the
  // smallest size stored outside it.
  for (const char* path : {"Alpha/inner small", "s70000", "Alpha/Beta/deep"}) {
    std::string bytes = RunCommand("gsf cat " + ShellQuote(Path("ours.cfb")) + " " + ShellQuote(path), &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(Hex(Bytes(bytes.begin(), bytes.end())) == expected[path]) << "gsf reads other bytes for " << path;
  }
  // And we read our own file back the same.
  EXPECT_TRUE(ReadOursFromFile(Path("ours.cfb")) == expected);
}

TEST_F(Interop, FilesFromGsfCreateoleReadBackInOurs) {
  std::filesystem::create_directories(Path("src/folder/nested"));
  Tree expected;
  auto file = [&](const std::string& rel, std::size_t size, unsigned seed) {
    Bytes data = Pattern(size, seed);
    WriteFileBytes(Path("src/" + rel), data);
    expected[rel] = Hex(data);
  };
  file("empty", 0, 1);
  file("small", 10, 2);
  file("edge", 4095, 3);
  file("cutoff", 4096, 4);
  file("folder/large", 100000, 5);
  file("folder/nested/tiny", 1, 6);
  // Sizes run from 0 to 109 * 53 = 5777, so this folder has files on both sides of the cutoff.
  for (int i = 0; i < 110; ++i) file("folder/f" + std::to_string(i), static_cast<std::size_t>(i * 53), 10 + i);
  // The lambda records only files, so the two folders are entered by hand.
  expected["folder"] = "D";
  expected["folder/nested"] = "D";
  int status = 0;
  // Run from inside src, so that the names stored are relative to it and match the keys of the
  // expected tree.
  std::string out = RunCommand("cd " + ShellQuote(Path("src")) + " && gsf createole " + ShellQuote(Path("gsf.cfb")) +
                                   " empty small edge cutoff folder 2>&1",
                               &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_TRUE(ReadOursFromFile(Path("gsf.cfb")) == expected);
}

TEST_F(Interop, VersionFourFileFromLibgsfReadsBack) {
  int status = 0;
  std::string out = RunCommand(std::string(QM_GSF_V4_WRITER) + " " + ShellQuote(Path("v4.cfb")) + " 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  // The independent reader confirms what the fixture is.
  EXPECT_EQ(ReadWithOlefile(Path("v4.cfb")).version, "4\t4096");
  // Sizes and seeds must match the put calls in gsf_v4_writer.c, whose pattern function repeats
  // the arithmetic of Pattern.
  Tree expected{{"small", Hex(Pattern(100, 1))},
                {"large", Hex(Pattern(70000, 2))},
                {"sub", "D"},
                {"sub/inner", Hex(Pattern(5000, 3))},
                {"sub/tiny", Hex(Pattern(1, 4))}};
  EXPECT_TRUE(ReadOursFromFile(Path("v4.cfb")) == expected);
}

TEST_F(Interop, FileWithDifatSectorsReadsInOlefile) {
  // Over 109 FAT sectors (about 7 MB of data) puts FAT sector numbers into DIFAT sectors.
  Tree expected;
  {
    com::ComPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(WPath("big.cfb").c_str(), kCreateRW, 0, &root), S_OK);
    // A FAT sector maps 128 * 512 = 65536 bytes. Eight streams of about a million bytes need at
    // least 123 of them, more than the 109 the header can list.
    for (unsigned i = 0; i < 8; ++i) {
      Bytes data = Pattern(1000000 + i, i);
      ASSERT_EQ(PutStream(root.Get(), W("chunk" + std::to_string(i)), data), S_OK);
      expected["chunk" + std::to_string(i)] = Hex(data);
    }
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  }
  Bytes file = FileBytes(Path("big.cfb"));
  // Makes sure there is a whole header before the DIFAT sector count at 0x48 is read from it.
  ASSERT_GT(file.size(), 512u);
  EXPECT_GT(file[0x48] | (file[0x49] << 8), 0) << "the file has no DIFAT sector";
  OlefileView view = ReadWithOlefile(Path("big.cfb"));
  EXPECT_TRUE(view.tree == expected);
  EXPECT_TRUE(ReadOursFromFile(Path("big.cfb")) == expected);
}

}  // namespace
}  // namespace qm::storage::test
