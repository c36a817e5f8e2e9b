// The two filter passes and SetPropertyFromText.
#include "component/object/request_filters.h"

#include <array>
#include <string>
#include <unordered_map>

#include "component/core/wildcard_match.h"
#include "platform/com/variant/variant.h"
#include "platform/pages/page_objects.h"

namespace qm::component::object {

using namespace core;

namespace {

// The built-in properties a filter may set in the record's own fields.
constexpr std::array kSettableFields = {
    PropId::Majorver,
    PropId::AuthenticodeUpdate,
    PropId::SSLKeySize,
    PropId::Versionpos,
    PropId::CharHeightAvail,
    PropId::CharWidthAvail,
    PropId::Versionposx,
    PropId::Minorver,
    PropId::Version,
    PropId::JavaScriptVer,
    PropId::AOLVersion,
    PropId::Minorverlet,
    PropId::Frames,
    PropId::Tables,
    PropId::Cookies,
    PropId::Backgroundsounds,
    PropId::VBScript,
    PropId::JavaScript,
    PropId::JavaApplets,
    PropId::ActiveXControls,
    PropId::AOL,
    PropId::Beta,
    PropId::Win16,
    PropId::Crawler,
    PropId::CDF,
    PropId::SSL,
    PropId::StyleSheets,
    PropId::Proxy,
    PropId::MSN,
    PropId::Gold,
    PropId::DHTML,
    PropId::MouseOver,
    PropId::PNG,
    PropId::FontColor,
    PropId::FontSize,
    PropId::TableBGColor,
    PropId::SSLActive,
    PropId::TableBGImage,
    PropId::CompressGZip,
    PropId::EmailCrawler,
    PropId::XML,
    PropId::WAP,
    PropId::HDML,
    PropId::PDA,
    PropId::VBScriptEnabled,
    PropId::ActiveXEnabled,
    PropId::IFrames,
    PropId::NETCLRInstalled,
    PropId::Gecko,
    PropId::MobileDevice,
    PropId::WebKit,
    PropId::Fullversion,
    PropId::Browser,
    PropId::Platform,
    PropId::Language,
    PropId::OSDetails,
    PropId::FileUpload,
    PropId::IPAddr,
    PropId::WAP_Gateway,
    PropId::WAP_SubscriberID,
    PropId::ProxyString,
    PropId::GeckoBuildDate,
    PropId::Versionposstr,
    PropId::DeviceName,
    PropId::WebKitVersion,
    PropId::DeviceType,
};

// The text of a collection's item (its default value as a string); empty when it cannot be read.
std::string itemText(IRequestDictionary* collection, const std::string& name) {
  com::Variant item;
  if (FAILED(collection->get_Item(*com::Variant(name).Get(), item.ReleaseAndGetAddressOf()))) return {};
  std::string text;
  if (FAILED(item.ToUtf8(&text))) return {};
  return text;
}

bool conditionMatches(const dbFilters& filter, const std::string& text) {
  return WildcardMatch(text.c_str(), filter.Condition.c_str(), 1, 1) == 1;
}

void applyMatch(const dbFilters& filter, const std::string& data, CPropvalues& record) {
  if (filter.ValueToSet == "*") {
    if (data.empty()) return;
    SetPropertyFromText(record, filter.PropertyId, data);
  } else {
    SetPropertyFromText(record, filter.PropertyId, filter.ValueToSet);
  }
}

}  // namespace

bool isFilterSettableField(std::int32_t id) {
  // Asked for every filter that matches on every cache miss: a table by id instead of a search.
  static constexpr auto kSettable = [] {
    std::array<bool, kLastBuiltinId - kFirstBuiltinId + 1> table{};
    for (auto settable : kSettableFields) table[settable - kFirstBuiltinId] = true;
    return table;
  }();
  return id >= kFirstBuiltinId && id <= kLastBuiltinId && kSettable[id - kFirstBuiltinId];
}

void SetPropertyFromText(CPropvalues& record, std::int32_t id, std::string_view text) {
  // What the client test measured outranks every filter (see CPropvalues).
  if (record.ClientTested.marked(id)) return;
  if (isFilterSettableField(id)) {
    setFieldFromText(record, id, text);
    return;
  }
  const CDynamicProp* old = record.DynamicProps.find(id);
  if (!old) return;
  CDynamicProp changed = *old;  // members are shared with templates and cache entries: replace, never edit
  changed.PropertyValue.assign(text);
  record.DynamicProps.set(std::move(changed));
  // A built-in property the template gave: its field is the value every reader answers.
  setFieldFromText(record, id, text);
}

std::string filterRequiredLiteral(std::string_view condition) {
  std::string_view best;
  std::size_t runStart = 0;
  auto closeRun = [&](std::size_t end) {
    if (end > runStart && end - runStart > best.size()) best = condition.substr(runStart, end - runStart);
  };
  for (std::size_t i = 0; i < condition.size();) {
    const char c = condition[i];
    if (c == '*' || c == '?' || c == '#') {
      closeRun(i);
      runStart = ++i;
    } else if (c == '[') {
      // A character class: the runs before it are enough, and its own rules stay the matcher's.
      closeRun(i);
      return std::string(best);
    } else {
      ++i;
    }
  }
  closeRun(condition.size());
  return std::string(best);
}

void applyUserAgentFilters(const std::vector<dbFilters>& filters, std::string_view testCopy, CPropvalues& record,
                           const std::vector<std::string>* literals) {
  const std::string text(testCopy);
  for (std::size_t i = 0; i < filters.size(); ++i) {
    const dbFilters& filter = filters[i];
    // A "UA" filter reads no data text, so its value "*" has nothing to copy.
    if (filter.ValueToSet == "*") continue;
    if (literals && i < literals->size() && !(*literals)[i].empty() &&
        testCopy.find((*literals)[i]) == std::string_view::npos)
      continue;
    if (conditionMatches(filter, text)) SetPropertyFromText(record, filter.PropertyId, filter.ValueToSet);
  }
}

void applyRequestFilters(const std::vector<dbFilters>& filters, IRequest* request, CPropvalues& record) {
  if (!request) return;
  com::ComPtr<IRequestDictionary> serverVariables;
  if (FAILED(request->get_ServerVariables(&serverVariables)) || !serverVariables) return;
  com::ComPtr<IRequestDictionary> cookies;
  com::ComPtr<IRequestDictionary> certificate;
  std::unordered_map<std::string, std::string> variableCache;
  variableCache.reserve(100);

  for (const dbFilters& filter : filters) {
    std::string data;
    switch (filter.Type) {
      case kFilterCookie:
        if (!cookies && (FAILED(request->get_Cookies(&cookies)) || !cookies)) return;
        data = itemText(cookies.Get(), filter.DataField);
        break;
      case kFilterEnv: {
        auto cached = variableCache.find(filter.DataField);
        if (cached != variableCache.end()) {
          data = cached->second;
        } else {
          data = itemText(serverVariables.Get(), filter.DataField);
          variableCache.emplace(filter.DataField, data);
        }
        break;
      }
      case kFilterCert:
        if (!certificate && (FAILED(request->get_ClientCertificate(&certificate)) || !certificate)) return;
        data = itemText(certificate.Get(), filter.DataField);
        break;
      default:
        continue;
    }
    if (conditionMatches(filter, data)) applyMatch(filter, data, record);
  }
}

}  // namespace qm::component::object
