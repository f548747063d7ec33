// Plug processes started ahead of the set-up that takes them over
// (PlugServiceManager::start_ahead()), with real plug processes: nothing is
// seen of them until the take-over, which then logs and emits what a start
// of its own would; what no start takes over ends unseen.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "core/time.h"
#include "doc/json.h"
#include "plugs/log_targets.h"
#include "plugs/plug_service.h"
#include "plugs/testdata/plug_test_support.h"
#include "test_dir.h"

namespace zr::plugs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test_support;

const InstanceKey kPsuA = InstanceKey::each("psu", "a");

// Marks of the fixture plugs (MarkedTalkativePlug) in a folder of the test's.
class Marks {
 public:
  Marks() { ::setenv("ZR_TEST_PLUG_MARKS", dir_.path().c_str(), 1); }
  ~Marks() { ::unsetenv("ZR_TEST_PLUG_MARKS"); }
  // Waits up to 20 s for the plug with `pid` to leave `step`'s mark.
  bool wait_for(pid_t pid, std::string_view step) const {
    for (int i = 0; i < 2000; ++i) {
      if (has(pid, step)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  bool has(pid_t pid, std::string_view step) const {
    return fs::exists(dir_.path() / fmt::format("{}.{}", pid, step));
  }

 private:
  test::TempDir dir_;
};

// The one live plug process of this test with `key`'s plug name, or -1.
pid_t plug_pid(std::string_view plug_key) {
  for (const auto& p : test::children_of(::getpid()))
    if (p.state != 'Z' && p.command.find(fmt::format("--plug-name {} ", plug_key)) != std::string::npos) return p.pid;
  return -1;
}

// Waits up to 20 s for a plug process of `plug_key` to run.
pid_t wait_for_plug(std::string_view plug_key) {
  for (int i = 0; i < 2000; ++i) {
    if (pid_t pid = plug_pid(plug_key); pid > 0) return pid;
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

// "<level> <message>" of every record of the plug service at info level or
// above, in order.
std::vector<std::string> seen(const log::CaptureSink& sink) {
  std::vector<std::string> out;
  for (const auto& r : sink.records()) {
    if (r.target != kPlugServiceTarget || r.level > log::Level::Info) continue;
    out.push_back(fmt::format("{} {}", log::level_name(r.level), r.message));
  }
  return out;
}

TEST(PlugStartAhead, TakenOverItIsSeenAsAStartOfItsOwn) {
  ZR_REQUIRE_GRPC_PYTHON(python);
  Marks marks;
  shell::RecordingAppHandle app = recording_app();
  log::CaptureSink sink;
  PlugServiceManager psm(kTestData, options_for(*python));
  psm.start_ahead(kPsuA, "Power Supply", fixture("MarkedTalkativePlug"), python->string(), &app);
  const pid_t pid = wait_for_plug("psu");
  ASSERT_GT(pid, 0);
  // Its whole set-up has run, and has written all its output, unseen.
  ASSERT_TRUE(marks.wait_for(pid, "setup"));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(psm.held_keys(), std::vector<InstanceKey>{kPsuA});
  EXPECT_TRUE(psm.service_keys().empty());
  EXPECT_TRUE(seen(sink).empty());
  EXPECT_TRUE(app.events().empty());
  const std::string before_take_over = to_rfc3339(now_utc());

  Result<uint16_t> port = psm.start_plug_service(kPsuA, "Power Supply", fixture("MarkedTalkativePlug"), &app);
  ASSERT_TRUE(port) << port.error();
  EXPECT_EQ(plug_pid("psu"), pid);  // the process started ahead, no other
  EXPECT_TRUE(psm.held_keys().empty());
  EXPECT_EQ(psm.service_keys(), std::vector<InstanceKey>{kPsuA});
  // A start's own lines, with the plug's output where it would have come.
  EXPECT_EQ(seen(sink), (std::vector<std::string>{
                            "INFO Resolving Python for plug service: psu_a",
                            "INFO Starting plug service 'psu_a' with Python: " + python->string() + " (script: \"" +
                                (kSourceDir / "python/zr_plug.py").string() + "\")",
                            "ERROR [psu_a] relay fault",
                            "WARN [psu_a] ready",
                            "WARN [psu_a] plain text",
                            "WARN [psu_a] bad \xEF\xBF\xBD byte",
                            "WARN [psu_a] set up done",
                            "WARN [psu_a] printed",
                            fmt::format("INFO Started plug service psu_a on port {} (total services: 1)", *port),
                        }));
  std::vector<std::string> events = events_named(app, "plug-log-event");
  ASSERT_EQ(events.size(), 6u);
  // A plain line keeps the time it came, not that of the take-over.
  Result<doc::Node> plain = doc::parse_json(events[2]);
  ASSERT_TRUE(plain);
  std::string at;
  for (const doc::MapEntry& e : plain->entries)
    if (e.first.text == "timestamp") at = e.second.text;
  EXPECT_LT(at, before_take_over);

  // Afterwards it is a plug like any other: output goes out as it comes.
  ASSERT_TRUE(psm.stop_plug_service(kPsuA));
  EXPECT_TRUE(marks.has(pid, "cleanup"));
  const std::vector<std::string> after = seen(sink);
  EXPECT_EQ(after.back(), fmt::format("INFO Stopped plug psu_a on port {}", *port));
  EXPECT_EQ(std::count(after.begin(), after.end(), "WARN [psu_a] cleaned up"), 1);
}

TEST(PlugStartAhead, AStartThatAsksForAnotherProcessStartsItsOwn) {
  ZR_REQUIRE_GRPC_PYTHON(python);
  struct Case {
    std::string what;
    std::string display_name;
    std::string cls;
    std::string interpreter;
  };
  const std::vector<Case> cases = {
      {"another display name", "Bench Supply", "ReadyPlug", python->string()},
      {"another configuration", "Power Supply", "SlowPlug", python->string()},
      {"another interpreter", "Power Supply", "ReadyPlug", "/usr/bin/python3-not-this-one"},
  };
  for (const Case& c : cases) {
    log::CaptureSink sink;
    PlugServiceManager psm(kTestData, options_for(*python));
    psm.start_ahead(kPsuA, c.display_name, fixture(c.cls), c.interpreter, nullptr);
    const pid_t ahead = c.interpreter == python->string() ? wait_for_plug("psu") : -1;
    Result<uint16_t> port = psm.start_plug_service(kPsuA, "Power Supply", fixture("ReadyPlug"), nullptr);
    ASSERT_TRUE(port) << c.what << ": " << port.error();
    EXPECT_NE(plug_pid("psu"), ahead) << c.what;
    EXPECT_EQ(children_running("--plug-name psu"), 1u) << c.what;
    EXPECT_EQ(seen(sink).front(), "INFO Resolving Python for plug service: psu_a") << c.what;
    EXPECT_EQ(seen(sink).back(), fmt::format("INFO Started plug service psu_a on port {} (total services: 1)", *port))
        << c.what;
  }
  EXPECT_EQ(children_running("zr_plug.py"), 0u);
}

TEST(PlugStartAhead, ATakenOverSetUpFailureIsTheStartsFailure) {
  ZR_REQUIRE_GRPC_PYTHON(python);
  log::CaptureSink sink;
  PlugServiceManager psm(kTestData, options_for(*python));
  psm.start_ahead(kPsuA, "The Plug", fixture("FailingPlug"), python->string(), nullptr);
  ASSERT_GT(wait_for_plug("psu"), 0);
  Result<uint16_t> port = psm.start_plug_service(kPsuA, "The Plug", fixture("FailingPlug"), nullptr);
  ASSERT_FALSE(port);
  EXPECT_TRUE(port.error().starts_with("Plug 'The Plug' set-up failed: Traceback (most recent call last):"))
      << port.error();
  EXPECT_NE(port.error().find("RuntimeError: no instrument on /dev/ttyUSB9"), std::string::npos);
  EXPECT_TRUE(has_message(sink, log::Level::Error, kPlugServiceTarget,
                          "Plug 'psu_a' initialization failed: " + port.error()));
  EXPECT_TRUE(psm.service_keys().empty());
  EXPECT_TRUE(psm.held_keys().empty());
  EXPECT_EQ(children_running("zr_plug.py"), 0u);
}

TEST(PlugStartAhead, WhatNoStartTakesOverEndsUnseen) {
  ZR_REQUIRE_GRPC_PYTHON(python);
  enum class End { Orderly, Killed, Dropped };
  for (End end : {End::Orderly, End::Killed, End::Dropped}) {
    Marks marks;
    shell::RecordingAppHandle app = recording_app();
    log::CaptureSink sink;
    pid_t pid = -1;
    {
      PlugServiceManager psm(kTestData, options_for(*python));
      psm.start_ahead(kPsuA, "Power Supply", fixture("MarkedTalkativePlug"), python->string(), &app);
      pid = wait_for_plug("psu");
      ASSERT_GT(pid, 0);
      ASSERT_TRUE(marks.wait_for(pid, "setup"));
      switch (end) {
        case End::Orderly: psm.discard_held_starts(true); break;
        case End::Killed: psm.discard_held_starts(false); break;
        case End::Dropped: break;
      }
      if (end != End::Dropped) {
        EXPECT_TRUE(psm.held_keys().empty());
        EXPECT_EQ(plug_pid("psu"), -1);
        // A start afterwards starts a process of its own.
        ASSERT_TRUE(psm.start_plug_service(kPsuA, "Power Supply", fixture("ReadyPlug"), nullptr));
        EXPECT_NE(plug_pid("psu"), pid);
      }
    }
    const int e = static_cast<int>(end);
    EXPECT_EQ(children_running("zr_plug.py"), 0u) << e;
    // Only the orderly end lets the plug clean up.
    EXPECT_EQ(marks.has(pid, "cleanup"), end == End::Orderly) << e;
    EXPECT_TRUE(events_named(app, "plug-log-event").empty()) << e;
    for (const std::string& line : seen(sink)) EXPECT_EQ(line.find("[psu_a]"), std::string::npos) << e << line;
  }
}

}  // namespace
}  // namespace zr::plugs
