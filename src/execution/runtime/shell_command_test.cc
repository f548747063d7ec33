/*
 * Checks three things apart from each other: the command line the builder makes, the process it
 * starts, and the directory rules. The table test only inspects the built command, so it needs
 * none of the listed shells installed. Tests that need output go through run(), which starts sh
 * and collects what it prints.
 */
#include "execution/runtime/shell_command.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "process/drain.h"

namespace zr::execution::runtime::shell {
namespace {

using Args = std::vector<std::string>;

TEST(ShellCommandBuilder, ShellTable) {
  struct Case {
    std::optional<std::string> shell;
    std::string program;
    std::string flag;
    std::string name;
  };
  const Case cases[] = {
      {std::nullopt, "sh", "-c", "sh"}, {"sh", "sh", "-c", "sh"},
      {"bash", "bash", "-c", "bash"},   {"zsh", "zsh", "-c", "zsh"},
      {"pwsh", "pwsh", "-Command", "pwsh"},
      {"powershell", "pwsh", "-Command", "powershell"},
      {"cmd", "cmd", "/C", "cmd"},
  };
  for (const Case& c : cases) {
    Result<ShellCommandBuilder> b = ShellCommandBuilder::create(c.shell);
    ASSERT_TRUE(b) << c.name;
    // Each step consumes the builder, hence the move out of the Result. The text mixes both quote
    // kinds and a semicolon to show that it arrives as one unaltered argument.
    ShellCommandBuilder built = std::move(*b).command("echo 'a b'; ls \"x\"");
    EXPECT_EQ(built.shell(), c.name);
    EXPECT_EQ(built.child_command().program, c.program);
    EXPECT_EQ(built.child_command().args, (Args{c.flag, "echo 'a b'; ls \"x\""}));
  }
  for (const char* bad : {"Bash", "fish", ""}) {
    Result<ShellCommandBuilder> b = ShellCommandBuilder::create(std::string(bad));
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), fmt::format("Unsupported shell type: {}", bad));
  }
}

// Runs `text` through sh and returns its standard output.
std::string run(const std::string& text) {
  Result<ShellCommandBuilder> b = ShellCommandBuilder::create(std::nullopt);
  EXPECT_TRUE(b);
  Result<process::Child, SpawnError> c = std::move(*b).command(text).spawn();
  EXPECT_TRUE(c) << c.error().text;
  process::Fd out = c->take_stdout();
  std::string got;
  const int fds[1] = {out.get()};
  // Draining to end of file comes before wait(): a child blocked on a full pipe would never exit.
  // Standard error is piped too but not read here, so commands given to run() should write little
  // to it.
  EXPECT_TRUE(process::drain(fds, [&](size_t, std::string_view bytes) { got.append(bytes); }));
  EXPECT_TRUE(c->wait());
  return got;
}

// printf repeats its format for each argument, giving "a b|" and "c;d|"; $0 is then the shell's
// own name, as no argument follows the text.
TEST(ShellCommandBuilder, CommandReachesTheShellAsOneArgument) {
  // The shell parses the text itself: quotes, spaces and the semicolon work.
  EXPECT_EQ(run("printf '%s|' \"a b\" 'c;d'; printf '%s' \"$0\""), "a b|c;d|sh");
}

TEST(ShellCommandBuilder, ChildLeadsItsOwnGroup) {
  // Field 5 of /proc/<pid>/stat is the process group.
  std::string ids = run("echo \"$$ $(cut -d' ' -f5 /proc/$$/stat)\"");
  std::istringstream in(ids);
  long pid = 0, pgid = 0;
  in >> pid >> pgid;
  EXPECT_GT(pid, 0);
  EXPECT_EQ(pgid, pid);
  EXPECT_NE(pgid, static_cast<long>(::getpgrp()));
}

TEST(ShellCommandBuilder, MissingShellIsNotFound) {
  // The table knows "cmd", so create() succeeds and the failure appears only at spawn(). This
  // needs a machine without a program of that name.
  Result<ShellCommandBuilder> b = ShellCommandBuilder::create(std::string("cmd"));
  ASSERT_TRUE(b);
  Result<process::Child, SpawnError> c = std::move(*b).command("dir").spawn();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, SpawnError::Kind::NotFound);
}

TEST(ResolveWorkingDirectory, Table) {
  using O = std::optional<std::string>;
  EXPECT_EQ(resolve_working_directory(O("/abs/dir"), O("/base")), "/abs/dir");
  EXPECT_EQ(resolve_working_directory(O("sub"), O("/base")), "/base/sub");
  EXPECT_EQ(resolve_working_directory(O("sub"), std::nullopt), "sub");
  EXPECT_EQ(resolve_working_directory(std::nullopt, O("/base")), "/base");
  EXPECT_EQ(resolve_working_directory(std::nullopt, std::nullopt), std::filesystem::current_path());
}

}  // namespace
}  // namespace zr::execution::runtime::shell
