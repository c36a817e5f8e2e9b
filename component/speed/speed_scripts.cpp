// The connection speed tests' templates and the filling of their placeholders for one page. The script
// texts are this component's own; their names, placeholders, globals and results are what the test
// page and the collecting function vantoTest rely on.
#include "component/speed/speed_scripts.h"

#include <algorithm>
#include <vector>

#include "component/core/text_helpers.h"

namespace qm::component::speed {

using namespace core;
using namespace state;
namespace {

// Three script blocks: the globals, the measuring code, and the chain entry with its result wait.
constexpr std::string_view kConnectionSpeedScript = R"JS(<script language="javascript">
<!--
var cs_spdone = false;
var cs_gStart = 0;
var cs_gStop = 0;
var cs_time = 0;
var cs_img = null;
var cs_max = ZZZ_SPEED_MAXWAIT;
var cs_net_active = false;
var cs_last_bps;
var cs_last_latency;
var that = this;
// -->
</script>
<script language="javascript">
<!--
var bb_net_active;
var vanto = (typeof vanto == 'object' && vanto) ? vanto : new Object();
(function () {
  var root = 'ZZZ_SPEED_ROOT_ZZZ';
  if (window.location.protocol == 'https:' && root.substring(0, 5).toLowerCase() == 'http:')
    root = 'https:' + root.substring(5);
  if (root.length == 0 || root.charAt(root.length - 1) != '/') root = root + '/';
  var account = 'vn';
  var sizes = [20000, 10000, 7500, 5000, 4000, 3000, 1953, 976, 690, 405, 255, 180, 135, 45];

  function finish(s, rate) {
    cs_net_active = false;
    cs_last_bps = rate;
    cs_last_latency = s.minLatency;
    if (typeof s.callback == 'function') s.callback(rate, s.minLatency);
  }

  function probe(s, size, attempt) {
    var img = new Image(1, 1);
    cs_img = img;
    cs_spdone = false;
    img.onload = function () { cs_gStop = new Date().getTime(); cs_spdone = true; };
    img.onerror = function () {};
    cs_gStart = new Date().getTime();
    img.src = root + 'img' + size + '.' + (size >= 2000 ? 'jpg' : 'gif') + '?r=' + cs_gStart +
              '&x-acct=' + encodeURIComponent(account);
    window.setTimeout(function () { poll(s, size, attempt, img); }, 100);
  }

  function poll(s, size, attempt, img) {
    if (!cs_spdone) {
      if (new Date().getTime() - cs_gStart > cs_max * 1000) {
        img.onload = null;
        img.onerror = null;
        img.src = '';
        cs_net_active = false;
        cs_last_bps = -1;
        cs_last_latency = -1;
        if (typeof s.callback == 'function') s.callback(s.speed, s.latency);
      } else {
        window.setTimeout(function () { poll(s, size, attempt, img); }, 100);
      }
      return;
    }
    cs_time = cs_gStop - cs_gStart;
    if (size == 0) {
      if (cs_time < s.minLatency) s.minLatency = cs_time;
      if (attempt == 1) {
        probe(s, 0, 2);
      } else {
        if (s.minLatency < 100) s.firstSize = 405;
        probe(s, s.firstSize, 1);
      }
      return;
    }
    var transfer = cs_time > s.minLatency ? cs_time - s.minLatency : cs_time;
    var rate = transfer == 0 ? 0 : Math.round(size * 1024 * 8 / (transfer / 1000));
    var fits = (s.testSeconds * 1000 - cs_time) * rate / (8 * 1000 * 1024);
    var next = 0;
    for (var i = 0; i < sizes.length; i++) {
      if (sizes[i] < 2 * fits) { next = sizes[i]; break; }
    }
    if (attempt == 1) {
      if (s.maxBpsCutoff > 0 && rate > s.maxBpsCutoff * 1.25) { finish(s, rate); return; }
      if (next > s.firstSize) { probe(s, next, 2); return; }
    }
    finish(s, rate);
  }

  vanto.connectionspeed = function (callback, options) {
    if (bb_net_active) {
      window.setTimeout(function () { vanto.connectionspeed(callback, options); }, 200);
      return;
    }
    cs_net_active = true;
    if (typeof options != 'undefined' && options !== null && typeof options != 'object') {
      cs_net_active = false;
      throw new TypeError('Second argument to vanto.connectionspeed() must be configuration data in JSON format');
    }
    var s = new Object();
    s.callback = callback;
    s.testSeconds = 2;
    s.maxBpsCutoff = 0;
    if (options) {
      if (typeof options.testSeconds == 'number') s.testSeconds = options.testSeconds;
      if (typeof options.maxBpsCutoff == 'number') s.maxBpsCutoff = options.maxBpsCutoff;
    }
    s.speed = -1;
    s.latency = -1;
    s.firstSize = 15;
    s.minLatency = 9999;
    probe(s, 0, 1);
  };
})();
// -->
</script>
<script language="javascript">
<!--
function cswait() {
  if (typeof cs_last_bps == 'undefined') {
    window.setTimeout('cswait()', 200);
    return;
  }
  vnkbps = cs_last_bps;
  vnlat = cs_last_latency;
  ZZZ_SPEED_VNTEST_TO_RUN_NEXT_ZZZ
}
function vantoCSTest() {
  var options = new Object();
  options['testSeconds'] = ZZZ_SPEED_TESTSECONDS_ZZZ;
  options['maxBpsCutoff'] = ZZZ_SPEED_MAXBPSCUTOFF_ZZZ;
  vanto.connectionspeed(null, options);
  cswait();
}
// -->
</script>
)JS";

// Two script blocks: the measuring object with its watchdog, and the chain entry with its result wait.
constexpr std::string_view kUploadSpeedScript = R"JS(<script language="javascript">
<!--
var us_net_active = false;
var us_last_bps;
var us_last_latency;
var uploadholder = new Object();
(function () {
  function report(s, rate, latency) {
    s.finished = true;
    us_net_active = false;
    us_last_bps = rate;
    us_last_latency = latency;
    if (typeof s.callback == 'function') s.callback(rate, latency);
  }

  function watch(s) {
    if (s.finished) return;
    if (s.done) { report(s, s.rate, s.minLatency); return; }
    if (s.failed || new Date().getTime() - s.start > s.maxWait * 1000) {
      try { if (s.request) s.request.abort(); } catch (e) {}
      report(s, -1, -1);
      return;
    }
    window.setTimeout(function () { watch(s); }, 100);
  }

  function send(s, body, done) {
    var r;
    var xdr = typeof XDomainRequest != 'undefined';
    if (xdr) {
      r = new XDomainRequest();
      r.open('POST', s.target);
    } else if (typeof XMLHttpRequest != 'undefined') {
      r = new XMLHttpRequest();
      r.open('POST', s.target, true);
      r.setRequestHeader('Content-Type', 'text/plain');
    } else {
      r = new ActiveXObject('Msxml2.XMLHTTP');
      r.open('POST', s.target, true);
      r.setRequestHeader('Content-Type', 'text/plain');
    }
    s.request = r;
    var ended = false;
    var end = function (ok) {
      if (ended || s.finished) return;
      ended = true;
      if (ok) done(new Date().getTime()); else s.failed = true;
    };
    if (xdr) {
      r.onload = function () { end(true); };
      r.onerror = function () { end(false); };
      r.ontimeout = function () { end(false); };
      r.onprogress = function () {};
    } else {
      // A refused or failed post (no answer, or not a success) measures nothing.
      r.onreadystatechange = function () { if (r.readyState == 4) end(r.status >= 200 && r.status < 300); };
    }
    r.send(body);
  }

  function randomText(count) {
    var chars = [];
    for (var i = 0; i < count; i++) chars.push(String.fromCharCode(32 + Math.floor(Math.random() * 95)));
    return chars.join('');
  }

  function upload(s, size, attempt) {
    var xdr = typeof XDomainRequest != 'undefined';
    var body;
    if (xdr) {
      var block = randomText(1000);
      var parts = [];
      for (var count = 0; count < size / 1000; count++) parts.push(block);
      body = parts.join('');
    } else {
      body = randomText(size);
    }
    var go = function () {
      var start = new Date().getTime();
      send(s, body, function (end) {
        var transfer = Math.max(end - start - s.minLatency, 1);
        var rate = Math.round(size / transfer * 1000 * 8);
        s.rate = rate;
        if (attempt == 1) {
          var remaining = s.testSeconds * 1000 - transfer;
          var next = remaining <= 200 ? 0 : Math.min(Math.floor(rate * remaining / 1000 / 8), s.maxDatasize);
          if (next > size) { upload(s, next, 2); return; }
        }
        s.done = true;
      });
    };
    if (xdr) window.setTimeout(go, 0); else go();
  }

  function latency(s, attempt) {
    var start = new Date().getTime();
    send(s, 'VN', function (end) {
      if (end - start < s.minLatency) s.minLatency = end - start;
      if (attempt == 1) latency(s, 2); else upload(s, s.firstDatasize, 1);
    });
  }

  uploadholder.uploadconnectionspeed = function (callback, options) {
    if ((typeof bb_net_active != 'undefined' && bb_net_active) ||
        (typeof cs_net_active != 'undefined' && cs_net_active)) {
      window.setTimeout(function () { uploadholder.uploadconnectionspeed(callback, options); }, 200);
      return;
    }
    us_net_active = true;
    if (typeof options != 'undefined' && options !== null && typeof options != 'object') {
      us_net_active = false;
      throw new TypeError('Second argument to vanto.uploadconnectionspeed() must be configuration data in JSON format');
    }
    var page = window.location.href;
    if (page.indexOf('#') >= 0) page = page.substring(0, page.indexOf('#'));
    if (page.indexOf('?') >= 0) page = page.substring(0, page.indexOf('?'));
    var s = new Object();
    s.callback = callback;
    s.target = page + '?vnspc=up';
    s.testSeconds = 2;
    s.firstDatasize = 50000;
    s.maxDatasize = 500000;
    s.maxWait = 30;
    if (options) {
      if (typeof options.target == 'string' && options.target.length) s.target = options.target;
      if (typeof options.testSeconds == 'number') s.testSeconds = options.testSeconds;
      if (typeof options.firstDatasize == 'number') s.firstDatasize = options.firstDatasize;
      if (typeof options.maxDatasize == 'number') s.maxDatasize = options.maxDatasize;
      if (typeof options.maxWait == 'number') s.maxWait = options.maxWait;
    }
    s.minLatency = 9999;
    s.rate = -1;
    s.start = new Date().getTime();
    window.setTimeout(function () { watch(s); }, 100);
    latency(s, 1);
  };
})();
// -->
</script>
<script language="javascript">
<!--
function uswaitnext() {
  if (typeof us_last_bps == 'undefined') {
    window.setTimeout('uswaitnext()', 200);
    return;
  }
  vnus = us_last_bps;
  vnul = us_last_latency;
  ZZZ_UPLOADSPEED_VNTEST_TO_RUN_NEXT_ZZZ
}
function vantoUSTest() {
  var options = new Object();
ZZZ_UPLOADSPEED_TARGETURL  options['testSeconds'] = ZZZ_UPLOADSPEED_TESTSECONDS_ZZZ;
  options['firstDatasize'] = ZZZ_UPLOADSPEED_FIRSTDATASIZE_ZZZ;
  options['maxDatasize'] = ZZZ_UPLOADSPEED_MAXDATASIZE_ZZZ;
  options['maxWait'] = ZZZ_UPLOADSPEED_MAXWAIT_ZZZ;
  uploadholder.uploadconnectionspeed(null, options);
  uswaitnext();
}
// -->
</script>
)JS";

constexpr std::string_view kUploadSpeedStubScript = R"JS(<script language="javascript">
<!--
function vantoUSTest() {
  vnus = -2;
  vnul = -2;
  ZZZ_UPLOADSPEED_VNTEST_TO_RUN_NEXT_ZZZ
}
// -->
</script>
)JS";

constexpr std::string_view kInPageStart =
    "\n<script language=\"javascript\">\n<!--\ntm = new Date();\nstm = tm.getTime();\n// -->\n</script>\n\n"
    "<script language=\"javascript\">\n<!--\n";
constexpr std::string_view kInPageSeparator = "\n// -->\n<!--\n";

// A probe waits up to 100 ms past its limit for its poll; the result wait adds one 200 ms poll.
constexpr std::int64_t kPollSlackMs = 300;
constexpr int kDownloadProbes = 4;  // two latency probes, at most two sized probes

std::string decimal(std::int64_t value) {
  return std::to_string(value);
}

}  // namespace

const std::string& ConnectionSpeedScript() {
  static const std::string text(kConnectionSpeedScript);
  return text;
}

const std::string& UploadSpeedScript() {
  static const std::string text(kUploadSpeedScript);
  return text;
}

const std::string& UploadSpeedStubScript() {
  static const std::string text(kUploadSpeedStubScript);
  return text;
}

std::string FillPlaceholders(std::string_view text, std::initializer_list<Placeholder> placeholders) {
  struct Hit {
    std::size_t at;
    const Placeholder* placeholder;
  };
  std::vector<Hit> hits;
  std::size_t grow = 0;
  for (const Placeholder& p : placeholders) {
    const std::size_t at = text.find(p.name);
    if (at == std::string_view::npos) continue;
    hits.push_back({at, &p});
    grow += p.value.size();
  }
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.at < b.at; });
  std::string out;
  out.reserve(text.size() + grow);
  std::size_t from = 0;
  for (const Hit& hit : hits) {
    if (hit.at < from) continue;  // overlaps an earlier placeholder: left as it stands
    out.append(text.substr(from, hit.at - from));
    out.append(hit.placeholder->value);
    from = hit.at + hit.placeholder->name.size();
  }
  out.append(text.substr(from));
  return out;
}

BeaconStatus BuildDownloadSpeedScript(const DownloadSettings& settings, std::string_view next, std::string& script) {
  if (settings.maxWait < settings.testSeconds) return {E_INVALIDARG, std::string(kMaxWaitBelowTestSeconds)};
  if (settings.supportFilesRoot.empty()) return {E_INVALIDARG, std::string(kSupportFilesRootMissing)};
  const std::string root = JsStringText(settings.supportFilesRoot);
  const std::string cutoff = decimal(settings.maxBpsCutoff);
  const std::string seconds = decimal(settings.testSeconds);
  const std::string wait = decimal(settings.maxWait);
  script = FillPlaceholders(ConnectionSpeedScript(), {{kSpeedRoot, root},
                                                      {kSpeedNext, next},
                                                      {kSpeedMaxBpsCutoff, cutoff},
                                                      {kSpeedTestSeconds, seconds},
                                                      {kSpeedMaxWait, wait}});
  return {};
}

bool UploadTestSupported(const SpeedBrowser& b) {
  return b.IE8PlusWindows || (b.Firefox && b.Version >= 3.5) || b.Safari4Plus || b.Chrome5Plus;
}

BeaconStatus BuildUploadSpeedScript(const UploadSettings& settings, const SpeedBrowser& browser, std::string_view next,
                                    std::string& script) {
  if (settings.maxWait < settings.testSeconds) return {E_INVALIDARG, std::string(kUploadMaxWaitBelowTestSeconds)};
  if (!UploadTestSupported(browser)) {
    script = FillPlaceholders(UploadSpeedStubScript(), {{kUploadNext, next}});
    return {};
  }
  const std::string target = settings.targetUrl.empty()
                                 ? std::string()
                                 : "  options['target'] = '" + JsStringText(settings.targetUrl) + "';\n";
  const std::string seconds = decimal(settings.testSeconds);
  const std::string wait = decimal(settings.maxWait);
  const std::string first = decimal(settings.firstDatasize);
  const std::string most = decimal(settings.maxDatasize);
  script = FillPlaceholders(UploadSpeedScript(), {{kUploadNext, next},
                                                  {kUploadTestSeconds, seconds},
                                                  {kUploadMaxWait, wait},
                                                  {kUploadFirstDatasize, first},
                                                  {kUploadMaxDatasize, most},
                                                  {kUploadTargetUrl, target}});
  return {};
}

std::string_view InPageSpeedFactor(const SpeedBrowser& b) {
  if (b.IE) return "1";
  if (b.Mozilla || b.Firefox || b.Chrome || b.Safari || (b.Netscape && b.Majorver >= 6)) return "1.22";
  return "0.89";
}

BeaconStatus BuildInPageSpeedTest(std::string_view payload, std::int32_t adjust, const SpeedBrowser& browser,
                                  std::string& block) {
  if (payload.empty()) return {E_FAIL, std::string(kSpeedPayloadMissing)};
  const std::size_t n = payload.size();
  const double factor = adjust == 0 ? 0.5 : adjust;
  const auto bytes = static_cast<std::int64_t>(static_cast<double>(n) * factor);
  block.assign(kInPageStart);
  if (adjust == 0) {
    block.append(payload.substr(0, static_cast<std::size_t>(static_cast<double>(n) * 0.5)));
  } else {
    block.reserve(block.size() + static_cast<std::size_t>(adjust) * (kInPageSeparator.size() + n) + 300);
    for (std::int32_t copy = 0; copy < adjust; ++copy) {
      block.append(kInPageSeparator);
      block.append(payload);
    }
  }
  block.append(
      "\n// -->\n</script>\n\n<script language=\"javascript\">\n<!--\nvar vnkbps = 0;\ntm = new Date();\netm = "
      "tm.getTime();\nif (stm != etm)\n{vnkbps = (Math.round(");
  block.append(decimal(bytes));
  block.append("*8/((etm - stm)/1000)*");
  block.append(InPageSpeedFactor(browser));
  block.append("));}\n// -->\n</script>\n");
  return {};
}

std::int64_t SpeedChainTimeLimitMs(const DownloadSettings& download, const UploadSettings& upload, bool withDownload,
                                   bool withUpload) {
  std::int64_t limit = 0;
  if (withDownload) limit += kDownloadProbes * (std::int64_t{download.maxWait} * 1000 + kPollSlackMs);
  if (withUpload) limit += std::int64_t{upload.maxWait} * 1000 + kPollSlackMs;
  return limit;
}

}  // namespace qm::component::speed
