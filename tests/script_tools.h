// test::ScriptTools: a folder of executable shell scripts standing in for
// programs (uv, an interpreter, a file browser), and application handles
// whose sidecars run them. Removed with the object.
// test::UvTest: a fixture for tests that run uv (real or a stand-in): the
// environment scripts/test.sh gives uv, a ScriptTools, and a check after
// each test that no child process is left.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "proc_probe.h"
#include "shell/recording_app_handle.h"
#include "test_dir.h"

namespace zr::test {

class ScriptTools {
 public:
  // An executable "#!/bin/sh" script `name` with `body`; its full path.
  std::string script(std::string_view name, std::string_view body) const {
    const std::filesystem::path p = dir_.write(name, "#!/bin/sh\n" + std::string(body));
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    return p.string();
  }
  // A handle whose sidecar "uv" runs `program`.
  std::unique_ptr<shell::RecordingAppHandle> app_with_uv(const std::string& program) const {
    auto app = std::make_unique<shell::RecordingAppHandle>(dir_.path(), dir_.path());
    app->map_sidecar("uv", program);
    return app;
  }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

class UvTest : public ::testing::Test {
 protected:
  // No Python downloads, the system's certificate store for TLS.
  void SetUp() override {
    ::setenv("UV_PYTHON_DOWNLOADS", "never", 0);
    ::setenv("UV_SYSTEM_CERTS", "true", 0);
  }
  void TearDown() override { EXPECT_TRUE(children_of(::getpid()).empty()); }

  ScriptTools tools_;
};

}  // namespace zr::test
