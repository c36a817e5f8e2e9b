// The properties-to-log dialog's behaviour: the list from the detection component or the built-in
// names, the recommended sets and the confirmations.
#include "editor/options/properties_select.h"

#include "editor/documents/definition_document.h"
#include "editor/options/ask.h"
#include "editor/messages.h"
#include "platform/base/ascii.h"
#include "platform/com/runtime/activation.h"
#include "platform/com/core/bstr.h"
#include "platform/com/dispatch/dispatch_call.h"
#include "platform/com/dispatch/enum_variant.h"
#include "platform/com/variant/variant.h"

#include <algorithm>

namespace qm::editor {

// The names as the editor's design lists them.
const std::array<std::string_view, 142> kBuiltInProperties = {"Majorver",
                                                              "Minorver",
                                                              "Minorverlet",
                                                              "Version",
                                                              "Fullversion",
                                                              "Browser",
                                                              "BrowserBuild",
                                                              "ServicePack",
                                                              "Gecko",
                                                              "GeckoBuildDate",
                                                              "Beta",
                                                              "Frames",
                                                              "IFrames",
                                                              "Tables",
                                                              "Cookies",
                                                              "CookiesEnabled",
                                                              "Backgroundsounds",
                                                              "VBScript",
                                                              "VBScriptEnabled",
                                                              "VBScriptBuild",
                                                              "JavaScript",
                                                              "JavaScriptEnabled",
                                                              "JavaScriptBuild",
                                                              "JavaApplets",
                                                              "JavaEnabled",
                                                              "JavaVersion",
                                                              "JavaVendor",
                                                              "MSJVMBuild",
                                                              "ActiveXControls",
                                                              "ActiveXEnabled",
                                                              "ImagesEnabled",
                                                              "WinInstallerMinVer",
                                                              "AOL",
                                                              "AOLVersion",
                                                              "SSL",
                                                              "SSLEnabled",
                                                              "SSLActive",
                                                              "SSLKeySize",
                                                              "Win16",
                                                              "Crawler",
                                                              "CDF",
                                                              "Platform",
                                                              "NETCLRInstalled",
                                                              "NETCLRVersion",
                                                              "Language",
                                                              "LangUser",
                                                              "LangSystem",
                                                              "TimeZoneDiff",
                                                              "BrowserDateTime",
                                                              "BrowserDateTimeMs",
                                                              "AuthenticodeUpdate",
                                                              "StyleSheets",
                                                              "Proxy",
                                                              "ProxyString",
                                                              "Firewall",
                                                              "OpenPorts",
                                                              "OSDetails",
                                                              "MSN",
                                                              "Gold",
                                                              "DHTML",
                                                              "FileUpload",
                                                              "MouseOver",
                                                              "PNG",
                                                              "FontSmoothing",
                                                              "FontColor",
                                                              "FontSize",
                                                              "FontsInstalled",
                                                              "TextSize",
                                                              "TableBGColor",
                                                              "JavaScriptVer",
                                                              "IPAddr",
                                                              "Country",
                                                              "TableBGImage",
                                                              "CompressGZip",
                                                              "EmailCrawler",
                                                              "Height",
                                                              "HeightAvail",
                                                              "Width",
                                                              "WidthAvail",
                                                              "PopupsBlocked",
                                                              "ConnectionType",
                                                              "ConnectionSpeed",
                                                              "Plugin_Flash",
                                                              "Plugin_FlashVerEx",
                                                              "Plugin_Silverlight",
                                                              "Plugin_SilverlightVerEx",
                                                              "Plugin_Director",
                                                              "Plugin_DirectorVerEx",
                                                              "Plugin_QuickTime",
                                                              "Plugin_QuickTimeVerEx",
                                                              "Plugin_Acrobat",
                                                              "Plugin_AcrobatVerEx",
                                                              "Plugin_RealPlayer",
                                                              "Plugin_RealPlayerBuild",
                                                              "Plugin_MediaPlayer",
                                                              "Plugin_MediaPlayerVerEx",
                                                              "Plugin_iPIXViewer",
                                                              "Plugin_SVGViewer",
                                                              "Plugin_CrystalReports",
                                                              "Plugin_Viewpoint",
                                                              "Plugin_Authorware",
                                                              "Plugin_Mapguide",
                                                              "Plugin_Citrix",
                                                              "Plugin_JavaVer",
                                                              "Plugin_Custom",
                                                              "NetMeetingBuild",
                                                              "ColorDepth",
                                                              "XML",
                                                              "MSXML",
                                                              "WAP",
                                                              "WAP_DeviceModel",
                                                              "WAP_Gateway",
                                                              "WAP_SubscriberID",
                                                              "WAP_MaxDeckSize",
                                                              "HDML",
                                                              "PDA",
                                                              "CharHeightAvail",
                                                              "CharWidthAvail",
                                                              "Broadband",
                                                              "HighSecurity",
                                                              "OSName",
                                                              "OSVersion",
                                                              "OSArch",
                                                              "ContainerBrowser",
                                                              "ContainerVersion",
                                                              "ContainerFullVersion",
                                                              "XMLHttpRequest",
                                                              "DisplayXDPIActual",
                                                              "DisplayYDPIActual",
                                                              "DisplayXDPILogical",
                                                              "DisplayYDPILogical",
                                                              "ConnectionLatency",
                                                              "MobileDevice",
                                                              "DeviceName",
                                                              "UploadConnectionSpeed",
                                                              "UploadConnectionLatency",
                                                              "Plugin_FlashBlocked",
                                                              "DeviceType",
                                                              "WebKit",
                                                              "WebKitVersion",
                                                              "BrowserBitSize",
                                                              "OSBitSize"};
// Both answers that recommendSelections acts on, Yes and No, check these names. Spelling here may
// differ from kBuiltInProperties in letter case, as "ContainerFullversion" does from
// "ContainerFullVersion", because recommendSelections lowers both sides before it compares. The
// count is part of the type and must match the extern declaration in the header. If it is larger
// than the number of names, the array still compiles and ends in empty names.
const std::array<std::string_view, 67> kPopularProperties = {"ActiveXControls",
                                                             "ActiveXEnabled",
                                                             "AOL",
                                                             "AOLVersion",
                                                             "Browser",
                                                             "BrowserBuild",
                                                             "ColorDepth",
                                                             "ConnectionType",
                                                             "Cookies",
                                                             "CookiesEnabled",
                                                             "Crawler",
                                                             "DeviceName",
                                                             "DHTML",
                                                             "EmailCrawler",
                                                             "FileUpload",
                                                             "Frames",
                                                             "Fullversion",
                                                             "Height",
                                                             "HeightAvail",
                                                             "IPAddr",
                                                             "JavaApplets",
                                                             "JavaEnabled",
                                                             "JavaScript",
                                                             "JavaScriptEnabled",
                                                             "JavaScriptVer",
                                                             "Language",
                                                             "LangUser",
                                                             "Majorver",
                                                             "MobileDevice",
                                                             "MSN",
                                                             "Plugin_Acrobat",
                                                             "Plugin_AcrobatVerEx",
                                                             "Plugin_Director",
                                                             "Plugin_DirectorVerEx",
                                                             "Plugin_Flash",
                                                             "Plugin_FlashVerEx",
                                                             "Plugin_MediaPlayer",
                                                             "Plugin_MediaPlayerVerEx",
                                                             "Plugin_QuickTime",
                                                             "Plugin_QuickTimeVerEx",
                                                             "Plugin_RealPlayer",
                                                             "Plugin_SilverlightVerEx",
                                                             "PNG",
                                                             "SSLKeySize",
                                                             "StyleSheets",
                                                             "TableBGColor",
                                                             "TableBGImage",
                                                             "Tables",
                                                             "TextSize",
                                                             "TimeZoneDiff",
                                                             "VBScript",
                                                             "VBScriptEnabled",
                                                             "Width",
                                                             "WidthAvail",
                                                             "Win16",
                                                             "XML",
                                                             "XMLHttpRequest",
                                                             "HighSecurity",
                                                             "ContainerBrowser",
                                                             "ContainerVersion",
                                                             "ContainerFullversion",
                                                             "WebKit",
                                                             "WebKitVersion",
                                                             "DeviceType",
                                                             "OSName",
                                                             "OSVersion",
                                                             "OSDetails"};
// Added to kPopularProperties when the user answers Yes. The two sets share no name, so Yes asks
// for 67 + 18 = 85 properties and No for 67. Neither set holds "Referrer", "Country" or a name
// from kJavaBasedProperties, the entries that have a confirmation of their own. Adding one of
// those here would check it without its question, since recommendSelections sets the checks
// directly.
const std::array<std::string_view, 18> kComprehensiveExtra = {"CompressGZip",
                                                              "FontSmoothing",
                                                              "HDML",
                                                              "JavaScriptBuild",
                                                              "LangSystem",
                                                              "MouseOver",
                                                              "MSXML",
                                                              "NetMeetingBuild",
                                                              "PDA",
                                                              "Proxy",
                                                              "VBScriptBuild",
                                                              "WAP",
                                                              "WAP_DeviceModel",
                                                              "WAP_MaxDeckSize",
                                                              "ImagesEnabled",
                                                              "WinInstallerMinVer",
                                                              "DisplayXDPIActual",
                                                              "DisplayYDPIActual"};
// Unlike the recommended sets, these names are compared exactly by IsJavaBased, so each must be
// spelt letter for letter as the list shows it. "javavendor" would match nothing, and its entry
// would be checked without the Java question.
const std::array<std::string_view, 5> kJavaBasedProperties = {"JavaVendor", "JavaVersion", "MSJVMBuild",
                                                              "Plugin_JavaVer", "OSArch"};

namespace {

using qm::text::asciiLowered;
using qm::ui::Buttons;
using qm::ui::Icon;
using qm::ui::kIdCancel;
using qm::ui::kIdNo;
using qm::ui::kIdYes;

// Split at "," as the editor's Split does: an empty text gives no element; blanks stay.
std::vector<std::string> SplitNames(const std::string& text) {
  // "a,,b" gives "a", "" and "b", and "a," gives "a" and "", so callers must expect empty
  // elements. btnOk_Click skips them.
  std::vector<std::string> names;
  if (text.empty()) return names;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    // At the last name `comma` is npos, and npos - start is still a huge count that substr cuts to
    // the end of the text. After a trailing comma `start` equals the size of the text, which
    // substr accepts and answers with an empty string.
    names.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

// The comparison is exact, so callers that want to ignore case must lower both the list and the
// text first, as Form_Load and recommendSelections do.
bool isInList(const std::vector<std::string>& names, const std::string& text) {
  return std::find(names.begin(), names.end(), text) != names.end();
}

bool IsJavaBased(std::string_view name) {
  return std::find(kJavaBasedProperties.begin(), kJavaBasedProperties.end(), name) != kJavaBasedProperties.end();
}

// Callers differ in which answer they test. The referrer and Java questions act on kIdNo alone, so
// any other answer keeps the check, while CountryCheck keeps it on kIdYes alone.
int AskYesNo(std::string_view title, std::string text) {
  return Ask(title, std::move(text), Icon::Question, Buttons::YesNo, kIdNo);
}

// The detection component's property names after Initialize("dummy"); nothing when it cannot be made
// or initialised.
std::optional<std::vector<std::string>> ComponentNames() {
  // An absent result and an empty one mean different things to Form_Load. Without a component that
  // can be made and initialised it falls back to the built-in names, but a component that gives no
  // enumerator yields an empty vector, and the dialog then shows an empty list.
  com::ComPtr<IDispatch> component;
  if (FAILED(com::CreateInstanceByProgId("Quelmar.browserObj", IID_IDispatch,
                                         reinterpret_cast<void**>(component.GetAddressOf()))) ||
      !component)
    return std::nullopt;
  if (FAILED(com::CallMethod(component.Get(), "Initialize", {com::Variant("dummy")}))) return std::nullopt;
  std::vector<std::string> names;
  com::Variant enumerator;
  // DISPID_NEWENUM is the standard member through which an automation collection hands out its
  // enumerator. Components expose it either as a method or as a property, so both flags are
  // passed.
  if (FAILED(com::InvokeDispatch(component.Get(), DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {},
                                 enumerator.operator->())))
    return names;  // what was added so far: nothing
  // The enumerator may come back as either interface type, and any other variant type counts as
  // none. `unknown` is only borrowed from `enumerator`, so it must not be released here. The
  // reference that QueryInterface adds belongs to `items`.
  IUnknown* unknown = enumerator->vt == VT_UNKNOWN    ? enumerator->punkVal
                      : enumerator->vt == VT_DISPATCH ? enumerator->pdispVal
                                                      : nullptr;
  com::ComPtr<IEnumVARIANT> items;
  if (!unknown || FAILED(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(items.GetAddressOf()))))
    return names;
  // One item is fetched per round into a fresh Variant, because Next overwrites its target without
  // clearing it. S_FALSE at the end and a failure both stop the loop, and the names read until
  // then are kept. Items that are not strings are passed over without ending the loop.
  for (;;) {
    com::Variant item;
    ULONG fetched = 0;
    if (items->Next(1, item.operator->(), &fetched) != S_OK || fetched != 1) break;
    if (item->vt == VT_BSTR) names.push_back(com::BstrToUtf8(item->bstrVal));
  }
  return names;
}

}  // namespace

// Appends without clearing, so the list must be empty beforehand or the names appear twice.
// Form_Load clears it first.
void PropertiesSelect::manuallyAddPropertyName() {
  for (std::string_view name : kBuiltInProperties) lbProperties.push_back({std::string(name), false});
}

// Fills the list before any check is set, since both the recommendation and the stored names are
// applied to the entries present. With the Tag "browser,Foo" and the built-in list, "Browser"
// becomes checked, and "Foo", which has no entry, survives only in storedNames_ until btnOk_Click
// writes it back.
void PropertiesSelect::Form_Load() {
  // While this is set, lbProperties_ItemCheck returns at once, so no confirmation runs for a list
  // that is still being built. It has to be cleared on the way out, or later clicks would never
  // ask anything.
  loadingList_ = true;
  // The Tag is split twice: once as written, so that btnOk_Click can put back unlisted names in
  // their own spelling, and once lowered, for matching against the entries below.
  storedNames_ = SplitNames(tag_);
  const std::vector<std::string> stored = SplitNames(asciiLowered(tag_));
  lbProperties.clear();
  if (std::optional<std::vector<std::string>> names = ComponentNames()) {
    for (const std::string& name : *names) {
      const std::string lower = asciiLowered(name);
      // Drops names that are not offered to the user. The "i__" prefix is matched with its case,
      // the two whole names without. A name shorter than three characters simply compares as
      // different. A dropped name counts as unlisted in btnOk_Click, so it stays in the Tag if it
      // was already there.
      if (name.compare(0, 3, "i__") == 0 || lower == "versionpos" || lower == "sslciphersuite") continue;
      lbProperties.push_back({name, false});
    }
  } else {
    manuallyAddPropertyName();
  }
  // An empty Tag means that no choice has been stored, so the user is asked for a recommended set.
  // If that question is cancelled, the entries keep the unchecked state they were added with. A
  // Tag that holds only "," is not empty: it asks nothing and checks nothing.
  if (tag_.empty()) {
    recommendSelections();
  } else {
    for (Entry& entry : lbProperties) entry.checked = isInList(stored, asciiLowered(entry.text));
  }
  loadingList_ = false;
  currentEntry = lbProperties.empty() ? -1 : 0;
}

// Rebuilds the Tag from the checked entries in list order, followed by the stored names that have
// no entry. With the built-in list, a Tag of "Foo,browser" and "Country" checked as well, the
// result is "Browser,Country,Foo": listed names take the list's spelling and position, unlisted
// ones go to the end. If nothing is checked and nothing is left over, the Tag becomes empty, and
// the next Form_Load asks for a recommendation again.
void PropertiesSelect::btnOk_Click() {
  std::string joined;
  auto add = [&](const std::string& name) {
    if (!joined.empty()) joined += ',';
    joined += name;
  };
  for (const Entry& entry : lbProperties)
    if (entry.checked) add(entry.text);
  // A stored name that the list does not show (a property of the component, chosen where it was
  // available) stays chosen.
  for (const std::string& name : storedNames_) {
    // Empty names come from doubled or trailing commas in the stored Tag. Adding one would write a
    // stray separator into the new text.
    if (name.empty()) continue;
    // Looks at all entries, checked or not. A listed name that the user has unchecked therefore
    // counts as listed and is not brought back by this loop. Case is ignored here just as in
    // Form_Load, so a stored "browser" is not added again beside "Browser".
    const bool listed = std::any_of(lbProperties.begin(), lbProperties.end(),
                                    [&](const Entry& e) { return qm::text::equalsNoCase(e.text, name); });
    if (!listed) add(name);
  }
  // `tag_` refers to the caller's string, which must outlive this object. This assignment is the
  // only place that changes it, so Cancel leaves the stored choice as it was, whatever was checked
  // in the meantime.
  tag_ = joined;
  closed_ = true;
}

// Unchecking needs no confirmation, so the entries are cleared directly. Stored names without an
// entry are not touched, and btnOk_Click still writes them after a Clear All.
void PropertiesSelect::btnClearAll_Click() {
  for (Entry& entry : lbProperties) entry.checked = false;
  currentEntry = lbProperties.empty() ? -1 : 0;
}

// The checks are set directly and not through ClickCheck, so the referrer and country questions do
// not run for Select All. The Java question is put once for the whole list instead of once per
// entry. It comes after the loop because a No has to uncheck what the loop has just checked.
void PropertiesSelect::btnSelectAll_Click() {
  // Keeps lbProperties_ItemCheck from asking the Java question for a single entry while the
  // question for the whole list is still to come. It stays set until
  // ClearJavaBasedPropertiesIfRequested has returned.
  selectingAll_ = true;
  if (Ask(text::kStorageIntensiveTitle, std::string(text::kStorageIntensive), Icon::Question, Buttons::YesNo, kIdNo) ==
      kIdYes) {
    for (Entry& entry : lbProperties) entry.checked = true;
    currentEntry = lbProperties.empty() ? -1 : 0;
  }
  ClearJavaBasedPropertiesIfRequested();
  selectingAll_ = false;
}

// Replaces the current selection instead of adding to it: an entry outside the chosen set is
// unchecked even if the user had checked it. Yes takes both sets, Cancel changes nothing, and any
// other answer takes the popular set alone. "CompressGZip", for example, ends up checked after Yes
// and unchecked after No, while "Country" is unchecked after both.
void PropertiesSelect::recommendSelections() {
  const int answer =
      Ask(text::kRecommendationTitle, std::string(text::kRecommendation), Icon::Question, Buttons::YesNoCancel, kIdYes);
  if (answer == kIdCancel) return;
  std::vector<std::string> chosen;
  for (std::string_view name : kPopularProperties) chosen.push_back(asciiLowered(std::string(name)));
  if (answer == kIdYes)
    for (std::string_view name : kComprehensiveExtra) chosen.push_back(asciiLowered(std::string(name)));
  // Walks the entries and not the chosen names, so a recommended name that the component does not
  // offer is ignored and never creates an entry.
  for (Entry& entry : lbProperties) entry.checked = isInList(chosen, asciiLowered(entry.text));
  currentEntry = lbProperties.empty() ? -1 : 0;
}

// Only an explicit No unchecks the Java-based entries, and any other answer leaves every check as
// it stands. The entries are changed directly, so no further question follows.
void PropertiesSelect::ClearJavaBasedPropertiesIfRequested() {
  if (AskYesNo(text::kJavaTitle, std::string(text::kJavaListAll) + std::string(text::kJavaRest)) != kIdNo) return;
  for (Entry& entry : lbProperties)
    if (IsJavaBased(entry.text)) entry.checked = false;
}

// The index is checked here because lbProperties_ItemCheck uses it unchecked. The check is flipped
// before that call, which judges the new state and may take it back. The entry stays the current
// one even when its check is refused.
void PropertiesSelect::ClickCheck(int index) {
  if (index < 0 || index >= static_cast<int>(lbProperties.size())) return;
  currentEntry = index;
  Entry& entry = lbProperties[static_cast<std::size_t>(index)];
  entry.checked = !entry.checked;
  lbProperties_ItemCheck(index);
}

void PropertiesSelect::lbProperties_ItemCheck(int index) {
  // The order of the two tests matters little, but both must come before the questions: nothing is
  // asked during loading, and unchecking an entry never needs a confirmation.
  if (loadingList_) return;
  Entry& entry = lbProperties[static_cast<std::size_t>(index)];
  if (!entry.checked) return;
  // "Referrer" is not among the built-in names, so this question can arise only when the list came
  // from the component. The name is matched with its case. `entry` refers into lbProperties while
  // the question is open, so the list must not be refilled until the answer is back.
  if (entry.text == "Referrer") {
    if (AskYesNo(text::kReferrerTitle, std::string(text::kReferrer)) == kIdNo) entry.checked = false;
  } else if (IsJavaBased(entry.text) && !selectingAll_) {
    if (AskYesNo(text::kJavaTitle, std::string(text::kJavaListItem) + std::string(text::kJavaRest)) == kIdNo)
      entry.checked = false;
  } else if (entry.text == "Country") {
    if (!CountryCheck()) entry.checked = false;
  }
}

// Tries the country component out before letting the entry stay checked. If the component can be
// made and initialised, the user is told so and no question follows. If it is missing or fails,
// the reason is added to the text and the user decides, so the property can be kept even though
// the component does not work on this machine.
bool PropertiesSelect::CountryCheck() {
  std::string text(text::kCountryBase);
  com::ComPtr<IDispatch> country;
  HRESULT made =
      com::CreateInstanceByProgId(kCountryProgId, IID_IDispatch, reinterpret_cast<void**>(country.GetAddressOf()));
  if (FAILED(made) || !country) {
    text += std::string(text::kCountryMissing) + kMakerSite + ".";
  } else {
    // Zeroed so that both string pointers are null if the call fails before it fills in any
    // details. SysFreeString accepts null, so the strings can be freed below without a test.
    EXCEPINFO info{};
    const com::Variant address("127.0.0.1");
    com::Variant result;
    const HRESULT hr = com::InvokeByName(country.Get(), "Initialize", DISPATCH_METHOD,
                                         std::span<const VARIANT>(address.operator->(), 1), result.operator->(), &info);
    if (SUCCEEDED(hr)) {
      SysFreeString(info.bstrDescription);
      SysFreeString(info.bstrSource);
      Tell(text::kCountryWorkingTitle, text + std::string(text::kCountryWorking), Icon::Information);
      return true;
    }
    // Any failure counts, whatever the sign of its number.
    std::string description = info.bstrDescription ? com::BstrToUtf8(info.bstrDescription) : std::string();
    // Without a description the text is built from a number. If the component raised an exception
    // and gave an scode, that scode is used, otherwise the call's own result. With
    // DISP_E_EXCEPTION, an scode of 0 and a wCode of 1001, ErrorNumberOf receives DISP_E_EXCEPTION
    // and 1001. The test for DISP_E_EXCEPTION is needed because EXCEPINFO has a meaning for that
    // result only.
    if (description.empty())
      description = ErrorTextOf(ErrorNumberOf(hr == DISP_E_EXCEPTION && info.scode ? info.scode : hr, info.wCode));
    // Freed only now, since the description had to be converted to a std::string first.
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrSource);
    text += std::string(text::kCountryFailing) + description;
  }
  return AskYesNo(text::kCountryRequiredTitle, text + std::string(text::kCountryKeep)) == kIdYes;
}

}  // namespace qm::editor
