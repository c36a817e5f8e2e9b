// A web server of the tests' own for the extension's entry points: it builds a control block for
// one request, answers the callbacks (server variables, header, writes, completion, end of
// session), and completes asynchronous writes after HttpExtensionProc returns, as a host does.
#pragma once

#include <string>

#include "platform/web/httpext.h"

namespace qm::reports::testing {

struct EcbRequest {
  const char* query = "";  // nullptr: no query string
  std::string remoteAddr = "127.0.0.1";
  DWORD failHeaderWith = 0;  // the header send fails with this last error
  DWORD failWriteWith = 0;   // WriteClient fails with this last error
};

struct EcbResult {
  DWORD status = 0;
  std::string header;  // the header text the extension sent
  std::string body;    // every byte written
  bool completionInstalled = false;
  bool sessionEnded = false;  // HSE_REQ_DONE_WITH_SESSION was called
  int asyncWrites = 0;
  int syncWrites = 0;
};

// Runs one request through the loaded extension's HttpExtensionProc.
EcbResult CallExtension(const EcbRequest& request);
inline EcbResult CallExtension(const char* query) {
  EcbRequest r;
  r.query = query;
  return CallExtension(r);
}

}  // namespace qm::reports::testing
