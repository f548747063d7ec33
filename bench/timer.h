// Minimal timing helpers for the benchmarks: best-of-N wall time of a
// callable, so noise from a shared machine inflates no figure.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <stdlib.h>

namespace zr::bench {

inline double best_seconds(int runs, const std::function<void()>& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

// The build tree a benchmark runs from (its executable is in bench/).
inline std::filesystem::path build_tree() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// The interpreter a benchmark runs its Python children with: the first
// argument, else $ZR_TEST_PYTHON, else <build>/pyvenv/bin/python.
inline std::filesystem::path bench_python(int argc, char** argv, const std::filesystem::path& build) {
  if (argc > 1) return argv[1];
  if (const char* env = std::getenv("ZR_TEST_PYTHON")) return env;
  return build / "pyvenv/bin/python";
}

// die(): the benchmark cannot go on.
[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// uv_folder(): an empty procedure folder for the uv benchmarks, with uv's
// environment as the tests give it (no Python downloads, the system's
// certificate store).
inline std::filesystem::path uv_folder() {
  ::setenv("UV_PYTHON_DOWNLOADS", "never", 0);
  ::setenv("UV_SYSTEM_CERTS", "true", 0);
  std::string tmpl = (std::filesystem::temp_directory_path() / "zr-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) die("mkdtemp failed");
  return tmpl;
}

inline void report(const char* name, double seconds, double baseline) {
  std::printf("%-40s %10.3f ms   ratio %.2f\n", name, seconds * 1e3, seconds / baseline);
}

}  // namespace zr::bench
