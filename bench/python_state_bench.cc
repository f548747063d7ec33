// The Python environment panel on an up-to-date environment:
// get_python_state() against a bare `python --version` plus
// `uv pip list --format=json` for the same environment, in the same run.
// Prints b/a; the goal is at most 1.2. Needs `uv` on the search path and
// the packages in uv's cache (the first preparation fetches them).
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "process/run.h"
#include "python/environment.h"
#include "python/venv.h"
#include "shell/recording_app_handle.h"
#include "timer.h"

using zr::bench::die;

int main() {
  const std::filesystem::path dir = zr::bench::uv_folder();
  auto python = zr::python::resolve_python_internal(dir, nullptr);
  if (!python) die(python.error());
  zr::shell::RecordingAppHandle app(dir, dir);

  const int runs = 15;
  double a = zr::bench::best_seconds(runs, [&] {
    auto version = zr::process::run_to_end(zr::process::Command(*python, {"--version"}));
    zr::process::Command uv("uv", {"pip", "list", "--format=json"});
    uv.set_env("VIRTUAL_ENV", (dir / ".venv").string()).current_dir(dir);
    auto listed = zr::process::run_to_end(std::move(uv));
    if (!version || !listed || !listed->status.success()) die("bare runs failed");
  });
  size_t packages = 0;
  double b = zr::bench::best_seconds(runs, [&] {
    auto state = zr::python::venv::get_python_state(dir.string(), &app);
    packages = state->installed_packages.size();
    if (!state->python_version) die("no version");
  });

  std::printf("up-to-date environment with %zu packages, best of %d\n", packages, runs);
  zr::bench::report("(a) python --version + uv pip list", a, a);
  zr::bench::report("(b) get_python_state", b, a);
  std::printf("b/a = %.2f (goal <= 1.2)\n", b / a);

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
