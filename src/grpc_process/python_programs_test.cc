// The real worker and plug programs (python/zr_worker.py, python/zr_plug.py)
// under GrpcProcess, from a virtual environment with the "studio" packages:
// a phase with measurements, logs, attachments, a UI update and a plug call;
// plug readiness; stops, a crash and a cancelled phase.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/log_capture.h"
#include "grpc_process/grpc_process.h"
#include "grpc_process/plug_call_client.h"
#include "grpc_process/plug_service_client.h"
#include "grpc_process/testdata/grpc_test_support.h"
#include "grpc_process/worker_client.h"
#include "test_dir.h"

namespace zr::grpc_process {
namespace {

using namespace std::chrono_literals;
using grpc::StatusCode;
using Clock = std::chrono::steady_clock;
using runtime::Deadline;
using test_support::kSecret;
using test_support::kSourceDir;
using test_support::OutputLines;
using Event = ::worker::WorkerEvent;

// Written to plugs.py for each test; start_plug() picks one class by name. Psu answers at once,
// SlowPsu holds its set-up until the test creates a file, and BrokenPsu fails in set-up.
// measure_voltage() gives a value the test can work out: channel * 1.5 + offset.
constexpr const char* kPlugs = R"(
import logging
import os
import time


class Psu:
    def setup(self):
        self.volts = 0.0

    def measure_voltage(self, channel, offset=0.0):
        logging.getLogger("psu").info("measuring channel %d", channel)
        return channel * 1.5 + offset

    def fail(self):
        raise ValueError("the supply is off")


class SlowPsu(Psu):
    # Its set-up lasts until the test has seen it running (the file
    # "release-setup" appears in the working folder), at most 30 s.
    def setup(self):
        deadline = time.monotonic() + 30.0
        while not os.path.exists("release-setup") and time.monotonic() < deadline:
            time.sleep(0.01)
        super().setup()


class BrokenPsu:
    def setup(self):
        raise RuntimeError("no device on /dev/ttyUSB0")
)";

// Written to phases.py; command() picks one function by name. full() produces the events and
// results that the first test checks, crash() ends the process at once with os._exit, so no Python
// clean-up or reply follows, and slow() sends nothing for 30 s, which leaves time to cancel or
// kill.
constexpr const char* kPhases = R"(
import os
import time


def full(run, measurements, logs, ui, psu):
    measurements["voltage"] = psu.measure_voltage(2, offset=0.5)
    measurements.label = "ok"
    logs.warning("slot %s attempt %d", run.slot_id, run.retry_count)
    with open("result.txt", "w") as f:
        f.write("data")
    run.attach_file("result.txt")
    run.attach_data(b"\x00\x01", "blob.bin")
    ui.update("set_value", {"id": "progress", "value": 50})
    return "skip"


def crash():
    os._exit(7)


def slow():
    time.sleep(30)
)";

// Gives each test its own folder with both Python sources, and starts the real programs on them.
// base() holds what the two programs share; start_worker() and start_plug() add the arguments and
// the client factory.
struct Programs : ::testing::Test {
  void SetUp() override {
    python = test_support::grpc_python();
    // base() dereferences `python` without a check, so a test must not run when no interpreter was
    // found.
    if (!python) ZR_SKIP_UNPREPARED(test_support::kNoGrpcPython);
    dir.write("plugs.py", kPlugs);
    dir.write("phases.py", kPhases);
  }

  SpawnOptions base(std::string script, std::shared_ptr<OutputLines> out) {
    SpawnOptions o;
    o.interpreter = *python;
    o.script = kSourceDir / "python" / script;
    o.run_secret = kSecret;
    o.cwd = dir.path();
    // The callback holds its own share of `out`, so the lines live as long as either side needs
    // them. The lock is there because lines may arrive while the test takes a snapshot, and each
    // line is copied because the view belongs to the caller.
    o.on_output = [out](std::string_view line) {
      std::lock_guard lock(out->mu);
      out->lines.emplace_back(line);
    };
    return o;
  }

  // `secret` goes to the client alone; the child still gets kSecret from base(). A test can thus
  // make the two differ.
  Result<GrpcProcess<WorkerClient>> start_worker(std::shared_ptr<OutputLines> out = std::make_shared<OutputLines>(),
                                                 std::string secret = kSecret) {
    SpawnOptions o = base("zr_worker.py", std::move(out));
    o.args = {dir.path().string()};
    o.env = {{"WORKER_ID", "0"}};
    return GrpcProcess<WorkerClient>::spawn(std::move(o),
                                            [secret](uint16_t port) { return WorkerClient::connect(port, secret); });
  }

  Result<GrpcProcess<PlugServiceClient>> start_plug(
      std::string cls, std::shared_ptr<OutputLines> out = std::make_shared<OutputLines>()) {
    SpawnOptions o = base("zr_plug.py", std::move(out));
    // The plug loads its class from the JSON given as --plug-config: the path of plugs.py and the
    // class name `cls`.
    o.args = {"--procedure-dir", dir.path().string(), "--plug-name", "psu", "--display-name", "Bench PSU",
              "--plug-config", nlohmann::json{{"file", (dir.path() / "plugs.py").string()}, {"class", cls}}.dump()};
    return GrpcProcess<PlugServiceClient>::spawn(
        std::move(o), [](uint16_t port) { return PlugServiceClient::connect(port, kSecret); });
  }

  // Polls GetStatus every 100 ms until it is no longer "initializing".
  Result<::plug::StatusResponse, CallStatus> settled_status(const PlugServiceClient& c) {
    // One deadline covers the whole loop, so the polls together take about 30 s at most, not 30 s
    // each.
    Deadline deadline = Deadline::after(30s);
    for (;;) {
      Result<::plug::StatusResponse, CallStatus> s = c.get_status(deadline);
      // Leaves the loop on a failed call, on success, or on any other error text; a set-up that
      // failed is therefore returned at once and not polled until the deadline.
      if (!s || s->success() || !s->has_error() || s->error().find("initializing") == std::string::npos) return s;
      // Out of time: the caller gets the last "initializing" answer and fails on its own check.
      if (deadline.expired()) return s;
      std::this_thread::sleep_for(100ms);
    }
  }

  // Builds the command for one function of phases.py. The ids are fixed, and slot-1 shows up again
  // in the log text that the first test expects.
  static ::worker::JobCommand command(std::string callable, uint16_t plug_port = 0) {
    ::worker::JobCommand c;
    c.set_job_id("6f1c2b9e-8d3a-4c5b-9e7f-0a1b2c3d4e5f");
    c.set_slot_id("slot-1");
    c.set_phase_name("Full phase");
    c.set_module("phases");
    c.set_callable_name(std::move(callable));
    // Touching the sub-message marks it as present, though it stays empty.
    c.mutable_ui_config();
    c.set_retry_limit(3);
    // Port 0 means that the phase uses no plug. The key "psu" matches the parameter of full() that
    // receives the plug.
    if (plug_port) (*c.mutable_plug_endpoints())["psu"] = socket_address(plug_port);
    return c;
  }

  std::optional<std::filesystem::path> python;
  // A fixture member, so it outlives the process handles in the test bodies, whose children run in
  // this folder.
  test::TempDir dir;
};

// Follows one phase through both programs: the worker runs full(), which calls the plug process,
// and the events come back in the order the phase made them.
TEST_F(Programs, APhaseWithEveryKindOfEventAndAPlugCall) {
  auto plug_out = std::make_shared<OutputLines>();
  auto plug = start_plug("Psu", plug_out);
  ASSERT_TRUE(plug) << plug.error();
  // The phase must not start before the plug's set-up is done, since full() calls the plug in its
  // first line.
  Result<::plug::StatusResponse, CallStatus> ready = settled_status(plug->client());
  ASSERT_TRUE(ready) << ready.error().to_string();
  ASSERT_TRUE(ready->success()) << ready->error();

  auto worker = start_worker();
  ASSERT_TRUE(worker) << worker.error();
  PhaseStream stream = worker->client().execute_phase(command("full", plug->port())).value();
  std::vector<Event> events;
  for (;;) {
    Result<std::optional<Event>, CallStatus> e = stream.next();
    ASSERT_TRUE(e) << e.error().to_string();
    ASSERT_TRUE(*e) << "stream ended without a result";
    events.push_back(**e);
    // A result or an error is the last event of a phase, so the loop stops there and does not wait
    // for the end of the stream.
    if ((*e)->has_job_result() || (*e)->has_error()) break;
  }
  // Two attachments, one UI update and the result. The warning is no event of its own; it arrives
  // in the result's logs.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].attach_file().source_path(), (dir.path() / "result.txt").string());
  EXPECT_EQ(events[0].attach_file().attachment_name(), "result.txt");
  // Binary data travels as base64: the bytes 00 01 become "AAE=".
  EXPECT_EQ(events[1].attach_data().data(), "AAE=");
  EXPECT_EQ(events[1].attach_data().attachment_name(), "blob.bin");
  EXPECT_EQ(events[2].ui_update().action(), "set_value");
  EXPECT_EQ(nlohmann::json::parse(events[2].ui_update().data_json()),
            (nlohmann::json{{"id", "progress"}, {"value", 50}}));
  const ::worker::JobResult& r = events[3].job_result();
  EXPECT_FALSE(r.has_error()) << r.error();
  // The phase returned "skip"; the result carries it in upper case as a JSON text, hence the inner
  // quotes.
  EXPECT_EQ(r.phase_result_json(), "\"SKIP\"");
  ASSERT_EQ(r.measurements_size(), 2);
  EXPECT_EQ(r.measurements(0).name(), "voltage");
  // measure_voltage(2, offset=0.5) gives 2 * 1.5 + 0.5 = 3.5, which a double holds exactly, so
  // comparing for equality is sound.
  EXPECT_EQ(nlohmann::json::parse(r.measurements(0).value_json()), (nlohmann::json{{"Numeric", 3.5}}));
  EXPECT_EQ(r.measurements(1).name(), "label");
  ASSERT_GE(r.logs_size(), 1);
  EXPECT_EQ(r.logs(0).level(), "WARNING");
  // command() sets a retry limit but no attempt number, so the phase sees 0.
  EXPECT_EQ(r.logs(0).message(), "slot slot-1 attempt 0");

  // The back end's own plug-call client reaches the same plug object.
  PlugCallClient calls(plug->client().connection());
  ::zr::plugcall::CallRequest req;
  req.set_method("fail");
  req.set_arguments_json(R"({"args": [], "kwargs": {}})");
  Result<::zr::plugcall::CallResponse, CallStatus> failed = calls.call(req, Deadline::after(10s));
  // The exception raised by fail() does not fail the call; its type and text are in the response.
  ASSERT_TRUE(failed) << failed.error().to_string();
  EXPECT_EQ(failed->error().type(), "ValueError");
  EXPECT_EQ(failed->error().message(), "the supply is off");

  // Both stop by themselves when asked: no warning, both reaped.
  log::CaptureSink logs;
  worker->graceful_shutdown(5, [](WorkerClient c) { EXPECT_TRUE(c.shutdown()); });
  plug->graceful_shutdown(3, [](PlugServiceClient c) {
    EXPECT_TRUE(c.cleanup());
    EXPECT_TRUE(c.shutdown());
  });
  EXPECT_EQ(worker->pid(), -1);
  EXPECT_EQ(plug->pid(), -1);
  EXPECT_TRUE(logs.messages(log::Level::Warn).empty());
  // The plug's log lines came through its standard error, as JSON.
  bool measured = false;
  // Parsing throws unless the whole line is JSON, so this checks the format of the line as well as
  // its arrival. The channel number 2 is the one full() passed.
  for (const std::string& l : plug_out->snapshot())
    if (l.find("measuring channel 2") != std::string::npos) measured = nlohmann::json::parse(l).contains("level");
  EXPECT_TRUE(measured);
}

// Covers the three states a readiness wait can meet: set-up still running, done, and failed.
TEST_F(Programs, PlugReadiness) {
  auto slow = start_plug("SlowPsu");
  auto broken = start_plug("BrokenPsu");
  ASSERT_TRUE(slow) << slow.error();
  ASSERT_TRUE(broken) << broken.error();

  // While set-up runs: not ready, "initializing".
  Result<::plug::StatusResponse, CallStatus> first = slow->client().get_status(Deadline::after(5s));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_FALSE(first->success());
  EXPECT_NE(first->error().find("initializing"), std::string::npos) << first->error();
  // The temporary stream creates and closes the file in this one statement; the plug finds it
  // because its working folder is the same directory.
  std::ofstream(dir.path() / "release-setup").put('\n');
  Result<::plug::StatusResponse, CallStatus> later = settled_status(slow->client());
  ASSERT_TRUE(later);
  EXPECT_TRUE(later->success());

  Result<::plug::StatusResponse, CallStatus> failed = settled_status(broken->client());
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->success());
  // The text uses the display name given to start_plug's program, not the plug name "psu".
  EXPECT_TRUE(failed->error().starts_with("Plug 'Bench PSU' set-up failed: ")) << failed->error();
  EXPECT_NE(failed->error().find("no device on /dev/ttyUSB0"), std::string::npos);
  // settled_status() goes on polling while it sees this word, so a final error must not contain
  // it.
  EXPECT_EQ(failed->error().find("initializing"), std::string::npos);
  // Dropping the handles kills both groups.
}

// A worker that dies in a phase must leave an error text by which a crash can be told from an
// ordinary failure.
TEST_F(Programs, ACrashedWorkerIsRecognisable) {
  auto worker = start_worker();
  ASSERT_TRUE(worker) << worker.error();
  const WorkerClient client = worker->client();
  std::optional<CallStatus> failure;
  Result<PhaseStream, CallStatus> s = client.execute_phase(command("crash"));
  // The loss may show while execute_phase() waits for the first event or in the read after it;
  // both ways are accepted.
  if (!s) {
    failure = s.error();
  } else {
    Result<std::optional<Event>, CallStatus> e = s->next();
    ASSERT_FALSE(e);
    failure = e.error();
  }
  // A write to the dead peer's socket may fail first: "Broken pipe", also a crash marker.
  EXPECT_TRUE(failure->message.find("Connection closed") != std::string::npos ||
              failure->message.find("Broken pipe") != std::string::npos)
      << failure->to_string();
  // The process is gone, so the copied client now fails while waiting for the channel, with the
  // exact text of a refused connection.
  Result<::worker::Empty, CallStatus> again = client.shutdown();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), CallStatus::not_ready("unix connect error: Connection refused (os error 111)"));
}

// Ends a 30 s phase in two ways: by cancelling the call, after which the worker still works, and
// by killing the worker, after which the call must fail.
TEST_F(Programs, AKillDuringAPhaseAndACancelledPhase) {
  // A phase time-out: the call is cancelled from another thread; the worker
  // still answers Shutdown and exits, though its phase runs on.
  {
    auto worker = start_worker();
    ASSERT_TRUE(worker) << worker.error();
    std::stop_source timeout;
    // Joined at the end of the block, before the stop source it refers to is destroyed.
    std::jthread timer([&] {
      std::this_thread::sleep_for(500ms);
      timeout.request_stop();
    });
    auto t0 = Clock::now();
    Result<PhaseStream, CallStatus> s = worker->client().execute_phase(command("slow"), timeout.get_token());
    // slow() sends no event, so execute_phase() is still waiting for the first one when the stop
    // comes; the error is returned here and no stream is made.
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().code, StatusCode::CANCELLED);
    // The stop comes after 500 ms and the phase would last 30 s, so 5 s leaves room for a slow
    // machine and still shows that the cancel ended the wait.
    EXPECT_LT(Clock::now() - t0, 5s);
    log::CaptureSink logs;
    worker->graceful_shutdown(5, [](WorkerClient c) { EXPECT_TRUE(c.shutdown()); });
    EXPECT_EQ(worker->pid(), -1);
    EXPECT_TRUE(logs.messages(log::Level::Warn).empty());
  }
  // A forced kill while a job thread waits on the stream.
  {
    auto worker = start_worker();
    ASSERT_TRUE(worker) << worker.error();
    std::optional<CallStatus> failure;
    // The thread works on its own copy of the client, so it does not touch the process handle that
    // the main thread kills.
    std::jthread job([&, client = worker->client()] {
      Result<PhaseStream, CallStatus> s = client.execute_phase(command("slow"));
      // An unexpected success becomes a status with a text of its own, so the check below fails
      // with a readable message.
      failure = s ? CallStatus{StatusCode::OK, "no failure"} : s.error();
    });
    // Gives the job time to have its call in flight; a kill before that would test a refused
    // connection instead.
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(worker->force_kill());
    // `failure` is written by the job thread without a lock; the join makes it fit to read here.
    job.join();
    ASSERT_TRUE(failure);
    // A write to the dead peer's socket may fail first: "Broken pipe", also a crash marker.
    EXPECT_TRUE(failure->message.find("Connection closed") != std::string::npos ||
                failure->message.find("Broken pipe") != std::string::npos)
        << failure->to_string();
  }
}

// Two ways to be refused: the program exits before it offers a port, or it runs but rejects the
// client's calls.
TEST_F(Programs, StartFailuresAndTheSecret) {
  // The worker refuses a missing procedure directory before its start-up line.
  auto out = std::make_shared<OutputLines>();
  SpawnOptions o = base("zr_worker.py", out);
  o.args = {(dir.path() / "missing").string()};
  auto bad = GrpcProcess<WorkerClient>::spawn(std::move(o),
                                              [](uint16_t port) { return WorkerClient::connect(port, kSecret); });
  ASSERT_FALSE(bad);
  // Nothing stands after "process: " because the child wrote no start-up line before it ended.
  EXPECT_EQ(bad.error(),
            "Invalid port line from gRPC process: \nPython worker may have crashed during startup.\n"
            "Check logs above for Python errors.");
  std::vector<std::string> lines = out->snapshot();
  ASSERT_FALSE(lines.empty());
  // The actual reason reaches the output callback as the child's last line, which is why the error
  // above points to the logs.
  EXPECT_EQ(lines.back(), "zr_worker.py: procedure directory not found: " + (dir.path() / "missing").string());

  // A client without the run's secret is refused.
  auto worker = start_worker(std::make_shared<OutputLines>(), "not-the-secret");
  // Connecting succeeds even with the wrong secret; the refusal comes with the first call.
  ASSERT_TRUE(worker) << worker.error();
  Result<::worker::Empty, CallStatus> r = worker->client().shutdown();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, StatusCode::UNAUTHENTICATED);
}

}  // namespace
}  // namespace zr::grpc_process
