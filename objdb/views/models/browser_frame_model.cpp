// The object browser's status text.
#include "objdb/views/models/browser_frame_model.h"

namespace qm::objdb::views {

std::string BrowserStatusText(const std::string& title, const std::string& path, bool arrayBrowser) {
  if (arrayBrowser) return path;
  const std::size_t cut = title.empty() ? 0 : title.size() + 1;
  // A path shorter than the title's cut gives an empty text, never a read past its end.
  return cut < path.size() ? path.substr(cut) : std::string();
}

}  // namespace qm::objdb::views
