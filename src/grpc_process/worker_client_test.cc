// WorkerClient against a real Python gRPC server (testdata/grpc_test_server.py)
// that can misbehave: stream outcomes, the status rules, the crash marker,
// cancellation from another thread, the run secret, Shutdown limits.
#include "grpc_process/worker_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/log_capture.h"
#include "grpc_process/testdata/grpc_test_support.h"
#include "stop_after.h"

namespace zr::grpc_process {
namespace {

using namespace std::chrono_literals;
using grpc::StatusCode;
using Clock = std::chrono::steady_clock;
using Event = ::worker::WorkerEvent;
using test_support::start_server;

::worker::JobCommand command(std::string scenario) {
  ::worker::JobCommand c;
  c.set_job_id("0b6f3c2e-4f1a-4d7e-9c55-2f8a1b3c4d5e");
  c.set_callable_name(std::move(scenario));
  c.mutable_ui_config();
  return c;
}

// Every event of a stream until it ends, and how it ended.
struct Drained {
  std::vector<Event::EventCase> events;
  std::optional<CallStatus> failure;  // the start's or the stream's
};

Drained drain(const WorkerClient& client, std::string scenario) {
  Drained d;
  Result<PhaseStream, CallStatus> s = client.execute_phase(command(std::move(scenario)));
  if (!s) {
    d.failure = s.error();
    return d;
  }
  for (;;) {
    Result<std::optional<Event>, CallStatus> e = s->next();
    if (!e) {
      d.failure = e.error();
      return d;
    }
    if (!*e) return d;
    d.events.push_back((*e)->event_case());
  }
}

TEST(WorkerClient, StreamOutcomes) {
  ZR_REQUIRE_GRPC_PYTHON(python);
  auto proc = start_server<WorkerClient>(*python, "normal");
  ASSERT_TRUE(proc) << proc.error();
  const WorkerClient client = proc->client();

  // Events come in order; an event holding only an unknown tag is empty.
  // The reader stops after the result: dropping the stream cancels the rest.
  {
    PhaseStream s = client.execute_phase(command("events")).value();
    std::vector<Event::EventCase> got;
    for (;;) {
      std::optional<Event> e = s.next().value();
      ASSERT_TRUE(e);
      got.push_back(e->event_case());
      if (e->has_job_result()) break;
    }
    EXPECT_EQ(got, (std::vector<Event::EventCase>{Event::kAttachFile, Event::kUiUpdate, Event::EVENT_NOT_SET,
                                                 Event::kJobResult}));
  }

  struct Case {
    std::string scenario;
    std::vector<Event::EventCase> events;
    std::optional<CallStatus> failure;
  };
  const std::vector<Case> cases = {
      {"no-events", {}, std::nullopt},
      {"end-early", {Event::kAttachFile}, std::nullopt},
      // A status before any event fails the call itself.
      {"abort-first", {}, CallStatus{StatusCode::FAILED_PRECONDITION, "cannot run this phase"}},
      {"abort-after", {Event::kAttachFile}, CallStatus{StatusCode::ABORTED, "phase went wrong"}},
      {"huge",
       {},
       CallStatus{StatusCode::OUT_OF_RANGE,
                  "Error, decoded message length too large: found 5242890 bytes, the limit is: 4194304 bytes"}},
  };
  for (const Case& c : cases) {
    Drained d = drain(client, c.scenario);
    EXPECT_EQ(d.events, c.events) << c.scenario;
    EXPECT_EQ(d.failure, c.failure) << c.scenario << ": " << (d.failure ? d.failure->to_string() : "ok");
  }
  // A message that does not decode ends the stream with Internal.
  Drained bad = drain(client, "truncated");
  EXPECT_EQ(bad.failure,
            (CallStatus{StatusCode::INTERNAL,
                        "failed to decode Protobuf message: worker.WorkerEvent.error: buffer underflow"}));

  // The connection is still good after all of that.
  EXPECT_TRUE(client.execute_phase(command("no-events")));
}

TEST(WorkerClient, ARefusedSecretIsHandedOn) {
  ZR_REQUIRE_GRPC_PYTHON(python);
  auto proc = start_server<WorkerClient>(*python, "normal", "wrong-secret");
  ASSERT_TRUE(proc) << proc.error();
  Drained d = drain(proc->client(), "events");
  EXPECT_EQ(d.failure, (CallStatus{StatusCode::UNAUTHENTICATED, "missing or wrong run secret"}));
  Result<::worker::Empty, CallStatus> r = proc->client().shutdown();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, StatusCode::UNAUTHENTICATED);
}

TEST(WorkerClient, ACrashedWorkerGivesTheConnectionClosedMarker) {
  ZR_REQUIRE_GRPC_PYTHON(python);
  auto proc = start_server<WorkerClient>(*python, "normal");
  ASSERT_TRUE(proc) << proc.error();
  const WorkerClient client = proc->client();

  // The worker dies in the middle of a stream.
  Drained d = drain(client, "crash");
  EXPECT_EQ(d.events, std::vector<Event::EventCase>{Event::kAttachFile});
  ASSERT_TRUE(d.failure);
  EXPECT_EQ(d.failure->code, StatusCode::UNAVAILABLE) << d.failure->to_string();
  EXPECT_TRUE(d.failure->message.starts_with("Connection closed: ")) << d.failure->message;

  // Every later call finds the channel unusable, at once.
  auto t0 = Clock::now();
  Drained after = drain(client, "events");
  EXPECT_EQ(after.failure,
            CallStatus::not_ready("unix connect error: Connection refused (os error 111)"));
  EXPECT_EQ(after.failure->message,
            "Service was not ready: Connection closed: unix connect error: Connection refused (os error 111)");
  Result<::worker::Empty, CallStatus> s = client.shutdown();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, StatusCode::UNKNOWN);
  EXPECT_LT(Clock::now() - t0, 2s);
  // The handle reaps the dead child when it goes.
}

TEST(WorkerClient, CancelFromAnotherThread) {
  ZR_REQUIRE_GRPC_PYTHON(python);
  auto proc = start_server<WorkerClient>(*python, "normal");
  ASSERT_TRUE(proc) << proc.error();
  const WorkerClient client = proc->client();

  for (std::string scenario : {"hang-after-one", "hang-first"}) {
    auto t0 = Clock::now();
    ::zr::test::StopAfter stop(300ms);
    std::optional<CallStatus> failure;
    Result<PhaseStream, CallStatus> s = client.execute_phase(command(scenario), stop.token());
    if (!s) {
      failure = s.error();
    } else {
      EXPECT_EQ(s->next().value()->event_case(), Event::kAttachFile);
      Result<std::optional<Event>, CallStatus> e = s->next();  // blocks until the stop
      ASSERT_FALSE(e) << scenario;
      failure = e.error();
      EXPECT_EQ(s->next().error(), *failure);  // the end stays the end
    }
    EXPECT_EQ(failure, (CallStatus{StatusCode::CANCELLED, "CANCELLED"})) << scenario;
    EXPECT_GE(Clock::now() - t0, 300ms);
    EXPECT_LT(Clock::now() - t0, 3s);
  }

  // A stop requested before the call never sends it.
  std::stop_source early;
  early.request_stop();
  Result<PhaseStream, CallStatus> s = client.execute_phase(command("hang-first"), early.get_token());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, StatusCode::CANCELLED);

  // Dropping a stream that is still open cancels it and waits for its end.
  auto t0 = Clock::now();
  {
    PhaseStream open = client.execute_phase(command("hang-after-one")).value();
  }
  EXPECT_LT(Clock::now() - t0, 3s);
}

// The events of one command on a job stream, up to its final one or the
// stream's end.
Drained run_on(JobStream& s, std::string scenario, std::stop_token stop = {}) {
  Drained d;
  if (Result<void, CallStatus> sent = s.send(command(std::move(scenario)), stop); !sent) {
    d.failure = sent.error();
    return d;
  }
  for (;;) {
    Result<std::optional<Event>, CallStatus> e = s.next();
    if (!e) {
      d.failure = e.error();
      return d;
    }
    if (!*e) return d;
    d.events.push_back((*e)->event_case());
    if ((*e)->has_job_result() || (*e)->has_error()) return d;
  }
}

TEST(WorkerClient, OneJobStreamCarriesCommandAfterCommand) {
  ZR_REQUIRE_GRPC_PYTHON(python);
  auto proc = start_server<WorkerClient>(*python, "normal");
  ASSERT_TRUE(proc) << proc.error();
  const WorkerClient client = proc->client();

  JobStream s = client.open_job_stream().value();
  for (int round = 0; round < 3; ++round) {
    Drained d = run_on(s, "events");
    EXPECT_EQ(d.events, (std::vector<Event::EventCase>{Event::kAttachFile, Event::kUiUpdate, Event::EVENT_NOT_SET,
                                                      Event::kJobResult}));
    EXPECT_EQ(d.failure, std::nullopt);
    EXPECT_TRUE(s.ready());
    // An error event ends its command, not the stream.
    EXPECT_EQ(run_on(s, "fails").events, std::vector<Event::EventCase>{Event::kError});
    EXPECT_TRUE(s.ready());
  }
  // Nothing under way: next() says so at once and leaves the stream usable.
  EXPECT_EQ(s.next().error().code, StatusCode::INTERNAL);
  EXPECT_TRUE(s.ready());

  // A command whose events end early ends the stream with OK; one that
  // does not decode breaks it with Internal. Either way it takes no more.
  struct Case {
    std::string scenario;
    std::vector<Event::EventCase> events;
    StatusCode later;
  };
  for (const Case& c : std::vector<Case>{{"end-early", {Event::kAttachFile}, StatusCode::UNKNOWN},
                                         {"truncated", {}, StatusCode::INTERNAL},
                                         {"abort-after", {Event::kAttachFile}, StatusCode::ABORTED}}) {
    JobStream one = client.open_job_stream().value();
    Drained d = run_on(one, c.scenario);
    EXPECT_EQ(d.events, c.events) << c.scenario;
    EXPECT_FALSE(one.ready()) << c.scenario;
    Result<void, CallStatus> again = one.send(command("events"), {});
    ASSERT_FALSE(again) << c.scenario;
    EXPECT_EQ(again.error().code, c.later) << c.scenario << ": " << again.error().to_string();
    EXPECT_EQ(one.next().error(), again.error()) << c.scenario;
  }

  // A stop cancels the command under way and the stream with it; dropping
  // a stream that is open, idle or hanging, ends it at once.
  // The clock starts before the stop's timer does, never after.
  auto t0 = Clock::now();
  ::zr::test::StopAfter stop(300ms);
  Drained hung = run_on(s, "hang-after-one", stop.token());
  EXPECT_EQ(hung.events, std::vector<Event::EventCase>{Event::kAttachFile});
  EXPECT_EQ(hung.failure, (CallStatus{StatusCode::CANCELLED, "CANCELLED"}));
  EXPECT_GE(Clock::now() - t0, 300ms);
  EXPECT_FALSE(s.ready());
  t0 = Clock::now();
  {
    JobStream idle = client.open_job_stream().value();
    EXPECT_EQ(run_on(idle, "events").failure, std::nullopt);
    JobStream hanging = client.open_job_stream().value();
    ASSERT_TRUE(hanging.send(command("hang-first"), {}));
  }
  EXPECT_LT(Clock::now() - t0, 3s);

  // A stop requested before the command is sent: Cancelled, nothing sent.
  std::stop_source early;
  early.request_stop();
  JobStream late = client.open_job_stream(early.get_token()).value();
  Result<void, CallStatus> refused = late.send(command("events"), early.get_token());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, StatusCode::CANCELLED);
}

TEST(WorkerClient, ShutdownAndGracefulStop) {
  ZR_REQUIRE_GRPC_PYTHON(python);
  // The worker answers and exits: no warning, reaped.
  {
    auto proc = start_server<WorkerClient>(*python, "normal");
    ASSERT_TRUE(proc) << proc.error();
    log::CaptureSink logs;
    proc->graceful_shutdown(5, [](WorkerClient c) { EXPECT_TRUE(c.shutdown()); });
    EXPECT_EQ(proc->pid(), -1);
    EXPECT_TRUE(logs.messages(log::Level::Warn).empty());
  }
  // A Shutdown that never answers is bounded by its deadline; the stop then
  // kills the worker after the grace.
  {
    auto proc = start_server<WorkerClient>(*python, "odd");
    ASSERT_TRUE(proc) << proc.error();
    log::CaptureSink logs;
    auto t0 = Clock::now();
    proc->graceful_shutdown(1, [](WorkerClient c) {
      Result<::worker::Empty, CallStatus> r = c.shutdown(runtime::Deadline::after(300ms));
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), (CallStatus{StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded"}));
    });
    auto took = Clock::now() - t0;
    EXPECT_GE(took, 1300ms);
    EXPECT_LT(took, 3s);
    EXPECT_EQ(proc->pid(), -1);
    EXPECT_EQ(logs.messages(log::Level::Warn),
              std::vector<std::string>{"gRPC process did not exit after 1.0s, killing process group"});
  }
  // An answer without a message.
  {
    auto proc = start_server<WorkerClient>(*python, "garbled");
    ASSERT_TRUE(proc) << proc.error();
    Result<::worker::Empty, CallStatus> r = proc->client().shutdown();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (CallStatus{StatusCode::INTERNAL, "Missing response message."}));
    EXPECT_TRUE(proc->force_kill());
  }
}

}  // namespace
}  // namespace zr::grpc_process
