// test::NoLeftoverChildren: a gtest Environment that fails the test binary
// when, after all its tests, a child process of the binary is still there
// (running, stopped or an unreaped zombie). It names each one, then kills
// and reaps it so nothing outlives the run. Registered by tests/test_main.cc
// for every test binary.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "proc_probe.h"

namespace zr::test {

class NoLeftoverChildren : public ::testing::Environment {
 public:
  void TearDown() override {
    std::vector<ProcessInfo> left = children_of(::getpid());
    // A child killed a moment ago may still be on its way out; give owners
    // that reap on another thread a short grace.
    for (int i = 0; i < 20 && !left.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      left = children_of(::getpid());
    }
    for (const ProcessInfo& p : left) {
      ADD_FAILURE() << "child process left behind: pid " << p.pid << " state " << p.state << ": " << p.command;
      ::kill(p.pid, SIGKILL);
      ::waitpid(p.pid, nullptr, 0);
    }
  }
};

}  // namespace zr::test
