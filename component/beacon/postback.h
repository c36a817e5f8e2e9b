// Post-back values and the cookie test: one named value of the request by source (with the raw-text
// "n/a" rule), the results cookie read into the object's results map, the post-back keys stripped from a
// URL, and the cookie test that sets its cookies with the test page and reads them back with the results.
// Functions over the page objects and the object's state; the browser object reports the failures.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "component/state/beacon_status.h"
#include "platform/com/variant/ole_date.h"
#include "platform/pages/page_objects.h"

namespace qm::component::beacon {

// The results map of the client test (ResultsCookieValues): lower-case sub-key to value.
using ResultsCookieValues = std::map<std::string, std::string>;

// Sources of GetRequestValue.
namespace RequestSource {
inline constexpr std::int16_t ServerVariable = 0;
inline constexpr std::int16_t QueryString = 1;
inline constexpr std::int16_t Form = 2;
inline constexpr std::int16_t Results = 3;
inline constexpr std::int16_t Cookie = 4;
}  // namespace RequestSource

// The 80 post-back keys: "vn" and a two-letter code; "vnqs" and "vncp" are control markers.
extern const std::array<std::string_view, 80> PostbackKeys;
// True for a text of exactly four characters whose lower-case form is a post-back key.
bool IsPostbackKey(std::string_view key);

// One named value of the current request. Without a request nothing changes and the answer is S_OK.
// Source 3 reads `results`. For the other sources an empty value becomes "n/a" when `rawText` is not
// empty and does not contain the name; "vncp" sent with an empty value reads as "1".
[[nodiscard]] HRESULT GetRequestValue(IRequest* request, const ResultsCookieValues& results, std::string_view name,
                                      std::string& value, std::int16_t source, std::string_view rawText = {});

// Reads the sub-keys of the request cookie vnPrevResults into `results` when `markerPresent`; clears
// `testsNeeded` when that cookie is there.
[[nodiscard]] HRESULT ReadResultsCookie(IRequest* request, ResultsCookieValues& results, bool& testsNeeded,
                                        bool markerPresent);

// Removes the post-back keys' pairs from the URL's query, keeping every other pair as written.
void StripPostbackKeys(std::string& url);

// What the cookie writers need of the page and the options.
struct CookieTestPage {
  IRequest* request = nullptr;
  IResponse* response = nullptr;
  std::string_view cookieDomain;    // CookieDomain option; empty: no domain attribute
  std::int32_t cookieDuration = 2;  // CookieDuration option, days
  DATE now = 0;                     // the current local time (OleDateNow())
};

inline constexpr std::string_view kCookiePerm = "vnCookiePerm";
inline constexpr std::string_view kCookieSess = "vnCookieSess";
inline constexpr std::string_view kCookieSaveSess = "vnCookieSaveSess";
inline constexpr std::string_view kResultsCookie = "vnResults";
inline constexpr std::string_view kPrevResultsCookie = "vnPrevResults";

// Sets the test cookies the browser did not send, choosing the kinds from the cookie bits of `testMaskA`
// (only the session cookie for a browser that is not IE 5+). `cookieCheckType` becomes 1, 2 or 3.
state::BeaconStatus WriteCookieTest(const CookieTestPage& page, bool ie5Plus, std::uint64_t testMaskA,
                                    std::int32_t& cookieCheckType);

// Sets a response cookie to `value`, or erases it when `value` is empty and the browser sent it.
state::BeaconStatus writeCookie(const CookieTestPage& page, std::string_view value, std::string_view name);

// Reads the test cookies back: CookiesEnabled (a boolean field, -1 true) and CookieCheckType become the
// outcome (0 none failed, 1 the permanent cookie failed, 2 the session cookie failed, 3 both). Nothing is
// read or changed unless one of the cookie bits 12, 13 or 14 of `testMaskA` is selected.
void ReadCookieTest(IRequest* request, bool ie5Plus, std::uint64_t testMaskA, bool automaticSessionBit,
                    std::int32_t& cookiesEnabled, std::int32_t& cookieCheckType);

}  // namespace qm::component::beacon
