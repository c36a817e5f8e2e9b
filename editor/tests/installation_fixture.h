// An installation folder as the editor's tests start the program on: the private registry store names it
// as the base directory, and it holds the internal data document, the shipped definitions with their
// data file, an empty merge file and the documents.
#pragma once

#include "editor/documents/recent_files.h"
#include "editor/options/editor_state.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace qm::editor::testing {

inline void PrepareInstallation(const std::string& install) {
  std::filesystem::create_directories(install);
  ASSERT_EQ(registry::writeString(registry::Hive::LocalMachine, kInstallKey, "basedir", install + "/"), ERROR_SUCCESS);
  CreateInternalData(install + "/intdata.dtl");
  const std::string build = QM_TEST_BINARY_DIR;
  std::filesystem::copy_file(build + "/data/maindefs.bdf", install + "/maindefs.bdf");
  std::filesystem::copy_file(build + "/bin/maindefs.bdd", install + "/maindefs.bdd");
  std::ofstream(install + "/maindefs.mrg").flush();
  std::filesystem::copy(build + "/docs", install + "/docs", std::filesystem::copy_options::recursive);
}

}  // namespace qm::editor::testing
