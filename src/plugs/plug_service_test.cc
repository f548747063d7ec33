// PlugServiceManager with real plug processes: the plug program run by a
// real interpreter with grpcio, hosting the fixture classes of
// testdata/fixture_plugs.py.
#include "plugs/plug_service.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "doc/json.h"
#include "eventually.h"
#include "grpc_process/log_target.h"
#include "plugs/log_targets.h"
#include "plugs/testdata/plug_test_support.h"

namespace zr::plugs {
namespace {

using namespace std::chrono_literals;
using namespace test_support;
using Clock = std::chrono::steady_clock;

// Reads as psu_a in messages and in the list of current services; the plug's command line gets
// only the psu part, which is why process counts search for "--plug-name psu".
const InstanceKey kPsuA = InstanceKey::each("psu", "a");

// Resolved from the running binary through /proc, not from the working directory, so the tests may
// be started from anywhere but need python/zr_plug.py beside the executable.
std::filesystem::path cli_script() { return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "python/zr_plug.py"; }

// Each row starts one plug under a manager of its own and checks that the returned result, the
// manager's keys and ports, the live processes and the log all tell the same story. A start that
// fails must leave no key, port or process behind.
TEST(PlugServiceStart, ReadinessTable) {
  ZR_REQUIRE_GRPC_PYTHON(python);
  struct Case {
    std::string cls;
    bool ready;
    std::string error_prefix;
    std::string error_part;
    // A lower bound, checked for ready rows alone; rows that leave it out get 0, which any
    // duration meets.
    double min_seconds = 0;
  };
  const std::vector<Case> cases = {
      {"ReadyPlug", true, "", ""},
      {"SlowPlug", true, "", "", 1.2},
      {"FailingPlug", false, "Plug 'The Plug' set-up failed: Traceback (most recent call last):",
       "RuntimeError: no instrument on /dev/ttyUSB9"},
      // The failure's text and the traceback's quote of the source line stay
      // as they are, though they hold the word of a plug still starting.
      {"FailsWhileInitializingPlug", false, "Plug 'The Plug' set-up failed: Traceback (most recent call last):",
       "    raise RuntimeError(\"sensor still initializing after reset\")\n"
       "RuntimeError: sensor still initializing after reset"},
      {"MissingPlug", false,
       "Plug 'The Plug' set-up failed: Callable 'MissingPlug' not found in module '" +
           (kTestData / "fixture_plugs.py").string() + "'",
       ""},
  };
  // Sink and manager live for one pass only. The manager's destructor takes the row's plug down,
  // so the next row can again expect exactly one matching child process.
  for (const Case& c : cases) {
    log::CaptureSink sink;
    PlugServiceManager psm(kTestData, options_for(*python));
    const auto t0 = Clock::now();
    Result<uint16_t> port = psm.start_plug_service(kPsuA, "The Plug", fixture(c.cls), nullptr);
    const double took = seconds_since(t0);
    if (c.ready) {
      ASSERT_TRUE(port) << c.cls << ": " << port.error();
      // SlowPlug's 1.2 s shows that the start call blocks until the plug reports ready and doesn't
      // return as soon as the process is up.
      EXPECT_GE(took, c.min_seconds) << c.cls;
      EXPECT_EQ(psm.service_keys(), std::vector<InstanceKey>{kPsuA});
      EXPECT_EQ(psm.used_ports(), std::set<uint16_t>{*port});
      EXPECT_EQ(children_running("--plug-name psu"), 1u);
      // Compares the whole list, so an extra Info record or a changed order fails as well as a
      // changed text.
      EXPECT_EQ(messages(sink, log::Level::Info, kPlugServiceTarget),
                (std::vector<std::string>{
                    "Resolving Python for plug service: psu_a",
                    "Starting plug service 'psu_a' with Python: " + python->string() + " (script: \"" +
                        cli_script().string() + "\")",
                    fmt::format("Started plug service psu_a on port {} (total services: 1)", *port)}));
      EXPECT_TRUE(has_message(sink, log::Level::Debug, kPlugServiceTarget,
                              "Inserted psu_a into services HashMap (Manager ID: " + psm.manager_id() + ")"));
    } else {
      ASSERT_FALSE(port) << c.cls;
      EXPECT_TRUE(port.error().starts_with(c.error_prefix)) << port.error();
      // An empty error_part is found at position 0 of any text, so the MissingPlug row rests on
      // its prefix alone.
      EXPECT_NE(port.error().find(c.error_part), std::string::npos) << port.error();
      // Besides the plug's own record of its failure, forwarded.
      EXPECT_TRUE(has_message(sink, log::Level::Error, kPlugServiceTarget,
                              "Plug 'psu_a' initialization failed: " + port.error()));
      EXPECT_TRUE(psm.service_keys().empty());
      EXPECT_TRUE(psm.used_ports().empty());
      EXPECT_EQ(children_running("--plug-name psu"), 0u) << c.cls;
    }
  }
  // By now every manager of the loop is destroyed; this catches a plug that outlived its manager,
  // whatever its row.
  EXPECT_EQ(children_running("zr_plug.py"), 0u);
}

// Reads the started child back from /proc and compares its full command. Comparing with a
// one-element list also proves that the start left exactly one child, with no helper process
// beside it.
TEST(PlugServiceStart, CommandLine) {
  ZR_REQUIRE_GRPC_PYTHON(python);
  PlugServiceManager psm(kTestData, options_for(*python));
  ASSERT_TRUE(psm.start_plug_service(kPsuA, "Power Supply", fixture("ReadyPlug"), nullptr));
  std::vector<std::string> commands;
  for (const auto& p : zr::test::children_of(::getpid())) {
    commands.push_back(p.command);
    // The plug is ready, so it has the secret; it came on a pipe, in
    // neither the environment nor the command line.
    const std::string proc = "/proc/" + std::to_string(p.pid);
    EXPECT_EQ(zr::test::read_proc_file(proc + "/environ").find(kSecret), std::string::npos);
    EXPECT_EQ(zr::test::read_proc_file(proc + "/cmdline").find(kSecret), std::string::npos);
  }
  // Arguments are joined by spaces without quoting, so "Power Supply" looks like two words here,
  // and the last argument is followed by a space too.
  EXPECT_EQ(commands, std::vector<std::string>{python->string() + " " + cli_script().string() +
                                               " --procedure-dir " + kTestData.string() +
                                               " --plug-name psu --display-name Power Supply --plug-config " +
                                               doc::write_json(fixture("ReadyPlug")) + " "});
}

// Goes below the manager and spawns the PlugProcess itself, because only then can the test choose
// the client's secret and a wait of one second.
TEST(PlugServiceStart, ReadinessWaitTimesOutOnAPlugThatNeverGetsReady) {
  ZR_REQUIRE_GRPC_PYTHON(python);
  struct Case {
    std::string secret;  // a wrong one makes every GetStatus fail
    // A lower bound on the GetStatus warnings. With the right secret it is 0, yet any warning that
    // does turn up must still have the expected prefix.
    size_t min_failed_calls;
  };
  // Both rows must end in the same timeout: a GetStatus call that fails is logged and tried again
  // until the limit, and doesn't end the wait early with an error of its own.
  for (const Case& c : {Case{kSecret, 0}, Case{"not-the-secret", 5}}) {
    log::CaptureSink sink;
    grpc_process::SpawnOptions o;
    o.interpreter = *python;
    o.script = cli_script();
    o.args = {"--procedure-dir", kTestData.string(), "--plug-name", "psu", "--display-name", "PSU",
              "--plug-config", doc::write_json(fixture("NeverReadyPlug"))};
    // The process gets the right secret in both rows; only the client connects with c.secret. In
    // the second row a working plug therefore refuses the calls.
    o.run_secret = kSecret;
    Result<PlugProcess> p = PlugProcess::spawn(
        std::move(o), [&](uint16_t port) { return grpc_process::PlugServiceClient::connect(port, c.secret); });
    ASSERT_TRUE(p) << p.error();
    const auto t0 = Clock::now();
    Result<void> ready = wait_for_plug_ready(*p, "psu_a", 1);
    const double took = seconds_since(t0);
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error(), "Plug 'psu_a' initialization timed out after 1s");
    EXPECT_GE(took, 1.0);
    // The limit is 1 s, so this leaves 1.5 s for a last poll and a slow machine while still
    // catching a wait that ignores its limit.
    EXPECT_LT(took, 2.5);
    std::vector<std::string> warned = messages(sink, log::Level::Warn, kPlugServiceTarget);
    EXPECT_GE(warned.size(), c.min_failed_calls);
    for (const std::string& w : warned) EXPECT_TRUE(w.starts_with("GetStatus RPC failed for psu_a: ")) << w;
    // With the right secret the list of warnings may be empty, so its first element is looked at
    // only in the row that expects failures.
    if (c.min_failed_calls) {
      EXPECT_NE(warned[0].find("Unauthenticated"), std::string::npos) << warned[0];
    }
  }
}

// An instance is identified by its key, not by the text the key prints as. The same key is refused
// while running or starting, whereas two different keys with equal text live side by side.
TEST(PlugServiceStart, DuplicatesAreRefusedCollidingTextsAreNot) {
  ZR_REQUIRE_GRPC_PYTHON(python);
  PlugServiceManager psm(kTestData, options_for(*python));
  ASSERT_TRUE(psm.start_plug_service(kPsuA, "PSU", fixture("ReadyPlug"), nullptr));
  {
    // Opened for the refused call alone: the refusal has to come before the first step of a start,
    // which would log "Resolving Python".
    log::CaptureSink sink;
    Result<uint16_t> again = psm.start_plug_service(kPsuA, "PSU", fixture("ReadyPlug"), nullptr);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Plug service psu_a already running");
    EXPECT_TRUE(sink.records().empty());
  }
  // A start in progress counts too.
  const InstanceKey slow = InstanceKey::all("slow");
  // Declared after the manager and the key, so if an assertion below leaves the test early, the
  // thread is joined before the objects it refers to are destroyed.
  std::jthread first([&] { EXPECT_TRUE(psm.start_plug_service(slow, "Slow", fixture("SlowPlug"), nullptr)); });
  // Its process runs (and takes over a second to set up) however late its
  // thread began.
  ASSERT_TRUE(test::eventually([] { return children_running("--plug-name slow") == 1; }));
  // The first call hasn't returned yet, so the key must be claimed at the beginning of a start.
  // Claiming it only once the plug is ready would let two processes run for one instance.
  Result<uint16_t> during = psm.start_plug_service(slow, "Slow", fixture("SlowPlug"), nullptr);
  ASSERT_FALSE(during);
  EXPECT_EQ(during.error(), "Plug service slow already running");
  // The counts below include the slow plug, so its start has to be finished first.
  first.join();
  // "psu" of slot "x_a" and "psu_x" of slot "a" both read psu_x_a: two
  // instances, two processes.
  Result<uint16_t> a = psm.start_plug_service(InstanceKey::each("psu", "x_a"), "PSU", fixture("ReadyPlug"), nullptr);
  Result<uint16_t> b = psm.start_plug_service(InstanceKey::each("psu_x", "a"), "PSU X", fixture("ReadyPlug"), nullptr);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_NE(*a, *b);
  // Four are psu_a, slow and the two that read psu_x_a. A table indexed by the printed text would
  // hold three.
  EXPECT_EQ(psm.service_keys().size(), 4u);
  EXPECT_EQ(psm.used_ports().size(), 4u);
  EXPECT_EQ(children_running("zr_plug.py"), 4u);
}

TEST(PlugServiceStop, OrderlyStopForgetsTheInstance) {
  ZR_REQUIRE_GRPC_PYTHON(python);
  PlugServiceManager psm(kTestData, options_for(*python));
  Result<uint16_t> port = psm.start_plug_service(kPsuA, "PSU", fixture("ReadyPlug"), nullptr);
  ASSERT_TRUE(port) << port.error();
  // Opened after the start, so the Info list below holds the records of the stop and nothing else.
  log::CaptureSink sink;
  const auto t0 = Clock::now();
  Result<PlugStopReport> stopped = psm.stop_plug_service(kPsuA);
  ASSERT_TRUE(stopped) << stopped.error();
  // Below the 3 s a stop waits before it kills, so a plug that had to be killed would also fail
  // here.
  EXPECT_LT(seconds_since(t0), 2.5);
  // A default report carries no cleanup error, meaning the plug's Cleanup call succeeded.
  EXPECT_EQ(*stopped, PlugStopReport{});
  EXPECT_TRUE(has_message(sink, log::Level::Debug, kPlugServiceTarget,
                          "stop_plug_service called for psu_a (Manager ID: " + psm.manager_id() +
                              "), current services: [\"psu_a\"]"));
  EXPECT_EQ(messages(sink, log::Level::Info, kPlugServiceTarget),
            (std::vector<std::string>{fmt::format("Stopping plug service psu_a on port {}", *port),
                                      fmt::format("Stopped plug psu_a on port {}", *port)}));
  // The plug's own log record of its cleanup, forwarded; no kill.
  EXPECT_TRUE(has_message(sink, log::Level::Warn, kPlugServiceTarget, "[psu_a] cleaned up"));
  EXPECT_TRUE(messages(sink, log::Level::Warn, grpc_process::kLogTarget).empty());
  EXPECT_TRUE(psm.service_keys().empty());
  EXPECT_TRUE(psm.used_ports().empty());
  EXPECT_EQ(children_running("zr_plug.py"), 0u);

  // Stopping twice is an error, not a silent success. The key is free again, though, and the start
  // after this one must be accepted.
  Result<PlugStopReport> again = psm.stop_plug_service(kPsuA);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Plug service psu_a not found");
  EXPECT_TRUE(psm.start_plug_service(kPsuA, "PSU", fixture("ReadyPlug"), nullptr));
}

// Four plugs of one manager stopped at the same time from four threads:
// each stop takes its own time, none waits for another.
TEST(PlugServiceStop, StopTimingsSideBySide) {
  ZR_REQUIRE_GRPC_PYTHON(python);
  PlugServiceManager psm(kTestData, options_for(*python));
  struct Case {
    std::string cls;
    double min_seconds, max_seconds;
    std::string cleanup_error_prefix;  // "" for a successful Cleanup
    bool killed;
  };
  // StubbornPlug cleans up but doesn't exit, so it costs the 3 s wait before the kill. HungPlug
  // first runs its Cleanup call into the deadline and then costs the same 3 s, hence at least 7.9
  // s. A Cleanup that merely fails adds no waiting.
  const std::vector<Case> cases = {
      {"ReadyPlug", 0, 2.5, "", false},
      {"StubbornPlug", 3.0, 5.5, "", true},
      {"HungPlug", 7.9, 11.0, "DeadlineExceeded: ", true},
      {"FailingCleanupPlug", 0, 2.5, "OSError: output relay stuck closed", false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(psm.start_plug_service(InstanceKey::all(c.cls), c.cls, fixture(c.cls), nullptr)) << c.cls;
  }
  log::CaptureSink sink;
  // Both vectors get their full size before the threads start, and each thread writes only to its
  // own index, so no lock is needed and no element moves.
  std::vector<double> took(cases.size());
  std::vector<Result<PlugStopReport>> reports(cases.size());
  {
    // The jthreads join when this scope closes; only after that may the results be read.
    std::vector<std::jthread> stops;
    for (size_t i = 0; i < cases.size(); ++i) {
      // The index is captured by value because the loop goes on changing it while the threads run.
      stops.emplace_back([&, i] {
        const auto t0 = Clock::now();
        reports[i] = psm.stop_plug_service(InstanceKey::all(cases[i].cls));
        took[i] = seconds_since(t0);
      });
    }
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // A failed Cleanup is no failed stop: the result still holds a report, and the failure appears
    // in cleanup_error and as a warning.
    ASSERT_TRUE(reports[i]) << c.cls << ": " << reports[i].error();
    EXPECT_GE(took[i], c.min_seconds) << c.cls;
    // If stops queued behind one another their times would add up: ReadyPlug waiting behind
    // HungPlug would need over 7.9 s against its limit of 2.5 s.
    EXPECT_LE(took[i], c.max_seconds) << c.cls;
    if (c.cleanup_error_prefix.empty()) {
      EXPECT_FALSE(reports[i]->cleanup_error) << c.cls << ": " << *reports[i]->cleanup_error;
    } else {
      ASSERT_TRUE(reports[i]->cleanup_error) << c.cls;
      EXPECT_TRUE(reports[i]->cleanup_error->starts_with(c.cleanup_error_prefix)) << *reports[i]->cleanup_error;
      EXPECT_TRUE(has_message(sink, log::Level::Warn, kPlugServiceTarget,
                              "Cleanup of plug service " + c.cls + " failed: " + *reports[i]->cleanup_error));
    }
  }
  // Only the two that stayed alive were killed, with the 3 s limit shown.
  EXPECT_EQ(messages(sink, log::Level::Warn, grpc_process::kLogTarget),
            (std::vector<std::string>(2, "gRPC process did not exit after 3.0s, killing process group")));
  EXPECT_TRUE(psm.service_keys().empty());
  EXPECT_EQ(children_running("zr_plug.py"), 0u);
}

TEST(PlugServiceStop, APlugThatCrashedStopsAtOnceWithItsCleanupReported) {
  ZR_REQUIRE_GRPC_PYTHON(python);
  PlugServiceManager psm(kTestData, options_for(*python));
  ASSERT_TRUE(psm.start_plug_service(kPsuA, "PSU", fixture("ReadyPlug"), nullptr));
  // The plug is the test's only child here, so the loop hits just that one, without the manager
  // being told.
  for (const auto& p : zr::test::children_of(::getpid())) ::kill(p.pid, SIGKILL);
  // Gives the process time to die and its connection to close, so that the stop meets a dead plug
  // and not a dying one.
  std::this_thread::sleep_for(100ms);
  log::CaptureSink sink;
  const auto t0 = Clock::now();
  Result<PlugStopReport> stopped = psm.stop_plug_service(kPsuA);
  ASSERT_TRUE(stopped) << stopped.error();
  // Less than the 3 s exit wait, which must not be spent on a process that is already gone.
  EXPECT_LT(seconds_since(t0), 2.0);
  ASSERT_TRUE(stopped->cleanup_error);
  // One of the transport failure markers (grpc_process/call_status.h).
  const std::string& why = *stopped->cleanup_error;
  EXPECT_TRUE(why.find("Connection closed") != std::string::npos || why.find("Broken pipe") != std::string::npos)
      << why;
  EXPECT_TRUE(messages(sink, log::Level::Warn, grpc_process::kLogTarget).empty());
}

TEST(PlugServiceStop, StopAllForceKillAndDrop) {
  ZR_REQUIRE_GRPC_PYTHON(python);
  {
    log::CaptureSink sink;
    auto psm = std::make_unique<PlugServiceManager>(kTestData, options_for(*python));
    // Copied, since the expected texts are built after reset() has destroyed the manager.
    const std::string id = psm->manager_id();
    psm->stop_all_services();
    psm.reset();
    std::vector<log::CapturedRecord> records = sink.records();
    std::vector<std::string> texts;
    for (const auto& r : records) texts.push_back(r.message);
    // Records of every target and level are taken here, so a manager that never held a plug must
    // log exactly these four lines from construction to destruction.
    EXPECT_EQ(texts, (std::vector<std::string>{"Creating new PlugServiceManager with ID: " + id,
                                               "No plug services to stop (Manager ID: " + id + ")",
                                               "PlugServiceManager " + id + " being dropped, attempting teardown",
                                               "PlugServiceManager " + id + " teardown complete"}));
    for (const auto& r : records) EXPECT_EQ(r.level, log::Level::Debug) << r.message;
  }
  PlugServiceManager psm(kTestData, options_for(*python));
  ASSERT_TRUE(psm.start_plug_service(InstanceKey::all("a"), "A", fixture("ReadyPlug"), nullptr));
  ASSERT_TRUE(psm.start_plug_service(InstanceKey::all("b"), "B", fixture("ReadyPlug"), nullptr));
  log::CaptureSink sink;
  psm.stop_all_services();
  EXPECT_TRUE(has_message(sink, log::Level::Info, kPlugServiceTarget, "Stopping 2 plug services"));
  EXPECT_TRUE(has_message(sink, log::Level::Info, kPlugServiceTarget, "Stopped all 2 plug services"));
  EXPECT_TRUE(psm.service_keys().empty());

  // StubbornPlug would sit out the 3 s wait of an orderly stop. Finishing within 1 s shows that
  // the forced kill skips both that wait and the kind request.
  Result<uint16_t> port = psm.start_plug_service(kPsuA, "PSU", fixture("StubbornPlug"), nullptr);
  ASSERT_TRUE(port);
  const auto t0 = Clock::now();
  ASSERT_TRUE(psm.force_kill_plug_service(kPsuA));
  EXPECT_LT(seconds_since(t0), 1.0);
  EXPECT_TRUE(has_message(sink, log::Level::Warn, kPlugServiceTarget,
                          "WARNING:  Force killing plug service psu_a process group"));
  EXPECT_TRUE(has_message(sink, log::Level::Info, kPlugServiceTarget,
                          fmt::format("Force killed plug psu_a on port {}", *port)));
  EXPECT_TRUE(psm.used_ports().empty());
  EXPECT_EQ(psm.force_kill_plug_service(kPsuA).error(), "Plug service psu_a not found");
  EXPECT_EQ(children_running("zr_plug.py"), 0u);
}

TEST(PlugServiceStop, DroppingTheManagerKillsWhatItHoldsAtOnce) {
  ZR_REQUIRE_GRPC_PYTHON(python);
  // Held by pointer so that the destructor runs at a chosen point and can be timed.
  auto psm = std::make_unique<PlugServiceManager>(kTestData, options_for(*python));
  for (const char* k : {"a", "b", "c"}) {
    ASSERT_TRUE(psm->start_plug_service(InstanceKey::all(k), k, fixture("StubbornPlug"), nullptr));
  }
  EXPECT_EQ(children_running("zr_plug.py"), 3u);
  log::CaptureSink sink;
  const auto t0 = Clock::now();
  psm.reset();
  // An orderly stop of one StubbornPlug takes at least 3 s, so a limit of 1.5 s for all three
  // proves that dropping goes straight to the kill.
  EXPECT_LT(seconds_since(t0), 1.5);
  EXPECT_EQ(messages(sink, log::Level::Warn, kPlugServiceTarget),
            std::vector<std::string>{"Found 3 services still running during drop, attempting force teardown"});
  EXPECT_TRUE(has_message(sink, log::Level::Debug, kPlugServiceTarget, "Force killing plug b"));
  EXPECT_EQ(children_running("zr_plug.py"), 0u);
}

// A kill of the run must not wait behind a plug that hangs in its start or
// its stop: cancel_in_flight() cuts both short.
TEST(PlugServiceStop, CancelCutsShortStartsAndStopsInProgress) {
  ZR_REQUIRE_GRPC_PYTHON(python);
  PlugServiceManager psm(kTestData, options_for(*python));
  ASSERT_TRUE(psm.start_plug_service(InstanceKey::all("hung"), "Hung", fixture("HungPlug"), nullptr));
  // Both results begin as errors with a text of their own, so a thread that never stored its
  // result can't be mistaken for a cancelled call.
  Result<uint16_t> start = std::unexpected(std::string("not run"));
  Result<PlugStopReport> stop = std::unexpected(std::string("not run"));
  std::atomic<double> start_took{0}, stop_took{0};
  Clock::time_point cancelled_at;
  {
    std::jthread starting([&] {
      const auto t0 = Clock::now();
      start = psm.start_plug_service(kPsuA, "PSU", fixture("NeverReadyPlug"), nullptr);
      start_took = seconds_since(t0);
    });
    std::jthread stopping([&] {
      const auto t0 = Clock::now();
      stop = psm.stop_plug_service(InstanceKey::all("hung"));
      stop_took = seconds_since(t0);
    });
    // Lets both calls reach the point where they block: the start waiting for readiness, the stop
    // inside its Cleanup call.
    std::this_thread::sleep_for(1500ms);
    cancelled_at = Clock::now();
    psm.cancel_in_flight();
  }
  // The scope above joined both threads, so this is the time from the cancel until the slower of
  // the two calls came back.
  EXPECT_LT(seconds_since(cancelled_at), 1.5);
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error(), "Plug 'psu_a' initialization was cancelled");
  // Unlike the start, a cancelled stop succeeds: the process is gone and the key released, and the
  // cancellation shows up only as the cleanup error.
  ASSERT_TRUE(stop) << stop.error();
  ASSERT_TRUE(stop->cleanup_error);
  EXPECT_TRUE(stop->cleanup_error->starts_with("Cancelled: ")) << *stop->cleanup_error;
  // Includes the 1.5 s spent before the cancel, which leaves 1.5 s for the rest; uncancelled, this
  // stop takes at least 7.9 s.
  EXPECT_LT(stop_took.load(), 3.0);
  EXPECT_TRUE(psm.service_keys().empty());
  EXPECT_EQ(children_running("zr_plug.py"), 0u);
  // Later starts are not affected.
  EXPECT_TRUE(psm.start_plug_service(kPsuA, "PSU", fixture("ReadyPlug"), nullptr));
}

// Needs no Python with grpcio, because the resolver is replaced by one that fails and the start
// ends before any process is spawned.
TEST(PlugServiceStart, InterpreterAndScriptFailures) {
  log::CaptureSink sink;
  PlugServiceOptions o;
  o.run_secret = kSecret;
  o.python = [](const std::filesystem::path&, shell::AppHandle*, std::stop_token) -> Result<std::string> {
    return std::unexpected(std::string("uv sync --group studio failed:\nStderr: no network"));
  };
  PlugServiceManager psm(kTestData, std::move(o));
  Result<uint16_t> r = psm.start_plug_service(kPsuA, "PSU", fixture("ReadyPlug"), nullptr);
  ASSERT_FALSE(r);
  // The caller's text sets the cause off with a blank line, while the log record puts it after a
  // colon; both are pinned.
  EXPECT_EQ(r.error(),
            "Failed to resolve Python for plug service 'psu_a':\n\nuv sync --group studio failed:\nStderr: no network");
  EXPECT_EQ(messages(sink, log::Level::Error, kPlugServiceTarget),
            std::vector<std::string>{
                "Failed to resolve Python for plug service 'psu_a': uv sync --group studio failed:\nStderr: no network"});
  EXPECT_TRUE(psm.service_keys().empty());

  Result<std::filesystem::path> script = find_plug_script_cli();
  ASSERT_TRUE(script) << script.error();
  EXPECT_EQ(*script, cli_script());
  EXPECT_TRUE(std::filesystem::exists(*script));
}

// In the desktop mode the script comes from the application's resources
// and every output line of the plug also becomes a plug-log-event, from its
// start on.
TEST(PlugServiceStart, OutputIsForwardedAsLogRecordsAndEvents) {
  ZR_REQUIRE_GRPC_PYTHON(python);
  // Application and sink are declared outside the manager's scope because the plug's output is
  // forwarded to them for as long as the manager lives.
  shell::RecordingAppHandle app = recording_app();
  log::CaptureSink sink;
  {
    PlugServiceManager psm(kTestData, options_for(*python));
    ASSERT_TRUE(psm.start_plug_service(kPsuA, "Power Supply", fixture("TalkativePlug"), &app));
    // Passing an application handle changes where the script is looked up: under kSourceDir here,
    // not beside the test binary.
    EXPECT_TRUE(has_message(sink, log::Level::Info, kPlugServiceTarget,
                            "Starting plug service 'psu_a' with Python: " + python->string() + " (script: \"" +
                                (kSourceDir / "python/zr_plug.py").string() + "\")"));
    // The last line may still be on its way.
    (void)::zr::test::eventually([&] { return events_named(app, "plug-log-event").size() >= 6; });
  }
  std::vector<std::string> events = events_named(app, "plug-log-event");
  // Stops the test on a wrong count, since the checks below index all six.
  ASSERT_EQ(events.size(), 6u);
  const std::string head = R"({"plug_key":"psu","plug_name":"Power Supply","slot_id":"a",)";
  // The first two events have fixed timestamps and are compared whole. The others are checked only
  // up to the timestamp, whose value isn't known beforehand.
  EXPECT_EQ(events[0], head + R"("level":"error","message":"relay fault","timestamp":"2024-05-01T12:00:00.250Z","line":42})");
  EXPECT_EQ(events[1], head + R"("level":"info","message":"ready","timestamp":"2024-05-01T12:00:01Z","line":null})");
  EXPECT_TRUE(events[2].starts_with(head + R"("level":"warning","message":"plain text","timestamp":")")) << events[2];
  // The three escaped bytes are U+FFFD in UTF-8: an invalid byte in the output is replaced, so the
  // event stays valid JSON. Escapes don't work in a raw string, hence the ordinary literal.
  EXPECT_TRUE(events[3].starts_with(head + "\"level\":\"warning\",\"message\":\"bad \xEF\xBF\xBD byte\"")) << events[3];
  EXPECT_TRUE(events[4].starts_with(head + R"("level":"warning","message":"set up done","timestamp":")")) << events[4];
  EXPECT_NE(events[4].find(R"("line":)"), std::string::npos);
  EXPECT_TRUE(events[5].starts_with(head + R"("level":"warning","message":"printed","timestamp":")")) << events[5];
  // The level carried by a line decides the level of its log record, so only "relay fault" arrives
  // as an Error.
  EXPECT_EQ(messages(sink, log::Level::Error, kPlugServiceTarget), std::vector<std::string>{"[psu_a] relay fault"});
  EXPECT_TRUE(has_message(sink, log::Level::Warn, kPlugServiceTarget, "[psu_a] plain text"));
}

}  // namespace
}  // namespace zr::plugs
