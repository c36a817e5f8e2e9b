// Where the documents shipped with the editor lie in the installation folder (the build tree has the
// same layout): the help pages and "whatsnew.txt" under docs/.
#pragma once

#include <string>
#include <string_view>

namespace qm::editor {

inline constexpr std::string_view kDocsFolder = "/docs";

inline std::string WhatsNewFile(const std::string& baseDir) {
  return baseDir + std::string(kDocsFolder) + "/whatsnew.txt";
}

}  // namespace qm::editor
