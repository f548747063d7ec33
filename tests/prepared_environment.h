// ZR_SKIP_UNPREPARED(message): the way out of a test that cannot run because
// something it needs has not been prepared on this machine (the Python with
// grpcio that scripts/test-python.sh makes in build/pyvenv). Locally the test
// skips with the message; in CI (CI=true) it fails with it instead, so a
// broken preparation never passes as a run of skipped tests.
//
// Usable in a test body and in SetUp() (a failing SetUp skips the body).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace zr::test {

inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace zr::test

#define ZR_SKIP_UNPREPARED(message)                                                  \
  do {                                                                               \
    if (::zr::test::in_ci()) {                                                       \
      FAIL() << (message) << " (CI=true: a test may not skip for want of it)";      \
    } else {                                                                         \
      GTEST_SKIP() << (message);                                                     \
    }                                                                                \
  } while (0)
