// One extension call: dispatch of the request by its query string, the image answer to a hit and
// the two status pages (debug counters, database test), which answer only the local machine.
#pragma once

#include "platform/web/httpext.h"

namespace Quelmar {

class ISAPIContext {
public:
    explicit ISAPIContext(EXTENSION_CONTROL_BLOCK* ecb) : ecb_(ecb), conn_(ecb->ConnID) {}

    DWORD ProcessRequest();
    DWORD SendInformationPage();
    DWORD SendStatusPage();
    // Completion of every asynchronous write; ends the request. context: the page buffer to free.
    static void OnIOCompletion(EXTENSION_CONTROL_BLOCK* ecb, void* context, DWORD bytes, DWORD error);

private:
    bool IsLocalRequest();
    // The image answer without queueing anything (status-page queries from other machines).
    DWORD SendImageOnly();

    EXTENSION_CONTROL_BLOCK* ecb_;
    HCONN conn_;
};

// True when a REMOTE_ADDR text names this machine (127.0.0.0/8, ::1, ::ffff:127.x.x.x).
bool IsLoopbackAddress(const char* address);

}  // namespace Quelmar
