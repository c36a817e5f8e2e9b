// For tests: the resource libraries of fixtures/ built once per test program with the real tools
// (make_fixtures.sh: windres, the mingw linker, icotool), in a temporary folder that goes with the
// program. Tests that cannot build them fail with the script's output.
#pragma once

#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace qm::pe::testing {

// Runs a shell command; its standard output, and its exit status in `status`.
inline std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    if (status) *status = -1;
    return output;
  }
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int rc = pclose(pipe);
  if (status) *status = rc;
  return output;
}

inline std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The folder holding locale.dll, locale32.dll, common.dll and common32.dll (and their sources); empty
// after a failed build, which the first caller's test reports.
inline const std::string& FixtureLibraries() {
  static std::unique_ptr<qm::testing::TempFolder> folder;
  static std::string path;
  if (!folder) {
    folder = std::make_unique<qm::testing::TempFolder>("qm-pe-fixtures");
    int status = 0;
    const std::string output =
        RunCommand("bash " + ShellQuote(std::string(QM_TEST_SOURCE_DIR) + "/platform/pe/tests/make_fixtures.sh") + " " +
                       ShellQuote(folder->path()) + " 2>&1",
                   &status);
    EXPECT_EQ(status, 0) << "building the fixture libraries failed:\n" << output;
    if (status == 0) path = folder->path();
  }
  return path;
}

}  // namespace qm::pe::testing
