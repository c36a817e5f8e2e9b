// The results of the client test as the post-back carries them: one row per result key with its form
// field, the selection bit that asks for it, the property it fills and how its text converts on the
// query/cookie routes and on the posted route. Also the route choice and the derivation of OSDetails.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "component/core/property_records.h"

namespace qm::component::clienttest {

enum class ResultConversion : std::uint8_t {
  Text,           // as received
  Flag,           // "1" true, anything else false
  Integer,        // leading decimal integer, else 0
  Real,           // leading decimal number, else 0
  TrueText,       // true when the text is "true" (case ignored)
  QuickTimeText,  // route-specific version digits (see ConvertQuickTime)
  ContainerText,  // stored only while the property has no value yet
  ContainerReal,  // stored only while the property is 0
};

struct ResultRow {
  std::string_view code;  // two letters: query key "vn"+code, form field "vn_"+code
  char group;             // 'A' or 'B'
  int bit;
  std::int32_t propertyId;
  ResultConversion queryConversion;  // routes 1 and 2
  ResultConversion formConversion;   // route 3
};

// The rows in the order in which the results are read.
std::span<const ResultRow> ResultRows();
const ResultRow* FindResultRow(std::string_view code);

// The row is selected by the masks (vnlt also by connectionspeed with SpeedCheckType 1).
bool RowSelected(const ResultRow& row, std::uint64_t maskA, std::uint64_t maskB, std::int32_t speedCheckType);

// Whether a received text is a reading of the row's property by the conversion: a text that is not
// blank; a leading number (an integer in the 32-bit range for flags and integers, a finite number for
// reals); "true" or "false"; no negative size for the screen, window and colour depth.
bool IsReading(const ResultRow& row, ResultConversion conversion, std::string_view text);

// Stores one received text into the record by the conversion and marks the property as the client
// test's; a text that is no reading (see IsReading) changes nothing. Whether it stored. `ieWindows`
// matters for QuickTime texts; `formRoute` chooses the posted route's QuickTime rule.
[[nodiscard]] bool StoreResult(core::CPropvalues& values, const ResultRow& row, ResultConversion conversion,
                               std::string_view text, bool ieWindows, bool formRoute);

// Records that the client test gave the property's value, which outranks what the definitions and the
// filters give (see CPropvalues): the request pass leaves it alone from then on.
void MarkClientTestResult(core::CPropvalues& values, std::int32_t propertyId);

// OSDetails and OSName from the OSName and OSVersion the browser sent.
void DeriveOsDetails(core::CPropvalues& values);

// The route after defaulting: 0 becomes 3 for a posted request or an "all" font test, else 1.
int ChooseRoute(std::int32_t requestType, bool isPost, bool fontsAll);

}  // namespace qm::component::clienttest
