// Shared by the worker tests: a procedure folder holding the fixture phases
// (testdata/phases.py), an application handle whose resources are the
// source tree (so "python/zr_worker.py" is the real worker program), a
// Python job of a fixture phase, and waiting for a recorded event.
//
// The interpreter is the one of grpc_process's tests: $ZR_TEST_PYTHON, else
// build/pyvenv/bin/python (scripts/test-python.sh makes it with the
// "studio" packages).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "core/uuid.h"
#include "doc/json.h"
#include "execution/job/job.h"
#include "grpc_process/testdata/grpc_test_support.h"
#include "shell/recording_app_handle.h"
#include "test_dir.h"

namespace zr::execution::worker::test_support {

inline const std::filesystem::path kSourceDir = ZR_SOURCE_DIR;
inline constexpr const char* kSecret = "worker-test-secret-41c9";

inline std::string fixture_phases() {
  std::ifstream in(kSourceDir / "src/execution/worker/testdata/phases.py", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A job of the fixture phase `callable` for slot `slot` (shared when
// absent).
inline job::Job python_job(std::string callable, std::optional<std::string> slot = "A") {
  job::Job j;
  j.id = new_uuid_v4();
  j.root_job_id = j.id;
  j.slot_id = std::move(slot);
  j.phase_key = callable;
  j.phase_name = "Phase " + callable;
  j.runtime = job::JobRuntime::Python;
  j.python_module = "phases";
  j.python_callable = std::move(callable);
  return j;
}

// The JSON of the first recorded event named `name`, waiting up to 10 s
// for it; nullopt when none came.
inline std::optional<doc::Node> wait_for_event(const shell::RecordingAppHandle& app, std::string_view name) {
  for (int i = 0; i < 2000; ++i) {
    for (const shell::RecordingAppHandle::Event& e : app.events()) {
      if (e.name == name) return doc::parse_json(e.json).value();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

// A member of a JSON object, or a null node.
inline doc::Node member(const doc::Node& object, std::string_view key) {
  for (const doc::MapEntry& e : object.entries)
    if (e.first.text == key) return e.second;
  return doc::Node::null();
}

// The procedure folder and the application handle of one test.
class WorkerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    python_ = ::zr::grpc_process::test_support::grpc_python();
    if (!python_) ZR_SKIP_UNPREPARED(::zr::grpc_process::test_support::kNoGrpcPython);
    dir_.write("phases.py", fixture_phases());
  }

  const std::string python() const { return python_->string(); }
  const std::filesystem::path& procedure_dir() const { return dir_.path(); }

  std::optional<std::filesystem::path> python_;
  test::TempDir dir_;
  shell::RecordingAppHandle app_{kSourceDir, kSourceDir};
};

}  // namespace zr::execution::worker::test_support
