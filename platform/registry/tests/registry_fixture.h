// A fresh registry store per test: QM_REGISTRY_ROOT points at a new temporary folder while the test
// runs and the folder is removed afterwards.
#pragma once

#include "platform/registry/registry.h"
#include "platform/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>

class RegistryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.emplace("qmreg-test");
    ::chmod(root().c_str(), 0755);  // other users read it in the ownership tests
  }
  void TearDown() override { store_.reset(); }
  const std::string& root() const { return store_->root(); }

 private:
  std::optional<qm::testing::RegistryStore> store_;
};
