// The web-server extension interface: what an extension library exports and the control block
// the host hands it for each request. The host (platform/web) implements the server side;
// extension libraries include only this header and platform/base.
#pragma once

#include "platform/base/wintypes.h"

constexpr DWORD HSE_VERSION_MAJOR = 8;
constexpr DWORD HSE_VERSION_MINOR = 0;
constexpr DWORD HSE_MAX_EXT_DLL_NAME_LEN = 256;

// Results of HttpExtensionProc.
constexpr DWORD HSE_STATUS_SUCCESS = 1;
constexpr DWORD HSE_STATUS_SUCCESS_AND_KEEP_CONN = 2;
constexpr DWORD HSE_STATUS_PENDING = 3;
constexpr DWORD HSE_STATUS_ERROR = 4;

// ServerSupportFunction requests.
constexpr DWORD HSE_REQ_SEND_RESPONSE_HEADER = 3;
constexpr DWORD HSE_REQ_DONE_WITH_SESSION = 4;
constexpr DWORD HSE_REQ_IO_COMPLETION = 1005;
constexpr DWORD HSE_REQ_SEND_RESPONSE_HEADER_EX = 1016;

// WriteClient flags.
constexpr DWORD HSE_IO_SYNC = 0x00000001;
constexpr DWORD HSE_IO_ASYNC = 0x00000002;
constexpr DWORD HSE_IO_DISCONNECT_AFTER_SEND = 0x00000004;
constexpr DWORD HSE_IO_SEND_HEADERS = 0x00000008;
constexpr DWORD HSE_IO_NODELAY = 0x00001000;

using HCONN = void*;

struct HSE_VERSION_INFO {
  DWORD dwExtensionVersion;
  CHAR lpszExtensionDesc[HSE_MAX_EXT_DLL_NAME_LEN];
};

struct EXTENSION_CONTROL_BLOCK;

// Completion of an asynchronous WriteClient: the control block, the context given with
// HSE_REQ_IO_COMPLETION, the bytes written and 0 or the error number (10054 when the client left).
using PFN_HSE_IO_COMPLETION = void (*)(EXTENSION_CONTROL_BLOCK* ecb, void* context, DWORD cbIO, DWORD dwError);

// Callbacks into the host. A failing call returns FALSE and sets the calling thread's last error.
using PFN_GETSERVERVARIABLE = BOOL (*)(HCONN conn, LPSTR variableName, LPVOID buffer, LPDWORD size);
using PFN_WRITECLIENT = BOOL (*)(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD flags);
using PFN_READCLIENT = BOOL (*)(HCONN conn, LPVOID buffer, LPDWORD size);
using PFN_SERVERSUPPORTFUNCTION = BOOL (*)(HCONN conn, DWORD request, LPVOID buffer, LPDWORD size, LPDWORD dataType);

struct HSE_SEND_HEADER_EX_INFO {
  LPCSTR pszStatus;
  LPCSTR pszHeader;
  DWORD cchStatus;
  DWORD cchHeader;
  BOOL fKeepConn;
};

struct EXTENSION_CONTROL_BLOCK {
  DWORD cbSize;
  DWORD dwVersion;
  HCONN ConnID;
  DWORD dwHttpStatusCode;
  CHAR lpszLogData[80];
  LPSTR lpszMethod;
  LPSTR lpszQueryString;
  LPSTR lpszPathInfo;
  LPSTR lpszPathTranslated;
  DWORD cbTotalBytes;
  DWORD cbAvailable;
  LPBYTE lpbData;
  LPSTR lpszContentType;
  PFN_GETSERVERVARIABLE GetServerVariable;
  PFN_WRITECLIENT WriteClient;
  PFN_READCLIENT ReadClient;
  PFN_SERVERSUPPORTFUNCTION ServerSupportFunction;
};

// The entry points an extension library exports (extern "C", looked up with dlsym).
extern "C" {
using PFN_GETEXTENSIONVERSION = BOOL (*)(HSE_VERSION_INFO* version);
using PFN_HTTPEXTENSIONPROC = DWORD (*)(EXTENSION_CONTROL_BLOCK* ecb);
using PFN_TERMINATEEXTENSION = BOOL (*)(DWORD flags);
}

// TerminateExtension flags.
constexpr DWORD HSE_TERM_ADVISORY_UNLOAD = 0x00000001;
constexpr DWORD HSE_TERM_MUST_UNLOAD = 0x00000002;

// A host that loads an extension from a private copy of its file (so that the file can be replaced
// while it runs) leaves beside the copy, while GetExtensionVersion runs, a note of this suffix that
// holds the path of the file it was copied from: the library's own path, for what it registers.
constexpr char kCopyOriginSuffix[] = ".origin";
