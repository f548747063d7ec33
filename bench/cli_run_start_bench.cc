// Start of a command-line run to its first phase starting: the time from
// starting `zintrover-studio run` on an up-to-date procedure folder until
// its first phase runs, against (a) a bare `uv sync --group studio` on the
// same folder plus one start of the folder's interpreter that imports what
// a worker needs (grpc, protobuf), measured in the same run. Prints b/a
// (goal: at most 1.5). Then examples/power_board (a copy, its first phase
// marked) to its first phase against the same baseline plus its slowest
// plug's bare start (the plug program with that plug, spawned to its first
// answered call; goal: at most 1.5). Asserts nothing. Needs the built
// executable beside bench/, `uv` on the search path and the packages in
// uv's cache.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bare_plug.h"
#include "procedure/loader/loader.h"
#include "process/child.h"
#include "process/run.h"
#include "process/spawn.h"
#include "procedure_folder.h"
#include "timer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using zr::bench::die;
using zr::bench::write;
constexpr const char* kProject = zr::bench::kStudioProject;
constexpr const char* kProcedure =
    "name: Start\nversion: '1'\nexecution: {workers: 1}\n"
    "main:\n  - {name: First, python: 'phases:first'}\n";
constexpr const char* kPhases =
    "import time\n\ndef first():\n    open('started', 'w').close()\n    time.sleep(60)\n";
// Appended to the example's phases/power.py: its first phase marks its start.
constexpr const char* kMarkPowerOn =
    "\n_power_on = power_on\n\n\ndef power_on(psu, measurements, logs):\n"
    "    open('started', 'w').close()\n    return _power_on(psu, measurements, logs)\n";
constexpr const char* kSecret = "bench-secret";

// `zintrover-studio run procedure.yaml` in `dir` until `dir`/started appears;
// the seconds it took, or -1 when the run ended or took two minutes.
double run_to_first_phase(const fs::path& exe, const fs::path& dir) {
  fs::remove(dir / "started");
  const auto t0 = std::chrono::steady_clock::now();
  zr::process::Command cmd(exe.string(), {"run", "procedure.yaml"});
  cmd.current_dir(dir).set_env("ZINTROVER_LOG", "off");
  cmd.stdout_mode = zr::process::Stdio::Null;
  cmd.stderr_mode = zr::process::Stdio::Null;
  auto child = zr::process::spawn(cmd);
  if (!child) zr::bench::die(child.error());
  double seconds = -1;
  while (std::chrono::steady_clock::now() - t0 < 120s) {
    if (fs::exists(dir / "started")) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      break;
    }
    auto ended = child->try_wait();
    if (ended && *ended) break;
    std::this_thread::sleep_for(1ms);
  }
  (void)child->kill_group(SIGTERM);
  (void)child->wait();
  return seconds;
}

// A bare `uv sync --group studio` in `dir` plus one start of its
// interpreter importing grpc and protobuf, best of `runs`.
double bare_sync_and_child(const fs::path& dir, int runs) {
  return zr::bench::best_seconds(runs, [&] {
    zr::process::Command uv("uv", {"sync", "--group", "studio"});
    uv.set_env("UV_PROJECT_ENVIRONMENT", ".venv").current_dir(dir);
    auto out = zr::process::run_to_end(std::move(uv));
    if (!out || !out->status.success()) die("bare uv sync failed");
    auto py = zr::process::run_to_end(
        zr::process::Command((dir / ".venv/bin/python").string(), {"-c", "import grpc, google.protobuf"}));
    if (!py || !py->status.success()) die("the interpreter did not start");
  });
}

double best_run(const fs::path& exe, const fs::path& dir, int runs) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    double s = run_to_first_phase(exe, dir);
    if (s < 0) die("the run never reached its first phase");
    best = std::min(best, s);
  }
  return best;
}

// The slowest of the procedure's plugs, each started bare (the plug
// program spawned and connected, then its first answered status call),
// best of `runs` per plug.
double slowest_bare_plug(const fs::path& dir, int runs) {
  auto procedure = zr::procedure::loader::load_procedure_definition(dir / "procedure.yaml");
  if (!procedure) die("the example does not load: " + procedure.error());
  double slowest = 0;
  for (const auto& plug : procedure->plugs) {
    auto config = plug.to_config_json(dir);
    if (!config) die("plug " + plug.key + ": " + config.error());
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      auto child = zr::bench::spawn_bare_plug(dir / ".venv/bin/python", dir, plug.key, plug.name, *config, kSecret);
      if (!child) die("bare plug start failed: " + child.error());
      if (!child->client().get_status(zr::runtime::Deadline::after(30s))) die("the bare plug did not answer");
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      (void)child->force_kill();
    }
    slowest = std::max(slowest, best);
  }
  return slowest;
}

}  // namespace

int main() {
  const fs::path dir = zr::bench::uv_folder();
  const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "zintrover-studio";
  if (!fs::exists(exe)) die("build the zintrover-studio target first: " + exe.string());

  write(dir / "pyproject.toml", kProject);
  write(dir / "procedure.yaml", kProcedure);
  write(dir / "phases.py", kPhases);

  // One run first makes the folder's environment up to date.
  if (run_to_first_phase(exe, dir) < 0)
    die("the run never reached its first phase (is the run loop built?); try " + exe.string() + " run " +
        (dir / "procedure.yaml").string());

  const int runs = 5;
  const double a = bare_sync_and_child(dir, runs);
  const double b = best_run(exe, dir, runs);

  // The example, copied without its environment and reports.
  const fs::path example = zr::bench::uv_folder();
  const fs::path source = zr::bench::build_tree().parent_path() / "examples/power_board";
  for (const auto& entry : fs::directory_iterator(source)) {
    const std::string name = entry.path().filename().string();
    if (name == ".venv" || name == "reports") continue;
    fs::copy(entry.path(), example / name, fs::copy_options::recursive);
  }
  std::ofstream(example / "phases/power.py", std::ios::app) << kMarkPowerOn;
  if (run_to_first_phase(exe, example) < 0) die("the example never reached its first phase");
  const double a2 = bare_sync_and_child(example, runs);
  const double plug = slowest_bare_plug(example, runs);
  const double c = best_run(exe, example, runs);

  std::printf("command-line run on an up-to-date procedure folder, best of %d\n", runs);
  zr::bench::report("(a) bare uv sync + one grpc child start", a, a);
  zr::bench::report("(b) run start to first phase", b, a);
  std::printf("b/a = %.2f; goal: at most 1.5 -> %s\n", b / a, b <= 1.5 * a ? "met" : "NOT met");
  std::printf("examples/power_board, best of %d\n", runs);
  zr::bench::report("(a) bare uv sync + one grpc child start", a2, a2 + plug);
  zr::bench::report("(p) its slowest plug's bare start", plug, a2 + plug);
  zr::bench::report("(c) run start to first phase", c, a2 + plug);
  std::printf("c/(a+p) = %.2f; goal: at most 1.5 -> %s\n", c / (a2 + plug), c <= 1.5 * (a2 + plug) ? "met" : "NOT met");

  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::remove_all(example, ec);
  return 0;
}
