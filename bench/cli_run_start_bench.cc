// Start of a command-line run to its first phase starting: the time from
// starting `zintrover-studio run` on an up-to-date procedure folder until
// its first phase runs, against (a) a bare `uv sync --group studio` on the
// same folder plus one start of the folder's interpreter that imports what
// a worker needs (grpc, protobuf), measured in the same run. Prints b/a;
// asserts nothing. Needs the built executable beside bench/
// (build-bench/zintrover-studio), `uv` on the search path and the packages
// in uv's cache.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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

}  // namespace

int main() {
  const fs::path dir = zr::bench::uv_folder();
  const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "zintrover-studio";
  if (!fs::exists(exe)) die("build the zintrover-studio target first: " + exe.string());

  write(dir / "pyproject.toml", kProject);
  write(dir / "procedure.yaml", kProcedure);
  write(dir / "phases.py", kPhases);

  // One run first makes the folder's environment up to date.
  auto run_to_first_phase = [&]() -> double {
    fs::remove(dir / "started");
    const auto t0 = std::chrono::steady_clock::now();
    zr::process::Command cmd(exe.string(), {"run", "procedure.yaml"});
    cmd.current_dir(dir).set_env("ZINTROVER_LOG", "off");
    cmd.stdout_mode = zr::process::Stdio::Null;
    cmd.stderr_mode = zr::process::Stdio::Null;
    auto child = zr::process::spawn(cmd);
    if (!child) die(child.error());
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
  };
  if (run_to_first_phase() < 0)
    die("the run never reached its first phase (is the run loop built?); try " + exe.string() + " run " +
        (dir / "procedure.yaml").string());

  const int runs = 5;
  double a = zr::bench::best_seconds(runs, [&] {
    zr::process::Command uv("uv", {"sync", "--group", "studio"});
    uv.set_env("UV_PROJECT_ENVIRONMENT", ".venv").current_dir(dir);
    auto out = zr::process::run_to_end(std::move(uv));
    if (!out || !out->status.success()) die("bare uv sync failed");
    auto py = zr::process::run_to_end(
        zr::process::Command((dir / ".venv/bin/python").string(), {"-c", "import grpc, google.protobuf"}));
    if (!py || !py->status.success()) die("the interpreter did not start");
  });
  double b = 1e300;
  for (int i = 0; i < runs; ++i) {
    double s = run_to_first_phase();
    if (s < 0) die("the run never reached its first phase");
    if (s < b) b = s;
  }

  std::printf("command-line run on an up-to-date procedure folder, best of %d\n", runs);
  zr::bench::report("(a) bare uv sync + one grpc child start", a, a);
  zr::bench::report("(b) run start to first phase", b, a);
  std::printf("b/a = %.2f\n", b / a);

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
