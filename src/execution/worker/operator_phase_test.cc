/*
 * Runs operator-only phases against a recording application handle and the process-wide prompt
 * registry. The call under test blocks while it waits, so a helper thread is started first; it
 * polls for a sign that the prompt is open, then answers it, closes it or lets a stop fire. The
 * thread is joined before the results are checked. The registry is shared by the whole process, so
 * a prompt left open by one test would upset the size checks of the others.
 */
#include "execution/worker/operator_phase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/log_capture.h"
#include "doc/json.h"
#include "eventually.h"
#include "features/operator_ui/channels.h"
#include "features/operator_ui/commands.h"
#include "shell/recording_app_handle.h"
#include "test_dir.h"
#include "stop_after.h"

namespace zr::execution::worker {
namespace {

using namespace std::chrono_literals;
using features::operator_ui::ComponentType;
using features::operator_ui::UI_RESPONSE_CHANNELS;
using features::operator_ui::UiComponent;
using features::operator_ui::UiConfig;
using features::operator_ui::UiResponseValue;
using features::operator_ui::UiResponseValues;
using job::JobResult;
using job::PhaseResult;
using measurements::MeasurementValue;
using procedure::schema::ValidatorOutcome;

// The input flag is a field of its own, so it is derived from the type here to keep the two in
// step.
UiComponent component(std::string key, ComponentType type) {
  UiComponent c;
  c.key = std::move(key);
  c.type = type;
  c.is_input = features::operator_ui::is_input_kind(type);
  return c;
}

// A job with fixed phase, slot and unit values, which the tests look for again in the emitted
// event and in the result.
job::Job native_job(UiConfig form) {
  job::Job j;
  j.id = new_uuid_v4();
  j.root_job_id = j.id;
  j.phase_key = "confirm";
  j.phase_name = "Confirm";
  j.slot_id = "A";
  j.runtime = job::JobRuntime::Native;
  j.ui_config = std::move(form);
  j.retry_count = 1;
  types::UnitInfo unit;
  unit.serial_number = "SN0";
  unit.status = "active";
  j.unit_info = unit;
  return j;
}

// This helper and the two after it each fill one field of the value and leave the others at their
// defaults.
UiResponseValue number(double v) {
  UiResponseValue r;
  r.number_val = v;
  return r;
}
UiResponseValue flag(bool b) {
  UiResponseValue r;
  r.bool_val = b;
  return r;
}
UiResponseValue text(std::string s) {
  UiResponseValue r;
  r.string_val = std::move(s);
  return r;
}

// The smallest form that waits: one number input under the key "v", with the second field left
// unset so that the input alone causes the wait.
UiConfig input_form() { return UiConfig{{component("v", ComponentType::NumberInput)}, std::nullopt}; }

class NativePhase : public ::testing::Test {
 protected:
  test::TempDir dir;
  // Declared after the directory because its initializer reads the path, and members are built in
  // declaration order.
  shell::RecordingAppHandle app{dir.path(), dir.path()};

  // The request id of the prompt once its event has been emitted.
  std::string wait_for_prompt() {
    std::vector<shell::RecordingAppHandle::Event> events;
    // The predicate also stores the events it saw, so the code below reads the same snapshot that
    // ended the polling.
    if (!::zr::test::eventually([&] { return !(events = app.events()).empty(); })) {
      // A fatal assertion cannot be used in a function that returns a value, so the failure is
      // recorded and an empty id returned.
      ADD_FAILURE() << "no ui-request-event";
      return "";
    }
    Result<doc::Node> payload = doc::parse_json(events.back().json);
    EXPECT_TRUE(payload);
    // The id is taken by position; AnsweredWithBoundValues checks that "request_id" is the first
    // key.
    return payload->entries.at(0).second.text;
  }
};

TEST_F(NativePhase, WhatWaitsForAnAnswer) {
  struct Case {
    UiConfig form;
    bool shown;
    bool waits;
  };
  // The second field of the form can add a wait but not remove one: true makes a lone Text wait,
  // while false does not keep a form with a Switch from waiting.
  const Case cases[] = {
      {UiConfig{}, false, false},
      {UiConfig{{component("t", ComponentType::Text)}, std::nullopt}, true, false},
      {UiConfig{{component("t", ComponentType::Text)}, false}, true, false},
      {UiConfig{{component("t", ComponentType::Text)}, true}, true, true},
      {UiConfig{{component("t", ComponentType::Text), component("s", ComponentType::Switch)}, false}, true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    // A new handle for each case keeps the event count at 0 or 1 and stops the helper from reading
    // an id of an earlier case.
    shell::RecordingAppHandle local(dir.path(), dir.path());
    job::Job job = native_job(c.form);
    std::jthread answerer;
    if (c.waits) {
      answerer = std::jthread([&] {
        (void)::zr::test::eventually([&] { return !local.events().empty(); });
        Result<doc::Node> payload = doc::parse_json(local.events().at(0).json);
        EXPECT_TRUE(features::operator_ui::submit_native_ui_response(payload->entries.at(0).second.text, {},
                                                                     std::nullopt));
      });
    }
    Result<JobResult> r = execute_native_phase(job, {.app = &local, .run_id = "run-w"});
    // Assigning an empty jthread joins the old one, so the helper is done with the handle and the
    // job before they are checked.
    answerer = {};
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->phase_result, PhaseResult::Continue) << n;
    EXPECT_EQ(local.events().size(), c.shown ? 1u : 0u) << n;
    EXPECT_TRUE(r->measurements.empty());
    EXPECT_EQ(UI_RESPONSE_CHANNELS().size(), 0u) << n;
    EXPECT_EQ(r->unit_info, job.unit_info);
    EXPECT_EQ(r->retry_count, 1u);
    ASSERT_TRUE(r->resource_metrics);
    // The phase starts its tracker with nullopt, and no process is counted.
    EXPECT_EQ(r->resource_metrics->process_count, 0u);
  }
}

// Follows one answer all the way: the declared value "v" is validated (3.5 >= 3 passes) and gets
// the unit V, the undeclared "ok" still becomes a measurement, and "__unit__" becomes the unit
// update.
TEST_F(NativePhase, AnsweredWithBoundValues) {
  procedure::schema::ValidatorSpec at_least_three;
  at_least_three.operator_ = ">=";
  serde::Ctx c(doc::Format::Json);
  at_least_three.expected_value = *procedure::schema::ValidatorExpectedValue::read(c, *doc::parse_json("3"));
  job::Job job = native_job(input_form());
  procedure::schema::MeasurementSpec spec;
  spec.key = "v";
  spec.name = "Voltage";
  spec.unit = "V";
  spec.validators = std::vector{at_least_three};
  job.measurements.push_back(spec);

  std::jthread answerer([&] {
    const std::string id = wait_for_prompt();
    EXPECT_TRUE(id.starts_with(job.id.to_string() + "_")) << id;
    // No polling is needed here, since the prompt is registered before its event is emitted.
    EXPECT_TRUE(UI_RESPONSE_CHANNELS().contains(id));
    UiResponseValues bound{{"v", number(3.5)},
                           {"ok", flag(true)},
                           {"__unit__", text(R"({"serial_number":"SN1","sub_units":{}})")}};
    EXPECT_TRUE(features::operator_ui::submit_native_ui_response(id, {{"v", number(3.5)}},
                                                                 bound));
  });
  Result<JobResult> r = execute_native_phase(job, {.app = &app, .run_id = "run-b"});
  answerer = {};
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->phase_result, PhaseResult::Continue);
  EXPECT_FALSE(r->error);

  // The event: the prompt of this job.
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].name, "ui-request-event");
  Result<doc::Node> payload = doc::parse_json(app.events()[0].json);
  ASSERT_TRUE(payload);
  std::vector<std::string> keys;
  for (const doc::MapEntry& e : payload->entries) keys.push_back(e.first.text);
  EXPECT_EQ(keys, (std::vector<std::string>{"request_id", "job_id", "pipe_path", "config", "phase_key", "slot_id"}));
  EXPECT_EQ(payload->entries[1].second.text, job.id.to_string());
  EXPECT_EQ(payload->entries[2].second.text, "");
  EXPECT_EQ(payload->entries[4].second.text, "confirm");
  EXPECT_EQ(payload->entries[5].second.text, "A");

  // Bound values, evaluated against the declarations; the unit, tested.
  ASSERT_EQ(r->measurements.size(), 2u);
  // Three values were bound but two measurements come back, as "__unit__" is not one; they are
  // matched by name, so their order does not matter.
  for (const measurements::Measurement& m : r->measurements) {
    if (m.name == "v") {
      EXPECT_EQ(m.value, MeasurementValue::numeric(3.5));
      EXPECT_EQ(m.unit, "V");
      ASSERT_TRUE(m.validators && m.validators->size() == 1);
      EXPECT_EQ((*m.validators)[0].outcome, ValidatorOutcome::Pass);
    } else {
      EXPECT_EQ(m.name, "ok");
      EXPECT_EQ(m.value, MeasurementValue::boolean(true));
    }
  }
  ASSERT_TRUE(r->unit_update);
  EXPECT_EQ(r->unit_update->serial_number, "SN1");
  // The answer gave no status, so "tested" is set on the way; the job's own unit, checked next,
  // stays as it was.
  EXPECT_EQ(r->unit_update->status, "tested");
  EXPECT_EQ(r->unit_info, job.unit_info);
  EXPECT_EQ(UI_RESPONSE_CHANNELS().size(), 0u);
}

TEST_F(NativePhase, AnswerWithoutUsableBoundValues) {
  // Bound values may be missing or empty. In both cases the plain value "v" submitted beside them
  // must not turn into a measurement.
  const std::optional<UiResponseValues> answers[] = {std::nullopt, UiResponseValues{}};
  for (const std::optional<UiResponseValues>& bound : answers) {
    shell::RecordingAppHandle local(dir.path(), dir.path());
    std::jthread answerer([&] {
      (void)::zr::test::eventually([&] { return !local.events().empty(); });
      Result<doc::Node> payload = doc::parse_json(local.events().at(0).json);
      EXPECT_TRUE(features::operator_ui::submit_native_ui_response(payload->entries.at(0).second.text,
                                                                   {{"v", number(1)}}, bound));
    });
    Result<JobResult> r = execute_native_phase(native_job(input_form()), {.app = &local, .run_id = "run-n"});
    answerer = {};
    ASSERT_TRUE(r);
    EXPECT_EQ(r->phase_result, PhaseResult::Continue);
    EXPECT_TRUE(r->measurements.empty());
    EXPECT_FALSE(r->unit_update);
  }
}

// A closed prompt gives a normal result with Stop and no error, and closing by run id must touch
// that run alone.
TEST_F(NativePhase, KillOfItsRunGivesStopAndOtherRunsWait) {
  // Another run's prompt is open meanwhile; closing this run leaves it.
  features::operator_ui::PendingPrompt other = UI_RESPONSE_CHANNELS().open("run-other", "other_1");
  std::jthread killer([&] {
    // Closing before the prompt is open would close nothing, and this phase has no deadline to end
    // its wait.
    wait_for_prompt();
    features::operator_ui::close_ui_channels_of("run-k");
  });
  Result<JobResult> r = execute_native_phase(native_job(input_form()), {.app = &app, .run_id = "run-k"});
  killer = {};
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->phase_result, PhaseResult::Stop);
  EXPECT_FALSE(r->error);
  EXPECT_TRUE(r->measurements.empty());
  EXPECT_TRUE(UI_RESPONSE_CHANNELS().contains("other_1"));
  other.dismiss();

  // The process-wide close ends a waiting phase the same way.
  shell::RecordingAppHandle local(dir.path(), dir.path());
  std::jthread closer([&] {
    (void)::zr::test::eventually([&] { return !local.events().empty(); });
    features::operator_ui::close_all_ui_channels();
  });
  r = execute_native_phase(native_job(input_form()), {.app = &local, .run_id = "run-k2"});
  closer = {};
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->phase_result, PhaseResult::Stop);
}

// Both ways of giving up on the wait return an error instead of a result and leave no prompt in
// the registry.
TEST_F(NativePhase, AbandonedPromptIsWithdrawn) {
  ::zr::test::StopAfter stop([&] { wait_for_prompt(); });
  Result<JobResult> r =
      execute_native_phase(native_job(input_form()), {.app = &app, .run_id = "run-s", .stop = stop.token()});
  stop.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kPromptStoppedError);
  EXPECT_EQ(UI_RESPONSE_CHANNELS().size(), 0u);

  // Nobody answers and no stop is passed, so only the 30 ms deadline can end this wait.
  Result<JobResult> late = execute_native_phase(
      native_job(input_form()), {.app = &app, .run_id = "run-s", .deadline = ::zr::runtime::Deadline::after(30ms)});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), kPromptTimedOutError);
  EXPECT_EQ(UI_RESPONSE_CHANNELS().size(), 0u);
}

// With the emit failing there is no event to read the request id from, so the helper takes it from
// the debug log. The test therefore depends on the exact wording of that message.
TEST_F(NativePhase, FailedEmitStillWaits) {
  ::zr::log::CaptureSink logs;
  app.fail_emits("no window");
  std::jthread answerer([&] {
    std::string id;
    (void)::zr::test::eventually([&] {
      for (const ::zr::log::CapturedRecord& rec : logs.records()) {
        if (rec.message.starts_with("Created UI response channel for native phase: ")) {
          // The first ": " ends the fixed part of the message, and the two characters are skipped,
          // so the rest is the id alone.
          id = rec.message.substr(rec.message.find(": ") + 2);
        }
      }
      return !id.empty();
    });
    EXPECT_TRUE(features::operator_ui::submit_native_ui_response(id, {}, std::nullopt));
  });
  Result<JobResult> r = execute_native_phase(native_job(input_form()), {.app = &app, .run_id = "run-f"});
  answerer = {};
  ASSERT_TRUE(r);
  EXPECT_EQ(r->phase_result, PhaseResult::Continue);
  std::vector<std::string> debug = logs.messages(::zr::log::Level::Debug);
  EXPECT_NE(std::find(debug.begin(), debug.end(), "Failed to emit UI request: no window"), debug.end());
}

// No helper thread is needed, because the call must return without waiting. The refusal arrives as
// a successful call whose result holds the error.
TEST_F(NativePhase, CommandLineModeCannotTakeInput) {
  Result<JobResult> r = execute_native_phase(native_job(input_form()), {.app = nullptr, .run_id = "run-c"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error, "Operator input is not available in command-line mode");
  EXPECT_EQ(r->outcome, job::Outcome::Error);
  // The phase returns before it opens a prompt, so there is nothing to withdraw.
  EXPECT_EQ(UI_RESPONSE_CHANNELS().size(), 0u);

  // A form that only shows something has nothing to wait for.
  Result<JobResult> shown = execute_native_phase(
      native_job(UiConfig{{component("t", ComponentType::Text)}, std::nullopt}), {.app = nullptr, .run_id = "run-c"});
  ASSERT_TRUE(shown);
  EXPECT_FALSE(shown->error);
  EXPECT_EQ(shown->phase_result, PhaseResult::Continue);
}

// The time ends in 250 ms, so an id cut to whole seconds would not match.
TEST(OperatorRequestId, JobIdAndMilliseconds) {
  Uuid id = *Uuid::parse("1b4e28ba-2fa1-41d2-883f-0016d3cca427");
  EXPECT_EQ(operator_request_id(id, from_unix_millis(1714566605250)),
            "1b4e28ba-2fa1-41d2-883f-0016d3cca427_1714566605250");
}

}  // namespace
}  // namespace zr::execution::worker
