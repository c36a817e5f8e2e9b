// Damaged document files: every cut of a text file at a line end, and single-byte flips and huge
// counts in every field of a compound file's header and of the document's root descriptor. Each
// is refused with an error, or opens whole: every member reads through automation and the
// document's dump is the undamaged one's. None may crash (the suite runs under ASan and UBSan too).
#include "objdb/engine/internal/documents/root.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/tools/dump.h"
#include "objdb/tools/process_kinds.h"
#include "objdb/tools/tests/message_sink.h"
#include "objdb/tools/tests/read_members.h"
#include "objdb/tools/tests/root_stream_edit.h"
#include "platform/storage/storage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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
    static const fs::path registry =
        fs::temp_directory_path() / ("corruption_test_registry_" + std::to_string(::getpid()));
    setenv("QM_REGISTRY_ROOT", registry.c_str(), 1);
    ASSERT_EQ(tools::RegisterProcessKinds(), S_OK);
  }
  void SetUp() override {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    dir_ = base / ("corruption_test_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The fixture: the reviewed definitions document (types, a filter array, long strings), saved
    // by the engine in both forms.
    const fs::path golden = fs::path(QM_TEST_SOURCE_DIR) / "objdb/tools/tests/golden/definitions.dtx";
    text_ = (dir_ / "fixture.dtx").string();
    binary_ = (dir_ / "fixture.dtl").string();
    ComPtr<FRootObjectType> doc = Open(golden.string(), nullptr);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->SaveFile(text_.c_str(), FALSE), S_OK);
    ASSERT_EQ(doc->SaveFile(binary_.c_str(), FALSE), S_OK);
    Release(doc);
    doc = Open(binary_, nullptr);
    ASSERT_TRUE(doc);
    dump_ = tools::DumpDocument(static_cast<IFType*>(doc.Get()));
    Release(doc);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static ComPtr<FRootObjectType> Open(const std::string& file, HRESULT* result) {
    ComPtr<IFType> type;
    const HRESULT hr = ovobj::ovOpenRoot(file.c_str(), IID_IFType, reinterpret_cast<void**>(type.GetAddressOf()));
    if (result) *result = hr;
    return ComPtr<FRootObjectType>(AsRoot(type.Get()));
  }
  // Opens a damaged file: null when it is refused (then no document may come with the refusal), else
  // the document.
  static ComPtr<FRootObjectType> OpenUnlessRefused(const fs::path& file, const std::string& what) {
    HRESULT hr = S_OK;
    ComPtr<FRootObjectType> doc = Open(file.string(), &hr);
    if (FAILED(hr)) {
      EXPECT_FALSE(doc) << what;
      return {};
    }
    EXPECT_TRUE(doc) << what << " opened without a document";
    return doc;
  }
  static void Release(ComPtr<FRootObjectType>& doc) {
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
    ComPtr<FRootObjectType> doc = OpenUnlessRefused(file, what);
    if (!doc) return;
    EXPECT_FALSE(mustRefuse) << what << " opened";
    const tools::testing::MemberReads reads = tools::testing::ReadEveryMember(doc.Get());
    EXPECT_EQ(reads.failed, 0) << what << ": " << ::testing::PrintToString(reads.failures);
    EXPECT_EQ(tools::DumpDocument(static_cast<IFType*>(doc.Get())), dump_) << what << ": opened with other content";
    Release(doc);
  }

  testing::Sink sink_;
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

// The damaged documents the fuzzing found (the binary fuzz target's seeds, and those kept beside
// them): whatever opens
// saves into a document that opens again with the same content. Three ways it once did not: a
// link whose base was gone was dropped and the saved layout refused; an array type whose element
// type was gone saved no element record, and the types after it were read out of step; an array
// type whose properties did not load opened anyway, out of step (it is refused now). And one read
// crashed: a member flagged a method member though its type is no method (refused now).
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
    ComPtr<FRootObjectType> doc = OpenUnlessRefused(file, what);
    if (!doc) continue;
    // A type whose properties do not load fails the document, which would otherwise be saved with
    // the type's properties gone.
    EXPECT_NE(what, "array-properties-that-do-not-load.dtl") << "opened";
    ++opened;
    droppedLinkOpened |= what == "link-to-a-missing-base.dtl";
    // Reading every member is the program's use of it; a member the damage took may refuse.
    const tools::testing::MemberReads reads = tools::testing::ReadEveryMember(doc.Get());
    const std::string dump = tools::DumpDocument(static_cast<IFType*>(doc.Get()));
    const std::string saved = (dir_ / "saved.dtl").string();
    ASSERT_EQ(doc->SaveFile(saved.c_str(), FALSE), S_OK) << what;
    Release(doc);
    HRESULT hr = S_OK;
    ComPtr<FRootObjectType> again = Open(saved, &hr);
    ASSERT_EQ(hr, S_OK) << what << ": its saved form does not open";
    ASSERT_TRUE(again) << what;
    EXPECT_EQ(tools::testing::ReadEveryMember(again.Get()).failed, reads.failed) << what;
    EXPECT_EQ(tools::DumpDocument(static_cast<IFType*>(again.Get())), dump) << what << ": saved with other content";
    Release(again);
  }
  EXPECT_TRUE(droppedLinkOpened);
  EXPECT_GE(opened, 4);
}

}  // namespace
}  // namespace qm::objdb::engine
