/*
 * Drives PathPlugin through FakeHost and compares the answers with expected JSON, error texts or
 * folder paths. An answer has two layers: the outer optional tells whether the command is handled,
 * the inner result whether it succeeded. The folder test points HOME and XDG_CONFIG_HOME into a
 * temporary folder and puts them back at its end, since the environment belongs to the whole
 * process.
 */
#include "shell/plugins/path/path_plugin.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "doc/json.h"
#include "shell/plugins/fake_host.h"
#include "test_dir.h"

namespace zr::shell::plugins {
namespace {

struct Case {
  const char* command;
  const char* args;
  const char* want;  // JSON of the answer, or the error text after "!"
};

TEST(PathPlugin, JoinBasenameDirname) {
  test::TempDir dir;
  FakeHost host(dir.path());
  PathPlugin plugin;
  const Case cases[] = {
      {"join", R"({"paths":["/home/u","Documents","ZintRover"]})", R"("/home/u/Documents/ZintRover")"},
      {"join", R"({"paths":["a","","b/../c"]})", R"("a/c")"},
      {"join", R"({"paths":["/x","/abs"]})", R"("/abs")"},
      {"join", R"({"paths":"a"})", "!invalid args `paths` for command `join`: expected a list of strings"},
      {"basename", R"({"path":"/a/b/report.json"})", R"("report.json")"},
      {"basename", R"({"path":"/a/b/report.json","ext":"json"})", R"("report")"},
      {"basename", R"({"path":"/a/b/"})", R"("b")"},
      {"basename", R"({"path":"/"})", "!Could not get path basename"},
      {"dirname", R"({"path":"/a/b/c.txt"})", R"("/a/b")"},
      {"dirname", R"({"path":"/a/b/"})", R"("/a")"},
      {"dirname", R"({"path":"/"})", "!Could not get path dirname"},
      {"dirname", R"({})", "!command dirname missing required key path"},
  };
  for (const Case& c : cases) {
    // The rows share the same assertions, so the trace is what tells which command and arguments
    // failed.
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto r = host.call(plugin, c.command, doc::parse_json(c.args).value());
    // This has to be an ASSERT, since the lines below dereference r.
    ASSERT_TRUE(r.has_value());
    if (c.want[0] == '!') {
      ASSERT_FALSE(r->has_value());
      // Adding one skips the "!" mark, leaving the bare error text.
      EXPECT_EQ(r->error(), c.want + 1);
    } else {
      ASSERT_TRUE(r->has_value()) << r->error();
      EXPECT_EQ(doc::write_json(**r), c.want);
    }
  }
}

TEST(PathPlugin, ResolvesTheXdgAndApplicationFolders) {
  test::TempDir dir;
  FakeHost host(dir.path());
  PathPlugin plugin;
  const std::string home = (dir.path() / "home").string();
  // The two entries cover a value below $HOME and an absolute one. Downloads has no entry, so
  // number 7 below exercises the fallback, and the first line checks that unrelated text is passed
  // over.
  dir.write("xdg/user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DESKTOP_DIR=\"/elsewhere/desk\"\n");
  const char* old_home = std::getenv("HOME");
  const char* old_config_env = std::getenv("XDG_CONFIG_HOME");
  // The old values are copied before setenv() runs, because it may invalidate the pointers from
  // getenv(). The optional keeps an unset variable apart from an empty one, which decides between
  // setenv() and unsetenv() at the end.
  std::optional<std::string> old_config;
  if (old_config_env) old_config = old_config_env;
  std::string saved_home = old_home ? old_home : "";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir.path() / "xdg").c_str(), 1);
  struct Want { uint64_t number; std::string path; };
  // The numbers count from Audio = 1: 21 is Home, 6 Document, 18 Desktop, 7 Download and 3 Config.
  // 14 and 13 are AppData and AppConfig, which come from the host instead of the XDG variables.
  const Want wants[] = {
      {21, home},
      {6, home + "/Dokumente"},
      {18, "/elsewhere/desk"},
      {7, home + "/Downloads"},
      {3, (dir.path() / "xdg").string()},
      {14, (dir.path() / "data").string()},
      {13, (dir.path() / "config").string()},
  };
  for (const Want& w : wants) {
    doc::Node args = doc::Node::map();
    args.add("directory", doc::Node::u64(w.number));
    auto r = host.call(plugin, "resolve_directory", args);
    ASSERT_TRUE(r && r->has_value()) << w.number;
    EXPECT_EQ((*r)->text, w.path) << w.number;
  }
  doc::Node below = doc::Node::map();
  below.add("directory", doc::Node::u64(21)).add("path", doc::Node::string("projects/p1"));
  EXPECT_EQ(host.call(plugin, "resolve_directory", below)->value().text, home + "/projects/p1");
  doc::Node unknown = doc::Node::map();
  // 99 lies beyond the last enumerator, Template = 23, so no case matches and the error repeats
  // the number.
  unknown.add("directory", doc::Node::u64(99));
  EXPECT_EQ(host.call(plugin, "resolve_directory", unknown)->error(), "unknown base directory: 99");
  // An unhandled command leaves the outer optional empty, unlike the unknown folder above, which
  // is a handled command with an error inside.
  EXPECT_FALSE(host.call(plugin, "normalize").has_value());

  ::setenv("HOME", saved_home.c_str(), 1);
  if (old_config) ::setenv("XDG_CONFIG_HOME", old_config->c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace zr::shell::plugins
