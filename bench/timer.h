// Minimal timing helpers for the benchmarks: best-of-N wall time of a
// callable, so noise from a shared machine inflates no figure.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>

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

inline void report(const char* name, double seconds, double baseline) {
  std::printf("%-40s %10.3f ms   ratio %.2f\n", name, seconds * 1e3, seconds / baseline);
}

}  // namespace zr::bench
