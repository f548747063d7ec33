// A shell phase running `true` (run_shell_phase: working-directory check,
// log records, resource tracker with its sampling, both pipes read, the
// exit awaited without reaping, the group killed, the reap) against
// spawning `sh -c true` through the same process layer and reaping it, with
// and without reading its two output pipes. Goal: the shell phase at most
// 1.5 times the bare spawn and reap.
#include <cstdio>
#include <cstdlib>

#include "core/uuid.h"
#include "execution/runtime/shell.h"
#include "process/run.h"
#include "process/spawn.h"
#include "timer.h"

namespace {

constexpr int kBatch = 50;
constexpr int kRuns = 7;

void bare_spawn_and_reap() {
  zr::process::Command cmd("sh", {"-c", "true"});
  cmd.stdout_mode = zr::process::Stdio::Null;
  cmd.stderr_mode = zr::process::Stdio::Null;
  for (int i = 0; i < kBatch; ++i) {
    zr::Result<zr::process::Child> c = zr::process::spawn(cmd);
    if (!c || !c->wait()) std::abort();
  }
}

void spawn_read_and_reap() {
  for (int i = 0; i < kBatch; ++i) {
    if (!zr::process::run_to_end(zr::process::Command("sh", {"-c", "true"}))) std::abort();
  }
}

void shell_phase(const zr::execution::job::Job& job) {
  for (int i = 0; i < kBatch; ++i) {
    zr::Result<zr::execution::job::JobResult> r = zr::execution::runtime::shell::run_shell_phase(job);
    if (!r || r->phase_result != zr::execution::job::PhaseResult::Continue) std::abort();
  }
}

}  // namespace

int main() {
  zr::execution::job::Job job;
  job.id = zr::new_uuid_v4();
  job.runtime = zr::execution::job::JobRuntime::Shell;
  job.command = "true";
  job.procedure_dir = "/tmp";

  bare_spawn_and_reap();  // warm up the spawner thread and the caches
  const double bare = zr::bench::best_seconds(kRuns, bare_spawn_and_reap) / kBatch;
  const double read = zr::bench::best_seconds(kRuns, spawn_read_and_reap) / kBatch;
  const double phase = zr::bench::best_seconds(kRuns, [&] { shell_phase(job); }) / kBatch;

  zr::bench::report("spawn and reap sh -c true (baseline)", bare, bare);
  zr::bench::report("run_to_end sh -c true (pipes read)", read, bare);
  zr::bench::report("shell phase `true`", phase, bare);
  std::printf("goal: shell phase ratio <= 1.5 -> %s\n", phase / bare <= 1.5 ? "met" : "NOT met");
  return 0;
}
