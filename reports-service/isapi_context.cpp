// Request dispatch, the hit answer and the status pages.
#include "reports-service/isapi_context.h"

#include "platform/base/ascii.h"
#include "platform/base/client_address.h"
#include "platform/base/html_text.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/base/thread_annotations.h"
#include "reports-service/journal_worker.h"
#include "reports-service/buffer.h"
#include "reports-service/db_command.h"
#include "reports-service/gif_image.h"
#include "reports-service/messages.h"
#include "reports-service/options.h"
#include "reports-service/reporting.h"
#include "reports-service/work_item.h"

namespace qm::reports {

namespace {

bool StartsWithNoCase(const char* text, std::string_view prefix) {
  return text && qm::text::startsWithNoCase(std::string_view(text), prefix);
}

bool BrowserWentAway(DWORD error) {
  return error == static_cast<DWORD>(WSAECONNRESET) || error == static_cast<DWORD>(WSAENOTSOCK);
}

// The header texts are sent with their terminator counted, as the host expects.
BOOL SendHeader(EXTENSION_CONTROL_BLOCK* ecb, std::string_view header) {
  DWORD size = static_cast<DWORD>(header.size() + 1);
  return ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, nullptr, &size,
                                    reinterpret_cast<LPDWORD>(const_cast<char*>(header.data())));
}

BOOL InstallCompletion(EXTENSION_CONTROL_BLOCK* ecb, void* context) {
  // The context travels in the size argument, as the extension interface defines it.
  return ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_IO_COMPLETION,
                                    reinterpret_cast<LPVOID>(&ISAPIContext::OnIOCompletion),
                                    reinterpret_cast<LPDWORD>(context), nullptr);
}

BOOL WriteAsync(EXTENSION_CONTROL_BLOCK* ecb, const void* data, std::size_t length) {
  DWORD bytes = static_cast<DWORD>(length);
  return ecb->WriteClient(ecb->ConnID, const_cast<void*>(data), &bytes, HSE_IO_ASYNC | HSE_IO_NODELAY);
}

using InfoPage = Buffer<8192>;
using StatusPiece = Buffer<4096>;

// One test page at a time: it opens a connection of its own and writes test rows.
qm::Mutex g_statusPageLock;

}  // namespace

std::string HtmlEscape(std::string_view text) {
  return qm::text::htmlEscaped(text, {qm::text::HtmlEscaping::Apostrophe::Numeric, false});
}

bool IsLoopbackAddress(const char* address) {
  return address && qm::text::isLoopbackAddress(address);
}

namespace {

std::string ServerVariable(EXTENSION_CONTROL_BLOCK* ecb, HCONN conn, const char* name) {
  char value[1024] = {0};
  DWORD size = sizeof value;
  if (!ecb->GetServerVariable || !ecb->GetServerVariable(conn, const_cast<char*>(name), value, &size)) return {};
  value[sizeof value - 1] = 0;
  return value;
}

}  // namespace

bool AddressInList(std::string_view address, std::string_view list) {
  return qm::text::addressInList(address, list);
}

bool IsLocalClient(std::string_view remoteAddress, std::string_view forwardedFor, std::string_view localList,
                   std::string_view trustedProxies) {
  return qm::text::isLocalClient(remoteAddress, forwardedFor, localList, trustedProxies);
}

bool ISAPIContext::IsLocalRequest() {
  std::string address = ServerVariable(ecb_, conn_, "REMOTE_ADDR");
  if (address.empty()) return false;
  std::string forwarded = ServerVariable(ecb_, conn_, "HTTP_X_FORWARDED_FOR");
  if (forwarded.empty()) forwarded = ServerVariable(ecb_, conn_, "HTTP_X_REAL_IP");
  if (forwarded.empty() && !ServerVariable(ecb_, conn_, "HTTP_FORWARDED").empty()) {
    forwarded = "unknown";  // a proxy's "Forwarded" header: not taken apart, never local by itself
  }
  std::string localList, trusted;
  RegistryKey key;
  if (key.OpenOptions()) {
    localList = key.ReadString(kLocalAddressesValue, 1024).value_or("");
    trusted = key.ReadString(kTrustedProxiesValue, 1024).value_or("");
  }
  return IsLocalClient(address, forwarded, localList, trusted);
}

DWORD ISAPIContext::SendImageOnly() {
  if (!InstallCompletion(ecb_, nullptr)) return HSE_STATUS_ERROR;
  if (!SendHeader(ecb_, text::kImageHeader)) return HSE_STATUS_ERROR;
  return WriteAsync(ecb_, kTransparentGif.data(), kTransparentGif.size()) ? HSE_STATUS_PENDING : HSE_STATUS_ERROR;
}

DWORD ISAPIContext::ProcessRequest() {
  const char* q = ecb_->lpszQueryString;
  if (StartsWithNoCase(q, "debug")) return IsLocalRequest() ? SendInformationPage() : SendImageOnly();
  if (StartsWithNoCase(q, "test")) return IsLocalRequest() ? SendStatusPage() : SendImageOnly();

  std::unique_ptr<WorkItem> item;
  try {
    item = std::make_unique<WorkItem>(q);
  } catch (const std::bad_alloc&) {
  }
  HitCounters::Add(Counters().request, item ? item->Type() : kStatisticsHit);

  // The hit is in the journal before its answer goes out: an answered hit survives a crash.
  const HitType hitType = item ? item->Type() : kNoHitType;
  if (item) {
    HitType type = item->Type();
    if (!ThreadPool::Instance().QueueItem(item)) HitCounters::Add(Counters().discards, type);
  } else {
    HitCounters::Add(Counters().discards, kStatisticsHit);
  }

  BOOL ok = InstallCompletion(ecb_, nullptr);
  if (!ok) {
    LogHitError(text::kNoCompletionCallback, hitType);
  } else if (!(ok = SendHeader(ecb_, text::kImageHeader))) {
    DWORD error = GetLastError();
    if (!BrowserWentAway(error)) LogWin32Error(error, text::kCannotSendHeader);
  } else if (!(ok = WriteAsync(ecb_, kTransparentGif.data(), kTransparentGif.size()))) {
    DWORD error = GetLastError();
    if (!BrowserWentAway(error)) LogWin32Error(error, text::kWriteClientFailed);
  }
  return ok ? HSE_STATUS_PENDING : HSE_STATUS_ERROR;
}

void ISAPIContext::OnIOCompletion(EXTENSION_CONTROL_BLOCK* ecb, void* context, DWORD bytes, DWORD error) {
  delete static_cast<InfoPage*>(context);
  if (error != 0 && !BrowserWentAway(error)) LogWin32Error(error, text::kIoErrorInIis);
  if (!ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_DONE_WITH_SESSION, nullptr, nullptr, nullptr)) {
    LogHitError(text::kCannotEndSession, kNoHitType);
  }
}

DWORD ISAPIContext::SendInformationPage() {
  auto page = std::make_unique<InfoPage>();
  page->Append(text::kInfoPageHead);
  page->Append("<H2>");
  page->AppendResourceString(1);
  page->Append("</H2>");
  page->Append(text::kInfoPageIntro);
  HitCounters& c = Counters();
  for (int t = 0; t < kHitTypeCount; ++t) {
    page->Append(text::kInfoPageHeadings[t]);
    page->Append("Request: ");
    page->AppendUnsigned(c.request[t].load());
    page->Append("<br>Post: ");
    page->AppendUnsigned(c.post[t].load());
    page->Append("<br>Processed: ");
    page->AppendUnsigned(c.processed[t].load());
    page->Append("<br>Inserts: ");
    page->AppendUnsigned(c.inserts[t].load());
    page->Append("<br>Discards: ");
    page->AppendUnsigned(c.discards[t].load());
    page->Append("<br>Errors : ");
    page->AppendUnsigned(c.errors[t].load());
    page->Append("<br>Dropped keys: ");
    page->AppendUnsigned(c.droppedKeys[t].load());
    page->Append("<br>Values stored as NULL: ");
    page->AppendUnsigned(c.nulledValues[t].load());
  }
  page->Append(text::kPageEnd);

  if (!InstallCompletion(ecb_, page.get())) {
    LogHitError(text::kDebugNoCallback, kNoHitType);
    return HSE_STATUS_ERROR;
  }
  if (!SendHeader(ecb_, text::kPageHeader)) {
    DWORD error = GetLastError();
    if (!BrowserWentAway(error)) LogWin32Error(error, text::kDebugNoHeader);
    return HSE_STATUS_ERROR;
  }
  std::string_view text = page->view();
  if (!WriteAsync(ecb_, text.data(), text.size())) {
    DWORD error = GetLastError();
    if (!BrowserWentAway(error)) LogWin32Error(error, text::kDebugNoText);
    return HSE_STATUS_ERROR;
  }
  page.release();  // the completion frees it
  return HSE_STATUS_PENDING;
}

DWORD ISAPIContext::SendStatusPage() {
  // One test at a time; a second request meanwhile is told so at once rather than holding a
  // network thread while the first one connects.
  std::unique_lock<qm::Mutex> oneAtATime(g_statusPageLock, std::try_to_lock);
  if (!SendHeader(ecb_, text::kPageHeader)) {
    DWORD error = GetLastError();
    if (BrowserWentAway(error)) return HSE_STATUS_SUCCESS;
    LogWin32Error(error, text::kStatusNoHeader);
    return HSE_STATUS_ERROR;
  }
  StatusPiece piece;
  bool writeFailed = false;
  DWORD writeError = 0;
  auto flush = [&] {
    DWORD bytes = static_cast<DWORD>(piece.size());
    if (!writeFailed && !ecb_->WriteClient(conn_, const_cast<char*>(piece.c_str()), &bytes, HSE_IO_SYNC)) {
      writeFailed = true;
      writeError = GetLastError();
    }
    piece.Empty();
  };
  piece.Append("<HTML><HEAD><TITLE>");
  piece.AppendResourceString(1);
  piece.Append(" Status</TITLE></HEAD><BODY>");
  piece.Append("<H3>");
  piece.AppendResourceString(1);
  piece.Append("<BR>Version ");
  piece.AppendFileVersion();
  piece.Append(text::kBuildSuffix);
  piece.Append("<BR><BR>Status:");
  piece.Append("</H3>");
  // Where the logs go, and a configured folder the service cannot use (also in the event log when a
  // line falls back).
  piece.Append(HtmlEscape(LogFile::Instance().FolderReport()));
  piece.Append("<BR><BR>");
  if (!oneAtATime.owns_lock()) {
    piece.Append(text::kStatusBusy);
    piece.Append(text::kPageEnd);
    flush();
    return HSE_STATUS_SUCCESS;
  }
  piece.Append("Testing database connection ...: ");
  flush();
  {
    CDBCommand command;
    auto appendText = [&](const std::string& text) {
      // Error texts quote the database and the hit: shown as text, never as markup. A text longer
      // than the piece goes out in several, and the piece is empty again for what follows.
      const std::string escaped = HtmlEscape(text);
      std::string_view rest(escaped);
      while (!rest.empty()) {
        const std::size_t room = piece.capacity() - 1 - piece.size();
        if (room == 0) {
          flush();
          continue;
        }
        const std::size_t n = std::min(room, rest.size());
        piece.Append(rest.substr(0, n));
        rest.remove_prefix(n);
      }
      flush();
    };
    try {
      if (!command.TryConnect()) {
        piece.Append("Failed<BR>");
        appendText(command.SavedErrorText("Error"));
      } else {
        piece.Append("Passed");
        piece.Append("<BR>Testing data insert for vnstats...: ");
        flush();
        static constexpr std::string_view kNext[] = {"<BR>Testing data insert for plt...: ",
                                                     "<BR>Testing data insert for BrowserErrors...: "};
        for (int t = 0; t < kHitTypeCount && !writeFailed; ++t) {
          if (command.InsertTestRecord(t)) {
            piece.Append("Passed");
          } else {
            piece.Append("Failed<BR>");
            appendText(command.SavedErrorText("Error"));
          }
          if (t < 2) {
            piece.Append(kNext[t]);
            flush();
          }
        }
      }
    } catch (const std::exception& e) {
      flush();
      piece.Append("Failed<BR>");
      appendText(std::string("Error: ") + e.what());
    }
  }
  piece.Append(text::kPageEnd);
  flush();
  if (writeFailed) {
    if (BrowserWentAway(writeError)) return HSE_STATUS_SUCCESS;
    LogWin32Error(writeError, text::kStatusNoText);
    return HSE_STATUS_ERROR;
  }
  return HSE_STATUS_SUCCESS;
}

}  // namespace qm::reports
