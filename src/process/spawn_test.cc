/*
 * Starts real programs through spawn() or run_to_end() and checks what they see from inside
 * (descriptors, signals, environment, working directory) or the exact error text when they cannot
 * start. It reads /proc and needs tools such as sh, grep and python3. The tests share the
 * process's group registry, which the last one expects to be empty, so no test may leave a child
 * behind.
 */
#include "process/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "process/group_registry.h"
#include "process/run.h"
#include "test_dir.h"

namespace zr::process {
namespace {

using namespace std::chrono_literals;

// Runs `script` with sh -c and returns its standard output.
std::string sh_output(const std::string& script, Command cmd = Command()) {
  // Program and arguments are overwritten, so a caller's cmd contributes just its other settings,
  // such as environment, directory or handover. The script must end with status 0, or the test
  // fails even with the right output.
  cmd.program = "sh";
  cmd.args = {"-c", script};
  Result<Output> o = run_to_end(std::move(cmd));
  EXPECT_TRUE(o) << o.error();
  if (!o) return {};
  EXPECT_TRUE(o->status.success()) << o->status.to_string() << " " << o->stderr_bytes;
  return o->stdout_bytes;
}

TEST(Spawn, ExitCodesAndSignals) {
  struct Case {
    std::string script;
    ExitStatus want;
  };
  // $$ is the shell's own pid, so the kill scripts die by the signal itself, and the result must
  // be signalled(15), not an exit code such as 143 (128 + 15).
  const std::vector<Case> cases = {
      {"exit 0", ExitStatus::exited(0)},
      {"exit 3", ExitStatus::exited(3)},
      {"exit 255", ExitStatus::exited(255)},
      {"kill -TERM $$", ExitStatus::signalled(SIGTERM)},
      {"kill -KILL $$", ExitStatus::signalled(SIGKILL)},
  };
  for (const Case& c : cases) {
    Result<Child> child = spawn(Command("sh", {"-c", c.script}));
    ASSERT_TRUE(child) << child.error();
    Result<ExitStatus> s = child->wait();
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(*s, c.want) << c.script;
  }
  EXPECT_EQ(ExitStatus::exited(3).to_string(), "exit code 3");
  EXPECT_EQ(ExitStatus::signalled(9).to_string(), "signal 9 (SIGKILL)");
  EXPECT_EQ(ExitStatus::signalled(SIGTERM).code(), std::nullopt);
  EXPECT_EQ(ExitStatus::signalled(SIGTERM).signal(), SIGTERM);
}

TEST(Spawn, EnvironmentEditsAndWorkingDirectory) {
  ASSERT_EQ(::setenv("ZR_TEST_INHERITED", "from-parent", 1), 0);
  ASSERT_EQ(::setenv("ZR_TEST_REMOVED", "present", 1), 0);
  test::TempDir dir;
  Command cmd;
  // Setting the same name twice must leave one entry with the later value; the script's grep -c
  // counts the entries and prints 1, which a duplicate in envp would turn into 2.
  cmd.set_env("ZR_TEST_NEW", "a b=c")
      .set_env("ZR_TEST_NEW", "second wins")
      .remove_env("ZR_TEST_REMOVED")
      .set_env("ZR_TEST_INHERITED", "overridden")
      .current_dir(dir.path());
  std::string out = sh_output(
      "echo \"$ZR_TEST_NEW|${ZR_TEST_REMOVED-unset}|$ZR_TEST_INHERITED\"; pwd; env | grep -c '^ZR_TEST_NEW='", cmd);
  EXPECT_EQ(out, "second wins|unset|overridden\n" + dir.path().string() + "\n1\n");
  // Without edits the back end's environment passes unchanged.
  EXPECT_EQ(sh_output("echo \"$ZR_TEST_INHERITED|$ZR_TEST_REMOVED\""), "from-parent|present\n");
  ::unsetenv("ZR_TEST_INHERITED");
  ::unsetenv("ZR_TEST_REMOVED");

  // A relative program path is taken from the child's working directory.
  dir.write("bin/hello.sh", "#!/bin/sh\necho hello from $(pwd)\n");
  ::chmod((dir.path() / "bin/hello.sh").c_str(), 0755);
  // resolve() joins this to the child's directory before the fork: with directory /d the file
  // executed is /d/./bin/hello.sh, so the parent's own working directory plays no part.
  Command rel("./bin/hello.sh");
  rel.current_dir(dir.path());
  Result<Output> o = run_to_end(rel);
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->stdout_bytes, "hello from " + dir.path().string() + "\n");
}

TEST(Spawn, HygieneStdinGroupSignalsAndDescriptors) {
  // A descriptor the back end opened without close-on-exec must not leak.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  // $$ stays the shell's pid, while /proc/self is readlink, which inherits the shell's stdin. The
  // fifth field of stat is the process group, equal to the pid for a group leader.
  const std::string script =
      "readlink /proc/self/fd/0; "
      "test -e /proc/$$/fd/" + std::to_string(leaky) + " && echo leaked; "
      "read -r pid comm state ppid pgrp rest < /proc/$$/stat; test \"$pgrp\" = $$ && echo leader";
  EXPECT_EQ(sh_output(script), "/dev/null\nleader\n");
  ::close(leaky);

  // SIGPIPE (bit 13, 0x1000) is ignored in the back end after the first
  // spawn, but not in the child; nothing is blocked. Asked of the program
  // itself: a shell in between blocks signals around its own forks.
  Result<Output> sig = run_to_end(Command("grep", {"-E", "^Sig(Blk|Ign)", "/proc/self/status"}));
  ASSERT_TRUE(sig) << sig.error();
  const std::string out = sig->stdout_bytes;
  EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
  size_t ign = out.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos);
  // The label with its tab is 8 characters and the mask 16 hex digits. Signal n is bit n - 1, so
  // SIGPIPE (13) is 1 << 12. Other bits are not checked, since ignored signals pass through exec.
  EXPECT_EQ(std::stoull(out.substr(ign + 8, 16), nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << out;
  struct sigaction ours;
  ::sigaction(SIGPIPE, nullptr, &ours);
  EXPECT_EQ(ours.sa_handler, SIG_IGN);

  // The parent-death signal is set and survives exec (a fork clears it,
  // so the program asks about itself: PR_GET_PDEATHSIG is 2).
  Result<Output> pdeath = run_to_end(Command(
      "python3", {"-c", "import ctypes; v = ctypes.c_int(); ctypes.CDLL(None).prctl(2, ctypes.byref(v)); print(v.value)"}));
  ASSERT_TRUE(pdeath) << pdeath.error();
  EXPECT_EQ(pdeath->stdout_bytes, std::to_string(SIGKILL) + "\n") << pdeath->stderr_bytes;
}

TEST(Spawn, HandoverComesOnDescriptorThreeAndNowhereElse) {
  struct Case {
    std::optional<std::string> handover;
    std::string expected;
  };
  // An empty handover still gets a pipe, so cat succeeds and prints nothing; without one, the
  // redirection from 3 fails and the script prints "closed". Nothing may follow the bar, where env
  // would show the data. The closing true hides grep's status 1 for no match.
  const Case cases[] = {
      {std::string("s3cr3t\nsecond line"), "s3cr3t\nsecond line|"},
      {std::string(), "|"},
      {std::nullopt, "closed|"},
  };
  for (const Case& c : cases) {
    Command cmd;
    cmd.handover = c.handover;
    // Read to its end (the write end is closed), then the environment.
    EXPECT_EQ(sh_output("{ cat <&3 || printf closed; } 2>/dev/null; printf '|'; env | grep s3cr3t; true", cmd), c.expected)
        << c.expected;
  }
  // One byte over the limit: 4096 + 1 = 4097. The whole text is written to the pipe before the
  // fork, with no reader yet, so a size beyond the pipe's capacity would block spawn().
  Command too_big("true");
  too_big.handover = std::string(kHandoverLimit + 1, 'x');
  Result<Child> refused = spawn(too_big);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "cannot run true: the data handed over is 4097 bytes, more than 4096");
}

TEST(Spawn, ChildOutlivesTheThreadThatStartedIt) {
  // The parent-death signal follows the forking thread; spawning from a
  // short-lived thread must not kill the child when that thread ends.
  std::optional<Child> child;
  // The child is moved out because a Child that goes out of scope ends its process. ASSERT_TRUE in
  // the lambda returns from the lambda alone, so the outer test checks child again after join().
  std::thread([&] {
    Result<Child> c = spawn(Command("sleep", {"100"}));
    ASSERT_TRUE(c) << c.error();
    child.emplace(std::move(*c));
  }).join();
  ASSERT_TRUE(child);
  std::this_thread::sleep_for(100ms);
  Result<std::optional<ExitStatus>> s = child->try_wait();
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, std::nullopt);
}

TEST(Spawn, StreamsToNullOrInherited) {
  Command cmd("sh", {"-c", "echo out; echo err >&2"});
  cmd.stdout_mode = Stdio::Null;
  cmd.stderr_mode = Stdio::Null;
  Result<Child> child = spawn(cmd);
  ASSERT_TRUE(child) << child.error();
  EXPECT_FALSE(child->take_stdout().valid());
  EXPECT_FALSE(child->take_stderr().valid());
  ASSERT_TRUE(child->wait());

  cmd.stdout_mode = Stdio::Pipe;
  cmd.stderr_mode = Stdio::Inherit;
  cmd.args = {"-c", "echo out; echo '(inherited stderr line from a spawn test)' >&2"};
  child = spawn(cmd);
  ASSERT_TRUE(child) << child.error();
  Fd out = child->take_stdout();
  ASSERT_TRUE(out.valid());
  // Zeroed and larger than the 4 bytes expected, so buf is NUL-terminated for the std::string
  // below. The read blocks until echo has written.
  char buf[16] = {};
  EXPECT_EQ(::read(out.get(), buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf), "out\n");
  EXPECT_EQ(child->wait(), ExitStatus::exited(0));
}

TEST(Spawn, ExecFailuresSayWhatToCheck) {
  test::TempDir dir;
  const std::string d = dir.path().string();
  auto make = [&](const std::string& name, const std::string& text, mode_t mode) {
    dir.write(name, text);
    ::chmod((dir.path() / name).c_str(), mode);
    return d + "/" + name;
  };
  const std::string no_exec = make("no-exec.sh", "#!/bin/sh\necho hi\n", 0644);
  const std::string crlf = make("crlf.sh", "#!/bin/sh\r\necho hi\r\n", 0755);
  const std::string no_interp = make("no-interp.py", "#!/nonexistent/python3 -u\nprint(1)\n", 0755);
  const std::string no_shebang = make("garbage", "\x01\x02\x03 not a program\n", 0755);
  std::filesystem::create_directory(dir.path() / "a-dir");
  make("only-here/tool", "#!/bin/sh\n", 0644);

  struct Case {
    Command cmd;
    std::string want;
  };
  // sh itself is found, so the failure comes from the child's chdir step, reported with errno 2
  // (ENOENT).
  Command bad_cwd("sh", {"-c", "true"});
  bad_cwd.current_dir(dir.path() / "missing");
  // A bare name goes through find_program(), which refuses it in the parent before any fork.
  // no_exec contains a slash, so it skips the search, reaches execve and fails there; hence the
  // two different texts for a 0644 file.
  Command path_no_exec("tool");
  path_no_exec.set_env("PATH", d + "/only-here");
  // The explicit length 3 keeps the NUL inside the string; a plain literal would stop at "a".
  // Arguments count from 1 in the text, so "-c" is 1 and the script 2.
  std::vector<Case> cases = {
      {Command("zr-no-such-program-anywhere"),
       "cannot run zr-no-such-program-anywhere: not found on the search path (PATH)"},
      {Command(d + "/missing"), "cannot run " + d + "/missing: not found"},
      {Command(no_exec), "cannot run " + no_exec +
                             ": permission denied (the file is not executable; set its execute bit)"},
      {Command(d + "/a-dir"), "cannot run " + d + "/a-dir: it is a directory"},
      {Command(crlf), "cannot run " + crlf +
                          ": its #! line ends with a carriage return (the file has CRLF line endings; convert them to LF)"},
      {Command(no_interp),
       "cannot run " + no_interp + ": its interpreter /nonexistent/python3 (named on its #! line) does not exist"},
      {Command(no_shebang),
       "cannot run " + no_shebang + ": not an executable format (a script needs a #! line naming its interpreter)"},
      {path_no_exec, "cannot run tool: " + d + "/only-here/tool is not executable (set its execute bit)"},
      {bad_cwd, "cannot run sh: working directory " + d + "/missing: No such file or directory (os error 2)"},
      {Command(""), "cannot run a program with an empty name"},
      {Command("sh", {"-c", std::string("a\0b", 3)}), "cannot run sh: argument 2 contains a NUL byte"},
      {Command("sh").set_env("A=B", "x"), "cannot run sh: invalid environment variable name 'A=B'"},
  };
  for (const Case& c : cases) {
    Result<Child> child = spawn(c.cmd);
    ASSERT_FALSE(child) << c.want;
    EXPECT_EQ(child.error(), c.want);
  }
  // Every failed child was reaped; none is registered any more.
  EXPECT_TRUE(registered_groups().empty());
}

}  // namespace
}  // namespace zr::process
