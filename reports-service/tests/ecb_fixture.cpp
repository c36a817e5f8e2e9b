// The tests' extension host: control block, callbacks and deferred completions.
#include "reports-service/tests/ecb_fixture.h"

#include <cstring>
#include <vector>

extern "C" DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb);

namespace qm::reports::testing {

namespace {

struct Call {
  EXTENSION_CONTROL_BLOCK ecb{};
  const EcbRequest* request = nullptr;
  EcbResult result;
  PFN_HSE_IO_COMPLETION completion = nullptr;
  void* context = nullptr;
  std::vector<DWORD> pendingWrites;
  std::string query;
  std::string method = "GET";
};

Call* CallOf(HCONN conn) {
  return static_cast<Call*>(conn);
}

BOOL GetServerVariable(HCONN conn, LPSTR name, LPVOID buffer, LPDWORD size) {
  Call* call = CallOf(conn);
  std::string value;
  if (std::strcmp(name, "REMOTE_ADDR") == 0)
    value = call->request->remoteAddr;
  else if (std::strcmp(name, "QUERY_STRING") == 0)
    value = call->query;
  else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (*size < value.size() + 1) {
    *size = static_cast<DWORD>(value.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  *size = static_cast<DWORD>(value.size() + 1);
  return TRUE;
}

BOOL WriteClient(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD flags) {
  Call* call = CallOf(conn);
  if (call->request->failWriteWith) {
    SetLastError(call->request->failWriteWith);
    return FALSE;
  }
  call->result.body.append(static_cast<const char*>(buffer), *bytes);
  if (flags & HSE_IO_ASYNC) {
    ++call->result.asyncWrites;
    call->pendingWrites.push_back(*bytes);
  } else {
    ++call->result.syncWrites;
  }
  return TRUE;
}

BOOL ReadClient(HCONN, LPVOID, LPDWORD size) {
  *size = 0;
  return TRUE;
}

BOOL ServerSupportFunction(HCONN conn, DWORD request, LPVOID buffer, LPDWORD size, LPDWORD dataType) {
  Call* call = CallOf(conn);
  switch (request) {
    case HSE_REQ_IO_COMPLETION:
      call->completion = reinterpret_cast<PFN_HSE_IO_COMPLETION>(buffer);
      call->context = size;  // the context travels in the size argument
      call->result.completionInstalled = true;
      return TRUE;
    case HSE_REQ_SEND_RESPONSE_HEADER:
      if (call->request->failHeaderWith) {
        SetLastError(call->request->failHeaderWith);
        return FALSE;
      }
      call->result.header = dataType ? reinterpret_cast<const char*>(dataType) : "";
      return TRUE;
    case HSE_REQ_DONE_WITH_SESSION:
      call->result.sessionEnded = true;
      return TRUE;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
}

}  // namespace

EcbResult CallExtension(const EcbRequest& request) {
  Call call;
  call.request = &request;
  call.query = request.query ? request.query : "";
  EXTENSION_CONTROL_BLOCK& ecb = call.ecb;
  ecb.cbSize = sizeof ecb;
  ecb.dwVersion = (HSE_VERSION_MAJOR << 16) | HSE_VERSION_MINOR;
  ecb.ConnID = &call;
  ecb.lpszMethod = call.method.data();
  ecb.lpszQueryString = request.query ? call.query.data() : nullptr;
  ecb.lpszPathInfo = const_cast<char*>("/quelmarVRWS.dll");
  ecb.lpszPathTranslated = const_cast<char*>("");
  ecb.lpszContentType = const_cast<char*>("");
  ecb.GetServerVariable = &GetServerVariable;
  ecb.WriteClient = &WriteClient;
  ecb.ReadClient = &ReadClient;
  ecb.ServerSupportFunction = &ServerSupportFunction;
  call.result.status = HttpExtensionProc(&ecb);
  if (call.result.status == HSE_STATUS_PENDING) {
    for (DWORD bytes : call.pendingWrites) {
      if (call.completion) call.completion(&ecb, call.context, bytes, 0);
    }
  }
  return call.result;
}

}  // namespace qm::reports::testing
