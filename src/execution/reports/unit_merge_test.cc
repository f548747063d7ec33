/*
 * Runs the slot merge over small tables of phase attempts and compares the whole resulting unit
 * with the expected one. The merge() helper turns table rows into job results and attempts that
 * point at them, then calls merge_slot_unit with the numbering of a small fixed procedure. Phase
 * numbering has a test of its own, with a key that occurs twice.
 */
#include "execution/reports/unit_merge.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace zr::execution::reports {
namespace {

using types::UnitInfo;
using Subs = std::map<std::string, std::string>;

// The batch number is not a parameter and stays as UnitInfo creates it. Absent sub-units and an
// empty map are different values here.
UnitInfo unit(std::optional<std::string> serial, std::optional<std::string> part, std::optional<std::string> rev,
              std::string status, std::optional<Subs> subs = std::nullopt) {
  UnitInfo u;
  u.serial_number = std::move(serial);
  u.part_number = std::move(part);
  u.revision_number = std::move(rev);
  u.sub_units = std::move(subs);
  u.status = std::move(status);
  return u;
}

// One attempt of the table: which phase and slot, its retry number and
// start, the unit its job started with and the unit it returned.
struct Attempt {
  const char* phase_key;
  std::optional<std::string> slot;  // absent: a shared job
  // The row's place in the table is the arrival order, so retry numbers and start times can run
  // against it.
  uint64_t retry = 0;
  int64_t start_ms = 0;
  std::optional<UnitInfo> started_with;
  std::optional<UnitInfo> returned;
  // When false, the attempt's `job` stays empty and the merge must skip the row, whatever unit it
  // returned.
  bool has_summary = true;
};

std::optional<UnitInfo> merge(const std::optional<UnitInfo>& slot_unit, const std::vector<Attempt>& table) {
  // Attempts keep pointers to these results. A deque leaves existing elements in place on
  // emplace_back, where a growing vector would move them and leave the earlier pointers dangling.
  std::deque<job::JobResult> results;
  std::vector<ReportAttempt> attempts;
  for (const Attempt& a : table) {
    job::JobResult& r = results.emplace_back();
    r.retry_count = a.retry;
    r.started_at = from_unix_millis(a.start_ms);
    r.completed_at = r.started_at;
    r.unit_info = a.started_with;
    r.unit_update = a.returned;
    ReportAttempt ra{new_uuid_v4(), &r, std::nullopt};
    if (a.has_summary) ra.job.emplace(a.phase_key, a.phase_key, a.slot);
    attempts.push_back(ra);
  }
  // Gives setup 0, main1 1, main2 2 and teardown 3. Other keys in the tables, such as "zz", "x"
  // and "y", are therefore unknown to the procedure and sort last.
  procedure::schema::ProcedureDefinition proc;
  proc.setup.emplace_back().key = "setup";
  proc.main.emplace_back().key = "main1";
  proc.main.emplace_back().key = "main2";
  proc.teardown.emplace_back().key = "teardown";
  return merge_slot_unit(slot_unit, attempts, phase_numbers(&proc));
}

TEST(PhaseNumbers, CountsSetupMainTeardownAndKeepsTheLaterOfTwoKeys) {
  procedure::schema::ProcedureDefinition proc;
  proc.setup.emplace_back().key = "a";
  proc.main.emplace_back().key = "b";
  proc.main.emplace_back().key = "a";
  proc.teardown.emplace_back().key = "c";
  // "a" is met at 0 and again at 2 and keeps 2; position 0 is not handed to another key, so "c"
  // still gets 3.
  EXPECT_EQ(phase_numbers(&proc), (PhaseNumbers{{"a", 2}, {"b", 1}, {"c", 3}}));
  EXPECT_TRUE(phase_numbers(nullptr).empty());
}

TEST(MergeSlotUnit, CountsOnlyWhatEachPhaseChanged) {
  // Serves both as the slot's unit and as the unit most jobs start with. It has no revision, so a
  // returned revision counts as a change, while returning SN1 or P1 does not.
  const UnitInfo slot = unit("SN1", "P1", std::nullopt, "active");
  struct Case {
    const char* name;
    // May differ from what the jobs were given. In the procedure order case the slot has no part
    // number and the jobs started with P1, so their returned P1 is no change and the part stays
    // absent.
    std::optional<UnitInfo> slot_unit;
    std::vector<Attempt> attempts;
    std::optional<UnitInfo> want;
  };
  // In the retry case the first attempt began with SN1, so the retry's SN2 is taken although the
  // retry itself began with SN2. In the fallback case the first attempt has no starting unit, so
  // the retry's own SN1 is the base: its returned SN1 is no change and the slot keeps SN0, where
  // having no base would have overwritten it. For the unknown keys, y starts at 100 and x at 200,
  // so x is applied last and wins; key order would have let y win.
  const Case cases[] = {
      {"a phase adds a revision", slot,
       {{"main1", "s1", 0, 10, slot, unit("SN1", "P1", "B", "tested")}},
       unit("SN1", "P1", "B", "tested")},
      {"a later pass-through phase only sets the status", slot,
       {{"main2", "s1", 0, 20, slot, unit("SN1", "P1", std::nullopt, "complete")},
        {"main1", "s1", 0, 10, slot, unit("SN1", "P1", "B", "tested")}},
       unit("SN1", "P1", "B", "complete")},
      {"a slot without a unit takes the first one whole", std::nullopt,
       {{"main1", "s1", 0, 10, std::nullopt, unit("SN9", std::nullopt, "A", "tested", Subs{{"psu", "X1"}})}},
       unit("SN9", std::nullopt, "A", "tested", Subs{{"psu", "X1"}})},
      {"nothing returned keeps the slot's unit", slot, {{"main1", "s1", 0, 10, slot, std::nullopt}}, slot},
      {"no unit anywhere stays none", std::nullopt, {{"main1", "s1", 0, 10, std::nullopt, std::nullopt}},
       std::nullopt},
      {"a shared phase and a job without summary never count", slot,
       {{"main1", std::nullopt, 0, 10, slot, unit("SN-X", "P-X", "X", "shared")},
        {"main2", "s1", 0, 20, slot, unit("SN-Y", "P1", std::nullopt, "lost"), false}},
       slot},
      {"procedure order, not arrival order; unknown keys last", unit("SN1", std::nullopt, std::nullopt, "active"),
       {{"zz", "s1", 0, 5, slot, unit("SN1", "P1", "Z", "last")},
        {"main2", "s1", 0, 100, slot, unit("C", "P1", std::nullopt, "m2")},
        {"setup", "s1", 0, 300, slot, unit("A", "P1", std::nullopt, "s")}},
       unit("C", std::nullopt, "Z", "last")},
      {"keys the procedure lacks go by start time", slot,
       {{"x", "s1", 0, 200, slot, unit("X", "P1", std::nullopt, "x")},
        {"y", "s1", 0, 100, slot, unit("Y", "P1", std::nullopt, "y")}},
       unit("X", "P1", std::nullopt, "x")},
      {"the latest attempt against the first attempt's starting unit", slot,
       {{"main1", "s1", 1, 50, unit("SN2", "P1", std::nullopt, "active"), unit("SN2", "P1", "C", "retried")},
        {"main1", "s1", 0, 10, slot, unit("SN2", "P1", std::nullopt, "first")}},
       unit("SN2", "P1", "C", "retried")},
      {"a first attempt without a starting unit falls back to the latest's own",
       unit("SN0", std::nullopt, std::nullopt, "active"),
       {{"main1", "s1", 0, 10, std::nullopt, unit("SN7", std::nullopt, std::nullopt, "first")},
        {"main1", "s1", 1, 50, unit("SN1", std::nullopt, std::nullopt, "active"),
         unit("SN1", std::nullopt, "D", "second")}},
       unit("SN0", std::nullopt, "D", "second")},
      {"sub-units: only new or changed entries, replacing by label",
       unit("SN1", std::nullopt, std::nullopt, "active", Subs{{"a", "1"}, {"b", "2"}}),
       {{"main1", "s1", 0, 10, unit("SN1", std::nullopt, std::nullopt, "active", Subs{{"a", "1"}, {"b", "2"}}),
         unit("SN1", std::nullopt, std::nullopt, "t", Subs{{"a", "1"}, {"b", "9"}, {"c", "3"}})}},
       unit("SN1", std::nullopt, std::nullopt, "t", Subs{{"a", "1"}, {"b", "9"}, {"c", "3"}})},
      {"sub-units passed through unchanged add none", slot,
       {{"main1", "s1", 0, 10, unit("SN1", "P1", std::nullopt, "active", Subs{{"a", "1"}}),
         unit("SN1", "P1", std::nullopt, "t", Subs{{"a", "1"}})}},
       unit("SN1", "P1", std::nullopt, "t")},
      {"a field the phase left out keeps its value", slot,
       {{"main1", "s1", 0, 10, slot, unit(std::nullopt, std::nullopt, "R", "t")}},
       unit("SN1", "P1", "R", "t")},
  };
  // The case name is printed on a mismatch, and EXPECT_EQ lets the remaining rows run.
  for (const Case& c : cases) EXPECT_EQ(merge(c.slot_unit, c.attempts), c.want) << c.name;
}

}  // namespace
}  // namespace zr::execution::reports
