/*
 * Runs the open plug-in against a small shell script that takes the place of the system's opener,
 * so a test can read back exactly which arguments reached a child process. Requests go through the
 * fake host by method name. The script's record in opened.txt shows both that an accepted target
 * was passed on and that a refused one started nothing.
 */
#include "shell/plugins/shell/open_plugin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "doc/json.h"
#include "shell/plugins/fake_host.h"
#include "test_dir.h"

namespace zr::shell::plugins {
namespace {

// A stand-in for xdg-open: writes its argument count and arguments to a file.
std::string fake_opener(const test::TempDir& dir, std::string_view tail = "") {
  // The argument count comes before the arguments, so a target split at a space would record 2
  // instead of 1; appending keeps the record of earlier runs.
  auto p = dir.write("bin/fake-open",
                     "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> " + (dir.path() / "opened.txt").string() + "\n" + std::string(tail));
  ::chmod(p.c_str(), 0755);
  return p.string();
}

Result<doc::Node> open(FakeHost& host, OpenPlugin& plugin, std::string_view target) {
  doc::Node args = doc::Node::map();
  args.add("path", doc::Node::string(std::string(target)));
  return *host.call(plugin, "open", args);
}

TEST(OpenPlugin, OpensWhatMatchesThePatternAsOneArgumentAndRefusesTheRest) {
  test::TempDir dir;
  FakeHost host(dir.path());
  OpenPlugin plugin(fake_opener(dir));
  // The last target holds a space and a shell command: it has to arrive whole, with a count of 1.
  for (const char* target : {"https://dashboard.example.org/sign-in?x=1", "mailto:someone@example.org", "http://a b;touch /tmp/zr-x"})
    EXPECT_TRUE(open(host, plugin, target).has_value()) << target;
  const std::string opened = dir.read("opened.txt");
  EXPECT_EQ(opened,
            "1\nhttps://dashboard.example.org/sign-in?x=1\n1\nmailto:someone@example.org\n1\nhttp://a b;touch /tmp/zr-x\n");
  for (const char* target : {"file:///etc/passwd", "/home/u/report", "https://", "javascript:alert(1)", "ftp://example.org/x", " https://x.org"}) {
    Result<doc::Node> r = open(host, plugin, target);
    ASSERT_FALSE(r.has_value()) << target;
    EXPECT_EQ(r.error(), std::string("the target does not match the open pattern: ") + target);
  }
  EXPECT_EQ(dir.read("opened.txt"), opened);  // nothing more ran
  EXPECT_FALSE(host.call(plugin, "execute", doc::Node::map()).has_value());
}

TEST(OpenPlugin, AFailingOpenerIsAnErrorAndASlowOneIsReapedOrKilledAtTheEnd) {
  test::TempDir dir;
  FakeHost host(dir.path());
  {
    OpenPlugin failing(fake_opener(dir, "exit 4\n"));
    EXPECT_EQ(open(host, failing, "https://example.org").error(),
              fake_opener(dir, "exit 4\n") + " failed to open the target: exit code 4");
  }
  OpenPlugin slow(fake_opener(dir, "sleep 30\n"));
  EXPECT_TRUE(open(host, slow, "https://example.org").has_value());
  // The plug-in's end kills it (the test's leftover check would see it).
}

}  // namespace
}  // namespace zr::shell::plugins
