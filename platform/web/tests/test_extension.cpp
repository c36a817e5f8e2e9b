// An extension library for the web host's tests. The query string picks what it does:
//   (anything else)  echo method, query and path synchronously
//   var=NAME         the server variable NAME, fetched the two-step way (size first)
//   async            an asynchronous write whose buffer is freed by its completion; PENDING
//   hit              the reports-service answer: header then an async 1x1 image; PENDING
//   status           SEND_RESPONSE_HEADER_EX with "201 Created" and an extra header
//   headtail         a header text that carries the start of the body after its blank line
//   body             reads the whole request body (lpbData, then ReadClient) and reports it
//   error            HSE_STATUS_ERROR with nothing sent
//   early            ends the request inside HttpExtensionProc, then returns PENDING
//   hold=ID          keeps the request pending until release=ID
//   release=ID       answers the held request ID asynchronously and reports what happened
//   finish=ID        answers the held request ID with synchronous writes and ends it, from this thread
//   fail=ID          ends the held request ID with the status HSE_STATUS_ERROR, nothing sent
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/web/httpext.h"

namespace {

constexpr char kTextHeader[] = "Content-Type: text/plain\r\n\r\n";
constexpr char kImageHeader[] =
    "Content-type: image/gif\r\nExpires: Sat, 6 May 1995 12:00:00 GMT\r\n"
    "Cache-Control: no-store,no-cache,must-revalidate,post-check=0,pre-check=0\r\nPragma: no-cache\r\n\r\n";
constexpr unsigned char kPixel[] = {'G', 'I',  'F',  '8',  '9',  'a',  1, 0, 1, 0,    0x80, 0, 0,    0, 0,
                                    0,   0xff, 0xff, 0xff, 0x21, 0xf9, 4, 1, 0, 0,    1,    0, 0x2c, 0, 0,
                                    0,   0,    1,    0,    1,    0,    0, 2, 2, 0x4c, 1,    0, 0x3b};

std::mutex g_mutex;
std::condition_variable g_changed;
std::map<std::string, EXTENSION_CONTROL_BLOCK*> g_held;
int g_terminations = 0;

struct ReleaseResult {
  bool done = false;
  DWORD bytes = 0;
  DWORD error = 0;
};

BOOL sendHeader(EXTENSION_CONTROL_BLOCK* ecb, const char* status, const char* header) {
  return ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, const_cast<char*>(status), nullptr,
                                    reinterpret_cast<LPDWORD>(const_cast<char*>(header)));
}

BOOL writeSync(EXTENSION_CONTROL_BLOCK* ecb, std::string_view text) {
  DWORD n = static_cast<DWORD>(text.size());
  return ecb->WriteClient(ecb->ConnID, const_cast<char*>(text.data()), &n, HSE_IO_SYNC);
}

DWORD answerText(EXTENSION_CONTROL_BLOCK* ecb, std::string_view text) {
  sendHeader(ecb, "200 OK", kTextHeader);
  writeSync(ecb, text);
  return HSE_STATUS_SUCCESS;
}

BOOL installCompletion(EXTENSION_CONTROL_BLOCK* ecb, PFN_HSE_IO_COMPLETION callback, void* context) {
  return ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_IO_COMPLETION, reinterpret_cast<void*>(callback),
                                    static_cast<LPDWORD>(context), nullptr);
}

void endRequest(EXTENSION_CONTROL_BLOCK* ecb) {
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_DONE_WITH_SESSION, nullptr, nullptr, nullptr);
}

void onAsyncDone(EXTENSION_CONTROL_BLOCK* ecb, void* context, DWORD, DWORD) {
  delete static_cast<std::string*>(context);
  endRequest(ecb);
  endRequest(ecb);  // ending twice must be harmless
}

void onHitDone(EXTENSION_CONTROL_BLOCK* ecb, void*, DWORD, DWORD) {
  endRequest(ecb);
}

void onReleaseDone(EXTENSION_CONTROL_BLOCK* ecb, void* context, DWORD bytes, DWORD error) {
  auto* result = static_cast<ReleaseResult*>(context);
  {
    std::lock_guard lock(g_mutex);
    result->bytes = bytes;
    result->error = error;
    result->done = true;
  }
  g_changed.notify_all();
  endRequest(ecb);
}

std::string valueOf(std::string_view query, std::string_view key) {
  return std::string(query.substr(key.size() + 1));
}

DWORD serverVariable(EXTENSION_CONTROL_BLOCK* ecb, std::string name) {
  DWORD size = 0;
  if (ecb->GetServerVariable(ecb->ConnID, name.data(), nullptr, &size))
    return answerText(ecb, "unexpected success with no buffer");
  DWORD error = GetLastError();
  if (error != static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER))
    return answerText(ecb, "missing:" + std::to_string(error));
  std::string value(size, '\0');
  DWORD small = size - 1;
  if (ecb->GetServerVariable(ecb->ConnID, name.data(), value.data(), &small) ||
      GetLastError() != static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER) || small != size)
    return answerText(ecb, "short buffer not refused");
  if (!ecb->GetServerVariable(ecb->ConnID, name.data(), value.data(), &size))
    return answerText(ecb, "failed:" + std::to_string(GetLastError()));
  value.resize(size - 1);
  return answerText(ecb, value);
}

DWORD readBody(EXTENSION_CONTROL_BLOCK* ecb) {
  std::string body(reinterpret_cast<const char*>(ecb->lpbData), ecb->cbAvailable);
  while (body.size() < ecb->cbTotalBytes) {
    char chunk[1000];
    DWORD n = sizeof chunk;
    if (!ecb->ReadClient(ecb->ConnID, chunk, &n) || n == 0) break;
    body.append(chunk, n);
  }
  unsigned sum = 0;
  for (unsigned char c : body) sum = sum * 31 + c;
  return answerText(ecb, "total=" + std::to_string(ecb->cbTotalBytes) +
                             " available=" + std::to_string(ecb->cbAvailable) + " read=" + std::to_string(body.size()) +
                             " sum=" + std::to_string(sum));
}

EXTENSION_CONTROL_BLOCK* takeHeld(const std::string& id) {
  std::lock_guard lock(g_mutex);
  auto it = g_held.find(id);
  if (it == g_held.end()) return nullptr;
  EXTENSION_CONTROL_BLOCK* held = it->second;
  g_held.erase(it);
  return held;
}

DWORD finish(EXTENSION_CONTROL_BLOCK* ecb, const std::string& id, bool failed) {
  EXTENSION_CONTROL_BLOCK* held = takeHeld(id);
  if (!held) return answerText(ecb, "not held");
  std::string report = "ok";
  if (!failed && (!sendHeader(held, nullptr, kTextHeader) || !writeSync(held, "finished")))
    report = "fail:" + std::to_string(GetLastError());
  DWORD status = failed ? HSE_STATUS_ERROR : HSE_STATUS_SUCCESS;
  if (!held->ServerSupportFunction(held->ConnID, HSE_REQ_DONE_WITH_SESSION, &status, nullptr, nullptr))
    report = "end failed";
  return answerText(ecb, report);
}

DWORD release(EXTENSION_CONTROL_BLOCK* ecb, const std::string& id) {
  EXTENSION_CONTROL_BLOCK* held = takeHeld(id);
  if (!held) return answerText(ecb, "not held");
  ReleaseResult result;
  std::string report;
  installCompletion(held, &onReleaseDone, &result);
  if (!sendHeader(held, nullptr, kTextHeader)) {
    report = "header=fail:" + std::to_string(GetLastError());
    endRequest(held);
    return answerText(ecb, report);
  }
  static const char kReleased[] = "released";
  DWORD n = sizeof kReleased - 1;
  if (!held->WriteClient(held->ConnID, const_cast<char*>(kReleased), &n, HSE_IO_ASYNC)) {
    report = "write=fail:" + std::to_string(GetLastError());
    endRequest(held);
    return answerText(ecb, report);
  }
  std::unique_lock lock(g_mutex);
  if (!g_changed.wait_for(lock, std::chrono::seconds(10), [&] { return result.done; }))
    return answerText(ecb, "write=ok completion=none");
  return answerText(ecb, "write=ok completion=" + std::to_string(result.bytes) + "," + std::to_string(result.error));
}

}  // namespace

extern "C" {

BOOL GetExtensionVersion(HSE_VERSION_INFO* version) {
  version->dwExtensionVersion = (HSE_VERSION_MAJOR << 16) | HSE_VERSION_MINOR;
  std::strcpy(version->lpszExtensionDesc, "web host test extension");
  return TRUE;
}

DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  std::string_view query = ecb->lpszQueryString;
  if (query.starts_with("var=")) return serverVariable(ecb, valueOf(query, "var"));
  if (query == "async") {
    auto* text = new std::string("async answer");
    installCompletion(ecb, &onAsyncDone, text);
    sendHeader(ecb, nullptr, kTextHeader);
    DWORD n = static_cast<DWORD>(text->size());
    if (!ecb->WriteClient(ecb->ConnID, text->data(), &n, HSE_IO_ASYNC)) {
      delete text;
      return HSE_STATUS_ERROR;
    }
    return HSE_STATUS_PENDING;
  }
  if (query == "hit") {
    installCompletion(ecb, &onHitDone, nullptr);
    DWORD headerSize = sizeof kImageHeader;
    if (!ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, nullptr, &headerSize,
                                    reinterpret_cast<LPDWORD>(const_cast<char*>(kImageHeader))))
      return HSE_STATUS_ERROR;
    DWORD n = sizeof kPixel;
    if (!ecb->WriteClient(ecb->ConnID, const_cast<unsigned char*>(kPixel), &n, HSE_IO_ASYNC | HSE_IO_NODELAY))
      return HSE_STATUS_ERROR;
    return HSE_STATUS_PENDING;
  }
  if (query == "status") {
    HSE_SEND_HEADER_EX_INFO info{};
    info.pszStatus = "201 Created";
    info.cchStatus = static_cast<DWORD>(std::strlen(info.pszStatus));
    info.pszHeader = "Content-Type: text/plain\r\nX-Test: yes\r\nContent-Length: 999\r\n\r\n";
    info.cchHeader = static_cast<DWORD>(std::strlen(info.pszHeader));
    info.fKeepConn = TRUE;
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER_EX, &info, nullptr, nullptr);
    writeSync(ecb, "custom");
    return HSE_STATUS_SUCCESS;
  }
  if (query == "headtail") {
    sendHeader(ecb, "200 OK", "Content-Type: text/plain\r\n\r\nhead-");
    writeSync(ecb, "tail");
    return HSE_STATUS_SUCCESS;
  }
  if (query == "body") return readBody(ecb);
  if (query == "error") return HSE_STATUS_ERROR;
  if (query == "early") {
    sendHeader(ecb, nullptr, kTextHeader);
    writeSync(ecb, "ended early");
    endRequest(ecb);
    return HSE_STATUS_PENDING;
  }
  if (query.starts_with("hold=")) {
    {
      std::lock_guard lock(g_mutex);
      g_held[valueOf(query, "hold")] = ecb;
    }
    g_changed.notify_all();
    return HSE_STATUS_PENDING;
  }
  if (query.starts_with("release=")) return release(ecb, valueOf(query, "release"));
  if (query.starts_with("finish=")) return finish(ecb, valueOf(query, "finish"), false);
  if (query.starts_with("fail=")) return finish(ecb, valueOf(query, "fail"), true);
  return answerText(
      ecb, std::string("method=") + ecb->lpszMethod + " query=" + ecb->lpszQueryString + " path=" + ecb->lpszPathInfo);
}

BOOL TerminateExtension(DWORD) {
  std::lock_guard lock(g_mutex);
  ++g_terminations;
  g_held.clear();  // left pending on purpose: the host ends them when it stops
  return TRUE;
}

// For the tests, which load this library too and so share its state with the host.
int TestExtensionTerminations() {
  std::lock_guard lock(g_mutex);
  return g_terminations;
}

bool TestExtensionWaitHeld(const char* id, int milliseconds) {
  std::unique_lock lock(g_mutex);
  return g_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return g_held.count(id) > 0; });
}

}  // extern "C"
