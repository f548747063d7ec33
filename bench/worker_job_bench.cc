// A no-op Python phase through Worker::execute_job (the job command, the
// read lock and client copy, the stream, the conversion and evaluation of
// the result) against a bare ExecutePhase call of the same phase on the same
// worker process, read to its result. Goal: execute_job at most 1.2 times
// the bare call.
//
// The bare calls are all made before the first execute_job: from then on the
// Worker keeps its ExecutePhases stream open on the process, whose main
// thread serves that stream alone (one phase call at a time, as the back
// end uses a worker), so an ExecutePhase beside it would wait for ever.
//
// Usage: worker_job_bench [PYTHON]
//   PYTHON defaults to $ZR_TEST_PYTHON, else build/pyvenv/bin/python; the
//   worker script is the python/zr_worker.py the build copies beside the
//   executables (the build tree's python/ folder).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/uuid.h"
#include "execution/worker/job_command.h"
#include "execution/worker/worker.h"
#include "shell/recording_app_handle.h"
#include "timer.h"

namespace fs = std::filesystem;
using namespace zr;

namespace {

constexpr int kBatch = 200;
constexpr int kRuns = 7;
constexpr const char* kSecret = "bench-secret";

execution::job::Job noop_job() {
  execution::job::Job j;
  j.id = new_uuid_v4();
  j.root_job_id = j.id;
  j.slot_id = "A";
  j.phase_key = "noop";
  j.phase_name = "No-op";
  j.runtime = execution::job::JobRuntime::Python;
  j.python_module = "phases";
  j.python_callable = "noop";
  return j;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path build = bench::build_tree();
  const fs::path python = fs::absolute(bench::bench_python(argc, argv, build));
  if (!fs::exists(python) || !fs::exists(build / "python/zr_worker.py")) {
    std::fprintf(stderr, "need %s and %s (run scripts/test-python.sh and build, or pass PYTHON)\n", python.c_str(),
                 (build / "python/zr_worker.py").c_str());
    return 2;
  }
  const fs::path dir = fs::temp_directory_path() / ("zr-worker-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "phases.py") << "def noop():\n    return None\n";

  // The application handle only locates the worker script (resources =
  // the build tree); the phase emits nothing.
  shell::RecordingAppHandle app(build, build);
  int status = 0;
  {
    execution::worker::Worker worker(0, dir.string(), kSecret);
    Status<> started = worker.start_with_python(python.string(), &app);
    if (!started) {
      std::fprintf(stderr, "worker start failed: %s\n", started.error().c_str());
      fs::remove_all(dir);
      return 1;
    }
    // A second connection to the same worker process, for the bare calls.
    const grpc_process::WorkerClient client = grpc_process::WorkerClient::connect(worker.port(), kSecret).value();
    const ::worker::JobCommand command = execution::worker::build_job_command(noop_job(), {});

    bool failed = false;
    auto bare = [&] {
      for (int i = 0; i < kBatch; ++i) {
        Result<grpc_process::PhaseStream, grpc_process::CallStatus> s = client.execute_phase(command);
        if (!s) {
          failed = true;
          return;
        }
        for (;;) {
          auto e = s->next();
          if (!e || !*e) {
            failed = true;
            return;
          }
          if ((*e)->has_job_result()) break;
        }
      }
    };
    auto through_execute_job = [&] {
      for (int i = 0; i < kBatch; ++i) {
        Result<execution::job::JobResult> r = worker.execute_job(noop_job(), {.app = &app});
        if (!r || r->error) failed = true;
      }
    };
    bare();  // warm-up
    const double base = bench::best_seconds(kRuns, bare) / kBatch;
    through_execute_job();  // warm-up; opens the Worker's stream
    const double job = bench::best_seconds(kRuns, through_execute_job) / kBatch;
    worker.shutdown();
    if (failed) {
      std::fprintf(stderr, "a phase failed\n");
      status = 1;
    } else {
      bench::report("bare ExecutePhase, no-op phase (baseline)", base, base);
      bench::report("execute_job, no-op Python phase", job, base);
      std::printf("goal: execute_job ratio <= 1.2 -> %s\n", job / base <= 1.2 ? "met" : "NOT met");
    }
  }
  fs::remove_all(dir);
  return status;
}
