// Real processes for the resource-tracking tests: a program with its output
// on /dev/null, a shell script, and a sleeping process whose memory reads
// non-zero once its program is loaded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "execution/monitoring/process_table.h"
#include "process/spawn.h"

namespace zr::execution::monitoring::fixtures {

inline process::Child spawn(std::string program, std::vector<std::string> args) {
  process::Command cmd(std::move(program), std::move(args));
  cmd.stdout_mode = process::Stdio::Null;
  cmd.stderr_mode = process::Stdio::Null;
  Result<process::Child> c = process::spawn(cmd);
  EXPECT_TRUE(c.has_value()) << c.error();
  return std::move(*c);
}

inline process::Child spawn_sh(std::string script) { return spawn("sh", {"-c", std::move(script)}); }

// A process that keeps still, once its program is loaded (right after the
// exec its resident memory may still read 0).
inline process::Child spawn_sleep() {
  process::Child c = spawn("sleep", {"30"});
  for (int i = 0; i < 200; ++i) {
    ProcessTable t;
    if (t.refresh_pid(static_cast<uint32_t>(c.pid()), MissingProcess::Remove) &&
        t.find(static_cast<uint32_t>(c.pid()))->memory_bytes > 0) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return c;
}

}  // namespace zr::execution::monitoring::fixtures
