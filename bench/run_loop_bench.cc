// The run loop's cost per job. (a) 2,000 no-op Python phases of one slot
// through Orchestrator::execute_all on one worker, against 2,000
// back-to-back Worker::execute_job calls of the same phase on the same
// worker process: the 10 ms tick must add no latency per job (goal: ratio
// at most 1.3). (b) 8 slots of 250 no-op phases each on as many workers as
// the machine has cores (at most 8): the parallel efficiency against (a)'s
// per-job figure (goal: at least 0.7).
//
// Usage: run_loop_bench [PYTHON]
//   PYTHON defaults to $ZR_TEST_PYTHON, else build/pyvenv/bin/python; the
//   worker script is the python/zr_worker.py beside the executables.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "core/uuid.h"
#include "execution/orchestrator/orchestrator.h"
#include "execution/worker/worker.h"
#include "shell/recording_app_handle.h"
#include "timer.h"

namespace fs = std::filesystem;
using namespace zr;
using execution::orchestrator::Orchestrator;

namespace {

constexpr size_t kJobs = 2000;
constexpr const char* kSecret = "bench-secret";

procedure::schema::ProcedureDefinition noop_procedure(size_t phases) {
  procedure::schema::ProcedureDefinition p;
  p.name = "No-op phases";
  for (size_t i = 0; i < phases; ++i) {
    procedure::schema::PhaseDefinition phase;
    phase.key = fmt::format("noop_{}", i);
    phase.name = fmt::format("No-op {}", i);
    phase.python = procedure::schema::PythonSpec{"phases:noop"};
    p.main.push_back(std::move(phase));
  }
  return p;
}

execution::job::Job noop_job() {
  execution::job::Job j;
  j.id = new_uuid_v4();
  j.root_job_id = j.id;
  j.slot_id = "A";
  j.phase_key = "noop";
  j.phase_name = "No-op";
  j.python_module = "phases";
  j.python_callable = "noop";
  return j;
}

// One whole run: `slots` slots of `phases` phases on `workers` workers,
// the workers started before the clock starts. Seconds of execute_all, or
// a negative number when the run failed.
double timed_run(const fs::path& dir, const std::string& python, shell::AppHandle& app, size_t workers, size_t slots,
                 size_t phases) {
  Orchestrator o = Orchestrator::create(workers, dir.string(), "bench", "bench", noop_procedure(phases), kSecret);
  for (const auto& w : o.workers->workers) {
    if (!w->start_with_python(python, &app)) return -1;
  }
  std::vector<std::string> slot_ids;
  for (size_t i = 0; i < slots; ++i) slot_ids.push_back(fmt::format("SLOT_{}", i + 1));
  if (!o.submit_procedure(slot_ids, {}, false)) return -1;
  auto t0 = std::chrono::steady_clock::now();
  Result<execution::events::ExecutionStats> stats = o.execute_all(nullptr);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  (void)o.shutdown(nullptr);
  if (!stats || stats->completed_jobs != slots * phases || stats->run_outcome != execution::job::Outcome::Pass) {
    std::fprintf(stderr, "run failed: %s\n", stats ? "not every job passed" : stats.error().c_str());
    return -1;
  }
  return seconds;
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
  log::set_max_level(log::Level::Warn);
  const fs::path dir = fs::temp_directory_path() / ("zr-run-loop-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "phases.py") << "def noop():\n    return None\n";
  int status = 0;
  {
    // (a) baseline: back-to-back execute_job calls on one worker.
    // The handle only locates the worker script (the build tree's python/);
    // the runs themselves emit nothing (no handle), like the command line.
    shell::RecordingAppHandle app(build, build);
    execution::worker::Worker worker(0, dir.string(), kSecret);
    if (!worker.start_with_python(python.string(), &app)) {
      std::fprintf(stderr, "worker start failed\n");
      fs::remove_all(dir);
      return 1;
    }
    bool failed = false;
    auto back_to_back = [&] {
      for (size_t i = 0; i < kJobs; ++i) {
        Result<execution::job::JobResult> r = worker.execute_job(noop_job(), {});
        if (!r || r->error) failed = true;
      }
    };
    back_to_back();  // warm up
    const double base = bench::best_seconds(3, back_to_back);
    worker.shutdown();

    double run = 1e300;
    for (int i = 0; i < 3 && !failed; ++i) {
      const double s = timed_run(dir, python.string(), app, 1, 1, kJobs);
      if (s < 0) failed = true;
      run = std::min(run, s);
    }
    const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
    const size_t parallel = std::min<size_t>(cores, 8);
    double wide = 1e300;
    for (int i = 0; i < 3 && !failed; ++i) {
      const double s = timed_run(dir, python.string(), app, cores, 8, kJobs / 8);
      if (s < 0) failed = true;
      wide = std::min(wide, s);
    }
    if (failed) {
      std::fprintf(stderr, "a run failed\n");
      status = 1;
    } else {
      const double per_job = run / kJobs;
      bench::report("2000 x execute_job, one worker (baseline)", base, base);
      bench::report("execute_all, 2000 phases, one worker", run, base);
      std::printf("goal (a): ratio <= 1.3 -> %s\n", run / base <= 1.3 ? "met" : "NOT met");
      const double ideal = per_job * kJobs / static_cast<double>(parallel);
      std::printf("%-40s %10.3f ms   (%zu workers, ideal %.3f ms)\n", "execute_all, 8 slots x 250 phases", wide * 1e3,
                  cores, ideal * 1e3);
      const double efficiency = ideal / wide;
      std::printf("parallel efficiency %.2f; goal (b): >= 0.7 -> %s\n", efficiency, efficiency >= 0.7 ? "met" : "NOT met");
    }
  }
  fs::remove_all(dir);
  return status;
}
