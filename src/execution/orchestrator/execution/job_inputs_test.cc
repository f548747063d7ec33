// The inputs a launch derives from earlier attempts: the unit merge over a
// slot's attempts and the previous-results contexts, as tables over an
// explicit walk order.
#include "execution/orchestrator/execution/job_inputs.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/time.h"
#include "measurements/measurement.h"

namespace zr::execution::orchestrator::execution {
namespace {

using types::UnitInfo;
using Subs = std::map<std::string, std::string>;

// Builds a unit with just the fields a case names. Sub-units and part number left out are absent,
// not empty; a {} passed for the sub-units also means absent, because it initialises the optional
// and not the map inside it.
UnitInfo unit(std::optional<std::string> serial, std::string status = "active", std::optional<Subs> subs = std::nullopt,
              std::optional<std::string> part = std::nullopt) {
  UnitInfo u;
  u.serial_number = std::move(serial);
  u.part_number = std::move(part);
  u.sub_units = std::move(subs);
  u.status = std::move(status);
  return u;
}

// One record of a walk: its phase and slot, and the result stored for it.
struct Attempt {
  // Each field has a default so that a table row can name only what matters to it. Designated
  // initialisers must follow the order of declaration, so moving a field here breaks the rows that
  // use it.
  std::string phase_key = {};
  std::optional<std::string> slot = std::nullopt;  // absent: a shared job
  uint64_t retry = 0;
  int64_t start_ms = 0;
  std::optional<UnitInfo> given = std::nullopt;     // the unit the attempt was given
  std::optional<UnitInfo> returned = std::nullopt;  // the unit it reported back
  bool has_result = true;
  int64_t end_ms = 0;
  job::Outcome outcome = job::Outcome::Pass;
  std::vector<measurements::Measurement> measurements = {};
};

// The result an attempt of the table stored.
job::JobResult result_of(const Attempt& a) {
  // Takes over the result half of a row. The phase key and slot belong to the job record and
  // has_result decides whether this is stored at all, so the callers handle those three.
  job::JobResult r;
  r.retry_count = a.retry;
  r.started_at = from_unix_millis(a.start_ms);
  r.completed_at = from_unix_millis(a.end_ms);
  r.unit_info = a.given;
  r.unit_update = a.returned;
  r.outcome = a.outcome;
  r.measurements = a.measurements;
  return r;
}

// Owns the records and results that a walk points into.
struct Walk {
  // Records keep the order of the table, which makes the tie rules testable. The deques matter:
  // adding at the end leaves references to earlier elements valid, where a growing vector would
  // move them and leave the pointers in records dangling.
  explicit Walk(const std::vector<Attempt>& table) {
    for (const Attempt& a : table) {
      state::JobInfo& info = infos.emplace_back();
      info.phase_key = a.phase_key;
      info.slot_id = a.slot;
      const job::JobResult* stored = nullptr;
      if (a.has_result) stored = &results.emplace_back(result_of(a));
      // job_id stays null here, so these walks never reach the text cache.
      records.push_back({&info, stored});
    }
  }
  std::deque<state::JobInfo> infos;
  std::deque<job::JobResult> results;
  // Points into the two deques above, so the Walk must outlive every use of its records.
  std::vector<AttemptRecord> records;
};

measurements::Measurement measurement(std::string name, measurements::MeasurementValue value) {
  measurements::Measurement m;
  m.name = std::move(name);
  m.value = std::move(value);
  return m;
}

// B is written before A to show that a shared job gets the first entry by slot id, not the first
// one listed. Z has no entry and must get nothing, even though other units exist.
TEST(BaseUnitInfo, OwnSlotNeverAnotherSlotsSharedJobsTheFirstBySlotId) {
  const planning::UnitInfos units{{"B", unit("SN-B")}, {"A", unit("SN-A")}};
  EXPECT_EQ(base_unit_info(units, "B"), unit("SN-B"));
  EXPECT_EQ(base_unit_info(units, std::nullopt), unit("SN-A"));
  EXPECT_EQ(base_unit_info(units, "Z"), std::nullopt);
  EXPECT_EQ(base_unit_info({}, "A"), std::nullopt);
}

TEST(LaunchUnitInfo, MergesWhatEachAttemptChanged) {
  // Carries a sub-unit so that the cases can show it surviving a merge in which the returned unit
  // has none.
  const UnitInfo base = unit("SN1", "active", Subs{{"pcb", "P1"}});
  struct Case {
    const char* name;
    std::optional<UnitInfo> base;
    std::optional<std::string> slot;
    std::vector<Attempt> walk;
    std::optional<UnitInfo> expected;
  };
  // Two rows hang on one rule each. With equal start times the walk has p2 before p1, so p1 is
  // applied last and SN-second stays; sorting by key would leave SN-first. With retries 0, 2, 1
  // the unit of retry 2 (SN5) is compared with the input of retry 0 (SN1) and counts as a change;
  // compared with its own input, also SN5, it would look passed through and the base's SN1 would
  // stay.
  const std::vector<Case> cases = {
      {"first job of a run: the base unchanged", base, "A", {}, base},
      {"no base, no attempt: none", std::nullopt, "A", {}, std::nullopt},
      {"no base: the first returned unit, later ones merged in",
       std::nullopt,
       "A",
       {{.phase_key = "p1", .slot = "A", .start_ms = 1, .returned = unit("SN9", "complete")},
        {.phase_key = "p2", .slot = "A", .start_ms = 2, .given = unit("SN9"), .returned = unit("SN9", "done", {}, "PN")}},
       unit("SN9", "done", std::nullopt, "PN")},
      {"a serial passed through changes nothing but the status",
       base,
       "A",
       {{.phase_key = "p1", .slot = "A", .given = base, .returned = unit("SN1", "complete")}},
       unit("SN1", "complete", Subs{{"pcb", "P1"}})},
      {"a new serial overrides the base; a later phase passing it through keeps it",
       base,
       "A",
       {{.phase_key = "p2", .slot = "A", .start_ms = 5, .given = unit("SN2"), .returned = unit("SN2")},
        {.phase_key = "p1", .slot = "A", .start_ms = 1, .given = base, .returned = unit("SN2")}},
       unit("SN2", "active", Subs{{"pcb", "P1"}})},
      {"a later start changes it again",
       base,
       "A",
       {{.phase_key = "p1", .slot = "A", .start_ms = 1, .given = base, .returned = unit("SN2")},
        {.phase_key = "p2", .slot = "A", .start_ms = 2, .given = unit("SN2"), .returned = unit("SN3")}},
       unit("SN3", "active", Subs{{"pcb", "P1"}})},
      {"equal start times keep the walk order",
       base,
       "A",
       {{.phase_key = "p2", .slot = "A", .start_ms = 3, .given = base, .returned = unit("SN-first")},
        {.phase_key = "p1", .slot = "A", .start_ms = 3, .given = base, .returned = unit("SN-second")}},
       unit("SN-second", "active", Subs{{"pcb", "P1"}})},
      {"sub-units: a dropped label stays, a changed one is written, a new one added",
       base,
       "A",
       {{.phase_key = "p1",
         .slot = "A",
         .given = base,
         .returned = unit("SN1", "active", Subs{{"psu", "S7"}})},
        {.phase_key = "p2",
         .slot = "A",
         .start_ms = 1,
         .given = base,
         .returned = unit("SN1", "active", Subs{{"pcb", "P2"}})}},
       unit("SN1", "active", Subs{{"pcb", "P2"}, {"psu", "S7"}})},
      {"sub-units unchanged from the input leave none where there were none",
       unit("SN1"),
       "A",
       {{.phase_key = "p1",
         .slot = "A",
         .given = unit("SN1", "active", Subs{{"pcb", "P1"}}),
         .returned = unit("SN1", "active", Subs{{"pcb", "P1"}})}},
       unit("SN1")},
      {"no input at all: every returned field counts as changed",
       base,
       "A",
       {{.phase_key = "p1", .slot = "A", .returned = unit("SN1", "x", Subs{{"pcb", "P1"}})}},
       unit("SN1", "x", Subs{{"pcb", "P1"}})},
      {"retries: the last attempt against the first attempt's input",
       base,
       "A",
       {{.phase_key = "p1", .slot = "A", .retry = 0, .given = base, .returned = unit("SN1")},
        {.phase_key = "p1", .slot = "A", .retry = 2, .start_ms = 9, .given = unit("SN5"), .returned = unit("SN5")},
        {.phase_key = "p1", .slot = "A", .retry = 1, .start_ms = 5, .given = unit("SN5"), .returned = unit("SN5")}},
       unit("SN5", "active", Subs{{"pcb", "P1"}})},
      {"other slots, shared jobs and attempts without a returned unit take no part",
       base,
       "A",
       {{.phase_key = "p1", .slot = "B", .given = base, .returned = unit("SN-B")},
        {.phase_key = "p2", .slot = std::nullopt, .given = base, .returned = unit("SN-S")},
        {.phase_key = "p3", .slot = "A", .given = base},
        {.phase_key = "p4", .slot = "A", .returned = unit("SN-none"), .has_result = false}},
       base},
      {"a shared job gets the base unmerged",
       base,
       std::nullopt,
       {{.phase_key = "p1", .slot = std::nullopt, .given = base, .returned = unit("SN-S")},
        {.phase_key = "p2", .slot = "A", .given = base, .returned = unit("SN-A")}},
       base},
  };
  for (const Case& c : cases) {
    // Built anew for each case and kept in a named variable, because the span handed to
    // launch_unit_info() does not own the records.
    Walk walk(c.walk);
    EXPECT_EQ(launch_unit_info(c.base, c.slot, walk.records), c.expected) << c.name;
  }
}

// Compares whole strings, so member order, spacing and number format are all part of what is
// checked.
TEST(PreviousResultContext, MembersSortedMeasurementsThenFixedMembers) {
  struct Case {
    const char* name;
    Attempt attempt;
    std::string expected;
  };
  // A numeric value keeps its decimal point in the text, which is why the expected string has 2.0
  // and not 2.
  measurements::Measurement with_aggs = measurement("curve", measurements::MeasurementValue::numeric(2));
  with_aggs.aggregations.emplace();
  with_aggs.aggregations->emplace_back().type = "mean";
  measurements::Measurement empty_aggs = measurement("a", measurements::MeasurementValue::boolean(true));
  // The list is present but has no entries. That still selects the object form with
  // "__aggregations__":[]; a measurement whose list is absent is written as its plain value.
  empty_aggs.aggregations.emplace();
  // The durations follow from the times: 2500 - 1000 gives 1500 and 500 - 2000 gives -1500. In the
  // row on fixed members, the measurement duration_ms with value 1 gives way to the real 7 - 0 =
  // 7, and Z sorts ahead of duration_ms because upper-case letters have lower byte values.
  const std::vector<Case> cases = {
      {"the example",
       {.phase_key = "p",
        .start_ms = 1000,
        .end_ms = 2500,
        .measurements = {measurement("voltage", measurements::MeasurementValue::numeric(3.3))}},
       R"({"duration_ms":1500,"outcome":"pass","voltage":3.3})"},
      {"no measurements (a job closed without running)",
       {.phase_key = "p", .outcome = job::Outcome::Skip},
       R"({"duration_ms":0,"outcome":"skip"})"},
      {"the fixed members win over measurements of their names; the last of a name wins",
       {.phase_key = "p",
        .end_ms = 7,
        .outcome = job::Outcome::Fail,
        .measurements = {measurement("outcome", measurements::MeasurementValue::string("x")),
                         measurement("duration_ms", measurements::MeasurementValue::numeric(1)),
                         measurement("Z", measurements::MeasurementValue::string("first")),
                         measurement("Z", measurements::MeasurementValue::string("last"))}},
       R"({"Z":"last","duration_ms":7,"outcome":"fail"})"},
      {"an end before the start: negative, truncated toward zero",
       {.phase_key = "p", .start_ms = 2000, .end_ms = 500, .outcome = job::Outcome::Timeout},
       R"({"duration_ms":-1500,"outcome":"timeout"})"},
      {"aggregation lists, the empty one included",
       {.phase_key = "p", .measurements = {with_aggs, empty_aggs}},
       R"({"a":{"__aggregations__":[],"__value__":true},"curve":{"__aggregations__":[{"type":"mean"}],"__value__":2.0},"duration_ms":0,"outcome":"pass"})"},
  };
  for (const Case& c : cases) {
    // The context depends on the result alone; the walk serves only to turn the row into one.
    Walk walk({c.attempt});
    EXPECT_EQ(previous_result_context(*walk.records[0].result), c.expected) << c.name;
  }
  // Sub-millisecond parts are cut toward zero both ways.
  job::JobResult r;
  r.started_at = from_unix_millis(0);
  // 1.999 ms is cut to 1; rounding to nearest would give 2.
  r.completed_at = r.started_at + std::chrono::microseconds(1999);
  EXPECT_EQ(previous_result_context(r), R"({"duration_ms":1,"outcome":"pass"})");
  // The same distance backwards tells truncation from flooring: -1.999 ms is cut to -1, where
  // flooring would give -2.
  r.completed_at = r.started_at - std::chrono::microseconds(1999);
  EXPECT_EQ(previous_result_context(r), R"({"duration_ms":-1,"outcome":"pass"})");
}

TEST(PreviousResultsFor, LatestAttemptPerKeyOfTheSlotAndSharedJobs) {
  // Starts are all 0, so each duration equals end_ms and shows which row was picked. For m in slot
  // A the retries come as 0, 1, 1, 0: the first 1 replaces the 0, the second replaces it on the
  // tie, and the last 0 is lower and passed over, leaving 12. Slot B's retry 5 must not win
  // although it is the highest, and q gets no entry because it has no result.
  const std::vector<Attempt> table = {
      {.phase_key = "setup", .slot = std::nullopt, .end_ms = 1},
      {.phase_key = "m", .slot = "A", .retry = 0, .end_ms = 10, .outcome = job::Outcome::Fail},
      {.phase_key = "m", .slot = "A", .retry = 1, .end_ms = 11, .outcome = job::Outcome::Pass},
      {.phase_key = "m", .slot = "A", .retry = 1, .end_ms = 12, .outcome = job::Outcome::Error},  // tie: later wins
      {.phase_key = "m", .slot = "A", .retry = 0, .end_ms = 13, .outcome = job::Outcome::Skip},
      {.phase_key = "m", .slot = "B", .retry = 5, .end_ms = 99},
      {.phase_key = "q", .slot = "A", .has_result = false},
  };
  Walk walk(table);
  const std::map<std::string, std::string> expected_a = {
      {"m", R"({"duration_ms":12,"outcome":"error"})"},
      {"setup", R"({"duration_ms":1,"outcome":"pass"})"},
  };
  EXPECT_EQ(previous_results_for("A", walk.records), expected_a);
  // A shared job sees nothing of m, since all of its attempts belong to slots.
  const std::map<std::string, std::string> expected_shared = {{"setup", R"({"duration_ms":1,"outcome":"pass"})"}};
  EXPECT_EQ(previous_results_for(std::nullopt, walk.records), expected_shared);
  EXPECT_TRUE(previous_results_for("A", {}).empty());
}

TEST(WalkAttempts, EveryRecordWithItsResultWhenStored) {
  state::OrchestratorState s(1);
  // The ids are random, so the order of the two records is not fixed; the loop below tells them
  // apart by phase key instead of position.
  const Uuid with = new_uuid_v4();
  const Uuid without = new_uuid_v4();
  s.job_info[with].phase_key = "a";
  s.job_info[without].phase_key = "b";
  // Writing to the map directly is enough here, because walk_attempts() reads only job_info and
  // results and not the index.
  s.results[with].retry_count = 3;
  std::vector<AttemptRecord> walk = walk_attempts(s);
  ASSERT_EQ(walk.size(), 2u);
  for (const AttemptRecord& r : walk) {
    if (r.info->phase_key == "a") {
      // An assertion that ends the test, so that the next line does not go through a null pointer.
      ASSERT_NE(r.result, nullptr);
      EXPECT_EQ(r.result->retry_count, 3u);
    } else {
      EXPECT_EQ(r.result, nullptr);
    }
  }
}

// The run's text cache: a result's context is made once, reused by later
// launches, and made anew after a result is stored again under its id.
TEST(PreviousResultsFor, CachedTextsFollowTheStoredResult) {
  // The steps build on each other: the first lookup fills the cache, the second finds it filled,
  // and storing the result again must empty the entry before the third.
  state::OrchestratorState s(1);
  const Uuid id = new_uuid_v4();
  s.job_info[id].phase_key = "m";
  job::JobResult r;
  r.completed_at = from_unix_millis(5);
  s.store_result(id, r);
  const std::map<std::string, std::string> first = {{"m", R"({"duration_ms":5,"outcome":"pass"})"}};
  // The temporary walk lives until the end of the full expression, long enough for the span made
  // from it.
  EXPECT_EQ(previous_results_for(std::nullopt, walk_attempts(s), s.result_texts.get()), first);
  // The text is kept under the attempt's id, not its phase key, so attempts of one phase do not
  // share an entry.
  EXPECT_EQ(s.result_texts->by_job.at(id), first.at("m"));
  EXPECT_EQ(previous_results_for(std::nullopt, walk_attempts(s), s.result_texts.get()), first);
  r.outcome = job::Outcome::Fail;
  s.store_result(id, r);
  // Without this removal the next lookup would find the id already present and hand back the old
  // "pass" text.
  EXPECT_FALSE(s.result_texts->by_job.contains(id));
  const std::map<std::string, std::string> second = {{"m", R"({"duration_ms":5,"outcome":"fail"})"}};
  EXPECT_EQ(previous_results_for(std::nullopt, walk_attempts(s), s.result_texts.get()), second);
}


// The run's index gives what the walk gives, after every stored result:
// previous results of each slot and of the shared jobs, the unit a slot's
// launch gets, and the stop demand. Each phase key's attempts have distinct
// retry counts and start times, so no pick depends on the walk's order.
TEST(RunIndex, AgreesWithTheWalkAfterEveryStore) {
  // The rows are stored one at a time, and some arrive in an order that tests the index. The retry
  // of probe in slot A moves that key's latest start from 30 to 70, so it is merged after flash
  // (60) instead of before it. For wrap, retry 2 is stored ahead of retry 1, so the index must not
  // take the newest arrival for the latest attempt.
  const std::vector<Attempt> table = {
      {.phase_key = "boot", .start_ms = 10, .end_ms = 20},
      {.phase_key = "probe", .slot = "A", .start_ms = 30, .given = unit("SN1"), .returned = unit("SN9"), .end_ms = 40},
      {.phase_key = "probe", .slot = "B", .start_ms = 31, .end_ms = 45, .outcome = job::Outcome::Fail},
      {.phase_key = "probe", .slot = "B", .retry = 1, .start_ms = 50, .end_ms = 52,
       .measurements = {measurement("v", measurements::MeasurementValue::numeric(1.5))}},
      {.phase_key = "flash", .slot = "A", .start_ms = 60, .given = unit("SN9"), .returned = unit("SN9", "done"),
       .end_ms = 61},
      {.phase_key = "probe", .slot = "A", .retry = 1, .start_ms = 70, .given = unit("SN9"),
       .returned = unit("SN7", "active", Subs{{"lid", "L1"}}), .end_ms = 71},
      {.phase_key = "wrap", .retry = 2, .start_ms = 80, .end_ms = 90},
      {.phase_key = "wrap", .retry = 1, .start_ms = 85, .end_ms = 95, .outcome = job::Outcome::Error},
  };
  const std::optional<UnitInfo> base = unit("SN1");
  state::OrchestratorState s(1);
  for (size_t i = 0; i < table.size(); ++i) {
    const Attempt& a = table[i];
    const Uuid id = new_uuid_v4();
    state::JobInfo& info = s.job_info[id];
    info.phase_key = a.phase_key;
    info.slot_id = a.slot;
    job::JobResult r = result_of(a);
    // result_of() leaves the error text unset, so the Error row gets one here.
    if (a.outcome == job::Outcome::Error) r.error = "boom";
    s.store_result(id, std::move(r));

    // Ends the test at once when the index lags, since unit_walk() requires it to be in step and
    // the comparisons below would mean nothing.
    ASSERT_TRUE(s.index.in_step(s.results, s.job_info)) << i;
    // Taken again after every store, as an earlier walk lacks the new record.
    const std::vector<AttemptRecord> walk = walk_attempts(s);
    // The types are spelled out because a braced list in a range-for needs one common element
    // type.
    for (const std::optional<std::string>& slot : {std::optional<std::string>("A"), std::optional<std::string>("B"),
                                                   std::optional<std::string>()}) {
      const std::string name = fmt::format("after {} for {}", i, slot.value_or("<shared>"));
      EXPECT_EQ(s.index.previous_results(slot).map(), previous_results_for(slot, walk)) << name;
      // For the shared job unit_walk() is empty while the full walk is not; both sides still
      // agree, because launch_unit_info() returns the base before it reads any record.
      EXPECT_EQ(launch_unit_info(base, slot, unit_walk(s, s.index, slot)), launch_unit_info(base, slot, walk))
          << name;
    }
    // Only the last row is an Error, so the demand must stay off up to i = 6 and come on at i = 7.
    // The Fail in slot B does not raise it, and the Error does although its retry 1 is below the
    // stored retry 2.
    EXPECT_EQ(s.stop_demanded(), i + 1 == table.size()) << i;
  }
}

// A result written around store_result() (a hand-made state), or stored
// again under its id, puts the index out of step; synced_index() rebuilds
// it from the walk, with new logs, and the stop scan covers the gap.
TEST(RunIndex, RebuildsWhenWrittenAroundOrStoredAgain) {
  state::OrchestratorState s(1);
  const Uuid first = new_uuid_v4();
  s.job_info[first].phase_key = "m";
  job::JobResult r;
  r.completed_at = from_unix_millis(5);
  s.store_result(first, r);
  // Holding the old log keeps its address in use, so the inequality below can only mean that a new
  // log was made.
  const std::shared_ptr<const job::ResultsLog> log = s.index.previous_results(std::nullopt).log();

  const Uuid around = new_uuid_v4();
  s.job_info[around].phase_key = "n";
  // operator[] creates the result in the map directly, without store_result(), so the index is not
  // told of it.
  s.results[around].error = "written by hand";
  EXPECT_FALSE(s.index.in_step(s.results, s.job_info));
  // The error must be found while the index is still out of step, before synced_index() has been
  // called.
  EXPECT_TRUE(s.stop_demanded());
  const job::PreviousResults rebuilt = s.synced_index().previous_results(std::nullopt);
  EXPECT_NE(rebuilt.log(), log);
  EXPECT_EQ(rebuilt.map(), previous_results_for(std::nullopt, walk_attempts(s)));
  // Asked again after the rebuild, so that the demand is shown to survive it.
  EXPECT_TRUE(s.stop_demanded());

  r.outcome = job::Outcome::Fail;
  // The id is already stored, so the number of results does not change; the index must notice the
  // replacement all the same.
  s.store_result(first, r);
  EXPECT_FALSE(s.index.in_step(s.results, s.job_info));
  EXPECT_EQ(s.synced_index().previous_results(std::nullopt).map().at("m"), R"({"duration_ms":5,"outcome":"fail"})");
}

// A log point replays the whole set; changes() gives what a worker at an
// earlier point lacks; a copy made an owned map stops following the log.
TEST(PreviousResults, LogPointsWholeSetsAndChanges) {
  // The expected maps follow from three appends: a=1, b=2, then a=3. Each append moves the
  // generation on by one, so the points taken below are 2 and 3.
  auto log = std::make_shared<job::ResultsLog>();
  log->append("a", "1");
  log->append("b", "2");
  const job::PreviousResults two = job::PreviousResults::at(log, log->generation());
  log->append("a", "3");
  const job::PreviousResults three = job::PreviousResults::at(log, log->generation());
  // The point at generation 2 still reads a=1 although a=3 was appended since; a point is not
  // changed by later appends.
  EXPECT_EQ(two, (job::PreviousResults::Map{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(three, (job::PreviousResults::Map{{"a", "3"}, {"b", "2"}}));
  EXPECT_EQ(log->changes(2, 3), (job::PreviousResults::Map{{"a", "3"}}));
  // A reader at generation 1 has seen only a=1, so it lacks b as well as the new a; one at
  // generation 2 lacks just the new a.
  EXPECT_EQ(log->changes(1, 3), (job::PreviousResults::Map{{"a", "3"}, {"b", "2"}}));
  job::PreviousResults owned = three;
  // Writing through operator[] turns the copy into a map of its own: its log becomes null and it
  // grows to 3 entries, while the value it was copied from keeps 2.
  owned["c"] = "4";
  EXPECT_EQ(owned.log(), nullptr);
  EXPECT_EQ(owned.size(), 3u);
  EXPECT_EQ(three.size(), 2u);
}

}  // namespace
}  // namespace zr::execution::orchestrator::execution
