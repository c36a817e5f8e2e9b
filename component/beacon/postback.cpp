// Post-back values, the results cookie, post-back key stripping and the cookie test.
#include "component/beacon/postback.h"

#include <algorithm>
#include <vector>

#include "component/core/property_records.h"
#include "component/beacon/beacon_messages.h"
#include "component/beacon/ext_properties.h"
#include "platform/com/com.h"

namespace qm::component::beacon {

using namespace core;
using namespace state;

const std::array<std::string_view, 80> PostbackKeys = {
    "vnqs", "vnjs", "vnrf", "vnvb", "vnax", "vnrl", "vnfv", "vnfx", "vndv", "vnqt", "vnab", "vndx", "vnmp", "vnmx",
    "vnct", "vncd", "vnsh", "vnsw", "vnih", "vniw", "vnje", "vnip", "vnsv", "vnaw", "vnmg", "vncr", "vnvp", "vncx",
    "vnjm", "vnxm", "vntx", "vnvr", "vnjr", "vntz", "vndt", "vnbd", "vnfs", "vnlu", "vnls", "vnmj", "vnjp", "vnjv",
    "vnqx", "vnrx", "vnnm", "vnav", "vndm", "vnsp", "vncp", "vnse", "vnfw", "vnpc", "vnim", "vnsl", "vnsk", "vnop",
    "vnpb", "vnfi", "vnon", "vnov", "vnoa", "vnwb", "vnwv", "vnwf", "vnsx", "vnsy", "vnlx", "vnly", "vnbb", "vnfm",
    "vnsi", "vnsg", "vnlt", "vnmd", "vndn", "vnus", "vnul", "vnob", "vnfb", "vnbi",
};

bool IsPostbackKey(std::string_view key) {
  if (key.size() != 4) return false;
  const std::string lower = proptext::lowerAsciiCopy(key);
  return std::find(PostbackKeys.begin(), PostbackKeys.end(), lower) != PostbackKeys.end();
}

namespace {

// The value of one item of a request collection as text (an item that converts to no text reads as empty).
HRESULT readItemText(IRequestDictionary* collection, std::string_view name, std::string& text) {
  com::Variant result;
  HRESULT hr = collection->get_Item(*com::Variant::FromUtf8(name).Get(), result.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  text.clear();
  if (SUCCEEDED(result.ChangeType(VT_BSTR)) && result.Type() == VT_BSTR) text = com::BstrToUtf8(result->bstrVal);
  return hr;
}

HRESULT requestCookies(IRequest* request, com::ComPtr<IRequestDictionary>& cookies) {
  if (!request) return E_POINTER;
  return request->get_Cookies(&cookies);
}

// The response's cookie of that name, for writing.
HRESULT responseCookie(IRequestDictionary* responseCookies, std::string_view name, com::ComPtr<IWriteCookie>& cookie) {
  com::Variant item;
  HRESULT hr = responseCookies->get_Item(*com::Variant::FromUtf8(name).Get(), item.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (item.Type() != VT_DISPATCH || !item->pdispVal) return E_NOINTERFACE;
  return item->pdispVal->QueryInterface(IID_PPV_ARGS(&cookie));
}

BeaconStatus responseCookieFailure(HRESULT hr) {
  return hr == E_FAIL ? BeaconStatus(hr, std::string(beacon::msg::kHeadersSent)) : BeaconStatus(hr);
}

HRESULT setCookieValue(IWriteCookie* cookie, std::string_view value) {
  com::Bstr text = com::Bstr::FromUtf8(value);
  return cookie->put_Item(*com::Variant::Missing().Get(), text.Get());
}

HRESULT setCookieDomain(IWriteCookie* cookie, std::string_view domain) {
  com::Bstr text = com::Bstr::FromUtf8(domain);
  return cookie->put_Domain(text.Get());
}

}  // namespace

HRESULT GetRequestValue(IRequest* request, const ResultsCookieValues& results, std::string_view name,
                        std::string& value, std::int16_t source, std::string_view rawText) {
  if (!request) return S_OK;
  if (source == RequestSource::Results) {
    auto found = results.find(std::string(name));
    value = found == results.end() ? std::string() : found->second;
    return S_OK;
  }
  com::ComPtr<IRequestDictionary> collection;
  HRESULT hr = E_INVALIDARG;
  switch (source) {
    case RequestSource::ServerVariable:
      hr = request->get_ServerVariables(&collection);
      break;
    case RequestSource::QueryString:
      hr = request->get_QueryString(&collection);
      break;
    case RequestSource::Form:
      hr = request->get_Form(&collection);
      break;
    case RequestSource::Cookie:
      hr = request->get_Cookies(&collection);
      break;
    default:
      break;
  }
  if (FAILED(hr)) return hr;
  hr = readItemText(collection.Get(), name, value);
  if (FAILED(hr)) return hr;

  if (value.empty() && !rawText.empty()) {
    if (rawText.find(name) == std::string_view::npos) {
      value = "n/a";
    } else if (name == "vncp") {
      const std::string raw = proptext::lowerAsciiCopy(rawText);
      const bool sent = raw.find("&vncp=") != std::string::npos || raw.find("?vncp=") != std::string::npos ||
                        (raw.size() >= 5 && raw.starts_with("vncp="));
      if (sent) value = "1";
    }
  }
  return hr;
}

HRESULT ReadResultsCookie(IRequest* request, ResultsCookieValues& results, bool& testsNeeded, bool markerPresent) {
  if (!request) return S_OK;
  com::ComPtr<IRequestDictionary> cookies;
  HRESULT hr = request->get_Cookies(&cookies);
  if (FAILED(hr)) return hr;
  if (!markerPresent) return S_OK;

  com::Variant item;
  hr = cookies->get_Item(*com::Variant::FromUtf8(kPrevResultsCookie).Get(), item.ReleaseAndGetAddressOf());
  std::string whole;
  if (SUCCEEDED(hr)) {
    com::Variant text(item);
    if (SUCCEEDED(text.ChangeType(VT_BSTR)) && text.Type() == VT_BSTR) whole = com::BstrToUtf8(text->bstrVal);
  }
  if (FAILED(hr) || whole.empty()) return hr;
  testsNeeded = false;

  if (item.Type() != VT_DISPATCH || !item->pdispVal) return E_NOINTERFACE;
  com::ComPtr<IReadCookie> cookie;
  hr = item->pdispVal->QueryInterface(IID_PPV_ARGS(&cookie));
  if (FAILED(hr)) return hr;
  LONG count = 0;
  hr = cookie->get_Count(&count);
  if (FAILED(hr)) return hr;
  for (LONG index = 1; index <= count; ++index) {
    com::Variant key;
    hr = cookie->get_Key(*com::Variant(static_cast<int>(index)).Get(), key.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    std::string keyText;
    if (FAILED(hr = key.ToUtf8(&keyText))) return hr;
    com::Variant subValue;
    hr = cookie->get_Item(*key.Get(), subValue.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    std::string valueText;
    if (SUCCEEDED(subValue.ChangeType(VT_BSTR)) && subValue.Type() == VT_BSTR)
      valueText = com::BstrToUtf8(subValue->bstrVal);
    results[proptext::lowerAsciiCopy(keyText)] = std::move(valueText);
  }
  return S_OK;
}

void StripPostbackKeys(std::string& url) {
  constexpr std::size_t kMaxUrl = 10000;
  constexpr std::size_t kMaxKey = 999;
  constexpr std::size_t kMaxValue = 4095;
  if (url.size() >= kMaxUrl) return;
  const std::string base = url.substr(0, std::min(url.find('?'), url.size()));

  std::vector<std::string_view> pieces;
  std::string_view rest(url);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    if (!piece.empty()) pieces.push_back(piece);
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  if (pieces.empty()) return;
  const std::size_t question = pieces.front().find('?');
  if (question == std::string_view::npos || question + 1 == pieces.front().size()) return;
  pieces.front().remove_prefix(question + 1);

  std::string query;
  bool sawPair = false;
  for (std::string_view pair : pieces) {
    sawPair = true;
    const std::size_t equals = pair.find('=');
    const std::string_view key = pair.substr(0, equals);
    if (key.size() > kMaxKey) return;
    if (IsPostbackKey(key)) continue;
    query += '&';
    query += key;
    if (equals != std::string_view::npos) {
      const std::string_view value = pair.substr(equals + 1);
      if (value.size() > kMaxValue) return;
      query += '=';
      query += value;
    }
  }
  if (!sawPair) return;
  url = query.empty() ? base : base + "?" + query.substr(1);
}

BeaconStatus WriteCookieTest(const CookieTestPage& page, bool ie5Plus, std::uint64_t testMaskA,
                             std::int32_t& cookieCheckType) {
  com::ComPtr<IRequestDictionary> cookies;
  if (HRESULT hr = requestCookies(page.request, cookies); FAILED(hr))
    return {hr, std::string(beacon::msg::kCookiesCollection)};

  const bool both = hasExtBit(testMaskA, ExtBitA::CookieBoth) ||
                    (hasExtBit(testMaskA, ExtBitA::CookieSess) && hasExtBit(testMaskA, ExtBitA::CookiePerm));
  cookieCheckType = both ? 3 : hasExtBit(testMaskA, ExtBitA::CookiePerm) ? 1 : 2;
  if (!ie5Plus) cookieCheckType = 2;

  com::ComPtr<IRequestDictionary> responseCookies;
  auto takeResponseCookies = [&]() -> HRESULT {
    if (responseCookies) return S_OK;
    if (!page.response) return E_POINTER;
    return page.response->get_Cookies(&responseCookies);
  };

  if (cookieCheckType == 1 || cookieCheckType == 3) {
    std::string sent;
    if (HRESULT hr = readItemText(cookies.Get(), kCookiePerm, sent); FAILED(hr))
      return {hr, std::string(beacon::msg::kPermCookieItem)};
    if (sent.empty()) {
      if (HRESULT hr = takeResponseCookies(); FAILED(hr)) return {hr, std::string(beacon::msg::kCookiesCollection)};
      com::ComPtr<IWriteCookie> cookie;
      if (HRESULT hr = responseCookie(responseCookies.Get(), kCookiePerm, cookie); FAILED(hr))
        return responseCookieFailure(hr);
      if (HRESULT hr = cookie->put_Expires(page.now + page.cookieDuration); FAILED(hr))
        return {hr, std::string(beacon::msg::kPermExpiry)};
      if (!page.cookieDomain.empty())
        if (HRESULT hr = setCookieDomain(cookie.Get(), page.cookieDomain); FAILED(hr))
          return {hr, std::string(beacon::msg::kPermDomain)};
      if (HRESULT hr = setCookieValue(cookie.Get(), "1"); FAILED(hr)) return {hr, std::string(beacon::msg::kPermValue)};
    }
  }

  if (cookieCheckType == 2 || cookieCheckType == 3) {
    std::string sent;
    if (HRESULT hr = readItemText(cookies.Get(), kCookieSess, sent); FAILED(hr))
      return {hr, std::string(beacon::msg::kSessCookieItem)};
    if (sent.empty()) {
      if (HRESULT hr = takeResponseCookies(); FAILED(hr)) return {hr, std::string(beacon::msg::kCookiesCollection)};
      com::ComPtr<IWriteCookie> cookie;
      if (HRESULT hr = responseCookie(responseCookies.Get(), kCookieSess, cookie); FAILED(hr))
        return responseCookieFailure(hr);
      if (!page.cookieDomain.empty())
        if (HRESULT hr = setCookieDomain(cookie.Get(), page.cookieDomain); FAILED(hr))
          return {hr, std::string(beacon::msg::kSessDomain)};
      if (HRESULT hr = setCookieValue(cookie.Get(), "1"); FAILED(hr)) return {hr, std::string(beacon::msg::kSessValue)};
    }
    (void)writeCookie(page, "1", kCookieSaveSess);
  }
  return {};
}

BeaconStatus writeCookie(const CookieTestPage& page, std::string_view value, std::string_view name) {
  com::ComPtr<IRequestDictionary> cookies;
  if (HRESULT hr = requestCookies(page.request, cookies); FAILED(hr))
    return {hr, std::string(beacon::msg::kWriteCookieCollection)};
  std::string sent;
  if (HRESULT hr = readItemText(cookies.Get(), name, sent); FAILED(hr))
    return {hr, std::string(beacon::msg::kWriteCookieItem)};
  if (sent.empty() && value.empty()) return {};

  com::ComPtr<IRequestDictionary> responseCookies;
  HRESULT hr = page.response ? page.response->get_Cookies(&responseCookies) : E_POINTER;
  if (FAILED(hr)) return {hr, std::string(beacon::msg::kCookiesCollection)};
  com::ComPtr<IWriteCookie> cookie;
  if (hr = responseCookie(responseCookies.Get(), name, cookie); FAILED(hr)) return responseCookieFailure(hr);
  if (value.empty())
    if (hr = cookie->put_Expires(page.now - 365); FAILED(hr)) return {hr, std::string(beacon::msg::kWriteCookieExpiry)};
  if (!page.cookieDomain.empty())
    if (hr = setCookieDomain(cookie.Get(), page.cookieDomain); FAILED(hr))
      return {hr, std::string(beacon::msg::kWriteCookieDomain)};
  if (hr = setCookieValue(cookie.Get(), value); FAILED(hr)) return {hr, std::string(beacon::msg::kWriteCookieValue)};
  return {};
}

void ReadCookieTest(IRequest* request, bool ie5Plus, std::uint64_t testMaskA, bool automaticSessionBit,
                    std::int32_t& cookiesEnabled, std::int32_t& cookieCheckType) {
  static const ResultsCookieValues kNoResults;
  // The read-back belongs to a cookie test: without one of its bits nothing is read, on every route.
  const std::uint64_t cookieBits =
      extBit(ExtBitA::CookieSess) | extBit(ExtBitA::CookiePerm) | extBit(ExtBitA::CookieBoth);
  if ((testMaskA & cookieBits) == 0) return;
  auto outcome = [&](bool enabled, std::int32_t failed) {
    cookiesEnabled = enabled ? kTrueFlag : kFalseFlag;
    cookieCheckType = failed;
  };
  std::string session;
  // A test cookie that cannot be read counts as not sent, which is the test's answer for a browser that
  // refuses cookies; the request's own failure is not the page's concern here.
  (void)GetRequestValue(request, kNoResults, kCookieSaveSess, session, RequestSource::Cookie);
  if (!ie5Plus && session == "1") return outcome(true, 0);
  std::string permanent;
  (void)GetRequestValue(request, kNoResults, kCookiePerm, permanent, RequestSource::Cookie);  // as above

  const bool sessionBit = hasExtBit(testMaskA, ExtBitA::CookieSess);
  const bool permanentBit = hasExtBit(testMaskA, ExtBitA::CookiePerm);
  if (hasExtBit(testMaskA, ExtBitA::CookieBoth) || (sessionBit && permanentBit && !automaticSessionBit)) {
    const bool s = session == "1";
    const bool p = permanent == "1";
    if (s && p) return outcome(true, 0);
    if (s && permanent.empty()) return outcome(false, 1);
    if (session.empty() && p) return outcome(false, 2);
    return outcome(false, 3);
  }
  if (sessionBit) return session == "1" ? outcome(true, 0) : outcome(false, 2);
  if (permanentBit) return permanent == "1" ? outcome(true, 0) : outcome(false, 1);
}

}  // namespace qm::component::beacon
