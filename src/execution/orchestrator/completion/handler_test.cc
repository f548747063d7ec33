// The completion handling on an orchestrator whose run state is set up by
// hand (no worker process runs): the rules for retries, set-up failures,
// stops, closed attempts and the plug tear-down after the last teardown
// attempt, checked through the run state, the log and the events.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log_capture.h"
#include "doc/json.h"
#include "eventually.h"
#include "execution/orchestrator/orchestrator.h"
#include "plugs/testdata/plug_test_support.h"
#include "shell/recording_app_handle.h"
#include "test_dir.h"

namespace zr::execution::orchestrator {
namespace {

using namespace std::chrono_literals;
using job::Job;
using job::JobResult;
using job::Outcome;
using job::PhaseResult;
using procedure::schema::PhaseDefinition;
using procedure::schema::PhaseNextAction;
using procedure::schema::ProcedureDefinition;
using procedure::schema::Scope;
using procedure::schema::StageScope;
using procedure::schema::ThenConfig;

// handler_lines keeps only records with exactly this target. Records of the event emitter carry
// another target, so the tests look for those with has_message instead.
constexpr std::string_view kTarget = "zintrover_studio_lib::execution::orchestrator::completion::handler";

// A phase made without a scope counts as per slot: "connect" and "disconnect" are built that way,
// and the tests find them under SetupEach and TeardownEach. Pass Scope::All for a phase that runs
// once for all slots.
PhaseDefinition phase(std::string key, std::string name, std::optional<Scope> scope = std::nullopt) {
  PhaseDefinition p;
  p.key = std::move(key);
  p.name = std::move(name);
  p.scope = scope;
  return p;
}

// Set-up "init" (all) and "connect" (each), main "measure" and "check",
// teardown "disconnect" and "release" (each) and "shutdown" (all).
ProcedureDefinition procedure_with(std::optional<ThenConfig> measure_then = std::nullopt,
                                   std::optional<ThenConfig> connect_then = std::nullopt) {
  ProcedureDefinition p;
  p.name = "P";
  p.setup = {phase("init", "Init", Scope::All), phase("connect", "Connect")};
  // The index follows the order of the list above: setup[1] is "connect". Reordering the phases
  // would quietly give the setting to another one. The same holds for main[0], which is "measure".
  p.setup[1].then = connect_then;
  p.main = {phase("measure", "Measure"), phase("check", "Check")};
  p.main[0].then = measure_then;
  p.teardown = {phase("disconnect", "Disconnect"), phase("release", "Release", Scope::Each),
                phase("shutdown", "Shutdown", Scope::All)};
  return p;
}

// The limit counts retries, not attempts: the default of 3 allows four attempts, which the log
// shows as "attempt 2/4" at the first retry. A job without a slot stands for work shared by all
// slots.
Job make_job(std::optional<std::string> slot, std::string key, std::string name, StageScope scope,
             uint64_t retry_limit = 3, std::optional<uint64_t> delay_ms = std::nullopt,
             std::optional<uint64_t> timeout_ms = std::nullopt) {
  // Mind the order: Job::create takes the timeout before the retry limit and the delay, while
  // make_job takes it last. Two of the three are optional numbers, so a swap would still compile.
  return Job::create(std::move(slot), std::move(key), std::move(name), scope, "phases", "run", {}, {}, {},
                     timeout_ms, retry_limit, delay_ms, {}, {});
}

// The start time is fixed so that the times written into events can be compared as text.
const UtcTime kStart = from_unix_millis(1'767'225'600'000);  // 2026-01-01T00:00:00Z

// Sets only the verdict and the times. The tests read outcome and next_action from the stored
// result after the handler has run. The span becomes duration_ms: 1234 gives a completion at
// 00:00:01.234.
JobResult result_of(PhaseResult verdict, int64_t ms = 100) {
  JobResult r;
  r.phase_result = verdict;
  r.started_at = kStart;
  r.completed_at = kStart + std::chrono::milliseconds(ms);
  return r;
}

// The handler's records as "LEVEL message".
std::vector<std::string> handler_lines(const ::zr::log::CaptureSink& sink) {
  // The records keep their order, so a test may compare the whole list or look at the last line
  // only. The level is put in front of the message; a message that itself begins with "DEBUG"
  // therefore reads "DEBUG DEBUG Phase ...".
  std::vector<std::string> out;
  for (const ::zr::log::CapturedRecord& r : sink.records())
    if (r.target == kTarget) out.push_back(std::string(::zr::log::level_name(r.level)) + " " + r.message);
  return out;
}

// The match is on the whole line, level included, and not on a part of it. A negative check with
// this function therefore passes as soon as the wording differs, so keep such lines in step with
// the handler's text.
bool has_line(const ::zr::log::CaptureSink& sink, std::string_view line) {
  std::vector<std::string> lines = handler_lines(sink);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The events stay in the order of emission, which the tests rely on when they index the result.
// The parse result is dereferenced without a check, so the event must hold valid JSON.
std::vector<doc::Node> events_named(const shell::RecordingAppHandle& app, std::string_view name) {
  std::vector<doc::Node> out;
  for (const auto& e : app.events())
    if (e.name == name) out.push_back(*doc::parse_json(e.json));
  return out;
}

// The result refers into `n`, so `n` must outlive it. An absent key gives a shared "<missing>"
// node rather than a null one, which lets a test tell a key that was left out from one written as
// null.
const doc::Node& member(const doc::Node& n, std::string_view key) {
  for (const doc::MapEntry& e : n.entries)
    if (e.first.text == key) return e.second;
  static const doc::Node missing = doc::Node::string("<missing>");
  return missing;
}

// A member as text: strings as they are, whole numbers in decimal, "null".
std::string field(const doc::Node& n, std::string_view key) {
  // An absent key comes out as "<missing>", through member. Kinds other than whole numbers and
  // null fall through to their text, so lists such as "attachments" have to be read with member
  // instead.
  const doc::Node& v = member(n, key);
  if (v.kind == doc::Kind::UInt) return std::to_string(v.u);
  if (v.is_null()) return "null";
  return v.text;
}

// The "job-progress-event"s as "job_id status outcome error" lines.
std::vector<std::string> progress_lines(const shell::RecordingAppHandle& app) {
  // A job cancelled before it ran gives, for example, "<id> skipped skip Cancelled due to stop in
  // phase Measure": status, outcome and error follow the id, each parted by one space.
  std::vector<std::string> out;
  for (const doc::Node& n : events_named(app, "job-progress-event"))
    out.push_back(field(n, "job_id") + " " + field(n, "status") + " " + field(n, "outcome") + " " +
                  field(n, "error"));
  return out;
}

class CompletionHandler : public ::testing::Test {
 protected:
  // Calling this again destroys the earlier orchestrator and its run state, which is how the table
  // tests start each case afresh. The events recorded in app_ are not cleared by it.
  void make(ProcedureDefinition p, bool stop_on_first_failure = true) {
    o_.emplace(Orchestrator::create(3, dir_.path().string(), "exec", "run", std::move(p), "secret"));
    s().stop_on_first_failure = stop_on_first_failure;
  }
  // Hands out the state without taking its lock. A delayed retry changes the state while the test
  // thread goes on, so tests that wait for one must hold o_->state->mutex around their reads and
  // writes.
  state::OrchestratorState& s() { return o_->state->value; }
  // The job runs on `worker`, as a launch leaves it.
  void launch(const Job& job, size_t worker) {
    // The handler is given a job that is known to the run state and holds its worker. The tests
    // later check with any_busy that the completion has freed that worker.
    s().job_info.insert_or_assign(job.id, state::JobInfo::from_job(job));
    ASSERT_TRUE(s().worker_tracker.assign_job(worker, job.id));
  }
  bool complete(const Job& job, Result<JobResult> result, uint64_t worker = 0,
                std::optional<uint64_t> timed_out_after_ms = std::nullopt) {
    // The result is true when the run goes on, also after a retry or an ignored completion, and
    // false when the run is to stop. timed_out_after_ms is what marks a time-out; an error text
    // without it counts as a plain error.
    JobCompletionEvent e{job.id, std::move(result), job, worker, timed_out_after_ms};
    return o_->handle_job_completion(std::move(e), &app_);
  }
  // Front to back, so a comparison checks the order of the queue as well as its content.
  std::vector<Uuid> queued_ids() {
    std::vector<Uuid> out;
    for (const Job& j : s().queue) out.push_back(j.id);
    return out;
  }

  // Members are destroyed in reverse order, so the directory handed to the orchestrator outlives
  // it.
  test::TempDir dir_;
  // Declared before the orchestrator: plug output may reach it until the
  // resource manager is gone.
  shell::RecordingAppHandle app_ = plugs::test_support::recording_app();
  std::optional<Orchestrator> o_;
};

// A phase is found by its stage, its scope and its key together, and nullptr means that there is
// none.
TEST_F(CompletionHandler, PhaseDefinitionByStageScopeAndKey) {
  ProcedureDefinition p = procedure_with();
  p.main.push_back(phase("init", "Main init"));  // same key, other stage
  make(p);
  struct Case {
    StageScope scope;
    const char* key;
    const char* want_name;  // nullptr: none
  };
  // "shutdown" has Scope::All, so it is not found under TeardownEach, just as "init" is not found
  // under SetupEach. "Measure" is the name of a phase and not its key, so it finds nothing.
  const Case cases[] = {
      {StageScope::SetupAll, "init", "Init"},          {StageScope::Main, "init", "Main init"},
      {StageScope::SetupEach, "init", nullptr},        {StageScope::SetupEach, "connect", "Connect"},
      {StageScope::TeardownEach, "disconnect", "Disconnect"}, {StageScope::TeardownEach, "release", "Release"},
      {StageScope::TeardownAll, "shutdown", "Shutdown"},      {StageScope::TeardownEach, "shutdown", nullptr},
      {StageScope::Main, "Measure", nullptr},          {StageScope::Main, "gone", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const PhaseDefinition* found = o_->get_phase_definition(make_job("A", c.key, "x", c.scope));
    if (c.want_name == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->name, c.want_name);
    }
  }

  // The look-ups follow the procedure when it changes after the first one:
  // a phase renamed in place, a later phase of the same scope and key (the
  // first still wins), and a procedure replaced whole.
  auto name_of = [&](const char* key, StageScope scope) -> std::string {
    // Copies the name out, so that no pointer into a procedure is held across the changes below.
    const PhaseDefinition* found = o_->get_phase_definition(make_job("A", key, "x", scope));
    return found != nullptr ? found->name : "<none>";
  };
  o_->procedure.main[1].key = "verify";
  EXPECT_EQ(name_of("verify", StageScope::Main), "Check");
  EXPECT_EQ(name_of("check", StageScope::Main), "<none>");
  // Growing the vector may move its phases to new storage, so an address remembered from an
  // earlier look-up would no longer hold. The look-up has to find the first "measure" again.
  o_->procedure.main.push_back(phase("measure", "Second measure"));
  EXPECT_EQ(name_of("measure", StageScope::Main), "Measure");
  ProcedureDefinition other;
  other.main = {phase("only", "Only")};
  // After the whole procedure is replaced, a phase of the old one must not be found any more, even
  // though it was looked up just before.
  o_->procedure = std::move(other);
  EXPECT_EQ(name_of("only", StageScope::Main), "Only");
  EXPECT_EQ(name_of("measure", StageScope::Main), "<none>");
}

TEST_F(CompletionHandler, PassIsCompletedAndReportedByteForByte) {
  make(procedure_with());
  // Both slots get a report, so that the attachments in the event show which report they were
  // taken from.
  for (const char* slot : {"A", "B"}) {
    Result<reports::ReportManager> m = reports::ReportManager::create(dir_.path() / "procedure.yaml");
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->start_report(std::string("run-") + slot, "exec", std::string(slot), o_->procedure, std::nullopt));
    o_->report_managers->by_slot.emplace(slot, std::move(*m));
  }
  Job job = make_job("B", "measure", "Measure", StageScope::Main);
  // A fixed id lets the whole event be compared as one string below.
  job.id = *Uuid::parse("11111111-2222-4333-8444-555555555555");
  launch(job, 2);
  ASSERT_TRUE(o_->report_managers->by_slot.at("B").attach_data(job.id, "data", "scope.png"));
  // The attachment's stored text is read back from the report and put into the expected JSON, so
  // the test does not depend on how attach_data forms it.
  const std::string attachment = o_->report_managers->by_slot.at("B").attachments().at(job.id)[0];

  ::zr::log::CaptureSink sink;
  EXPECT_TRUE(complete(job, result_of(PhaseResult::Continue, 1234), 2));

  EXPECT_EQ(handler_lines(sink),
            (std::vector<std::string>{
                "DEBUG Handling job completion for Measure",
                "DEBUG DEBUG Phase 'Measure': phase_result=Continue, phase_outcome=Pass, retry_count=0, retry_limit=3, "
                "can_retry=true",
                "DEBUG DEBUG Phase 'Measure': next_action=Continue"}));
  // The emitter's line gives the time in seconds with one decimal: 1234 ms reads as "1.2s".
  EXPECT_TRUE(plugs::test_support::has_message(
      sink, ::zr::log::Level::Info, "zintrover_studio_lib::execution::orchestrator::completion::event_emitter",
      "Measure [B] (1.2s)"));
  std::vector<std::string> complete_events;
  for (const auto& e : app_.events())
    if (e.name == "job-complete-event-wrapper") complete_events.push_back(e.json);
  ASSERT_EQ(complete_events.size(), 1u);
  // The raw text is compared, not the parsed nodes, so the order of the members, the spelling of
  // each value and the nulls written for empty members are all fixed here. "worker_id" is 2
  // because the job was launched on worker 2.
  EXPECT_EQ(complete_events[0],
            "{\"job_id\":\"11111111-2222-4333-8444-555555555555\",\"slot_id\":\"B\",\"phase_key\":\"measure\","
            "\"phase_name\":\"Measure\",\"stage_scope\":\"Main\",\"outcome\":\"pass\",\"action\":\"Continue\","
            "\"next_action\":\"Continue\",\"measurements\":[],\"attachments\":[\"" +
                attachment +
                "\"],\"logs\":[],\"resource_metrics\":null,\"retry_count\":0,\"retry_limit\":3,"
                "\"started_at\":\"2026-01-01T00:00:00+00:00\",\"completed_at\":\"2026-01-01T00:00:01.234+00:00\","
                "\"duration_ms\":1234,\"worker_id\":2,\"error\":null}");

  // result_of left outcome and next_action unset; the handler worked them out from the Continue
  // verdict and stored them with the result.
  const JobResult& stored = s().results.at(job.id);
  EXPECT_EQ(stored.outcome, Outcome::Pass);
  EXPECT_EQ(stored.next_action, PhaseNextAction::Continue);
  EXPECT_TRUE(s().completed_job_ids.contains(job.id));
  EXPECT_EQ(s().completed_job_count, 1u);
  EXPECT_FALSE(s().worker_tracker.any_busy());

  // A shared job's attachments come from the first writer (slot A).
  Job shared = make_job(std::nullopt, "check", "Check", StageScope::Main);
  launch(shared, 0);
  ASSERT_TRUE(o_->report_managers->by_slot.at("A").attach_data(shared.id, "a", "a.txt"));
  ASSERT_TRUE(o_->report_managers->by_slot.at("B").attach_data(shared.id, "b", "b.txt"));
  EXPECT_TRUE(complete(shared, result_of(PhaseResult::Continue)));
  std::vector<doc::Node> events = events_named(app_, "job-complete-event-wrapper");
  ASSERT_EQ(events.size(), 2u);
  // Both slots attached a file to the shared job, yet the event lists one: the reports'
  // attachments are not merged.
  ASSERT_EQ(member(events[1], "attachments").items.size(), 1u);
  EXPECT_EQ(member(events[1], "attachments").items[0].text,
            o_->report_managers->by_slot.at("A").attachments().at(shared.id)[0]);
  EXPECT_TRUE(member(events[1], "slot_id").is_null());
}

TEST_F(CompletionHandler, ErrorTextsAndTimeOutsFromTheJobTask) {
  // Only the timeout case asks for a retry. The second half of the test relies on this: a plain
  // error of the same phase, with retries left, must not be retried.
  ThenConfig then;
  then.timeout = PhaseNextAction::Retry;
  make(procedure_with(then));
  Job job = make_job("A", "measure", "Measure", StageScope::Main, 3, std::nullopt, 5000);
  launch(job, 0);
  ::zr::log::CaptureSink sink;
  // The job task's own time-out: retried as the phase asks.
  EXPECT_TRUE(complete(job, std::unexpected(std::string("Phase timed out after 5000 milliseconds")), 0, 5000));
  EXPECT_TRUE(has_line(sink, "INFO Retrying job Measure due to timeout after 5000ms (attempt 2/4)"));
  std::vector<doc::Node> events = events_named(app_, "job-complete-event-wrapper");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(field(events[0], "outcome"), "timeout");
  EXPECT_EQ(field(events[0], "error"), "Phase timed out after 5000 milliseconds");
  // The job task returned no result and so no times of its own. The event then has the same start
  // and completion time and a duration of 0, not the 5000 ms of the time-out.
  EXPECT_EQ(field(events[0], "duration_ms"), "0");
  EXPECT_EQ(field(events[0], "started_at"), field(events[0], "completed_at"));
  EXPECT_EQ(s().results.at(job.id).timed_out_after, 5000u);

  // A text that speaks of a time-out is an error all the same; errors
  // stop the run by default.
  Job retry = s().queue.front();
  // Taking the retry off the queue by hand stands in for the dispatch of the job, which does not
  // happen here.
  s().queue.pop_front();
  launch(retry, 1);
  EXPECT_FALSE(complete(retry, std::unexpected(std::string("gRPC stream error: timeout")), 1));
  // The error text contains "timeout", but no time-out value came with the event, so the outcome
  // is Error, timed_out_after stays empty and the phase's timeout setting is not used.
  const JobResult& stored = s().results.at(retry.id);
  EXPECT_EQ(stored.outcome, Outcome::Error);
  EXPECT_EQ(stored.error, "gRPC stream error: timeout");
  EXPECT_FALSE(stored.timed_out_after);
  EXPECT_TRUE(has_line(sink, "WARN Phase 'Measure' resulted in error - stopping all execution"));
}

TEST_F(CompletionHandler, RetriesGoToTheFrontUntilTheLimit) {
  make(procedure_with(), false);
  Job other = make_job("A", "check", "Check", StageScope::Main);
  // A waiting job makes the place of the retry visible: each retry must come before it, and it
  // must still be queued at the end.
  s().enqueue_job(other);
  Job job = make_job("A", "measure", "Measure", StageScope::Main, 2);
  ::zr::log::CaptureSink sink;
  std::vector<Uuid> attempts;
  // A limit of 2 gives three attempts, with retry_count 0, 1 and 2. The first two put a retry at
  // the front of the queue; the third finds the limit reached and closes the job.
  for (uint64_t attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    launch(job, attempt);
    attempts.push_back(job.id);
    EXPECT_TRUE(complete(job, result_of(PhaseResult::Retry), attempt));
    EXPECT_FALSE(s().worker_tracker.any_busy());
    if (attempt < 2) {
      ASSERT_EQ(s().queue.size(), 2u);
      const Job& next = s().queue.front();
      // A retry is a new job with its own id. Only root_job_id ties the attempts together.
      EXPECT_NE(next.id, job.id);
      EXPECT_EQ(next.root_job_id, job.root_job_id);
      EXPECT_EQ(next.retry_count, attempt + 1);
      EXPECT_EQ(s().queue.back().id, other.id);
      EXPECT_EQ(s().results.at(job.id).outcome, Outcome::Retry);
      EXPECT_EQ(s().results.at(job.id).next_action, PhaseNextAction::Retry);
      // An attempt that will be retried leaves a result but completes nothing: neither its own id
      // nor the root id is marked, and the count stays at 0 until the last attempt.
      EXPECT_FALSE(s().completed_job_ids.contains(job.id));
      EXPECT_FALSE(s().completed_job_ids.contains(job.root_job_id));
      EXPECT_EQ(s().completed_job_count, 0u);
      // `next` refers to the front of the queue, so it has to be copied before pop_front destroys
      // that element.
      job = next;
      s().queue.pop_front();
    }
  }
  EXPECT_TRUE(has_line(sink, "INFO Retrying job Measure due to explicit retry (attempt 2/3)"));
  EXPECT_TRUE(has_line(sink, "INFO Retrying job Measure due to explicit retry (attempt 3/3)"));
  // The third Retry verdict is a failure, which the run goes past.
  const JobResult& last = s().results.at(job.id);
  EXPECT_EQ(last.outcome, Outcome::Fail);
  EXPECT_EQ(last.next_action, PhaseNextAction::Continue);
  // The last attempt marks the root id as completed too, although the attempt itself has another
  // id. The three attempts count as one completed job.
  EXPECT_TRUE(s().completed_job_ids.contains(job.root_job_id));
  EXPECT_EQ(s().completed_job_count, 1u);
  EXPECT_EQ(queued_ids(), (std::vector<Uuid>{other.id}));
  std::vector<doc::Node> events = events_named(app_, "job-complete-event-wrapper");
  ASSERT_EQ(events.size(), 3u);
  // The limit of 2 is named in retries here, while the log lines above count attempts, as in
  // "3/3".
  EXPECT_EQ(field(events[2], "error"), "Phase exceeded retry limit (2 retries)");
  EXPECT_EQ(field(events[2], "outcome"), "fail");
  EXPECT_EQ(field(events[2], "job_id"), attempts[2].to_string());
}

TEST_F(CompletionHandler, RetryBudgetSpentKeepsTheRetryNextAction) {
  ThenConfig then;
  then.fail = PhaseNextAction::Retry;
  make(procedure_with(then));
  Job job = make_job("A", "measure", "Measure", StageScope::Main, 1);
  // The job starts with its one retry already used, so the Fail verdict cannot lead to another
  // attempt.
  job.retry_count = 1;
  launch(job, 0);
  EXPECT_TRUE(complete(job, result_of(PhaseResult::Fail)));
  // The stored action stays Retry although nothing is queued. With it the run goes on, even though
  // make has left stop_on_first_failure on.
  EXPECT_EQ(s().results.at(job.id).next_action, PhaseNextAction::Retry);
  EXPECT_TRUE(s().completed_job_ids.contains(job.id));
  EXPECT_TRUE(s().queue.empty());
}

using ::zr::test::eventually;

TEST_F(CompletionHandler, DelayedRetryIsQueuedAfterItsDelayUnlessTheRunStops) {
  // Both rounds below share this orchestrator, so each round has to empty the queue and the list
  // of delayed retries and reset `stopping` before the next one begins.
  make(procedure_with());
  ::zr::log::CaptureSink sink;
  for (bool stop_during_delay : {false, true}) {
    SCOPED_TRACE(stop_during_delay);
    Job job = make_job("A", "measure", "Measure", StageScope::Main, 3, 300);
    launch(job, 0);
    // Taken before the completion is handled, so the delay can only start later. The lower bound
    // of 300 ms checked below therefore holds however slow the machine is.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(complete(job, result_of(PhaseResult::Retry)));
    {
      // From here on the waiting retry may change the state at any time, so reads take the shared
      // lock and writes the exclusive one.
      std::shared_lock lock(o_->state->mutex);
      ASSERT_EQ(s().pending_delayed_retries.size(), 1u);
      // While it waits, a retry is only in this list: it is not queued and holds no worker. Its
      // retry_count is already that of the coming attempt.
      EXPECT_EQ(s().pending_delayed_retries[0].root_job_id, job.root_job_id);
      EXPECT_EQ(s().pending_delayed_retries[0].retry_count, 1u);
      EXPECT_TRUE(s().queue.empty());
      EXPECT_FALSE(s().worker_tracker.any_busy());
    }
    if (stop_during_delay) {
      std::unique_lock lock(o_->state->mutex);
      // The flag is set while the retry still waits. The retry then finishes its delay as usual
      // but puts nothing into the queue.
      s().stopping = true;
    }
    ASSERT_TRUE(eventually([&] {
      // The lock is taken anew at each poll and released in between. Holding it for the whole wait
      // would keep the retry from entering the queue.
      std::shared_lock lock(o_->state->mutex);
      return s().pending_delayed_retries[0].finished();
    }));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
    std::vector<state::PendingDelayedRetry> finished;
    {
      std::unique_lock lock(o_->state->mutex);
      if (stop_during_delay) {
        EXPECT_TRUE(s().queue.empty());
      } else {
        ASSERT_EQ(s().queue.size(), 1u);
        // The id of the coming attempt is fixed before the delay, so the list entry and the job
        // queued later carry the same one.
        EXPECT_EQ(s().queue.front().id, s().pending_delayed_retries[0].job_id);
        EXPECT_EQ(s().queue.front().retry_count, 1u);
        s().queue.clear();
      }
      // `finished` is declared outside this block, so the entries are destroyed only after the
      // lock is released. The clear that follows gives the moved-from vector a known, empty state.
      finished = std::move(s().pending_delayed_retries);
      s().pending_delayed_retries.clear();
      s().stopping = false;
    }
  }
  EXPECT_TRUE(
      has_line(sink, "INFO Retrying job Measure due to explicit retry (attempt 2/4 (waiting 300ms before retry))"));
}

TEST_F(CompletionHandler, PhaseStopClosesDelayedRetriesAtOnce) {
  make(procedure_with());
  // The numbers are the retry limit, the delay of 60 s and a time-out of 700 ms, in this order.
  Job waiting = make_job("B", "check", "Check", StageScope::Main, 3, 60'000, 700);
  launch(waiting, 1);
  EXPECT_TRUE(complete(waiting, result_of(PhaseResult::Retry), 1));
  // The id is kept here because the stop empties the list it is read from.
  Uuid retry_id;
  {
    std::shared_lock lock(o_->state->mutex);
    ASSERT_EQ(s().pending_delayed_retries.size(), 1u);
    retry_id = s().pending_delayed_retries[0].job_id;
  }
  Job queued = make_job("A", "check", "Check", StageScope::Main);
  // Teardown jobs survive a stop. This one must be all that remains in the queue.
  Job teardown = make_job("A", "disconnect", "Disconnect", StageScope::TeardownEach);
  s().enqueue_job(queued);
  s().enqueue_job(teardown);

  Job job = make_job("A", "measure", "Measure", StageScope::Main);
  launch(job, 0);
  ::zr::log::CaptureSink sink;
  // The retry waits 60 s: it is closed by the stop, not waited out (a wait
  // would outlast the test's own time limit).
  EXPECT_FALSE(complete(job, result_of(PhaseResult::Stop)));

  EXPECT_TRUE(has_line(sink, "WARN Phase 'Measure' resulted in stop - stopping all execution"));
  EXPECT_TRUE(s().pending_delayed_retries.empty());
  EXPECT_EQ(queued_ids(), (std::vector<Uuid>{teardown.id}));
  // The retry that never ran gets a Skip result under its own id, and its root job is marked
  // completed, so nothing of it stays open.
  EXPECT_EQ(s().results.at(retry_id).outcome, Outcome::Skip);
  EXPECT_TRUE(s().completed_job_ids.contains(waiting.root_job_id));
  EXPECT_EQ(s().results.at(job.id).next_action, PhaseNextAction::Stop);
  EXPECT_TRUE(s().completed_job_ids.contains(job.id));
  EXPECT_EQ(progress_lines(app_),
            (std::vector<std::string>{queued.id.to_string() + " skipped skip Cancelled due to stop in phase Measure",
                                      retry_id.to_string() + " skipped skip Cancelled due to stop in phase Measure"}));
  std::vector<doc::Node> progress = events_named(app_, "job-progress-event");
  // The queued job is reported first and the delayed retry second, so index 1 is the retry. It
  // carries the slot and phase of the job it was to repeat and a retry_count of 1.
  EXPECT_EQ(field(progress[1], "retry_count"), "1");
  EXPECT_EQ(field(progress[1], "slot_id"), "B");
  EXPECT_EQ(field(progress[1], "phase_key"), "check");
}

// `label` is the wording the log puts after "resulted in" for the given verdict and phase
// settings.
struct StopCase {
  const char* name;
  std::optional<ThenConfig> then;
  PhaseResult verdict;
  const char* label;
};

TEST_F(CompletionHandler, StopLabels) {
  ThenConfig pass_stops;
  pass_stops.pass = PhaseNextAction::Stop;
  ThenConfig fail_stops;
  fail_stops.fail = PhaseNextAction::Stop;
  const StopCase cases[] = {
      {"explicit stop", std::nullopt, PhaseResult::Stop, "stop"},
      {"pass with then.pass stop", pass_stops, PhaseResult::Continue, "terminal outcome"},
      {"fail with then.fail stop", fail_stops, PhaseResult::Fail, "failure (on_first_failure: stop)"},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The general stop on the first failure is off, so each stop here comes from the verdict or
    // from the phase's own setting. The label "failure (on_first_failure: stop)" appears for
    // then.fail as well.
    make(procedure_with(c.then), false);
    Job other = make_job("B", "check", "Check", StageScope::Main);
    launch(other, 1);
    // A queued teardown job keeps the run from running dry (which would
    // set `stopping`).
    Job teardown = make_job("B", "disconnect", "Disconnect", StageScope::TeardownEach);
    s().enqueue_job(teardown);
    Job job = make_job("A", "measure", "Measure", StageScope::Main);
    launch(job, 0);
    ::zr::log::CaptureSink sink;
    EXPECT_FALSE(complete(job, result_of(c.verdict)));
    EXPECT_TRUE(has_line(sink, fmt::format("WARN Phase 'Measure' resulted in {} - stopping all execution", c.label)));
    EXPECT_TRUE(s().completed_job_ids.contains(job.id));
    EXPECT_EQ(queued_ids(), (std::vector<Uuid>{teardown.id}));
    // The stop does not end running jobs: the other attempt still runs and completes.
    EXPECT_FALSE(s().stopping);
    EXPECT_TRUE(complete(other, result_of(PhaseResult::Continue), 1));
    EXPECT_EQ(s().results.at(other.id).outcome, Outcome::Pass);
  }
}

struct SetupCase {
  const char* name;
  StageScope scope;
  bool stop_on_first_failure;
  // Goes to the "connect" phase. With fail set to Retry, a failure becomes a new attempt instead
  // of a failed set-up.
  std::optional<ThenConfig> connect_then;
  bool want_result;
  std::vector<std::string> want_warnings;
  // Which of the queued jobs (A main, B main, A teardown, B teardown) stay.
  std::vector<int> stay;
  std::vector<std::string> want_progress;  // "index message"
};

TEST_F(CompletionHandler, SetupFailureCancellations) {
  ThenConfig retry_on_fail;
  retry_on_fail.fail = PhaseNextAction::Retry;
  // In the first case only the main job of slot A is dropped. In the second the stop follows and
  // drops that of slot B too, with its own message. In the third a retry is due, so nothing is
  // cancelled and no warning is logged.
  const SetupCase cases[] = {
      {"slot set-up fails, run continues",
       StageScope::SetupEach,
       false,
       std::nullopt,
       true,
       {"WARN Setup slot failed for A: Skipping to teardown slot"},
       {1, 2, 3},
       {"0 Cancelled due to setup slot failure"}},
      {"slot set-up fails, run stops",
       StageScope::SetupEach,
       true,
       std::nullopt,
       false,
       {"WARN Setup slot failed for A: Skipping to teardown slot",
        "WARN Phase 'Connect' resulted in failure (on_first_failure: stop) - stopping all execution"},
       {2, 3},
       {"0 Cancelled due to setup slot failure",
        "1 Cancelled due to failure (on_first_failure: stop) in phase Connect"}},
      {"slot set-up fails and will be retried",
       StageScope::SetupEach,
       true,
       retry_on_fail,
       true,
       {},
       {-1, 0, 1, 2, 3},
       {}},
  };
  for (const SetupCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case records into its own handle, since progress events from earlier cases would
    // otherwise add up.
    shell::RecordingAppHandle fresh(".", ".");
    make(procedure_with(std::nullopt, c.connect_then), c.stop_on_first_failure);
    const std::vector<Job> queued = {make_job("A", "measure", "Measure", StageScope::Main),
                                     make_job("B", "measure", "Measure", StageScope::Main),
                                     make_job("A", "disconnect", "Disconnect", StageScope::TeardownEach),
                                     make_job("B", "disconnect", "Disconnect", StageScope::TeardownEach)};
    for (const Job& j : queued) s().enqueue_job(j);
    Job job = make_job("A", "connect", "Connect", c.scope);
    launch(job, 0);
    ::zr::log::CaptureSink sink;
    // The event is built by hand because complete always passes app_.
    JobCompletionEvent e{job.id, result_of(PhaseResult::Fail), job, 0, std::nullopt};
    EXPECT_EQ(o_->handle_job_completion(std::move(e), &fresh), c.want_result);

    std::vector<std::string> warnings;
    for (const std::string& line : handler_lines(sink))
      if (line.starts_with("WARN")) warnings.push_back(line);
    EXPECT_EQ(warnings, c.want_warnings);
    std::vector<Uuid> want_queue;
    for (int i : c.stay) {
      // -1 stands for the retry. Its id is new and unknown beforehand, so it is recognised by its
      // root id and then taken over into the expected list.
      if (i < 0) {
        ASSERT_FALSE(s().queue.empty());
        EXPECT_EQ(s().queue.front().root_job_id, job.root_job_id);  // the retry, at the front
        want_queue.push_back(s().queue.front().id);
      } else {
        want_queue.push_back(queued[i].id);
      }
    }
    EXPECT_EQ(queued_ids(), want_queue);
    std::vector<std::string> want_progress;
    for (const std::string& p : c.want_progress) {
      // One digit and one space are expected: "1 Cancelled ..." gives index 1 and, from position 2
      // on, the message. Indexes above 9 would need another form.
      const int i = p[0] - '0';
      want_progress.push_back(queued[i].id.to_string() + " skipped skip " + p.substr(2));
    }
    EXPECT_EQ(progress_lines(fresh), want_progress);
  }
}

TEST_F(CompletionHandler, SharedSetupTimeOutCancelsEverySlotThenStops) {
  make(procedure_with());
  const std::vector<Job> queued = {make_job("A", "measure", "Measure", StageScope::Main),
                                   make_job("B", "measure", "Measure", StageScope::Main),
                                   make_job("B", "disconnect", "Disconnect", StageScope::TeardownEach),
                                   make_job(std::nullopt, "shutdown", "Shutdown", StageScope::TeardownAll)};
  for (const Job& j : queued) s().enqueue_job(j);
  // The job has no slot: a failed SetupAll phase concerns every slot, so the main jobs of both A
  // and B are cancelled. Teardown jobs of either scope stay.
  Job job = make_job(std::nullopt, "init", "Init", StageScope::SetupAll, 3, std::nullopt, 200);
  launch(job, 0);
  ::zr::log::CaptureSink sink;
  EXPECT_FALSE(complete(job, std::unexpected(std::string("Phase timed out after 200 milliseconds")), 0, 200));
  std::vector<std::string> warnings;
  for (const std::string& line : handler_lines(sink))
    if (line.starts_with("WARN")) warnings.push_back(line);
  EXPECT_EQ(warnings,
            (std::vector<std::string>{"WARN Setup procedure failed: Cancelling all slots and ensuring teardown runs",
                                      "WARN Phase 'Init' resulted in timeout - stopping all execution"}));
  EXPECT_EQ(queued_ids(), (std::vector<Uuid>{queued[2].id, queued[3].id}));
  // The message names the set-up and not "in phase Init": the jobs are cancelled as a set-up
  // failure first, and the stop that follows finds no main job left to report.
  const std::string cancelled = " skipped skip Cancelled due to setup procedure failure";
  EXPECT_EQ(progress_lines(app_), (std::vector<std::string>{queued[0].id.to_string() + cancelled,
                                                            queued[1].id.to_string() + cancelled}));
  EXPECT_EQ(s().results.at(job.id).outcome, Outcome::Timeout);
  // The two cancelled main jobs count as completed along with the timed-out set-up job: 2 + 1 = 3.
  EXPECT_EQ(s().completed_job_count, 3u);
}

TEST_F(CompletionHandler, AnAlreadyClosedAttemptIsIgnored) {
  make(procedure_with());
  Job job = make_job("A", "measure", "Measure", StageScope::Main);
  launch(job, 0);
  // A kill closed it while its task still ran.
  s().complete_job_with_info(job.id, job, JobResult::cancelled(job));
  // A copy and not a reference, so that a later change to the stored result would show in the
  // comparison.
  const JobResult closed = s().results.at(job.id);
  const uint64_t count = s().completed_job_count;
  ::zr::log::CaptureSink sink;
  EXPECT_TRUE(complete(job, result_of(PhaseResult::Stop)));
  // A Stop verdict would normally end the run. Here the call returned true and left the result,
  // the count and the events as they were, because the first closing of an attempt wins.
  EXPECT_EQ(s().results.at(job.id), closed);
  EXPECT_EQ(s().completed_job_count, count);
  EXPECT_TRUE(app_.events().empty());
  EXPECT_EQ(handler_lines(sink),
            (std::vector<std::string>{"DEBUG Handling job completion for Measure",
                                      "DEBUG Ignoring the completion of job Measure (" + job.id.to_string() +
                                          "): it was already closed"}));
}

TEST_F(CompletionHandler, PlugsTornDownOnlyAfterTheLastTeardownAttemptOfTheScope) {
  make(procedure_with(), false);
  const std::string each_line = "INFO Destroying slot-level plugs for A after TeardownSlot phase";
  const std::string all_line = "INFO Destroying all-scope plugs after TeardownAll phase";
  // Counts whole lines, so that a tear-down logged twice is told apart from one logged once.
  auto count = [](const ::zr::log::CaptureSink& sink, const std::string& line) {
    std::vector<std::string> lines = handler_lines(sink);
    return std::count(lines.begin(), lines.end(), line);
  };

  // Two teardown phases of slot A, and one of slot B still queued.
  Job first = make_job("A", "disconnect", "Disconnect", StageScope::TeardownEach);
  Job second = make_job("A", "release", "Release", StageScope::TeardownEach);
  Job other_slot = make_job("B", "release", "Release", StageScope::TeardownEach);
  // `second` goes in before the job of slot B, so the pop_front further down removes the right
  // one.
  s().enqueue_job(second);
  s().enqueue_job(other_slot);
  launch(first, 0);
  {
    ::zr::log::CaptureSink sink;
    EXPECT_TRUE(complete(first, result_of(PhaseResult::Continue)));
    EXPECT_EQ(count(sink, each_line), 0);  // `second` is queued
  }
  s().queue.pop_front();
  launch(second, 0);
  {
    // A teardown attempt that will be retried is not the last one.
    ::zr::log::CaptureSink sink;
    EXPECT_TRUE(complete(second, result_of(PhaseResult::Retry)));
    EXPECT_EQ(count(sink, each_line), 0);
  }
  // The retry was put in front of slot B's job, which is still queued.
  Job retry = s().queue.front();
  s().queue.pop_front();
  // With this attempt nothing of slot A's teardown is left. The queued teardown job of slot B does
  // not hold back the plugs of A.
  launch(retry, 1);
  {
    ::zr::log::CaptureSink sink;
    const uint64_t before = s().completed_job_count;
    EXPECT_TRUE(complete(retry, result_of(PhaseResult::Continue), 1));
    // No plug instance of A exists: the line, "running" (which counts
    // nothing) and no "pass".
    EXPECT_EQ(handler_lines(sink).back(), each_line);
    // Only the attempt is counted. When plugs really are torn down, the tear-down adds one more,
    // as the next test shows.
    EXPECT_EQ(s().completed_job_count, before + 1);
  }

  // Shared teardown: another TeardownAll attempt running holds the plugs.
  Job all_one = make_job(std::nullopt, "shutdown", "Shutdown", StageScope::TeardownAll);
  Job all_two = make_job(std::nullopt, "shutdown", "Shutdown", StageScope::TeardownAll);
  // Both attempts run at once on different workers. The first to complete must leave the plugs
  // alone, and the second triggers the tear-down exactly once.
  launch(all_one, 0);
  launch(all_two, 2);
  {
    ::zr::log::CaptureSink sink;
    EXPECT_TRUE(complete(all_one, result_of(PhaseResult::Continue)));
    EXPECT_EQ(count(sink, all_line), 0);
    EXPECT_TRUE(complete(all_two, result_of(PhaseResult::Continue), 2));
    EXPECT_EQ(count(sink, all_line), 1);
  }
  // A parked slot's teardown job counts as open too.
  Job parked = make_job("C", "disconnect", "Disconnect", StageScope::TeardownEach);
  Job done = make_job("C", "release", "Release", StageScope::TeardownEach);
  // The parked job is neither queued nor running, but it still has to run for slot C, so the
  // completion of `done` is not the last one.
  s().park_slots({state::PendingSlot{"C", {parked}}});
  launch(done, 0);
  {
    ::zr::log::CaptureSink sink;
    EXPECT_TRUE(complete(done, result_of(PhaseResult::Continue)));
    EXPECT_FALSE(has_line(sink, "INFO Destroying slot-level plugs for C after TeardownSlot phase"));
  }
}

TEST_F(CompletionHandler, RealSlotPlugStopsAfterTheLastTeardownAttempt) {
  std::optional<std::filesystem::path> python = grpc_process::test_support::grpc_python();
  // The plug runs in a real Python process with gRPC, so the test is skipped where no such Python
  // is found.
  if (!python) ZR_SKIP_UNPREPARED(grpc_process::test_support::kNoGrpcPython);
  shell::RecordingAppHandle& app = app_;
  make(procedure_with(), false);
  o_->resource_manager->manager = std::make_shared<plugs::ResourceManager>(
      plugs::test_support::kTestData, plugs::test_support::options_for(*python));
  plugs::ResourceManager& rm = *o_->resource_manager->manager;
  // The flag makes "psu" a plug of each slot, which puts its instance under the tear-down rule for
  // slots rather than the one for shared plugs.
  rm.set_plug_scopes({{"psu", true}});
  ASSERT_TRUE(rm.create_slot_plugs("A", {{"psu", plugs::test_support::fixture("ReadyPlug")}}, {}, &app));
  // Checked first, because the final check that the slot has no plugs would mean nothing if none
  // had been created.
  ASSERT_TRUE(rm.has_each_scope_plugs("A"));

  Job first = make_job("A", "disconnect", "Disconnect", StageScope::TeardownEach);
  Job second = make_job("A", "release", "Release", StageScope::TeardownEach);
  // Both attempts are running before either completes, so the first completion still finds an open
  // teardown attempt of slot A.
  launch(first, 0);
  launch(second, 1);
  ::zr::log::CaptureSink sink;
  JobCompletionEvent e1{first.id, result_of(PhaseResult::Continue), first, 0, std::nullopt};
  EXPECT_TRUE(o_->handle_job_completion(std::move(e1), &app));
  EXPECT_TRUE(rm.has_each_scope_plugs("A"));  // `second` still runs
  JobCompletionEvent e2{second.id, result_of(PhaseResult::Continue), second, 1, std::nullopt};
  EXPECT_TRUE(o_->handle_job_completion(std::move(e2), &app));
  // The slot's plugs go down on a task of their own.
  o_->join_plug_teardowns();
  // Holds only after the join above: handle_job_completion returns without waiting for the plugs
  // to go down.
  EXPECT_FALSE(rm.has_each_scope_plugs("A"));
  EXPECT_TRUE(has_line(sink, "INFO Destroying slot-level plugs for A after TeardownSlot phase"));
  EXPECT_TRUE(plugs::test_support::has_message(sink, ::zr::log::Level::Info, "zintrover_studio_lib::plugs::manager",
                                               "Destroyed slot-level plug psu_A"));
  EXPECT_EQ(s().completed_job_count, 3u);  // two attempts and the "pass" of the tear-down
  // The child process may take a moment to disappear, so this is polled instead of being checked
  // once.
  EXPECT_TRUE(eventually([] { return plugs::test_support::children_running("zr_plug") == 0; }));
}

TEST_F(CompletionHandler, WithoutAppHandleNothingIsEmitted) {
  make(procedure_with());
  // This job gives the handler something to cancel, which would normally send a progress event as
  // well as the completion event.
  s().enqueue_job(make_job("A", "check", "Check", StageScope::Main));
  Job job = make_job("A", "connect", "Connect", StageScope::SetupEach);
  launch(job, 0);
  ::zr::log::CaptureSink sink;
  JobCompletionEvent e{job.id, result_of(PhaseResult::Fail, 340), job, 0, std::nullopt};
  // A null handle suppresses the events only. The set-up failure still empties the queue, stops
  // the run and writes the log.
  EXPECT_FALSE(o_->handle_job_completion(std::move(e), nullptr));
  EXPECT_TRUE(s().queue.empty());
  // A failed phase is logged at Error level, where a passed one is logged at Info. The 340 ms read
  // as "0.3s".
  EXPECT_TRUE(plugs::test_support::has_message(
      sink, ::zr::log::Level::Error, "zintrover_studio_lib::execution::orchestrator::completion::event_emitter",
      "Connect [A] (0.3s)"));
  EXPECT_TRUE(app_.events().empty());
}

}  // namespace
}  // namespace zr::execution::orchestrator
