/*
 * Runs dialog commands, and a few window commands, against a FakeHost, with no real chooser or
 * window behind them. With the bridge on, answers queued on the host come back through `open` and
 * `save`. With it off, bad options and a missing window must come back as error texts. The calls
 * return an optional around a result: an empty optional means the plug-in does not know the
 * command, an error inside means it knew it and refused.
 */
#include "shell/plugins/dialog/dialog_plugin.h"

#include <gtest/gtest.h>

#include "doc/json.h"
#include "shell/plugins/fake_host.h"
#include "shell/plugins/window/window_plugin.h"
#include "test_dir.h"

namespace zr::shell::plugins {
namespace {

doc::Node json(std::string_view t) { return doc::parse_json(t).value(); }

TEST(DialogPlugin, WithTheBridgeOnTheScriptedAnswersComeInOrder) {
  test::TempDir dir;
  FakeHost host(dir.path());
  // Without this the host hands out no scripted answer, however many are queued.
  host.set_bridge_mode(true);
  DialogPlugin plugin;
  host.script_dialog_answer(doc::Node::string("/home/u/templates"));
  host.script_dialog_answer(json(R"(["/a.yaml","/b.yaml"])"));
  host.script_dialog_answer(doc::Node::null());
  const doc::Node folder = json(R"({"options":{"title":"Pick a folder","directory":true}})");
  EXPECT_EQ(doc::write_json(host.call(plugin, "open", folder)->value()), R"("/home/u/templates")");
  EXPECT_EQ(doc::write_json(host.call(plugin, "open", json(R"({"options":{"multiple":true,"filters":[{"name":"YAML","extensions":["yaml","yml"]}]}})"))->value()),
            R"(["/a.yaml","/b.yaml"])");
  EXPECT_EQ(doc::write_json(host.call(plugin, "save", json(R"({"options":{"defaultPath":"/tmp/report.json"}})"))->value()), "null");
  // Three answers were queued and three calls used them up, so the fourth finds none. That is an
  // error and not null, which would read as a cancelled chooser.
  EXPECT_EQ(host.call(plugin, "open", folder)->error(), "no dialog answer was scripted");
}

TEST(DialogPlugin, BadOptionsAndAMissingWindowAreErrors) {
  test::TempDir dir;
  FakeHost host(dir.path());
  DialogPlugin plugin;
  EXPECT_EQ(host.call(plugin, "open", json(R"({"options":{"filters":[{"name":"x","extensions":"yaml"}]}})"))->error(),
            "invalid args `extensions` for command `open`: expected a list of strings");
  EXPECT_EQ(host.call(plugin, "open", json(R"({"options":{"title":3}})"))->error(),
            "invalid args `title` for command `open`: invalid type: integer `3`, expected a string");
  // From here the host's run_on_window_thread returns false without running the work it is given.
  host.set_window(false);
  EXPECT_EQ(host.call(plugin, "save", json("{}"))->error(), "the window is gone");
  for (const char* absent : {"ask", "confirm", "message"}) EXPECT_FALSE(host.call(plugin, absent).has_value()) << absent;
}

TEST(WindowPlugin, FullScreenNeedsAValueAndAWindow) {
  test::TempDir dir;
  FakeHost host(dir.path());
  WindowPlugin plugin;
  // This host fails for want of a window too, as the next call shows, so this text proves that the
  // missing key is reported first.
  EXPECT_EQ(host.call(plugin, "set_fullscreen", json("{}"))->error(), "command set_fullscreen missing required key value");
  EXPECT_EQ(host.call(plugin, "set_fullscreen", json(R"({"value":true})"))->error(), "the window is gone");
  EXPECT_FALSE(host.call(plugin, "is_fullscreen").has_value());
  EXPECT_FALSE(host.call(plugin, "set_title").has_value());
}

}  // namespace
}  // namespace zr::shell::plugins
