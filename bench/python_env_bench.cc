// Preparing a procedure folder whose environment is already up to date:
// resolve_python_internal() (project file, constraint, guard, uv sync,
// interpreter lookup) against a bare `uv sync --group studio` on the same
// folder. Prints b/a; the goal is at most 1.2. Needs `uv` on the search path
// and the packages in uv's cache (the first preparation fetches them).
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "process/run.h"
#include "python/environment.h"
#include "timer.h"

using zr::bench::die;

int main() {
  const std::filesystem::path dir = zr::bench::uv_folder();

  if (auto first = zr::python::resolve_python_internal(dir, nullptr); !first) die(first.error());

  const int runs = 15;
  double a = zr::bench::best_seconds(runs, [&] {
    zr::process::Command uv("uv", {"sync", "--group", "studio"});
    uv.set_env("UV_PROJECT_ENVIRONMENT", ".venv").current_dir(dir);
    auto out = zr::process::run_to_end(std::move(uv));
    if (!out || !out->status.success()) die("bare uv sync failed");
  });
  double b = zr::bench::best_seconds(runs, [&] {
    if (auto r = zr::python::resolve_python_internal(dir, nullptr); !r) die(r.error());
  });

  std::printf("up-to-date procedure folder, best of %d\n", runs);
  zr::bench::report("(a) bare uv sync --group studio", a, a);
  zr::bench::report("(b) resolve_python_internal", b, a);
  std::printf("b/a = %.2f (goal <= 1.2)\n", b / a);

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
