// A no-op phase through ExecutePhase on a real worker, against a bare unary
// call (GetStatus) to a real Python gRPC server of the same kind (a ready
// plug program) in the same run. Goal: ratio at most 1.5.
//
// Usage: phase_call_bench [PYTHON]   (default $ZR_TEST_PYTHON, else build/pyvenv/bin/python)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "grpc_process/grpc_process.h"
#include "grpc_process/plug_service_client.h"
#include "grpc_process/run_secret.h"
#include "grpc_process/worker_client.h"
#include "timer.h"

namespace fs = std::filesystem;
using namespace zr;
using namespace std::chrono_literals;

namespace {

// Creates the parent folders first because std::ofstream does not make them. The stream is a
// temporary, so the text is flushed and the file closed before the function returns and a child
// can read it.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path build = bench::build_tree();
  fs::path python = bench::bench_python(argc, argv, build);
  if (!fs::exists(python)) {
    std::fprintf(stderr, "need %s (run scripts/test-python.sh, or pass PYTHON)\n", python.c_str());
    return 2;
  }
  // The process id in the name keeps two benchmarks running at once out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("zr-phase-bench-" + std::to_string(::getpid()));
  write_file(dir / "phases/noop.py", "def noop():\n    return None\n");
  write_file(dir / "plugs/idle.py", "class Idle:\n    pass\n");
  auto made = grpc_process::make_run_secret();
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().c_str());
    return 1;
  }
  const std::string secret = *made;

  grpc_process::SpawnOptions wopts;
  wopts.interpreter = python;
  wopts.script = build / "python/zr_worker.py";
  wopts.args = {dir.string()};
  wopts.env = {{"WORKER_ID", "0"}};
  wopts.run_secret = secret;
  wopts.cwd = dir;
  auto worker = grpc_process::GrpcProcess<grpc_process::WorkerClient>::spawn(
      std::move(wopts), [&](uint16_t port) { return grpc_process::WorkerClient::connect(port, secret); });

  grpc_process::SpawnOptions popts;
  popts.interpreter = python;
  popts.script = build / "python/zr_plug.py";
  // The JSON is joined by hand and the path goes in unescaped, so the temporary folder's path must
  // hold no quote or backslash.
  popts.args = {"--procedure-dir", dir.string(), "--plug-name", "idle", "--display-name", "Idle",
                "--plug-config", "{\"class\":\"Idle\",\"file\":\"" + (dir / "plugs/idle.py").string() + "\"}"};
  popts.run_secret = secret;
  popts.cwd = dir;
  auto plug = grpc_process::GrpcProcess<grpc_process::PlugServiceClient>::spawn(
      std::move(popts), [&](uint16_t port) { return grpc_process::PlugServiceClient::connect(port, secret); });
  // Both starts have been tried by now. If both failed, only the worker's error is printed;
  // error() is read only from a result that holds one.
  if (!worker || !plug) {
    std::fprintf(stderr, "start failed: %s\n", !worker ? worker.error().c_str() : plug.error().c_str());
    fs::remove_all(dir);
    return 1;
  }
  // Wait until the plug is ready, so every timed GetStatus is a plain answer.
  for (int i = 0; i < 100; ++i) {
    // An empty result means the call failed, while success() false means the plug answered but is
    // not ready; both lead to another try. With a 1 s deadline and a 50 ms pause, 100 tries take
    // about 105 s at most.
    auto s = plug->client().get_status(runtime::Deadline::after(1s));
    if (s && s->success()) break;
    std::this_thread::sleep_for(50ms);
  }

  constexpr int kCalls = 300;
  bool failed = false;
  // One timed round is 300 calls in sequence, and the phase side below uses the same count, so the
  // ratio of the two totals is also the ratio per call.
  double unary = bench::best_seconds(5, [&] {
    for (int i = 0; i < kCalls && !failed; ++i)
      if (!plug->client().get_status(runtime::Deadline::after(5s))) failed = true;
  });
  ::worker::JobCommand cmd;
  cmd.set_job_id("bench");
  cmd.set_slot_id("SLOT_1");
  cmd.set_phase_name("No-op");
  cmd.set_module("phases/noop.py");
  cmd.set_callable_name("noop");
  double phase = bench::best_seconds(5, [&] {
    for (int i = 0; i < kCalls && !failed; ++i) {
      auto stream = worker->client().execute_phase(cmd, {});
      if (!stream) { failed = true; break; }
      // Reads the stream to its end, so the time covers the whole phase and the next call starts
      // after it. A failed read ends the loop at once; an error event only sets the flag and
      // draining goes on.
      for (;;) {
        auto e = stream->next();
        if (!e || !*e) { failed = failed || !e; break; }
        if ((*e)->has_error()) failed = true;
      }
    }
  });
  // Assigning an error destroys the process handle held in the result. Both children work in dir,
  // and neither client may be used after this.
  worker = std::unexpected(std::string("done"));  // stop the children before cleaning up
  plug = std::unexpected(std::string("done"));
  fs::remove_all(dir);
  // Must come before the report: a failure cuts the remaining rounds short, which would leave a
  // falsely small best time.
  if (failed) {
    std::fprintf(stderr, "a call failed\n");
    return 1;
  }
  std::printf("%d calls each\n", kCalls);
  bench::report("bare unary call (GetStatus)", unary, unary);
  bench::report("no-op phase through ExecutePhase", phase, unary);
  return 0;
}
