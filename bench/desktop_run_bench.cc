// The desktop run control against baselines measured in the same run, on an
// up-to-date procedure folder (the first start prepares its environment):
// (a) execute_parallel_runs with ready-made units to the first "running"
//     job progress, against the command-line run's start to its first
//     phase (the cli_run_start_bench measure) on the same folder;
// (b) kill_execution of a run of 8 workers, each slot with its plug, to the
//     last of its processes reaped, against SIGKILL and reaping of as many
//     process groups of the same interpreter directly;
// (c) 2,000 no-op phases (20 slots of 100) with the 100 ms progress poll,
//     against the same run whose poll never comes round again.
// Prints the ratios; asserts nothing. Needs the built tree (zintrover-studio
// and python/ beside bench/), `uv` on the search path and the packages in
// uv's cache.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../tests/proc_probe.h"
#include "execution/commands/run_start.h"
#include "execution/commands/stop_kill.h"
#include "process/child.h"
#include "process/spawn.h"
#include "shell/recording_app_handle.h"
#include "procedure_folder.h"
#include "timer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zr::execution;
using Clock = std::chrono::steady_clock;

using zr::bench::die;
using zr::bench::write;
constexpr const char* kProject = zr::bench::kStudioProject;
constexpr const char* kPhases =
    "import time\n\n"
    "def first():\n    open('started', 'w').close()\n    time.sleep(60)\n\n"
    "def noop():\n    pass\n\n"
    "def hold(meter):\n    time.sleep(60)\n";
constexpr const char* kPlugs = "class Meter:\n    def read(self):\n        return 1.0\n";

std::string procedure(const std::string& callable, int phases, int workers, bool plug) {
  std::string yaml = fmt::format("name: Bench\nversion: '1'\nexecution: {{workers: {}}}\nmain:\n", workers);
  for (int i = 0; i < phases; ++i) yaml += fmt::format("  - {{name: P{}, python: 'phases:{}'}}\n", i, callable);
  if (plug) yaml += "plugs:\n  - {name: Meter, key: meter, python: 'bench_plugs:Meter', scope: each}\n";
  return yaml;
}

std::vector<std::string> slots(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(fmt::format("S{}", i));
  return out;
}

size_t count_events(const zr::shell::RecordingAppHandle& app, std::string_view name, std::string_view containing) {
  size_t n = 0;
  for (const auto& e : app.events()) n += e.name == name && e.json.find(containing) != std::string::npos;
  return n;
}

void wait_until(const std::function<bool()>& done, const char* what) {
  const auto until = Clock::now() + 120s;
  while (!done()) {
    if (Clock::now() > until) die(std::string("timed out waiting for ") + what);
    std::this_thread::sleep_for(1ms);
  }
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// One desktop start on `dir` (in a thread of its own, as the front end's
// call would be); returns the id once the start answered.
struct DesktopRun {
  zr::shell::RecordingAppHandle& app;
  OrchestratorState& registry;
  std::string id;

  void start(const fs::path& dir, const std::vector<std::string>& slot_keys) {
    zr::Result<std::string> started = commands::execute_parallel_runs(
        &app, (dir / "procedure.yaml").string(), dir.string(), slot_keys, std::nullopt, std::nullopt,
        commands::PrefillUnits{}, registry);
    if (!started) die("desktop start failed: " + started.error());
    id = *started;
  }
  void end() {
    wait_until([&] { return count_events(app, "orchestrator-teardown-complete-event", id) == 1; }, "the run's end");
  }
};

}  // namespace

int main() {
  const fs::path dir = zr::bench::uv_folder();
  const fs::path build = zr::bench::build_tree();
  const fs::path exe = build / "zintrover-studio";
  if (!fs::exists(exe) || !fs::exists(build / "python/zr_worker.py")) die("build zintrover-studio first: " + exe.string());

  write(dir / "pyproject.toml", kProject);
  write(dir / "phases.py", kPhases);
  write(dir / "bench_plugs.py", kPlugs);
  const int runs = 3;

  // (a) to the first phase.
  write(dir / "procedure.yaml", procedure("first", 1, 1, false));
  auto cli_to_first_phase = [&]() -> double {
    fs::remove(dir / "started");
    const auto t0 = Clock::now();
    zr::process::Command cmd(exe.string(), {"run", "procedure.yaml"});
    cmd.current_dir(dir).set_env("ZINTROVER_LOG", "off");
    cmd.stdout_mode = zr::process::Stdio::Null;
    cmd.stderr_mode = zr::process::Stdio::Null;
    auto child = zr::process::spawn(cmd);
    if (!child) die(child.error());
    wait_until([&] { return fs::exists(dir / "started"); }, "the command-line run's first phase");
    const double s = seconds_since(t0);
    (void)child->kill_group(SIGTERM);
    (void)child->wait();
    return s;
  };
  (void)cli_to_first_phase();  // makes the folder's environment up to date
  double cli = 1e300;
  for (int i = 0; i < runs; ++i) cli = std::min(cli, cli_to_first_phase());

  // A fresh handle per run, so no wait reads another run's events; each
  // outlives the registry's threads.
  std::list<zr::shell::RecordingAppHandle> apps;
  auto fresh_app = [&]() -> zr::shell::RecordingAppHandle& { return apps.emplace_back(build, build); };
  OrchestratorState registry;
  double desktop = 1e300;
  for (int i = 0; i < runs; ++i) {
    zr::shell::RecordingAppHandle& app = fresh_app();
    DesktopRun run{app, registry, {}};
    const size_t before = count_events(app, "job-progress-event", "\"status\":\"running\"");
    const auto t0 = Clock::now();
    std::thread starter([&] { run.start(dir, slots(1)); });
    wait_until([&] { return count_events(app, "job-progress-event", "\"status\":\"running\"") > before; },
               "the desktop run's first running job");
    desktop = std::min(desktop, seconds_since(t0));
    starter.join();
    (void)commands::kill_execution(&app, run.id, registry);
    run.end();
  }
  std::printf("(a) start to first phase, best of %d\n", runs);
  zr::bench::report("command-line run", cli, cli);
  zr::bench::report("execute_parallel_runs (ready-made units)", desktop, cli);

  // (b) kill of 8 workers and 8 plugs.
  write(dir / "procedure.yaml", procedure("hold", 1, 8, true));
  double kill = 1e300;
  size_t processes = 0;
  double kill_call = 0;
  for (int i = 0; i < runs; ++i) {
    zr::shell::RecordingAppHandle& app = fresh_app();
    DesktopRun run{app, registry, {}};
    run.start(dir, slots(8));
    wait_until([&] { return zr::test::own_children().size() >= 16; }, "8 workers and 8 plugs");
    processes = zr::test::own_children().size();
    const auto t0 = Clock::now();
    (void)commands::kill_execution(&app, run.id, registry);
    const double call = seconds_since(t0);
    wait_until([&] { return zr::test::own_children().empty(); }, "every process reaped");
    if (seconds_since(t0) < kill) {
      kill = seconds_since(t0);
      kill_call = call;
    }
    run.end();
  }
  double direct = 1e300;
  for (int i = 0; i < runs; ++i) {
    std::vector<zr::process::Child> children;
    for (size_t k = 0; k < processes; ++k) {
      zr::process::Command cmd((dir / ".venv/bin/python").string(), {"-c", "import time; time.sleep(60)"});
      cmd.stdout_mode = zr::process::Stdio::Null;
      cmd.stderr_mode = zr::process::Stdio::Null;
      auto child = zr::process::spawn(cmd);
      if (!child) die(child.error());
      children.push_back(std::move(*child));
    }
    std::this_thread::sleep_for(200ms);
    const auto t0 = Clock::now();
    for (auto& c : children) (void)c.kill_group(SIGKILL);
    for (auto& c : children) (void)c.wait();
    direct = std::min(direct, seconds_since(t0));
  }
  std::printf("(b) %zu processes killed and reaped, best of %d\n", processes, runs);
  zr::bench::report("SIGKILL + reap of the groups", direct, direct);
  zr::bench::report("kill_execution to the last reaped", kill, direct);
  zr::bench::report("(the kill_execution call itself)", kill_call, direct);

  // (c) 2,000 no-op phases with and without the poll.
  write(dir / "procedure.yaml", procedure("noop", 100, 8, false));
  auto whole_run = [&](std::chrono::milliseconds interval) {
    registry.options.progress_interval = interval;
    DesktopRun run{fresh_app(), registry, {}};
    const auto t0 = Clock::now();
    run.start(dir, slots(20));
    run.end();
    return seconds_since(t0);
  };
  double without = 1e300, with = 1e300;
  for (int i = 0; i < runs; ++i) {
    without = std::min(without, whole_run(std::chrono::hours(1)));
    with = std::min(with, whole_run(100ms));
  }
  std::printf("(c) 2,000 no-op phases, best of %d\n", runs);
  zr::bench::report("without the progress poll", without, without);
  zr::bench::report("with the 100 ms progress poll", with, without);

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
