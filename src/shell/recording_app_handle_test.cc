/*
 * Checks how a recording application handle keeps emitted events, resolves resource paths and
 * finds and runs sidecars. Each test builds its own handle on a fresh temporary folder, so no
 * state passes between tests. The tests that run a sidecar start a real shell: map_sidecar() ties
 * a name to it, sidecar() looks it up, and the command is then run to its end or read as events.
 */
#include "shell/recording_app_handle.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_dir.h"

namespace zr::shell {
namespace {

using namespace std::chrono_literals;
using Kind = SidecarEvent::Kind;

TEST(RecordingAppHandle, RecordsEventsAsJson) {
  test::TempDir dir;
  RecordingAppHandle app(dir.path(), dir.path() / "config");
  AppHandle* handle = &app;
  doc::Node payload = doc::Node::map();
  payload.add("request_id", doc::Node::string("r-1")).add("slot_id", doc::Node::null());
  ASSERT_TRUE(handle->emit("ui-request-event", std::move(payload)));
  ASSERT_TRUE(handle->emit("python-install-output-event", doc::Node::string("Resolved 3 packages")));
  app.fail_emits("window closed");
  Result<void> failed = handle->emit("python-install-output-event", doc::Node::string("lost"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "window closed");
  app.fail_emits(std::nullopt);
  // The failed emit left no event. Payloads are compared as compact JSON text, in which the map
  // keeps the order of its add() calls and a plain string keeps its quotes.
  EXPECT_EQ(app.events(), (std::vector<RecordingAppHandle::Event>{
                              {"ui-request-event", R"({"request_id":"r-1","slot_id":null})"},
                              {"python-install-output-event", R"("Resolved 3 packages")"},
                          }));
}

TEST(RecordingAppHandle, ResolvesResourcesInsideItsFolder) {
  test::TempDir dir;
  RecordingAppHandle app(dir.path() / "res", dir.path() / "config");
  EXPECT_EQ(app.resource_path("python/zr_worker.py"), dir.path() / "res/python/zr_worker.py");
  // Path equality compares the spelling, so this holds only if the "./" was dropped. The test
  // creates neither file, so a resource need not exist to be resolved.
  EXPECT_EQ(app.resource_path("./binaries/uv"), dir.path() / "res/binaries/uv");
  EXPECT_EQ(app.config_dir(), dir.path() / "config");
  // The last one enters python, returns to the resource folder and then leaves it; a check of the
  // first component alone would accept it.
  for (std::string bad : {"", "/etc/passwd", "../outside", "python/../../outside"}) {
    Result<std::filesystem::path> r = app.resource_path(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Resource path must be relative and stay inside the resource folder: " + bad);
  }
}

TEST(RecordingAppHandle, SidecarRunsToItsEnd) {
  test::TempDir dir;
  RecordingAppHandle app(dir.path(), dir.path());
  app.map_sidecar("tool", "sh");
  Result<SidecarCommand> tool = app.sidecar("tool");
  ASSERT_TRUE(tool) << tool.error();
  tool->args({"-c", "printf \"$GREETING from $(pwd)\"; printf oops >&2; exit 5"})
      .env("GREETING", "hello")
      .current_dir(dir.path());
  Result<SidecarOutput> out = tool->output();
  // Exit code 5 is still a successful run: the Result fails only when the process cannot be run to
  // its end.
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->stdout_bytes, "hello from " + dir.path().string());
  EXPECT_EQ(out->stderr_bytes, "oops");
  EXPECT_EQ(out->code, 5);

  // A signal leaves no exit code.
  Result<SidecarCommand> killed = app.sidecar("tool");
  ASSERT_TRUE(killed);
  // $$ is the shell's own process id, and SIGKILL cannot be caught, so the shell surely dies by a
  // signal.
  out = killed->arg("-c").arg("kill -KILL $$").output();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->code, std::nullopt);
}

TEST(RecordingAppHandle, SidecarStreamsEvents) {
  test::TempDir dir;
  RecordingAppHandle app(dir.path(), dir.path());
  app.map_sidecar("tool", "/bin/sh");
  Result<SidecarCommand> tool = app.sidecar("tool");
  ASSERT_TRUE(tool) << tool.error();
  Result<SidecarChild> child = tool->args({"-c", "echo one; echo two >&2; exit 2"}).spawn();
  ASSERT_TRUE(child) << child.error();
  std::vector<SidecarEvent> events;
  while (std::optional<SidecarEvent> e = child->next()) events.push_back(std::move(*e));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events.back(), SidecarEvent::terminated(2, std::nullopt));
  // The two streams are separate, so their lines may arrive in either order; only the termination
  // has a fixed place.
  EXPECT_NE(std::find(events.begin(), events.end(), SidecarEvent::line(Kind::Stdout, "one")), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), SidecarEvent::line(Kind::Stderr, "two")), events.end());
}

TEST(RecordingAppHandle, UnknownSidecarIsAnError) {
  test::TempDir dir;
  RecordingAppHandle app(dir.path(), dir.path());
  Result<SidecarCommand> none = app.sidecar("zr-no-such-sidecar");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Sidecar zr-no-such-sidecar: zr-no-such-sidecar not found on the search path (PATH)");
  // A mapped path is looked for right there and not on PATH, as the different message shows.
  app.map_sidecar("uv", (dir.path() / "binaries/uv").string());
  none = app.sidecar("uv");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Sidecar uv: " + (dir.path() / "binaries/uv").string() + " not found");
}

}  // namespace
}  // namespace zr::shell
