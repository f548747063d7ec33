// Unit identification without a run: field maps, automatic units, the
// operator's answers through the registry, and resolving "pending".
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "doc/json.h"
#include "execution/commands/cancellation.h"
#include "execution/commands/unit_identification.h"
#include "shell/recording_app_handle.h"
#include "test_dir.h"

namespace zr::execution::commands {
namespace {

using namespace std::chrono_literals;
using procedure::schema::ProcedureDefinition;
using procedure::schema::UnitConfig;
using procedure::schema::UnitFieldConfig;

// A form whose only field is a serial number of at least three characters, so that a short or an
// empty serial breaks a rule.
UnitConfig serial_required() {
  UnitConfig config;
  config.serial_number = UnitFieldConfig{};
  config.serial_number->min_length = 3;
  return config;
}

TEST(UnitFields, ReadyMadeAndOperatorValuesDifferOnlyInMissingKeys) {
  // The bare "sub_unit:" key is a sub-unit with an empty key and must be kept, while "colour" is
  // neither a known field nor prefixed and must leave no trace in the unit.
  const FieldMap fields = {{"serial_number", "SN1"}, {"sub_unit:psu", "P1"}, {"sub_unit:", "E"}, {"colour", "red"}};
  types::UnitInfo ready = unit_from_fields(fields, true, "complete");
  EXPECT_EQ(ready.serial_number, "SN1");
  EXPECT_EQ(ready.part_number, "");
  EXPECT_EQ(ready.revision_number, std::nullopt);
  EXPECT_EQ(ready.batch_number, std::nullopt);
  EXPECT_EQ(ready.sub_units, (std::map<std::string, std::string>{{"", "E"}, {"psu", "P1"}}));
  EXPECT_EQ(ready.status, "complete");

  // The counterpart with no fields at all: serial and part number stay absent here, where
  // ready-made values would have turned them into empty text.
  types::UnitInfo typed = unit_from_fields({}, false, "active");
  EXPECT_EQ(typed.serial_number, std::nullopt);
  EXPECT_EQ(typed.part_number, std::nullopt);
  EXPECT_EQ(typed.sub_units, std::nullopt);
  EXPECT_EQ(typed.status, "active");
}

TEST(UnitFields, TheAutomaticUnitTakesTheDefaults) {
  UnitConfig config;
  config.auto_identify = true;
  config.serial_number = UnitFieldConfig{};
  config.serial_number->default_value = "SN-D";
  config.batch_number = UnitFieldConfig{};
  config.batch_number->default_value = "B7";
  procedure::schema::SubUnitItemConfig with_default;
  with_default.key = "psu";
  with_default.label = "PSU";
  with_default.serial_number = UnitFieldConfig{};
  with_default.serial_number->default_value = "P1";
  // Has no serial number field and so no default to take. "fan" must be missing from the result,
  // not present with an empty serial.
  procedure::schema::SubUnitItemConfig without;
  without.key = "fan";
  without.label = "Fan";
  config.sub_units = procedure::schema::SubUnitsConfig{with_default, without};
  types::UnitInfo unit = default_unit(config);
  EXPECT_EQ(unit.serial_number, "SN-D");
  // The form has no part number, yet the unit gets an empty one, while the equally missing
  // revision number stays absent.
  EXPECT_EQ(unit.part_number, "");
  EXPECT_EQ(unit.revision_number, std::nullopt);
  EXPECT_EQ(unit.batch_number, "B7");
  EXPECT_EQ(unit.sub_units, (std::map<std::string, std::string>{{"psu", "P1"}}));
  EXPECT_EQ(unit.status, "complete");
}

class OperatorUnits : public ::testing::Test {
 protected:
  // Must stay above `app_`: members are built in declaration order, and the initializer of `app_`
  // calls dir_.path().
  test::TempDir dir_;
  shell::RecordingAppHandle app_{dir_.path(), dir_.path()};
  OrchestratorState registry_;
};

TEST_F(OperatorUnits, AnswersAreCheckedTakenOnceAndDelivered) {
  ProcedureDefinition procedure;
  procedure.unit = serial_required();
  // "a" is listed twice on purpose. It is asked for twice but has one channel and one pending
  // entry, so a single answer has to settle it.
  const std::vector<std::string> slots = {"a", "b", "a"};
  Result<UnitWait> wait = setup_unit_identification(&app_, registry_, "run-1", slots, std::nullopt, procedure);
  ASSERT_TRUE(wait) << wait.error();
  ASSERT_TRUE(wait->from_operator);
  // One request per listed slot, the repeated key asked twice.
  std::vector<std::string> requests;
  for (const auto& e : app_.events()) requests.push_back(e.name + " " + e.json);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2],
            R"(unit-input-request-event {"execution_id":"run-1","slot_id":"a","unit_config":{"serial_number":{"min_length":3}}})");

  // The order of these four answers matters: unknown run, broken rule, accepted, repeated. The
  // third succeeds only if the broken rule left slot "a" pending, and the fourth is refused
  // although the run's entry is still there for "b".
  EXPECT_EQ(submit_unit_input("run-2", "a", {{"serial_number", "SN1"}}, registry_).error(),
            "No pending unit input request for execution 'run-2' slot 'a': may have already been submitted or timed out");
  EXPECT_EQ(submit_unit_input("run-1", "a", {{"serial_number", "S"}}, registry_).error(),
            "Serial Number must be at least 3 characters (got 1)");
  ASSERT_TRUE(submit_unit_input("run-1", "a", {{"serial_number", "SN1"}}, registry_));
  EXPECT_EQ(submit_unit_input("run-1", "a", {{"serial_number", "SN1"}}, registry_).error(),
            "No pending unit input request for execution 'run-1' slot 'a': may have already been submitted or timed out");
  // Answers "b" from a second thread, so that the wait below normally has to block and be woken by
  // the send. The sleep only makes that order likely; the expected result is the same if the
  // answer comes first.
  std::thread late([&] {
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(submit_unit_input("run-1", "b", {{"serial_number", "SN2"}, {"sub_unit:x", "X"}}, registry_));
  });
  Result<orchestrator::planning::UnitInfos> units = wait_for_units(*wait, 10s);
  // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable would terminate the process.
  late.join();
  ASSERT_TRUE(units) << units.error();
  // Two units for three listed slots, since the repeated "a" shares one key.
  ASSERT_EQ(units->size(), 2u);
  EXPECT_EQ(units->at("a").serial_number, "SN1");
  EXPECT_EQ(units->at("a").status, "active");
  EXPECT_EQ(units->at("b").sub_units, (std::map<std::string, std::string>{{"x", "X"}}));
  // The last answer took the run's entry with it.
  EXPECT_FALSE(registry_.holds("run-1"));
}

// Two boards never share a serial: a repeat within the answer or with a slot
// already answered is refused with the other place named, and the slot stays
// pending for a corrected answer.
TEST_F(OperatorUnits, ASerialIsTakenOncePerRun) {
  ProcedureDefinition procedure;
  procedure.unit = serial_required();
  procedure::schema::SubUnitItemConfig psu;
  psu.key = "psu";
  psu.label = "PSU";
  procedure::schema::SubUnitItemConfig fan;
  fan.key = "fan";
  fan.label = "Fan";
  procedure.unit->sub_units = procedure::schema::SubUnitsConfig{psu, fan};
  Result<UnitWait> wait = setup_unit_identification(&app_, registry_, "run-1", std::vector<std::string>{"a", "b"},
                                                    std::nullopt, procedure);
  ASSERT_TRUE(wait) << wait.error();
  auto answer = [&](const std::string& slot, std::string serial, std::string p, std::string f) {
    return submit_unit_input("run-1", slot, {{"serial_number", serial}, {"sub_unit:psu", p}, {"sub_unit:fan", f}},
                             registry_);
  };
  ASSERT_TRUE(answer("a", "SN1", "P1", "F1"));
  // Each row holds the main, PSU and fan serial for slot "b" and the refusal expected. The second
  // row shows that a PSU serial clashes with another slot's fan serial, and the last that
  // surrounding spaces do not make a serial new. In the third row the PSU is named first because
  // "fan" sorts before "psu", which makes the PSU the later holder of 'P2'.
  const std::tuple<std::string, std::string, std::string, std::string> refused[] = {
      {"SN1", "P2", "F2", "Serial Number 'SN1' is already used in slot 'a'"},
      {"SN2", "F1", "F2", "PSU serial number 'F1' is already used in slot 'a'"},
      {"SN2", "P2", "P2", "PSU serial number 'P2' is already used by Fan serial number"},
      {"SN2", "SN2", "F2", "PSU serial number 'SN2' is already used by Serial Number"},
      {" SN1 ", "P2", "F2", "Serial Number 'SN1' is already used in slot 'a'"},
  };
  for (const auto& [serial, p, f, text] : refused) EXPECT_EQ(answer("b", serial, p, f).error(), text) << serial;
  // After five refusals the entry is still held for "b"; the corrected answer below is what
  // removes it.
  EXPECT_TRUE(registry_.holds("run-1"));
  ASSERT_TRUE(answer("b", "SN2", "P2", "F2"));
  Result<orchestrator::planning::UnitInfos> units = wait_for_units(*wait, 10s);
  ASSERT_TRUE(units) << units.error();
  EXPECT_EQ(units->at("b").serial_number, "SN2");
  EXPECT_FALSE(registry_.holds("run-1"));
}

TEST_F(OperatorUnits, TheLimitAndACancellationEndTheWait) {
  // Has no unit form, so even an empty field map passes the checks and the test is about the
  // channels alone.
  ProcedureDefinition procedure;
  {
    // The inner scope matters: leaving it destroys the receiving end while the registry still
    // holds the sender, which is the state the late answer below needs.
    Result<UnitWait> wait = setup_unit_identification(&app_, registry_, "slow", std::vector<std::string>{"a"},
                                                      std::nullopt, procedure);
    ASSERT_TRUE(wait);
    EXPECT_EQ(wait_for_units(*wait, 50ms).error(), "Unit input timeout: no serial number received within 5 minutes");
  }
  // The answer after the limit finds nobody listening.
  EXPECT_EQ(submit_unit_input("slow", "a", {}, registry_).error(),
            "Failed to send unit input: execution may have been cancelled");
  Result<UnitWait> wait = setup_unit_identification(&app_, registry_, "gone", std::vector<std::string>{"a", "b"},
                                                    std::nullopt, procedure);
  ASSERT_TRUE(wait);
  // Leaves one slot answered and one waiting. The cancellation then closes the channel of "b"
  // alone, and the wait must fail as a whole although it has already received the unit of "a".
  ASSERT_TRUE(submit_unit_input("gone", "a", {}, registry_));
  // An id without an entry gives false and must not disturb the run that is waiting.
  EXPECT_FALSE(cancel_pending_unit_input(registry_, "other", "x", &app_));
  // No start announced "initializing" for it: the entries go, no end is reported.
  EXPECT_TRUE(cancel_pending_unit_input(registry_, "gone", "Execution cancelled during unit identification", &app_));
  EXPECT_EQ(wait_for_units(*wait, 10s).error(), "Execution cancelled during unit identification");
  // Covers both runs of this test: neither the timeout nor the cancellation may have added an
  // event.
  for (const auto& e : app_.events()) EXPECT_EQ(e.name, "unit-input-request-event");
}

TEST_F(OperatorUnits, ReadyMadeUnitsAreCheckedInSlotOrder) {
  ProcedureDefinition procedure;
  procedure.unit = serial_required();
  // "b" has no prefilled fields, so its serial becomes "" and breaks the rule. The good values of
  // "c" come too late in the slot order to be announced.
  Result<UnitWait> wait = setup_unit_identification(
      &app_, registry_, "run", std::vector<std::string>{"a", "b", "c"},
      PrefillUnits{{"a", {{"serial_number", "SN-A"}}}, {"c", {{"serial_number", "SN-C"}}}}, procedure);
  ASSERT_FALSE(wait);
  EXPECT_EQ(wait.error(), "Serial Number cannot be empty");
  ASSERT_EQ(app_.events().size(), 1u);  // slot a's, then b broke the rule
  EXPECT_NE(app_.events()[0].json.find(R"("slot_id":"a")"), std::string::npos);

  // An empty prefill map without rules: empty serial and part numbers.
  Result<UnitWait> empty = setup_unit_identification(&app_, registry_, "run2", std::vector<std::string>{"a"},
                                                     PrefillUnits{}, ProcedureDefinition{});
  ASSERT_TRUE(empty);
  // A limit of 0 ms is enough, because the unit was sent during the set-up and the wait for
  // ready-made units does not use the limit.
  Result<orchestrator::planning::UnitInfos> units = wait_for_units(*empty, 0ms);
  ASSERT_TRUE(units);
  EXPECT_EQ(units->at("a").serial_number, "");
  EXPECT_EQ(units->at("a").status, "complete");
  // Ready-made units leave nothing in the registry, so there is no entry to remove after the wait.
  EXPECT_FALSE(registry_.holds("run2"));
}

TEST_F(OperatorUnits, PendingNamesTheOneStartingRun) {
  // With no start in progress the word is handed back as it came, in either spelling, and is not
  // an error.
  EXPECT_EQ(resolve_execution_id(registry_, "pending").value(), "pending");
  EXPECT_EQ(resolve_execution_id(registry_, "Pending").value(), "Pending");
  // A bare entry is enough to count as a starting run. With one entry "pending" resolves to its
  // id; the second entry below makes the word ambiguous.
  registry_.pending_initializations->entries.emplace("one", PendingInitialization{});
  EXPECT_EQ(resolve_execution_id(registry_, "pending").value(), "one");
  registry_.pending_initializations->entries.emplace("two", PendingInitialization{});
  EXPECT_EQ(resolve_execution_id(registry_, "pending").error(), "Cannot resolve 'pending': 2 runs are starting");
  // A run named by its own id still resolves while two are starting; the ambiguity concerns the
  // word "pending" alone.
  EXPECT_EQ(resolve_execution_id(registry_, "two").value(), "two");
}

}  // namespace
}  // namespace zr::execution::commands
