// One published set of definitions: what one load of the data file produced, together with every
// process-wide table read at that same load (version block, reports settings, logging, the result cache
// that belongs to it). A set is immutable once published; a reload publishes a new one, and a request
// that started on the old set finishes on it. Loading is definitions_loader.h; publishing is
// definitions_lock.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "component/core/definitions.h"
#include "component/core/template_match.h"

// The cache and the debug log belong to the browser object's library; a set only holds them.
namespace qm::component::object {
class ResultCache;
class DebugLog;
}  // namespace qm::component::object

namespace qm::component::state {

// The speed-test data files, read once per process.
struct SpeedTestData {
  std::string SpeedTestPayload;  // vanto_sp.dat up to its first zero byte
  bool SpeedTestDataLoaded = false;
  std::vector<unsigned char> BroadbandImage;  // vanto_bb.dat
  std::string BroadbandImageSize;             // its length in decimal
  std::string BroadbandImageError;            // why it could not be read, for the client test
  bool BroadbandImageLoaded = false;
};

// LoggingType values.
inline constexpr std::int32_t kLogUnknownBrowsers = 1;
inline constexpr std::int32_t kLogAll = 2;
inline constexpr std::int32_t kLogNothing = 3;

struct LoadedDefinitions {
  std::shared_ptr<const core::DefinitionsSnapshot> core;  // templates, filters, property index
  core::TemplateMatcher matcher;                          // over core->BrowserList, same order
  // Per filter of core->UaFilters: a run of plain characters its condition needs verbatim (may be empty).
  std::vector<std::string> uaFilterLiterals;
  core::TemplateMatcher uaFilterMatcher;  // over core->UaFilters' conditions, same order

  std::string BddVersion;
  std::string BddDate;
  std::string ReportProperties;   // lower case
  std::string ReportsServiceUrl;  // without scheme, ending in the service's file name
  std::shared_ptr<const SpeedTestData> speedTest;

  std::int32_t LoggingType = kLogNothing;
  std::shared_ptr<object::DebugLog> log;  // open log file, or null

  std::shared_ptr<object::ResultCache> cache;  // never null; emptied with this set
  double CacheStartTime = 0;                   // OLE date, local time; 0 while the cache is off

  const core::PropertyRegistry& properties() const { return core->Properties; }
  bool isRequestFilteredProperty(std::int32_t id) const { return core->isRequestFiltered(id); }
};

}  // namespace qm::component::state
