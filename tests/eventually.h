// test::eventually: waits for something another thread or a real process
// does, however slow the machine is. It polls `done` every few milliseconds
// and answers true as soon as it holds, false only after the wait limit: two
// minutes times ZR_TIME_SCALE (the test command's factor for a slow or
// loaded machine), so that a wait that never ends fails with the test's own
// message before ctest's limit ends it.
#pragma once

#include <chrono>
#include <cstdlib>
#include <thread>

namespace zr::test {

inline std::chrono::milliseconds wait_limit() {
  const char* given = std::getenv("ZR_TIME_SCALE");
  const double scale = given ? std::atof(given) : 1.0;
  return std::chrono::milliseconds(static_cast<long long>(120'000 * (scale >= 1.0 ? scale : 1.0)));
}

template <typename Done>
bool eventually(Done&& done, std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
  const auto end = std::chrono::steady_clock::now() + wait_limit();
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(every);
  }
}

}  // namespace zr::test
