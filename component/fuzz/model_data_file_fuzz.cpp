// Fuzz target of the definitions data-file reader. The input is taken twice: as the unscrambled text
// (so that mutations of the corpus reach the section readers) and as the scrambled bytes of a file.
// Whatever the input, the reader must neither crash nor read out of bounds, and what it keeps must obey
// the file's limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "component/core/definitions_reader.h"

using namespace qm::component::core;

namespace {
void check(bool condition) {
  if (!condition) std::abort();
}

void checkLimits(const DefinitionsLoad& load) {
  if (!load.definitions) return;
  const DefinitionsSnapshot& d = *load.definitions;
  for (const dbBrowsers& b : d.BrowserList) {
    check(!b.MatchString.empty() && b.MatchString.size() <= kMaxMatchStringLength);
    check(b.Values.InternalName.size() <= kMaxTemplateNameLength);
    for (const auto& [id, member] : b.Values.DynamicProps.members()) {
      check(id == member->PropertyId && id != 0);
      check(member->PropertyValue.size() <= kMaxValueLength);
    }
  }
  for (std::size_t i = 1; i < d.BrowserList.size(); ++i)
    check(d.BrowserList[i - 1].MatchString.size() >= d.BrowserList[i].MatchString.size());
  for (const auto* list : {&d.UaFilters, &d.OtherFilters}) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      check((*list)[i].Condition.size() <= kMaxConditionLength);
      check((*list)[i].Type >= kFilterUserAgent && (*list)[i].Type <= kFilterCert);
      if (i > 0) check((*list)[i - 1].Priority >= (*list)[i].Priority);
    }
  }
  for (const CProplist& p : d.Properties.declarations()) check(p.PropertyName.size() <= kMaxDeclaredNameLength);
  if (d.BddVersion) check(d.BddVersion->size() <= kMaxValueLength);
  if (d.BddDate) check(d.BddDate->size() <= kMaxValueLength);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t reports = 0;
  DataFileReporter reporter = [&](const DataFileReport& report) {
    ++reports;
    (void)formatDataFileReport(report);
  };
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkLimits(loadDefinitionsText(text, reporter));
  check(reports <= kMaxDataFileReports + 1);
  reports = 0;
  checkLimits(loadDefinitionsBytes(std::span<const unsigned char>(data, size), reporter));
  check(reports <= kMaxDataFileReports + 1);
  return 0;
}
