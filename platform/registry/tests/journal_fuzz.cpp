// Fuzzes the journal reader: any bytes must be refused, or read into records that apply to a hive's
// tree or are refused by it without harm, and that write back to bytes which read into the same
// records.
#include "platform/registry/internal/hive_store.h"

#include <cstdlib>

using qm::registry::detail::JournalOp;
using qm::registry::detail::JournalRecord;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace d = qm::registry::detail;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::uint64_t id = 0;
  std::size_t offset = 0;
  if (!d::readJournalHeader(text, id, offset)) offset = 0;  // records alone too
  std::vector<JournalRecord> records;
  const bool whole = d::readJournalRecords(text, offset, records);
  if (offset > text.size()) std::abort();

  d::KeyNode tree;
  if (!d::parse("QMREG 1\nK \nK SOFTWARE 1\nV 4 01000000 x\nK SOFTWARE\\a 2\nE\n", tree)) std::abort();
  for (const JournalRecord& record : records) {
    for (const JournalOp& op : record) {
      if (!d::applyOp(tree, op)) break;
    }
  }
  std::string again;
  for (const JournalRecord& record : records) again += d::encodeRecord(record);
  std::size_t againOffset = 0;
  std::vector<JournalRecord> reread;
  if (!d::readJournalRecords(again, againOffset, reread) || againOffset != again.size() ||
      reread.size() != records.size()) {
    std::abort();
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i] != reread[i]) std::abort();
  }
  (void)whole;
  return 0;
}
