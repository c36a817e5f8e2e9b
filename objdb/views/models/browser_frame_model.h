// What the object browser shows that needs no window: the status text of a path. The browser lies
// in objdb/views/windows/browser_frame.h.
#pragma once

#include <string>

namespace qm::objdb::views {

// The status text for a path: whole for an array browser, otherwise without the title and the one
// separator after it (empty when the path is not longer than that).
std::string BrowserStatusText(const std::string& title, const std::string& path, bool arrayBrowser);

}  // namespace qm::objdb::views
