// Translate: one property of the current visitor as a sentence a page can show. The rules live in one
// table (translate.cpp), one row per key, each row the ordered rules of that key. Pure functions over a
// value record and the object's test masks; the browser object's member is translate_member.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "component/core/browser_classes.h"
#include "component/core/property_records.h"

namespace qm::component::translate {

// The shared status texts.
inline constexpr std::string_view kStatusNotDetectableNoScript = "Not detectable with JavaScript disabled";
inline constexpr std::string_view kStatusNotDetectableBrowser = "Not detectable with this browser";
inline constexpr std::string_view kStatusNotTested = "Not tested or result unavailable";
inline constexpr std::string_view kStatusEnabled = "Enabled";
inline constexpr std::string_view kStatusDisabled = "Disabled";

// The browser conditions of the rules, worked out from the values as they stand before the request pass.
struct TranslateConditions : core::BrowserClasses {
  bool NoScript = false;  // JavaScriptEnabled is false
  // The operating-system keys' shared test: Java cannot report the operating system.
  bool JavaCannotReportOS = false;
};

TranslateConditions ComputeTranslateConditions(const core::CPropvalues& values);

// What one translation reads besides the conditions.
struct TranslateInput {
  const core::CPropvalues& values;
  std::uint64_t testMaskA = 0;
  std::uint64_t testMaskB = 0;
  // The object's own FontsInstalled answer (empty when it gives none); asked only for "fontsinstalled".
  std::function<std::string()> fontsInstalled;
};

// The display text of `key` (compared without regard to case); the empty text for a key the table does
// not hold, an empty key included.
std::string TranslateProperty(std::string_view key, const TranslateConditions& conditions, const TranslateInput& input);

// The keys of the table, as the rules name them.
std::span<const std::string_view> TranslateKeys();

// The pieces the rules share.
std::string PluginAvailabilityText(std::int32_t value, const core::CPropvalues& values);
std::string AppendVersionDetail(std::string_view text, std::string_view detail, std::string_view word);
std::string ScreenSizeText(std::int32_t width, std::int32_t height, bool noScript);

}  // namespace qm::component::translate
