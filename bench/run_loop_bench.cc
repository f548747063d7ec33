// The run loop's cost per job, against 2,000 back-to-back Worker::execute_job
// calls of the same no-op phase on one worker process (the baseline).
// (a) 2,000 no-op Python phases of one slot through Orchestrator::execute_all
// on one worker (goal: ratio at most 1.3), and the cost per phase at 10,000
// phases against that at 200, ten runs of 200 against one of 10,000 (goal:
// at most 1.2: a launch costs the same at the 10th and the 10,000th phase). (f) 8 slots of 250 no-op phases each on
// 8 workers: the parallel efficiency, the baseline's time divided by 8
// against the run's (goal: at least 0.8). (g) the back end's peak resident
// memory for 8 slots x 1,250 phases against 8 x 125, each run in a child
// process of this program (goal: at most 12).
//
// Usage: run_loop_bench [PYTHON]
//   PYTHON defaults to $ZR_TEST_PYTHON, else build/pyvenv/bin/python; the
//   worker script is the python/zr_worker.py beside the executables.
//   run_loop_bench --peak-rss PYTHON SLOTS PHASES runs one such run and
//   prints its peak resident kilobytes; run_loop_bench --run PYTHON SLOTS
//   PHASES runs one and prints its seconds (for a profiler).
#include <sys/resource.h>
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
#include "process/run.h"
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

// The peak resident kilobytes of a child run of `slots` x `phases`, or a
// negative number when it failed.
long child_peak_kib(const std::string& python, size_t slots, size_t phases) {
  process::Command cmd(fs::read_symlink("/proc/self/exe").string(),
                       {"--peak-rss", python, std::to_string(slots), std::to_string(phases)});
  Result<process::Output> out = process::run_to_end(std::move(cmd));
  if (!out || !out->status.success()) {
    std::fprintf(stderr, "child run failed: %s\n", out ? out->stderr_bytes.c_str() : out.error().c_str());
    return -1;
  }
  return std::stol(out->stdout_bytes);
}

// One run of `slots` x `phases` on as many workers, in a folder of its
// own: its seconds, or a negative number when it failed.
double one_run(const std::string& python, size_t slots, size_t phases) {
  log::set_max_level(log::Level::Warn);
  const fs::path build = bench::build_tree();
  const fs::path dir = fs::temp_directory_path() / ("zr-run-loop-one-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "phases.py") << "def noop():\n    return None\n";
  shell::RecordingAppHandle app(build, build);
  const double s = timed_run(dir, python, app, slots, slots, phases);
  fs::remove_all(dir);
  return s;
}

int peak_rss_mode(const std::string& python, size_t slots, size_t phases) {
  if (one_run(python, slots, phases) < 0) return 1;
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("%ld\n", usage.ru_maxrss);
  return 0;
}

// For a profiler: prints the run's seconds.
int timed_run_mode(const std::string& python, size_t slots, size_t phases) {
  const double s = one_run(python, slots, phases);
  if (s < 0) return 1;
  std::printf("%.3f s\n", s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--peak-rss")
    return peak_rss_mode(argv[2], std::stoul(argv[3]), std::stoul(argv[4]));
  if (argc == 5 && std::string(argv[1]) == "--run")
    return timed_run_mode(argv[2], std::stoul(argv[3]), std::stoul(argv[4]));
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
    // The baseline: back-to-back execute_job calls on one worker.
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

    // The best of three runs of `slots` x `phases` on `workers` workers.
    auto best_run = [&](size_t workers, size_t slots, size_t phases, int runs) {
      double best = 1e300;
      for (int i = 0; i < runs && !failed; ++i) {
        const double s = timed_run(dir, python.string(), app, workers, slots, phases);
        if (s < 0) failed = true;
        best = std::min(best, s);
      }
      return best;
    };
    // The cost per phase at 200 and at 10,000 phases over the same number
    // of phases, so that both sizes see the machine's load alike: ten runs
    // of 200 (their start and end included) against one of 10,000.
    auto total_runs = [&](size_t phases, int runs) {
      double total = 0;
      for (int i = 0; i < runs && !failed; ++i) {
        const double s = timed_run(dir, python.string(), app, 1, 1, phases);
        if (s < 0) failed = true;
        total += s;
      }
      return total;
    };
    const double run = best_run(1, 1, kJobs, 3);
    const double small = total_runs(200, 10) / 10;
    const double large = total_runs(10000, 1);
    const double wide = best_run(8, 8, kJobs / 8, 3);
    const long rss_small = failed ? -1 : child_peak_kib(python.string(), 8, 125);
    const long rss_large = failed ? -1 : child_peak_kib(python.string(), 8, 1250);
    if (failed || rss_small < 0 || rss_large < 0) {
      std::fprintf(stderr, "a run failed\n");
      status = 1;
    } else {
      bench::report("2000 x execute_job, one worker (baseline)", base, base);
      bench::report("execute_all, 2000 phases, one worker", run, base);
      std::printf("goal (a): ratio <= 1.3 -> %s\n", run / base <= 1.3 ? "met" : "NOT met");
      const double per_small = small / 200, per_large = large / 10000;
      std::printf("%-40s %10.3f ms per phase\n", "execute_all, 200 phases", per_small * 1e3);
      std::printf("%-40s %10.3f ms per phase   ratio %.2f\n", "execute_all, 10000 phases", per_large * 1e3,
                  per_large / per_small);
      std::printf("goal (a): 10000 against 200 <= 1.2 -> %s\n", per_large / per_small <= 1.2 ? "met" : "NOT met");
      const double ideal = base / 8;
      std::printf("%-40s %10.3f ms   (8 workers; baseline / 8: %.3f ms)\n", "execute_all, 8 slots x 250 phases",
                  wide * 1e3, ideal * 1e3);
      const double efficiency = ideal / wide;
      std::printf("parallel efficiency %.2f; goal (f): >= 0.8 -> %s\n", efficiency, efficiency >= 0.8 ? "met" : "NOT met");
      const double rss_ratio = static_cast<double>(rss_large) / static_cast<double>(rss_small);
      std::printf("peak resident memory: 8 x 125 %ld KiB, 8 x 1250 %ld KiB, ratio %.2f; goal (g): <= 12 -> %s\n",
                  rss_small, rss_large, rss_ratio, rss_ratio <= 12 ? "met" : "NOT met");
    }
  }
  fs::remove_all(dir);
  return status;
}
