// Shared by the grpc_process tests that need a Python with grpcio: where
// that interpreter is, and starting the test server of this folder under a
// GrpcProcess.
//
// The interpreter is $ZR_TEST_PYTHON, else build/pyvenv/bin/python of the
// source tree (what scripts/test-python.sh prepares with the "studio"
// packages). Tests skip with kNoGrpcPython when neither exists (and fail with
// it in CI, tests/prepared_environment.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "grpc_process/grpc_process.h"
#include "grpc_process/plug_service_client.h"
#include "grpc_process/worker_client.h"
#include "prepared_environment.h"

namespace zr::grpc_process {

// How gtest shows a CallStatus.
inline void PrintTo(const CallStatus& s, std::ostream* os) { *os << s.to_string(); }

namespace test_support {

inline const std::filesystem::path kSourceDir = ZR_SOURCE_DIR;
inline const std::filesystem::path kTestData = kSourceDir / "src/grpc_process/testdata";
inline constexpr const char* kSecret = "test-run-secret-7d1e";

// The interpreter with grpcio, or nullopt.
inline std::optional<std::filesystem::path> grpc_python() {
  if (const char* p = std::getenv("ZR_TEST_PYTHON"); p && *p) return std::filesystem::path(p);
  std::filesystem::path venv = kSourceDir / "build/pyvenv/bin/python";
  if (std::filesystem::exists(venv)) return venv;
  return std::nullopt;
}

inline constexpr const char* kNoGrpcPython =
    "no Python with grpcio: set ZR_TEST_PYTHON or run scripts/test-python.sh (it prepares build/pyvenv)";

#define ZR_REQUIRE_GRPC_PYTHON(var)                                                           \
  std::optional<std::filesystem::path> var = ::zr::grpc_process::test_support::grpc_python(); \
  if (!var) ZR_SKIP_UNPREPARED(::zr::grpc_process::test_support::kNoGrpcPython)

// Lines of a child's output, collected on the reader threads.
struct OutputLines {
  std::mutex mu;
  std::vector<std::string> lines;
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mu);
    return lines;
  }
};

inline SpawnOptions server_options(const std::filesystem::path& python, std::string mode,
                                   std::shared_ptr<OutputLines> out = nullptr) {
  SpawnOptions o;
  o.interpreter = python;
  o.script = kTestData / "grpc_test_server.py";
  o.args = {std::move(mode)};
  o.run_secret = kSecret;
  if (!out) out = std::make_shared<OutputLines>();
  o.on_output = [out](std::string_view line) {
    std::lock_guard lock(out->mu);
    out->lines.emplace_back(line);
  };
  return o;
}

template <class C>
Result<GrpcProcess<C>> start_server(const std::filesystem::path& python, std::string mode,
                                    std::string secret = kSecret) {
  return GrpcProcess<C>::spawn(server_options(python, std::move(mode)),
                               [secret](uint16_t port) { return C::connect(port, secret); });
}

}  // namespace test_support
}  // namespace zr::grpc_process
