// The statistics hit: query, tag and URL-encoding through the server object.
#include "component/beacon/stats_hit.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <type_traits>

#include "component/core/definitions.h"
#include "component/core/ext_test_names.h"
#include "platform/com/com.h"

namespace qm::component::beacon {

using namespace core;
using namespace state;

// Builds the query string of a statistics hit and the image tag that carries it.
// BuildStatisticsQuery walks a list of property names, finds each one's row in the built-in table
// and hands the row to QueryBuilder, which reads the value from the record or a getter callback,
// formats it by the row's statFormat and appends "&key=value" to the caller's string. User data
// and identifiers follow the properties, then the leading "&" is dropped. BuildStatisticsTag
// places the finished query in the tag as it stands, so encoding has to happen while the pairs are
// written.
HRESULT UrlEncode(IServer* server, std::string_view text, std::string& out) {
  if (!server) return S_OK;
  com::Bstr wide = com::Bstr::FromUtf8(text);
  com::Bstr encoded;
  HRESULT hr = server->URLEncode(wide.Get(), encoded.ReleaseAndGetAddressOf());
  if (SUCCEEDED(hr) && !encoded.Empty()) out += encoded.Utf8();
  return hr;
}

std::string FormatHitInteger(std::int32_t value) {
  return std::to_string(value);
}

// Six significant digits, independent of the locale: 5.5 gives "5.5" and 1234567 gives
// "1.23457e+06".
std::string FormatHitNumber(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  if (error != std::errc()) return {};
  return std::string(buffer, end);
}

std::string FormatHitWholeNumber(double value) {
  // The longest "%f" text of a double has a sign, 309 digits, the dot and six decimals, so it fits
  // here.
  char buffer[512];
  // The rounding to six decimals happens before the cut: 2.9 ends as "2", but 2.9999999 prints as
  // "3.000000" and ends as "3".
  const int length = std::snprintf(buffer, sizeof buffer, "%f", value);
  if (length <= 0) return {};
  std::string text(buffer, static_cast<std::size_t>(std::min<int>(length, sizeof buffer - 1)));
  if (const std::size_t dot = text.find('.'); dot != std::string::npos) text.resize(dot);
  return text;
}

std::vector<std::string_view> StatisticsHitKeys() {
  std::vector<std::string_view> keys;
  for (const BuiltinProperty& row : kBuiltinProperties) {
    if (row.statFormat == StatFormat::NotLoggable) continue;
    keys.push_back(row.statKey);
    // The cookie row writes two pairs but has one statKey, so its second key is added by hand.
    if (row.statFormat == StatFormat::CookiePair) keys.push_back(kStatsCookiePermKey);
  }
  keys.insert(keys.end(), kStatsUserTextKeys.begin(), kStatsUserTextKeys.end());
  keys.insert(keys.end(), kStatsUserIntKeys.begin(), kStatsUserIntKeys.end());
  keys.push_back(kStatsSessionKey);
  keys.push_back(kStatsUserKey);
  return keys;
}

// The default list is copied without folding its case; that is harmless because
// BuildStatisticsQuery folds each name itself.
std::string StatisticsPropertyList(std::string_view logDataProperties, std::string_view reportProperties) {
  if (!logDataProperties.empty()) return proptext::lowerAsciiCopy(logDataProperties);
  return std::string(reportProperties);
}

namespace {

// Built on the first call and shared by later ones, so looking up names does not rebuild the table
// for each hit.
const PropertyRegistry& builtinRegistry() {
  static const PropertyRegistry registry = PropertyRegistry::withBuiltins();
  return registry;
}

// A built-in property's value as every reader answers it: its field (see CPropvalues).
double fieldNumber(const CPropvalues& values, const BuiltinProperty& row) {
  double number = 0;
  visitPropertyField(values, row.id, [&](const auto& field) {
    using T = std::decay_t<decltype(field)>;
    // A text or character field leaves the result at 0.
    if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, double>) number = static_cast<double>(field);
  });
  return number;
}
std::int32_t fieldInteger(const CPropvalues& values, const BuiltinProperty& row) {
  std::int32_t number = 0;
  visitPropertyField(values, row.id, [&](const auto& field) {
    using T = std::decay_t<decltype(field)>;
    if constexpr (std::is_same_v<T, std::int32_t>)
      number = field;
    else if constexpr (std::is_same_v<T, double>)
      number = static_cast<std::int32_t>(field);
  });
  return number;
}
std::string textField(const CPropvalues& values, const BuiltinProperty& row) {
  std::string text;
  visitPropertyField(values, row.id, [&](const auto& field) {
    using T = std::decay_t<decltype(field)>;
    if constexpr (std::is_same_v<T, std::string>) text = field;
  });
  return text;
}

// The built-in properties that only a client test measures (the names SetExtProperties takes; the
// three cookie tests fill CookiesEnabled).
bool measuredByClientTest(std::int32_t id) {
  static const ClientTestMarks names = [] {
    ClientTestMarks marks;
// Turns each entry of the two test lists into one mark call; the bit and the identifier are
// ignored, as just the name is needed to find the property id.
#define QM_EXT_NAME(bit, identifier, name) marks.mark(builtinRegistry().FindPropertyId(name));
    QM_EXT_TESTS_A(QM_EXT_NAME)
    QM_EXT_TESTS_B(QM_EXT_NAME)
#undef QM_EXT_NAME
    marks.mark(builtinRegistry().FindPropertyId("cookiesenabled"));
    return marks;
  }();
  return names.marked(id);
}

// Whether the field still holds the built-in default, the placeholder no reading gave (false for a
// property without a field: its getter computes it).
bool holdsDefault(const CPropvalues& values, const BuiltinProperty& row) {
  // Stays false when the visitor finds no field, which keeps computed properties from looking
  // unmeasured.
  bool same = false;
  visitPropertyField(values, row.id, [&](const auto& field) {
    using T = std::decay_t<decltype(field)>;
    if constexpr (std::is_same_v<T, std::string>)
      same = field.empty();
    else if constexpr (std::is_same_v<T, char>)
      same = field == 0;
    else
      same = static_cast<double>(field) == row.defaultValue;
  });
  return same;
}

// A value of the client test that no client test gave (it did not run in this request, or the browser
// did not report it) and nothing else set (a getter's value is the getter's): the hit carries no pair
// for it, so the row stores nothing rather than the placeholder as a reading.
bool notMeasured(const CPropvalues& values, const BuiltinProperty& row) {
  const bool fromGetter = row.statFormat == StatFormat::NumberFromGetter ||
                          row.statFormat == StatFormat::TextFromGetter || row.statFormat == StatFormat::FlagFromGetter;
  // All three conditions are needed. A test that really reported the default value is marked, so
  // its pair is still sent; a value set by some other means differs from the default and is sent
  // too.
  return !fromGetter && measuredByClientTest(row.id) && !values.ClientTested.marked(row.id) &&
         holdsDefault(values, row);
}

bool isAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

class QueryBuilder {
 public:
  // Keeps references, so the sources and the query string must outlive the builder; sources.values
  // must be set, because property() dereferences it unchecked.
  QueryBuilder(const StatsHitSources& sources, std::string& query) : sources_(sources), query_(query) {}

  // Writes the value raw. Text that could contain "&", "=" or a quote has to go through
  // encodedPair.
  void pair(std::string_view key, std::string_view value) {
    query_ += '&';
    query_ += key;
    query_ += '=';
    query_ += value;
  }
  void encodedPair(std::string_view key, std::string_view value) { pair(key, encode(value)); }
  // Without an encoder the value becomes empty, so the pair goes out as "key=" rather than with
  // unencoded text.
  std::string encode(std::string_view value) const {
    return sources_.urlEncode ? sources_.urlEncode(value) : std::string();
  }

  // The pair(s) of one loggable built-in property.
  BeaconStatus property(const BuiltinProperty& row) {
    const CPropvalues& values = *sources_.values;
    const std::string_view key = row.statKey;
    if (notMeasured(values, row)) return {};
    switch (row.statFormat) {
      case StatFormat::Flag:
        // Any nonzero number counts as true, so a field holding -1 is written as "1".
        pair(key, fieldNumber(values, row) != 0 ? "1" : "0");
        break;
      case StatFormat::Integer:
        pair(key, FormatHitInteger(fieldInteger(values, row)));
        break;
      case StatFormat::IntegerEncoded:
        encodedPair(key, FormatHitInteger(fieldInteger(values, row)));
        break;
      case StatFormat::Number:
        pair(key, FormatHitNumber(fieldNumber(values, row)));
        break;
      case StatFormat::NumberEncoded:
        // Large numbers carry a plus sign, as in "1e+06" for 1000000, which a query parser would
        // read as a space if it were not encoded.
        encodedPair(key, FormatHitNumber(fieldNumber(values, row)));
        break;
      case StatFormat::Text:
        encodedPair(key, textField(values, row));
        break;
      case StatFormat::TextOrNothing:
      case StatFormat::PlainTextOrNothing:  // encoded too: filters fill it from request headers
        // Empty text writes no pair here, whereas the Text kind writes "key=" with nothing after
        // it.
        if (std::string text = textField(values, row); !text.empty()) encodedPair(key, text);
        break;
      case StatFormat::LetterOrNothing:
        // The character is read directly from the record; a letter needs no encoding, and anything
        // else, such as 0, writes nothing.
        if (isAsciiLetter(values.Minorverlet)) pair(key, std::string(1, values.Minorverlet));
        break;
      case StatFormat::WholeNumber:
        pair(key, FormatHitWholeNumber(fieldNumber(values, row)));
        break;
      case StatFormat::CookiePair:
        cookiePair(values);
        break;
      case StatFormat::CountryCode: {
        std::string code;
        // With no country getter this counts as success with an empty code, and the pair is still
        // written.
        BeaconStatus status = sources_.country ? sources_.country(code) : BeaconStatus();
        if (status.failed()) {
          // Keeps the getter's error code and wraps its message; BuildStatisticsQuery then
          // abandons the whole query.
          return {status.hr, std::string(beacon::msg::kCountryFailedPrefix) + status.message +
                                 std::string(beacon::msg::kCountryFailedSuffix)};
        }
        encodedPair(key, code);
        break;
      }
      case StatFormat::NumberFromGetter:
        pair(key, FormatHitNumber(sources_.winInstallerMinVer ? sources_.winInstallerMinVer() : 0.0));
        break;
      case StatFormat::TextFromGetter: {
        // The installed fonts as the font test found them; a test that did not run or did not report
        // is no reading, and the row stores nothing for it.
        const std::string fonts = sources_.fontsInstalled ? sources_.fontsInstalled() : std::string();
        if (!fonts.empty() || values.ClientTested.marked(row.id)) encodedPair(key, fonts);
        break;
      }
      case StatFormat::FlagFromGetter:
        pair(key, sources_.xmlHttpRequest && sources_.xmlHttpRequest() ? "1" : "0");
        break;
      case StatFormat::NotLoggable:
        break;
    }
    return {};
  }

 private:
  void cookiePair(const CPropvalues& values) {
    // Writes both cookie keys together. For IE 5 and later, CookieCheckType tells which cookie
    // failed: type 1, the permanent one, gives vnce=1 and vncf=0. Other browsers are tested with
    // the session cookie alone, so both keys repeat CookiesEnabled.
    const bool enabled = values.CookiesEnabled != 0;
    if (proptext::equalsIgnoreAsciiCase(values.Browser, "ie") && values.Majorver >= 5) {
      if (enabled) {
        query_ += "&vnce=1&vncf=1";
        return;
      }
      switch (values.CookieCheckType) {
        case 1:
          query_ += "&vnce=1&vncf=0";
          break;
        case 2:
          query_ += "&vnce=0&vncf=1";
          break;
        case 3:
          query_ += "&vnce=0&vncf=0";
          break;
        // Cookies are off but no failed test is recorded, so neither key is written.
        default:
          break;
      }
      return;
    }
    query_ += enabled ? "&vnce=1&vncf=1" : "&vnce=0&vncf=0";
  }

  const StatsHitSources& sources_;
  std::string& query_;
};

}  // namespace

BeaconStatus BuildStatisticsQuery(std::string_view list, const StatsHitSources& sources, const StatsHitArgs& args,
                                  std::string& query) {
  // The list must not be a view into `query`, since its text would be lost here.
  query.clear();
  query.reserve(512);
  QueryBuilder builder(sources, query);
  std::size_t at = 0;
  while (at < list.size()) {
    // Any run of spaces and commas separates names, so "a, ,b" yields "a" and "b", and trailing
    // separators end the loop.
    const std::size_t start = list.find_first_not_of(" ,", at);
    if (start == std::string_view::npos) break;
    std::size_t end = list.find_first_of(" ,", start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view token = list.substr(start, end - start);
    // Moves on before the name is examined, so each `continue` below still advances the loop.
    at = end;

    // The lists are lower case already (StatisticsPropertyList); a caller's mixed case is folded here.
    const bool folded = std::none_of(token.begin(), token.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    // The folded copy is a named local because `lower` may view it until the end of this pass;
    // names already in lower case skip the copy.
    const std::string lowerCopy = folded ? std::string() : proptext::lowerAsciiCopy(token);
    const std::string_view lower = folded ? token : std::string_view(lowerCopy);
    const std::int32_t id = builtinRegistry().FindPropertyId(lower);
    const BuiltinProperty* row = findBuiltinProperty(id);
    if (row && row->statFormat != StatFormat::NotLoggable) {
      if (BeaconStatus status = builder.property(*row); status.failed()) {
        // Drops the pairs built so far, so a failure cannot leave a partial hit behind.
        query.clear();
        return status;
      }
      // Duplicates are not filtered: a name listed twice writes its pair twice.
      continue;
    }
    // Skipped without a pair, a log line or an error, unlike other names that cannot be logged.
    if (lower == "sslciphersuite") continue;
    // A built-in that is not loggable has a row, so it skips this branch and fails below even if
    // the callback would accept its name.
    if (!row && sources.isCustomProperty && sources.isCustomProperty(lower)) {
      if (sources.debugLog)
        sources.debugLog(std::string(beacon::msg::kCustomLeftOutPrefix) + std::string(token) +
                         std::string(beacon::msg::kCustomLeftOutSuffix));
      continue;
    }
    // The message quotes the name as the caller wrote it, not the folded form.
    query.clear();
    return {E_INVALIDARG, "\"" + std::string(token) + std::string(beacon::msg::kNotLoggableSuffix)};
  }

  for (std::size_t i = 0; i < kStatsUserTextKeys.size(); ++i)
    if (!args.userData[i].empty()) builder.encodedPair(kStatsUserTextKeys[i], args.userData[i]);
  // Absence is marked by kLogDataIntNotGiven rather than 0, so 0 and -1 can be logged as real
  // values.
  for (std::size_t i = 0; i < kStatsUserIntKeys.size(); ++i)
    if (args.userInts[i] != kLogDataIntNotGiven) builder.pair(kStatsUserIntKeys[i], FormatHitInteger(args.userInts[i]));
  if (!args.sessionId.empty()) builder.encodedPair(kStatsSessionKey, args.sessionId);
  if (!args.userId.empty()) builder.encodedPair(kStatsUserKey, args.userId);

  // Each pair starts with "&", so "&a=1&b=2" becomes "a=1&b=2"; an empty query stays empty.
  if (query.size() > 1 && query.front() == '&') query.erase(0, 1);
  return {};
}

// The query and the address go into the src attribute unchanged, so both must already be fit for
// it, and the address must come without a scheme.
std::string BuildStatisticsTag(std::string_view query, const CPropvalues& values, std::string_view reportsServiceUrl) {
  const bool wrapped = values.Majorver >= 4 && proptext::equalsIgnoreAsciiCase(values.Browser, "ie");
  std::string tag;
  tag.reserve(query.size() + reportsServiceUrl.size() + 128);
  if (wrapped) tag += "<span id='vnRptSpan' style='visibility: hidden'>";
  tag += "<img src=\"";
  // Follows the page's own scheme, because an http image on an https page would be mixed content.
  tag += values.SSLActive != 0 ? "https://" : "http://";
  tag += reportsServiceUrl;
  tag += '?';
  tag += query;
  tag += "\" width='1' height='1' alt='' />";
  if (wrapped) tag += "</span>";
  return tag;
}

}  // namespace qm::component::beacon
