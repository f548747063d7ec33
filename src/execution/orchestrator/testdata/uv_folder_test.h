// UvFolderTest: the base of the test suites that run whole orchestrators on
// a procedure folder the real uv prepares. One folder per suite: the first
// preparation takes a while, later ones are quick no-ops on the same
// folder. A suite that needs fixture files writes them in its own
// SetUpTestSuite() after calling this one's, or in SetUp() after calling
// this one's (and returning when it failed). phase() makes the suites'
// phases.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "procedure/schema/phase.h"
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

// phase()
//
// A phase named by its key that runs `callable` of the folder's phases.py.
inline procedure::schema::PhaseDefinition phase(std::string key, std::string callable,
                                                std::optional<procedure::schema::Scope> scope = std::nullopt,
                                                std::vector<std::string> depends_on = {}) {
  procedure::schema::PhaseDefinition p;
  p.key = key;
  p.name = key;
  p.scope = scope;
  p.python = procedure::schema::PythonSpec{"phases:" + callable};
  p.depends_on = std::move(depends_on);
  return p;
}

}  // namespace zr::execution::orchestrator::test_support
