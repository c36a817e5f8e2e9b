// The page-load-time script: eligibility, reports address, the script texts and their assembly.
#include "component/beacon/plt_script.h"

#include "component/core/text_helpers.h"
#include "component/beacon/stats_hit.h"

namespace qm::component::beacon {

using namespace core;
using namespace state;

namespace {

// The state cookie's functions: cn (the cookie domain of a host), pd (with the page's override), gd (the
// domain attribute), sc (sets one part of the cookie) and gc (reads one part).
constexpr std::string_view kPltCookieScript = R"JS(function cn(h){h=String(h).toLowerCase();
var m=h.match(/([^.]+\.(com|org|net|edu|mil|gov|co\.uk|ac\.uk|gov\.uk|net\.uk|org\.uk|com\.au|net\.au|org\.au|co\.nz|ac\.nz|aero|biz|coop|info|jobs|mobi|int|museum|pro|travel|tv|..\.us))$/);
return m?'.'+m[1]:h;}
function pd(h,o){h=String(h).toLowerCase();if(o){o=String(o).toLowerCase();if(h.indexOf(o)>=0)return o;}return cn(h);}
function gd(){var d=pd(document.domain,"XXX_COOKIEDOMAIN_XXX");return d==document.domain?'':'; domain='+d;}
function gc(n){var c=String(document.cookie),k=n+'=',i=c.indexOf(k);if(i<0)return null;i+=k.length;
var j=i;while(j<c.length&&c.charAt(j)!=';'&&c.charAt(j)!='&')j++;
var v;try{v=decodeURIComponent(c.substring(i,j));}catch(e){return null;}
return(v==''||v=='null')?null:v;}
function sc(n,v){var s=gc('plt_state'),t=gc('plt_stm'),u=gc('plt_url');
if(n=='plt_state')s=v;else if(n=='plt_stm')t=v;else if(n=='plt_url')u=v;else return;
document.cookie='vantoplt=plt_state='+(s==null?'null':s)+'&plt_stm='+(t==null?'null':t)+
'&plt_url='+(u==null?'null':encodeURIComponent(String(u)))+'; path=/'+gd();}
)JS";

// The classifier, the handlers, the hit and the public accessors. Placeholders are filled by PltHead.
constexpr std::string_view kPltBeaconScript = R"JS(var plt_ss="XXX_SERVERSTATE_XXX";
var plt_fs=XXX_PLTFROMSERVER_XXX;
var plt_img=null;
function plt_isCached(stamp){return stamp!=null&&Number(stamp)!=plt_fs;}
function plt_classify(server,start,now,cached){
if(server==''&&start==''&&now!=null&&now!='')return 'Entry';
if(now==null||now=='')return 'Cookieless';
if(cached)return 'Cached';
if(server=='transitional'&&start=='exited')return 'Click';
if(server=='tested'&&start=='stale')return 'Tested';
if(server=='exited'&&start=='exited')return 'ComeBack';
return 'IntraOnly';}
function plt_secs(ms){return Math.round(ms/1000*10)/10;}
function plt_getIntraMillis(){return _plti;}
function plt_getLatencyMillis(){return _pltl;}
function plt_getTotalMillis(){return _plti+_pltl;}
function plt_getIntraSecs(){return plt_secs(_plti);}
function plt_getLatencySecs(){return _pltl===''?'':plt_secs(_pltl);}
function plt_getTotalSecs(){return plt_secs(plt_getTotalMillis());}
function plt_leaving(){var now=new Date().getTime();var old=gc('plt_stm');sc('plt_stm',now);
sc('plt_state',(old!=null&&now-Number(old)<500)?'doubled':'transitional');}
function plt_left(){sc('plt_state','exited');sc('plt_url',document.location.href);}
function plt_show(id,text){var e=document.getElementById?document.getElementById(id):null;if(e)e.innerHTML=text;}
function plt_loaded(){var intra=new Date().getTime()-_vni;
var stamp=gc('plt_stm');var lat=(stamp==null)?null:_vni-Number(stamp);
var now=gc('plt_state');var cached=plt_isCached(stamp);
var cls=plt_classify(plt_ss,plt_start,now,cached);
if(cls!='Click'&&cls!='Tested')lat='';
if(intra<0){intra='';lat='';cls='ClockSkew';}
var q='hittype='+cls;
if(XXX_DEBUGLEVEL_XXX>0)q+='&debugstr='+encodeURIComponent('XXX_SERVERSTATE_XXX')+':'+encodeURIComponent(plt_start)+':'+
(now==null?'null':encodeURIComponent(now))+':'+(cached?'true':'false');
if(cls=='Click'||cls=='Tested')q+='&latency='+(lat==null?'null':lat);
if(cls!='ClockSkew')q+='&intra='+intra;
var u='XXX_USER_XXX';if(u!='')q+='&u='+encodeURIComponent(u);
var s='XXX_SESSION_XXX';if(s!='')q+='&s='+encodeURIComponent(s);
q+='&p='+encodeURIComponent(document.location.href);
q+='XXX_EXTRADATAPART_XXX';
q+='&pltver=104';
var proto=document.location.protocol;
if(proto=='http:'||proto=='https:'){plt_img=new Image(1,1);plt_img.src='XXX_PLTSERVER_XXX'+'?'+q;}
sc('plt_state','entered');_plti=intra;_pltl=(lat==null)?null:lat;
plt_show('plt_hittype',cls);plt_show('plt_intra',plt_getIntraSecs());
plt_show('plt_latency',plt_getLatencySecs());plt_show('plt_total',plt_getTotalSecs());}
if(window.attachEvent){window.attachEvent('onunload',plt_left);window.attachEvent('onbeforeunload',plt_leaving);
window.attachEvent('onload',plt_loaded);}
else if(window.addEventListener){window.addEventListener('unload',plt_left,false);
window.addEventListener('pagehide',plt_left,false);window.addEventListener('beforeunload',plt_leaving,false);
window.addEventListener('load',plt_loaded,false);}
var plt_start=gc('plt_state');if(plt_start==null)plt_start='';
sc('plt_state','entering');
)JS";

constexpr std::string_view kPltBodyAttributes =
    "onBeforeUnload=\"sc('plt_stm',new Date().getTime()); sc('plt_state','tested');\" "
    "onUnload=\"sc('plt_state','stale'); sc('plt_url',document.location);\"";

constexpr std::string_view kScriptOpen = "<script language='JavaScript'>\n";

using qm::text::startsWithNoCase;

// A stamp for an unquoted number in the script: "-1" unless it is a plain decimal number.
std::string numberOrMinusOne(std::string text) {
  std::size_t digits = 0, dots = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9')
      ++digits;
    else if (c == '.')
      ++dots;
    else if (!(c == '-' && i == 0))
      return "-1";
  }
  return digits > 0 && dots <= 1 ? text : "-1";
}

}  // namespace

std::string_view PltCookieScript() {
  return kPltCookieScript;
}
std::string_view PltBeaconScript() {
  return kPltBeaconScript;
}
std::string GetPltBodyAttributes() {
  return std::string(kPltBodyAttributes);
}

bool IsPltEligible(const CPropvalues& values) {
  const std::string_view browser = values.Browser;
  auto is = [&](std::string_view name) { return proptext::equalsIgnoreAsciiCase(browser, name); };
  const std::int32_t major = values.Majorver;
  if (is("ie") && major >= 6 && startsWithNoCase(values.Platform, "win")) return true;
  if (is("firefox") && major >= 1) return true;
  if (is("chrome") && major >= 5) return true;
  if (is("safari") && major >= 4) return true;
  return values.Gecko != 0 && CompareVersionStrings(values.GeckoBuildDate, "20060200") == 1;
}

bool BuildReportsUrl(const PltSettings& settings, bool refreshed, bool sslActive, std::string_view httpsVariable,
                     std::string_view reportsServiceUrl, std::string& address, std::string& message) {
  if (!settings.PLTVrwsUrlComplete.empty()) {
    address = settings.PLTVrwsUrlComplete;
    return false;
  }
  const bool secure = refreshed ? sslActive : httpsVariable == "on";
  const std::string_view scheme = secure ? "https://" : "http://";
  std::string built;
  if (settings.PLTVrwsUrl.empty()) {
    if (reportsServiceUrl.empty()) {
      message = beacon::msg::kPltNoServer;
      return true;
    }
    address = std::string(scheme) + std::string(reportsServiceUrl);
    return false;
  }
  const std::string& given = settings.PLTVrwsUrl;
  if (given.size() >= 7 && startsWithNoCase(given, "http://"))
    built = std::string(scheme) + given.substr(7);
  else if (given.size() >= 8 && startsWithNoCase(given, "https://"))
    built = std::string(scheme) + given.substr(8);
  else
    built = given;
  if (!built.empty() && built.back() != '/') built += '/';
  built += "quelmarVRWS.dll";
  address = std::move(built);
  return false;
}

bool GetCookieValue(std::string_view text, std::string_view name, std::string& value) {
  value.clear();
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    if (piece.size() > name.size() && piece.substr(0, name.size()) == name && piece[name.size()] == '=') {
      value = piece.substr(name.size() + 1);
      return true;
    }
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return false;
}

std::string KeepDomainChars(std::string_view text) {
  std::string kept;
  for (char c : text)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.') kept += c;
  return kept;
}

std::string BuildUserDataQuery(const PltSettings& s) {
  std::string query;
  const std::pair<bool, std::int32_t> ints[] = {
      {s.PLTExtraInt1Set, s.PLTExtraInt1}, {s.PLTExtraInt2Set, s.PLTExtraInt2}, {s.PLTExtraInt3Set, s.PLTExtraInt3}};
  const std::pair<bool, double> doubles[] = {{s.PLTExtraDouble1Set, s.PLTExtraDouble1},
                                             {s.PLTExtraDouble2Set, s.PLTExtraDouble2},
                                             {s.PLTExtraDouble3Set, s.PLTExtraDouble3}};
  const std::string* texts[] = {&s.PLTExtraString1, &s.PLTExtraString2, &s.PLTExtraString3, &s.PLTExtraString4,
                                &s.PLTExtraString5};
  for (std::size_t i = 0; i < 3; ++i)
    if (ints[i].first) query += "&udi" + std::to_string(i + 1) + "=" + FormatHitInteger(ints[i].second);
  for (std::size_t i = 0; i < 3; ++i)
    if (doubles[i].first) query += "&udd" + std::to_string(i + 1) + "=" + FormatHitNumber(doubles[i].second);
  for (std::size_t i = 0; i < 5; ++i)
    if (!texts[i]->empty()) query += "&uds" + std::to_string(i + 1) + "=" + *texts[i];
  return query;
}

void BuildPltHeadScript(std::string& script, const PltSettings& settings, std::string_view userId,
                        std::string_view sessionId, std::string_view reportsAddress, std::string_view stateCookie) {
  std::string serverState, serverStamp;
  GetCookieValue(stateCookie, "plt_state", serverState);
  GetCookieValue(stateCookie, "plt_stm", serverStamp);
  if (serverStamp.empty()) serverStamp = "-1";

  script.clear();
  script.reserve(5000);
  script += kScriptOpen;
  script += "var _vni = new Date().getTime();var _plti = '';var _pltl = '';\n";
  std::string cookieScript(kPltCookieScript);
  ReplaceAll(cookieScript, "XXX_COOKIEDOMAIN_XXX", KeepDomainChars(settings.PLTCookieDomainOverride));
  script += cookieScript;
  std::string beacon(kPltBeaconScript);
  ReplaceAll(beacon, "XXX_SERVERSTATE_XXX", KeepDomainChars(serverState));
  ReplaceAll(beacon, "XXX_PLTFROMSERVER_XXX", numberOrMinusOne(KeepDomainChars(serverStamp)));
  ReplaceAll(beacon, "XXX_USER_XXX", JsStringText(userId));
  ReplaceAll(beacon, "XXX_SESSION_XXX", JsStringText(sessionId));
  ReplaceAll(beacon, "XXX_EXTRADATAPART_XXX", JsStringText(BuildUserDataQuery(settings)));
  ReplaceAll(beacon, "XXX_PLTSERVER_XXX", JsStringText(reportsAddress));
  ReplaceAll(beacon, "XXX_DEBUGLEVEL_XXX", JsStringText(std::to_string(settings.PLTDebugLevel)));
  script += beacon;
  script += "\n</script>";
}

void BuildCookieDomainScript(std::string_view domainOverride, std::string& script) {
  std::string block;
  block.reserve(kPltCookieScript.size() + 150);
  block += kScriptOpen;
  block += kPltCookieScript;
  block += "\n</script>\n";
  ReplaceAll(block, "XXX_COOKIEDOMAIN_XXX", KeepDomainChars(domainOverride));
  script += block;
}

}  // namespace qm::component::beacon
