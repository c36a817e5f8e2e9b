// The result rows of the client test and their conversions.
#include "component/clienttest/result_table.h"

#include <limits>
#include <optional>
#include <type_traits>

#include "component/clienttest/script_text.h"
#include "component/core/text_helpers.h"
#include "component/beacon/ext_properties.h"

namespace qm::component::clienttest {

using namespace core;
using namespace beacon;
namespace {

using C = ResultConversion;

// clang-format off
#define QM_RESULT_ROWS(X) \
  X(rf, A, Referrer, Referrer, Text, Text) \
  X(vb, A, VBScriptEnabled, VBScriptEnabled, Flag, Flag) \
  X(ax, A, ActiveXEnabled, ActiveXEnabled, Flag, Flag) \
  X(rl, A, Plugin_RealPlayer, Plugin_RealPlayer, Integer, Integer) \
  X(fv, A, Plugin_Flash, Plugin_Flash, Integer, Integer) \
  X(fx, A, Plugin_FlashVerEx, Plugin_FlashVerEx, Text, Text) \
  X(dv, A, Plugin_Director, Plugin_Director, Integer, Integer) \
  X(qt, A, Plugin_QuickTime, Plugin_QuickTime, Integer, Integer) \
  X(ab, A, Plugin_Acrobat, Plugin_Acrobat, Integer, Integer) \
  X(dx, A, Plugin_DirectorVerEx, Plugin_DirectorVerEx, Text, Text) \
  X(mp, A, Plugin_MediaPlayer, Plugin_MediaPlayer, Integer, Integer) \
  X(mx, A, Plugin_MediaPlayerVerEx, Plugin_MediaPlayerVerEx, Text, Text) \
  X(ct, A, ConnectionType, ConnectionType, Text, Text) \
  X(cd, A, ColorDepth, ColorDepth, Integer, Integer) \
  X(sh, A, Height, Height, Integer, Integer) \
  X(sw, A, Width, Width, Integer, Integer) \
  X(ih, A, HeightAvail, HeightAvail, Integer, Integer) \
  X(iw, A, WidthAvail, WidthAvail, Integer, Integer) \
  X(je, A, JavaEnabled, JavaEnabled, Flag, Flag) \
  X(ip, A, Plugin_iPIXViewer, Plugin_iPIXViewer, Integer, Integer) \
  X(sv, A, Plugin_SVGViewer, Plugin_SVGViewer, Integer, Integer) \
  X(aw, A, Plugin_Authorware, Plugin_Authorware, Integer, Integer) \
  X(mg, A, Plugin_Mapguide, Plugin_Mapguide, Integer, Integer) \
  X(cr, A, Plugin_CrystalReports, Plugin_CrystalReports, Integer, Integer) \
  X(vp, A, Plugin_Viewpoint, Plugin_Viewpoint, Integer, Integer) \
  X(cx, A, Plugin_Citrix, Plugin_Citrix, Integer, Integer) \
  X(jm, A, JavaVersion, JavaVersion, Text, Text) \
  X(xm, A, MSXML, MSXML, Integer, Integer) \
  X(tx, A, TextSize, TextSize, Integer, Integer) \
  X(vr, A, VBScriptBuild, VBScriptBuild, Text, Text) \
  X(jr, A, JavaScriptBuild, JavaScriptBuild, Text, Text) \
  X(tz, A, TimeZoneDiff, TimeZoneDiff, Real, Real) \
  X(dt, A, BrowserDateTime, BrowserDateTime, Text, Text) \
  X(bd, A, BrowserBuild, BrowserBuild, Text, Text) \
  X(fs, A, FontSmoothing, FontSmoothing, TrueText, TrueText) \
  X(lu, A, LangUser, LangUser, Text, Text) \
  X(ls, A, LangSystem, LangSystem, Text, Text) \
  X(mj, A, MSJVMBuild, MSJVMBuild, Text, Text) \
  X(jp, A, Plugin_JavaVer, Plugin_JavaVer, Text, Text) \
  X(jv, A, JavaVendor, JavaVendor, Text, Text) \
  X(qx, A, Plugin_QuickTimeVerEx, Plugin_QuickTimeVerEx, QuickTimeText, QuickTimeText) \
  X(rx, A, Plugin_RealPlayerBuild, Plugin_RealPlayerBuild, Text, Text) \
  X(nm, A, NetMeetingBuild, NetMeetingBuild, Text, Text) \
  X(av, A, Plugin_AcrobatVerEx, Plugin_AcrobatVerEx, Text, Text) \
  X(dm, A, BrowserDateTimeMs, BrowserDateTimeMs, Real, Real) \
  X(sp, A, ConnectionSpeed, ConnectionSpeed, Integer, Integer) \
  X(se, A, ServicePack, ServicePack, Text, Text) \
  X(fw, A, Firewall, Firewall, Flag, Integer) \
  X(op, A, OpenPorts, OpenPorts, Text, Text) \
  X(im, A, ImagesEnabled, ImagesEnabled, Flag, Flag) \
  X(sl, A, SSLEnabled, SSLEnabled, Flag, Flag) \
  X(sk, A, SSLKeySize, SSLKeySize, Integer, Integer) \
  X(pc, A, Plugin_Custom, Plugin_Custom, Integer, Integer) \
  X(pb, A, PopupsBlocked, PopupsBlocked, Flag, Flag) \
  X(fi, A, FontsInstalled, FontsInstalled, Text, Text) \
  X(on, B, OSName, OSName, Text, Text) \
  X(ov, B, OSVersion, OSVersion, Text, Text) \
  X(oa, B, OSArch, OSArch, Text, Text) \
  X(wb, B, ContainerBrowser, ContainerBrowser, ContainerText, ContainerText) \
  X(wv, B, ContainerVersion, ContainerVersion, ContainerReal, ContainerReal) \
  X(wf, B, ContainerFullversion, ContainerFullversion, ContainerText, ContainerText) \
  X(sx, B, DisplayXDPIActual, DisplayXDPIActual, Integer, Integer) \
  X(sy, B, DisplayYDPIActual, DisplayYDPIActual, Integer, Integer) \
  X(lx, B, DisplayXDPILogical, DisplayXDPILogical, Integer, Integer) \
  X(ly, B, DisplayYDPILogical, DisplayYDPILogical, Integer, Integer) \
  X(bb, B, Broadband, Broadband, Flag, Flag) \
  X(fm, B, Plugin_Flip4Mac, Plugin_Flip4Mac, Text, Text) \
  X(si, B, Plugin_Silverlight, Plugin_Silverlight, Integer, Integer) \
  X(sg, B, Plugin_SilverlightVerEx, Plugin_SilverlightVerEx, Text, Text) \
  X(lt, B, ConnectionLatency, ConnectionLatency, Integer, Integer) \
  X(us, B, UploadConnectionSpeed, UploadConnectionSpeed, Integer, Integer) \
  X(ul, B, UploadConnectionLatency, UploadConnectionLatency, Integer, Integer) \
  X(ob, B, OSBitSize, OSBitSize, Integer, Integer) \
  X(fb, B, Plugin_FlashBlocked, Plugin_FlashBlocked, Integer, Integer) \
  X(bi, B, BrowserBitSize, BrowserBitSize, Integer, Integer)
// clang-format on

#define QM_RESULT_ROW(code, group, bit, property, query, form) \
  ResultRow{#code, (#group)[0], ExtBit##group::bit, PropId::property, C::query, C::form},
constexpr ResultRow kRows[] = {QM_RESULT_ROWS(QM_RESULT_ROW)};
#undef QM_RESULT_ROW

// Whether the property already holds a value: its field, the current value (see CPropvalues).
bool hasValue(const CPropvalues& values, std::int32_t id) {
  bool set = false;
  visitPropertyField(values, id, [&](const auto& field) {
    using T = std::decay_t<decltype(field)>;
    if constexpr (std::is_same_v<T, std::string>)
      set = !field.empty();
    else
      set = field != T{};
  });
  return set;
}

std::string quickTime(std::string text, bool ieWindows, bool formRoute) {
  if (!formRoute) {
    if (!text.empty() && ieWindows) {
      std::string digits;
      FormatVersionDigits(text, digits);
      return digits;
    }
    return text;
  }
  if (ieWindows) {
    std::string digits;
    FormatVersionDigits(text, digits);
    text = digits;
  }
  if (text == "32") return "1.1.0";
  if (text.size() > 2 && text.compare(0, 2, "1-") == 0) return text.substr(2);
  return text;
}

}  // namespace

std::span<const ResultRow> ResultRows() {
  return kRows;
}

const ResultRow* FindResultRow(std::string_view code) {
  for (const ResultRow& row : kRows)
    if (row.code == code) return &row;
  return nullptr;
}

bool RowSelected(const ResultRow& row, std::uint64_t maskA, std::uint64_t maskB, std::int32_t speedCheckType) {
  const bool own = row.group == 'A' ? hasExtBit(maskA, row.bit) : hasExtBit(maskB, row.bit);
  if (own) return true;
  return row.propertyId == PropId::ConnectionLatency && speedCheckType == 1 &&
         hasExtBit(maskA, ExtBitA::ConnectionSpeed);
}

void MarkClientTestResult(CPropvalues& values, std::int32_t propertyId) {
  values.ClientTested.mark(propertyId);
}

bool IsReading(const ResultRow& row, ResultConversion conversion, std::string_view text) {
  switch (conversion) {
    case C::Flag:
    case C::Integer: {
      const std::optional<std::int32_t> value = readLeadingInteger(text);
      if (!value) return false;
      // Sizes in pixels and bits cannot be negative.
      switch (row.propertyId) {
        case PropId::Width:
        case PropId::Height:
        case PropId::WidthAvail:
        case PropId::HeightAvail:
        case PropId::ColorDepth:
          return *value >= 0;
        default:
          return true;
      }
    }
    case C::Real:
    case C::ContainerReal:
      return readLeadingNumber(text).has_value();
    case C::TrueText:
      return equalsNoCase(text, "true") || equalsNoCase(text, "false");
    case C::Text:
    case C::QuickTimeText:
    case C::ContainerText:
      return text.find_first_not_of(" \t") != std::string_view::npos;
  }
  return false;
}

bool StoreResult(CPropvalues& values, const ResultRow& row, ResultConversion conversion, std::string_view text,
                 bool ieWindows, bool formRoute) {
  if (conversion == C::ContainerText || conversion == C::ContainerReal) {
    if (hasValue(values, row.propertyId)) return false;
    conversion = conversion == C::ContainerText ? C::Text : C::Real;
  }
  std::string converted;
  if (conversion == C::QuickTimeText) {
    converted = quickTime(std::string(text), ieWindows, formRoute);
    text = converted;
    conversion = C::Text;
  }
  // A text that is no reading of the property (empty, blank, not a number where one is due, beyond the
  // property's range) was not measured: the property keeps what it had, as when the key is absent.
  if (!IsReading(row, conversion, text)) return false;
  MarkClientTestResult(values, row.propertyId);
  visitPropertyField(values, row.propertyId, [&](auto& field) {
    using T = std::decay_t<decltype(field)>;
    if constexpr (std::is_same_v<T, std::string>) {
      field = std::string(text);
    } else if constexpr (std::is_same_v<T, double>) {
      field = leadingNumber(text);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
      switch (conversion) {
        case C::Flag:
          field = text == "1" ? kTrueFlag : kFalseFlag;
          break;
        case C::TrueText:
          field = equalsNoCase(text, "true") ? kTrueFlag : kFalseFlag;
          break;
        case C::Real: {
          const double number = leadingNumber(text);
          field =
              number >= std::numeric_limits<std::int32_t>::min() && number <= std::numeric_limits<std::int32_t>::max()
                  ? static_cast<std::int32_t>(number)
                  : (number < 0 ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max());
          break;
        }
        default:
          field = leadingInteger(text);
          break;
      }
    }
  });
  return true;
}

void DeriveOsDetails(CPropvalues& v) {
  MarkClientTestResult(v, PropId::OSName);
  MarkClientTestResult(v, PropId::OSDetails);
  const std::string name = v.OSName;
  if (name.compare(0, 3, "Win") == 0) {
    static constexpr std::string_view names[][2] = {
        {"Win95", "Windows 95"}, {"WinNT", "Windows NT"},     {"Win98", "Windows 98"}, {"WinME", "Windows ME"},
        {"WinCE", "Windows CE"}, {"Win2000", "Windows 2000"}, {"WinXP", "Windows XP"}};
    v.OSDetails = name;
    for (const auto& n : names)
      if (name == n[0]) v.OSDetails = std::string(n[1]);
    v.OSName = "Windows";
  } else if (name.compare(0, 3, "Mac") == 0) {
    const std::string code = MacOsCodeName(v.OSVersion);
    if (!code.empty())
      v.OSDetails = "OS X " + code;
    else if (!v.OSVersion.empty())
      v.OSDetails = "OS X " + v.OSVersion;
    else
      v.OSDetails = "OS X";
    v.OSName = "OS X";
  } else {
    v.OSDetails = name;
    if (!v.OSVersion.empty()) v.OSDetails += " " + v.OSVersion;
  }
}

int ChooseRoute(std::int32_t requestType, bool isPost, bool fontsAll) {
  if (requestType == 0) return (isPost || fontsAll) ? 3 : 1;
  return requestType;
}

}  // namespace qm::component::clienttest
