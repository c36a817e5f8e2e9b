// Damaged document files: every cut of a text file at a line end, and single-byte flips and huge
// counts in every field of a compound file's header and of the document's root descriptor. Each
// is refused with an error and a message naming the file, or opens whole: every member reads through automation and the
// document's dump is the undamaged one's. None may crash (the suite runs under ASan and UBSan too).
#include "objdb/engine/internal/documents/root.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/tools/dump.h"
#include "objdb/tools/process_kinds.h"
#include "objdb/tools/tests/message_sink.h"
#include "objdb/tools/tests/read_members.h"
#include "objdb/tools/tests/root_stream_edit.h"
#include "platform/com/core/bstr.h"
#include "platform/storage/storage.h"
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace qm::objdb::engine {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class DamagedFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const qm::testing::RegistryStore registry("corruption_test_registry");
    ASSERT_EQ(tools::RegisterProcessKinds(), S_OK);
  }
  void SetUp() override {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    folder_.emplace("corruption_test", base);
    dir_ = folder_->path();
    // The fixture: the reviewed definitions document (types, a filter array, long strings), saved
    // by the engine in both forms.
    // A copy of the golden text: an open text document holds its file, and other tests open it too.
    const fs::path golden = dir_ / "golden.dtx";
    fs::copy_file(fs::path(QM_TEST_SOURCE_DIR) / "objdb/tools/tests/golden/definitions.dtx", golden);
    text_ = (dir_ / "fixture.dtx").string();
    binary_ = (dir_ / "fixture.dtl").string();
    com::ComPtr<FRootObjectType> doc = Open(golden.string(), nullptr);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->SaveFile(text_.c_str(), FALSE), S_OK);
    ASSERT_EQ(doc->SaveFile(binary_.c_str(), FALSE), S_OK);
    Release(doc);
    doc = Open(binary_, nullptr);
    ASSERT_TRUE(doc);
    dump_ = tools::DumpDocument(static_cast<IFType*>(doc.Get()));
    Release(doc);
  }
  void TearDown() override { folder_.reset(); }

  static com::ComPtr<FRootObjectType> Open(const std::string& file, HRESULT* result) {
    com::ComPtr<IFType> type;
    const HRESULT hr = ovobj::ovOpenRoot(file.c_str(), IID_IFType, reinterpret_cast<void**>(type.GetAddressOf()));
    if (result) *result = hr;
    return com::ComPtr<FRootObjectType>(AsRoot(type.Get()));
  }
  // Opens a damaged file: null when it is refused (then no document may come with the refusal), else
  // the document.
  static com::ComPtr<FRootObjectType> OpenUnlessRefused(const fs::path& file, const std::string& what) {
    HRESULT hr = S_OK;
    com::ComPtr<FRootObjectType> doc = Open(file.string(), &hr);
    if (FAILED(hr)) {
      EXPECT_FALSE(doc) << what;
      return {};
    }
    EXPECT_TRUE(doc) << what << " opened without a document";
    return doc;
  }
  static void Release(com::ComPtr<FRootObjectType>& doc) {
    doc->RevokeFromROT(1);
    doc->Close();
    doc = nullptr;
  }

  // Opens the damaged bytes: refused, or whole.
  void Expect(const std::string& bytes, const std::string& what, bool mustRefuse) {
    const fs::path file =
        dir_ / (fs::path(what.substr(0, what.find(' '))).extension() == ".dtx" ? "damaged.dtx" : "damaged.dtl");
    WriteAll(file, bytes);
    sink_.messages.clear();
    com::ComPtr<FRootObjectType> doc = OpenUnlessRefused(file, what);
    if (!doc) {
      // A refusal says which file it refused (and the engine's reader what it found wrong).
      std::string said;
      for (const std::string& message : sink_.messages) said += message;
      EXPECT_NE(said.find(file.string()), std::string::npos) << what << ": refused with only \"" << said << "\"";
      return;
    }
    EXPECT_FALSE(mustRefuse) << what << " opened";
    const tools::testing::MemberReads reads = tools::testing::ReadEveryMember(doc.Get());
    EXPECT_EQ(reads.failed, 0) << what << ": " << ::testing::PrintToString(reads.failures);
    EXPECT_EQ(tools::DumpDocument(static_cast<IFType*>(doc.Get())), dump_) << what << ": opened with other content";
    Release(doc);
  }

  testing::Sink sink_;
  std::optional<qm::testing::TempFolder> folder_;
  fs::path dir_;
  std::string text_, binary_, dump_;
};

// Every cut at a line end short of the whole text is refused; the whole text opens as it was.
TEST_F(DamagedFiles, EveryCutOfATextFileAtALineEndIsRefused) {
  const std::string whole = ReadAll(text_);
  ASSERT_FALSE(whole.empty());
  int cuts = 0;
  for (std::size_t at = 0; at < whole.size(); at = whole.find('\n', at) + 1) {
    Expect(whole.substr(0, at), "fixture.dtx cut at " + std::to_string(at), true);
    ++cuts;
    if (whole.find('\n', at) == std::string::npos) break;
  }
  EXPECT_GT(cuts, 100);
  Expect(whole, "fixture.dtx whole", false);
}

// Texts that hold no document, whatever their first bytes, are refused: every cut inside the head
// mark line, "ASSERT" lines only, and blank lines before a cut text. Blank lines before the whole
// text leave a document that opens whole.
TEST_F(DamagedFiles, TextsThatHoldNoDocumentAreRefused) {
  const std::string whole = ReadAll(text_);
  const std::size_t firstLineEnd = whole.find('\n');
  ASSERT_NE(firstLineEnd, std::string::npos);
  for (std::size_t at = 1; at <= firstLineEnd; ++at)
    Expect(whole.substr(0, at), "fixture.dtx cut at byte " + std::to_string(at), true);
  // Cut after a whole type: read without its head mark, the text before the cut is a document.
  const std::string typeCut = whole.substr(0, whole.find('\n', whole.find("End Type")) + 1);
  const struct {
    const char* what;
    std::string bytes;
  } texts[] = {
      {"fixture.dtx of ASSERT lines only", "ASSERT Begin Document\r\nASSERT\r\n\tASSERT x\r\nASSERT End Document\r\n"},
      {"fixture.dtx of blank lines before a cut head mark", "\r\n\r\n  \r\n" + whole.substr(0, 12)},
      {"fixture.dtx of blank lines before a text cut after its first type", "\r\n\n" + typeCut},
  };
  for (const auto& text : texts) Expect(text.bytes, text.what, true);
  Expect("\r\n\r\n" + whole, "fixture.dtx whole after blank lines", false);
}

// The fields of the compound file's header, and of the root descriptor at the start of the Root
// stream, each changed: every byte flipped, and each 4-byte field set to huge counts.
TEST_F(DamagedFiles, FlippedBytesAndHugeCountsInTheHeadersAreRefusedOrReadWhole) {
  const std::string whole = ReadAll(binary_);
  ASSERT_GE(whole.size(), 512u);
  const DWORD kHuge[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x00100000u, 0xFFFFFFFEu};
  // The compound file header: 76 bytes of fields, then the first DIFAT entries.
  for (std::size_t at = 0; at < 76 + 8; ++at) {
    std::string bytes = whole;
    bytes[at] = static_cast<char>(bytes[at] ^ 0xFF);
    Expect(bytes, "fixture.dtl header byte " + std::to_string(at) + " flipped", false);
  }
  for (std::size_t at = 0x2C; at < 76 + 8; at += 4)
    for (const DWORD huge : kHuge) {
      std::string bytes = whole;
      std::memcpy(bytes.data() + at, &huge, 4);
      Expect(bytes, "fixture.dtl header field " + std::to_string(at) + " = " + std::to_string(huge), false);
    }
  // The root descriptor: the GUID, the two names with their lengths, the reserved word and the slot
  // count, changed through the storage interfaces (the compound file itself stays sound).
  auto editRoot = [&](const std::function<void(std::string*)>& edit) {
    const std::string path = (dir_ / "edit.dtl").string();
    WriteAll(path, whole);
    tools::testing::EditRootStream(path, edit);
    return ReadAll(path);
  };
  std::string descriptor;
  editRoot([&](std::string* b) { descriptor = *b; });
  ASSERT_GT(descriptor.size(), 64u);
  DWORD first = 0, second = 0;
  std::memcpy(&first, descriptor.data() + 16, 4);
  ASSERT_LT(first, 256u);
  std::memcpy(&second, descriptor.data() + 20 + first, 4);
  ASSERT_LT(second, 256u);
  const std::size_t end = 24 + first + second + 8;  // reserved word and slot count included
  std::vector<std::size_t> counts = {16, 20 + first, 24 + first + second, 28 + first + second};
  for (std::size_t at = 0; at < end; ++at)
    Expect(editRoot([at](std::string* b) { (*b)[at] = static_cast<char>((*b)[at] ^ 0xFF); }),
           "fixture.dtl root descriptor byte " + std::to_string(at) + " flipped", false);
  for (const std::size_t at : counts)
    for (const DWORD huge : kHuge)
      Expect(editRoot([at, huge](std::string* b) { std::memcpy(b->data() + at, &huge, 4); }),
             "fixture.dtl root descriptor field " + std::to_string(at) + " = " + std::to_string(huge), false);
}

// A compound file's directory, read from its header as the format lays it out (512-byte sectors,
// the FAT listed in the header): the file offset of each directory entry, by entry id.
struct Directory {
  static DWORD Get32(const std::string& b, std::size_t at) {
    DWORD v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  }
  explicit Directory(const std::string& b) {
    auto sector = [](DWORD s) { return (static_cast<std::size_t>(s) + 1) * 512; };
    auto next = [&](DWORD s) -> DWORD {
      const DWORD fatSector = Get32(b, 0x4C + 4 * (s / 128));
      const std::size_t at = sector(fatSector) + 4 * (s % 128);
      return at + 4 <= b.size() ? Get32(b, at) : 0xFFFFFFFEu;
    };
    for (DWORD s = Get32(b, 0x30); s < 0xFFFFFFFAu && entries.size() < 4096; s = next(s))
      for (std::size_t i = 0; i < 4; ++i)
        if (sector(s) + 128 * (i + 1) <= b.size()) entries.push_back(sector(s) + 128 * i);
  }
  std::u16string Name(const std::string& b, DWORD id) const {
    const std::size_t at = entries[id];
    WORD length = 0;
    std::memcpy(&length, b.data() + at + 64, 2);
    std::u16string name;
    for (std::size_t i = 0; i + 2 < length && i < 64; i += 2)
      name.push_back(static_cast<char16_t>(static_cast<BYTE>(b[at + i]) | (static_cast<BYTE>(b[at + i + 1]) << 8)));
    return name;
  }
  // The ids of the entries of the tree under `id`'s child, in no particular order.
  void Subtree(const std::string& b, DWORD id, std::vector<DWORD>* out) const {
    std::vector<DWORD> pending{Get32(b, entries[id] + 76)};
    while (!pending.empty()) {
      const DWORD at = pending.back();
      pending.pop_back();
      if (at >= entries.size() || std::find(out->begin(), out->end(), at) != out->end()) continue;
      out->push_back(at);
      for (const std::size_t field : {68u, 72u, 76u}) pending.push_back(Get32(b, entries[at] + field));
    }
  }
  std::vector<std::size_t> entries;
};

// Every directory entry of the instance data storage and of what it holds, each field damaged in
// turn: the name, the entry type, the size, and the child and sibling ids. Each damage is refused,
// or the document opens with every member reading as before; none opens with its values gone.
TEST_F(DamagedFiles, DamagedEntriesOfTheInstanceDataAreRefusedOrReadWhole) {
  for (const char* golden : {"definitions.dtx", "changed.dtx"}) {
    const fs::path source = dir_ / golden;
    fs::copy_file(fs::path(QM_TEST_SOURCE_DIR) / "objdb/tools/tests/golden" / golden, source,
                  fs::copy_options::overwrite_existing);
    const std::string fixture = (dir_ / "values.dtl").string();
    {
      com::ComPtr<FRootObjectType> doc = Open(source.string(), nullptr);
      ASSERT_TRUE(doc) << golden;
      ASSERT_EQ(doc->SaveFile(fixture.c_str(), FALSE), S_OK) << golden;
      Release(doc);
      doc = Open(fixture, nullptr);
      ASSERT_TRUE(doc) << golden;
      dump_ = tools::DumpDocument(static_cast<IFType*>(doc.Get()));
      ASSERT_NE(dump_.find("values\n"), std::string::npos);
      Release(doc);
    }
    const std::string whole = ReadAll(fixture);
    const Directory directory(whole);
    ASSERT_FALSE(directory.entries.empty()) << golden;
    DWORD data = 0;
    while (data < directory.entries.size() && directory.Name(whole, data).rfind(u"InstanceData_", 0) != 0) ++data;
    ASSERT_LT(data, directory.entries.size()) << golden << ": no instance data storage";
    std::vector<DWORD> ids{data};
    directory.Subtree(whole, data, &ids);
    bool rootSeen = false;
    for (const DWORD id : ids) rootSeen |= directory.Name(whole, id) == u"Root";
    ASSERT_TRUE(rootSeen) << golden << ": the root's values have no element";
    ASSERT_GT(ids.size(), 3u) << golden;
    struct Damage {
      std::size_t offset, width;
      DWORD value;
      const char* what;
    };
    const Damage damages[] = {
        {0, 1, 0xFFFFFFFFu, "name's first byte with bit 0 flipped"},
        {66, 1, 0, "entry type unused"},
        {66, 1, 1, "entry type storage"},
        {66, 1, 2, "entry type stream"},
        {66, 1, 5, "entry type root"},
        {120, 4, 0, "size 0"},
        {120, 4, 1, "size 1"},
        {120, 4, 9, "size 9"},
        {120, 4, 0x7FFFFFFFu, "size huge"},
        {68, 4, 0xFFFFFFFFu, "left sibling none"},
        {68, 4, 0, "left sibling the file's root"},
        {72, 4, 0xFFFFFFFFu, "right sibling none"},
        {72, 4, 0, "right sibling the file's root"},
        {76, 4, 0xFFFFFFFFu, "child none"},
        {76, 4, 0, "child the file's root"},
        {76, 4, 100000, "child past the directory"},
    };
    for (const DWORD id : ids)
      for (const Damage& damage : damages) {
        std::string bytes = whole;
        const std::size_t at = directory.entries[id] + damage.offset;
        if (damage.value == 0xFFFFFFFFu && damage.width == 1)
          bytes[at] = static_cast<char>(bytes[at] ^ 1);
        else
          std::memcpy(bytes.data() + at, &damage.value, damage.width);
        if (bytes == whole) continue;
        const std::string name = com::Utf16ToUtf8(directory.Name(whole, id));
        Expect(bytes, "values.dtl of " + std::string(golden) + ", entry " + name + ": " + damage.what, false);
      }
  }
}

// The damaged documents the fuzzing found (the binary fuzz target's seeds, and those kept beside
// them): whatever opens
// saves into a document that opens again with the same content. Three ways it once did not: a
// link whose base was gone was dropped and the saved layout refused; an array type whose element
// type was gone saved no element record, and the types after it were read out of step; an array
// type whose properties did not load opened anyway, out of step (it is refused now). And one read
// crashed: a member flagged a method member though its type is no method (refused now). A document
// whose values hold numbers of values its instance data lost (a type that did not load took them)
// is refused as damaged; it opened before with those members failing.
TEST_F(DamagedFiles, DocumentsThatOpenSaveIntoDocumentsThatOpenAgain) {
  const fs::path tests = fs::path(QM_TEST_SOURCE_DIR) / "objdb/tools/tests";
  std::vector<fs::path> seeds;
  for (const char* folder : {"document_binary_corpus", "damaged_documents"})
    for (const fs::directory_entry& seed : fs::directory_iterator(tests / folder)) seeds.push_back(seed.path());
  int opened = 0;
  bool droppedLinkOpened = false;
  for (const fs::path& seed : seeds) {
    const std::string what = seed.filename().string();
    const fs::path file = dir_ / "seed.dtl";
    fs::copy_file(seed, file, fs::copy_options::overwrite_existing);
    com::ComPtr<FRootObjectType> doc = OpenUnlessRefused(file, what);
    if (!doc) continue;
    // A type whose properties do not load fails the document, which would otherwise be saved with
    // the type's properties gone.
    EXPECT_NE(what, "array-properties-that-do-not-load.dtl") << "opened";
    EXPECT_NE(what, "array-without-its-value.dtl") << "opened with values gone";
    ++opened;
    droppedLinkOpened |= what == "link-to-a-missing-base.dtl";
    // Reading every member is the program's use of it; a member the damage took may refuse.
    const tools::testing::MemberReads reads = tools::testing::ReadEveryMember(doc.Get());
    const std::string dump = tools::DumpDocument(static_cast<IFType*>(doc.Get()));
    const std::string saved = (dir_ / "saved.dtl").string();
    ASSERT_EQ(doc->SaveFile(saved.c_str(), FALSE), S_OK) << what;
    Release(doc);
    HRESULT hr = S_OK;
    com::ComPtr<FRootObjectType> again = Open(saved, &hr);
    ASSERT_EQ(hr, S_OK) << what << ": its saved form does not open";
    ASSERT_TRUE(again) << what;
    EXPECT_EQ(tools::testing::ReadEveryMember(again.Get()).failed, reads.failed) << what;
    EXPECT_EQ(tools::DumpDocument(static_cast<IFType*>(again.Get())), dump) << what << ": saved with other content";
    Release(again);
  }
  EXPECT_TRUE(droppedLinkOpened);
  EXPECT_GE(opened, 3);
}

// A name that is no readable file is refused with a message naming it, in both forms.
TEST_F(DamagedFiles, ANameThatIsNoReadableFileIsRefusedNamingIt) {
  for (const char* name : {"folder.dtx", "folder.dtl", "missing.dtx", "missing.dtl"}) {
    const fs::path path = dir_ / name;
    if (std::string(name).starts_with("folder")) fs::create_directory(path);
    sink_.messages.clear();
    HRESULT hr = S_OK;
    com::ComPtr<FRootObjectType> doc = Open(path.string(), &hr);
    EXPECT_TRUE(FAILED(hr)) << name;
    EXPECT_FALSE(doc) << name;
    std::string said;
    for (const std::string& message : sink_.messages) said += message;
    EXPECT_NE(said.find(path.string()), std::string::npos) << name << ": refused with only \"" << said << "\"";
  }
}

}  // namespace
}  // namespace qm::objdb::engine
