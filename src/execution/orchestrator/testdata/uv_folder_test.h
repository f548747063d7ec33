// UvFolderTest: the base of the test suites that run whole orchestrators on
// a procedure folder the real uv prepares. One folder per suite: the first
// preparation takes a while, later ones are quick no-ops on the same
// folder. A suite that needs fixture files writes them in its own
// SetUpTestSuite() after calling this one's, or in SetUp() after calling
// this one's (and returning when it failed).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "process/program_path.h"
#include "test_dir.h"

namespace zr::execution::orchestrator::test_support {

class UvFolderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("UV_PYTHON_DOWNLOADS", "never", 0);
    ::setenv("UV_SYSTEM_CERTS", "true", 0);
    dir_ = new test::TempDir();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(process::find_on_search_path("uv")) << "uv is not on the search path (scripts/setup.sh installs it)";
  }

  // The suite's procedure folder (suites run one after another).
  static inline test::TempDir* dir_ = nullptr;
};

}  // namespace zr::execution::orchestrator::test_support
