// Child start to connected client: GrpcProcess<WorkerClient>::spawn of the
// real worker program (spawn, start-up line, connection), against the bare
// cost of the same interpreter importing grpc (`python -c "import grpc"`).
// Goal: ratio at most 1.3.
//
// Usage: grpc_child_bench [PYTHON [WORKER_SCRIPT]]
//   PYTHON defaults to $ZR_TEST_PYTHON, else build/pyvenv/bin/python;
//   WORKER_SCRIPT to python/zr_worker.py beside the build tree's bench folder.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "grpc_process/grpc_process.h"
#include "grpc_process/worker_client.h"
#include "process/run.h"
#include "timer.h"

namespace fs = std::filesystem;
using namespace zr;

int main(int argc, char** argv) {
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  fs::path python = bench::bench_python(argc, argv, exe.parent_path().parent_path());
  fs::path script = argc > 2 ? fs::path(argv[2]) : exe.parent_path().parent_path() / "python/zr_worker.py";
  if (!fs::exists(python) || !fs::exists(script)) {
    std::fprintf(stderr, "need %s and %s (run scripts/test-python.sh, or pass PYTHON and WORKER_SCRIPT)\n",
                 python.c_str(), script.c_str());
    return 2;
  }
  const fs::path dir = fs::temp_directory_path() / ("zr-grpc-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  constexpr int kRuns = 10;
  bool failed = false;
  double baseline = bench::best_seconds(kRuns, [&] {
    Result<process::Output> o = process::run_to_end(process::Command(python.string(), {"-c", "import grpc"}));
    if (!o || !o->status.success()) failed = true;
  });
  // Only the start is timed; the handle is dropped (group killed, child
  // reaped) after the clock stopped.
  double start = 1e300;
  for (int i = 0; i < kRuns && !failed; ++i) {
    grpc_process::SpawnOptions opts;
    opts.interpreter = python;
    opts.script = script;
    opts.args = {dir.string()};
    opts.env = {{"WORKER_ID", "0"}};
    opts.run_secret = "bench-secret";
    opts.cwd = dir;
    auto t0 = std::chrono::steady_clock::now();
    auto proc = grpc_process::GrpcProcess<grpc_process::WorkerClient>::spawn(
        std::move(opts), [](uint16_t port) { return grpc_process::WorkerClient::connect(port, "bench-secret"); });
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!proc) {
      std::fprintf(stderr, "start failed: %s\n", proc.error().c_str());
      failed = true;
    }
    start = std::min(start, s);
  }
  fs::remove_all(dir);
  if (failed) return 1;
  std::printf("%-40s %10.3f ms\n", "baseline: python -c \"import grpc\"", baseline * 1e3);
  bench::report("worker start to connected client", start, baseline);
  return 0;
}
