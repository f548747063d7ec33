/*
 * Decodes execution settings from YAML and JSON text, compares the resulting ExecutionConfig with
 * expected values, and writes it out and decodes it again. Further tests pin the wording of decode
 * errors, the report of validate(), the advice of validate_consistency() and the warning logged
 * while slots are read. Expected strings are mostly compared whole, so a change of wording, key
 * order or error position fails here. Decoding and validating are tested apart, because a value
 * can decode well and still break a field rule.
 */
#include "procedure/schema/execution.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log_capture.h"
#include "doc/json.h"
#include "doc/yaml.h"
#include "decode_helpers.h"

namespace zr::procedure::schema {
namespace {

// Spelled out as text, so renaming the C++ namespace does not change what the warning test
// expects.
constexpr const char* kTarget = "zintrover_studio_lib::procedure::schema";

using test::read_json;
using test::read_yaml;

// A value has two spellings: to_string() gives the one used in documents, log_name() the
// enumerator's own. They are not interchangeable, since RefusesBadValues expects `Stop` to be
// refused on reading.
TEST(ExecutionConfig, NamesOfTheEnumerations) {
  EXPECT_EQ(to_string(ExecutionStrategy::PhaseFirst), "phase_first");
  EXPECT_EQ(to_string(ExecutionStrategy::SlotFirst), "slot_first");
  EXPECT_EQ(log_name(ExecutionStrategy::PhaseFirst), "PhaseFirst");
  EXPECT_EQ(log_name(ExecutionStrategy::SlotFirst), "SlotFirst");
  EXPECT_EQ(to_string(FirstFailureAction::Stop), "stop");
  EXPECT_EQ(to_string(FirstFailureAction::Continue), "continue");
  EXPECT_EQ(log_name(FirstFailureAction::Stop), "Stop");
  EXPECT_EQ(log_name(FirstFailureAction::Continue), "Continue");
}

TEST(ExecutionConfig, EmptySectionTakesDefaultsAndWritesThreeKeys) {
  for (const char* text : {"{}\n", ""}) {
    SCOPED_TRACE(text);
    auto e = read_yaml<ExecutionConfig>(text);
    ASSERT_TRUE(e) << e.error().to_string();
    // Comparing with a default-constructed object cannot notice a changed default, because both
    // sides would change together. The lines after it therefore pin the values themselves.
    EXPECT_EQ(*e, ExecutionConfig{});
    EXPECT_EQ(e->strategy, ExecutionStrategy::PhaseFirst);
    EXPECT_EQ(e->workers, 8u);
    EXPECT_EQ(e->on_first_failure, FirstFailureAction::Stop);
    EXPECT_TRUE(e->slots.empty());
    // The three settings are written even at their defaults, while an empty slot list leaves no
    // `slots` key behind.
    EXPECT_EQ(doc::write_yaml(e->to_yaml_node()), "strategy: phase_first\nworkers: 8\non_first_failure: stop\n");
    EXPECT_EQ(doc::write_json(e->to_json()), R"({"strategy":"phase_first","workers":8,"on_first_failure":"stop"})");
  }
}

TEST(ExecutionConfig, ReadsEverySettingAndRoundTrips) {
  // The unknown key `extra` is skipped without an error. The first slot has no key, so `slot_a` is
  // derived from its name; the second keeps its written key `b`.
  auto e = read_yaml<ExecutionConfig>(
      "strategy: slot_first\nworkers: 4\non_first_failure: continue\nextra: ignored\n"
      "slots:\n  - name: Slot A\n  - key: b\n    name: '  Slot B  '\n");
  ASSERT_TRUE(e) << e.error().to_string();
  EXPECT_EQ(e->strategy, ExecutionStrategy::SlotFirst);
  EXPECT_EQ(e->workers, 4u);
  EXPECT_EQ(e->on_first_failure, FirstFailureAction::Continue);
  // Slot names are not trimmed; a derived key is written out.
  ASSERT_EQ(e->slots.size(), 2u);
  EXPECT_EQ(e->slots[0], (SlotConfig{"slot_a", "Slot A"}));
  EXPECT_EQ(e->slots[1], (SlotConfig{"b", "  Slot B  "}));
  EXPECT_EQ(doc::write_json(e->to_json()),
            R"({"strategy":"slot_first","workers":4,"on_first_failure":"continue","slots":)"
            R"([{"key":"slot_a","name":"Slot A"},{"key":"b","name":"  Slot B  "}]})");

  // The written text now carries `slot_a` explicitly, so equality also shows that a derived key
  // reads back unchanged as a written one.
  auto yaml = read_yaml<ExecutionConfig>(doc::write_yaml(e->to_yaml_node()));
  ASSERT_TRUE(yaml) << yaml.error().to_string();
  EXPECT_EQ(*yaml, *e);
  auto json = read_json<ExecutionConfig>(doc::write_json(e->to_json()));
  ASSERT_TRUE(json) << json.error().to_string();
  EXPECT_EQ(*json, *e);

  // The raw form keeps the key even where the name alone would yield it, unlike
  // MeasurementSpec::to_yaml(), which drops such a key.
  EXPECT_EQ(e->slots[0].to_yaml(), (SlotConfigRaw{"slot_a", "Slot A"}));
}

TEST(ExecutionConfig, RefusesBadValues) {
  struct Case {
    const char* yaml;
    const char* error;
  };
  // An error reads as path, reason, position. A bad value is located at its own start: `workers: `
  // takes nine columns, so the value is at column 10. A duplicate points at the second key, and a
  // missing field at the start of the entry that lacks it. An explicit null is refused, although
  // leaving the key out gives the default.
  const Case cases[] = {
      {"workers: -1\n", "workers: invalid value: integer `-1`, expected u64 at line 1 column 10"},
      {"workers: 2.5\n", "workers: invalid type: floating point `2.5`, expected u64 at line 1 column 10"},
      {"workers: eight\n", "workers: invalid type: string \"eight\", expected u64 at line 1 column 10"},
      {"workers: ~\n", "workers: invalid type: unit value, expected u64 at line 1 column 10"},
      {"strategy: Phase_First\n",
       "strategy: unknown variant `Phase_First`, expected `phase_first` or `slot_first` at line 1 column 11"},
      {"on_first_failure: Stop\n",
       "on_first_failure: unknown variant `Stop`, expected `stop` or `continue` at line 1 column 19"},
      {"workers: 1\nworkers: 2\n", "duplicate field `workers` at line 2 column 1"},
      {"slots: ~\n", "slots: invalid type: unit value, expected a sequence at line 1 column 8"},
      {"slots:\n  - key: a\n", "slots[0]: missing field `name` at line 2 column 5"},
      {"slots:\n  - a\n", "slots[0]: invalid type: string \"a\", expected struct SlotConfigRaw at line 2 column 5"},
      {"- 1\n", "invalid type: sequence, expected struct ExecutionConfig at line 1 column 1"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.yaml);
    auto e = read_yaml<ExecutionConfig>(tc.yaml);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().to_string(), tc.error);
  }

  // A quoted number is not converted. Only `message` is compared here, which carries neither path
  // nor position.
  auto json = read_json<ExecutionConfig>(R"({"workers":"8"})");
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error().message, "invalid type: string \"8\", expected u64");
  auto not_object = read_json<ExecutionConfig>("[]");
  ASSERT_FALSE(not_object);
  EXPECT_EQ(not_object.error().message, "invalid type: sequence, expected struct ExecutionConfig");
}

TEST(ExecutionConfig, FieldRules) {
  struct Case {
    uint64_t workers;
    std::vector<SlotConfig> slots;
    const char* report;
  };
  const std::string name50(50, 's');
  // Both ends of the range, 1 and 256, pass, and their neighbours 0 and 257 fail. A name of
  // exactly 50 characters still passes.
  const Case cases[] = {
      {1, {}, ""},
      {256, {{"a", name50}}, ""},
      {0, {}, R"(workers: Validation error: range [{"min": Number(1), "max": Number(256), "value": Number(0)}])"},
      {257, {}, R"(workers: Validation error: range [{"min": Number(1), "max": Number(256), "value": Number(257)}])"},
      // An invalid written key passes the rules (it only warns on reading).
      {8, {{"slot-1", "Slot 1"}}, ""},
  };
  for (const auto& tc : cases) {
    // The fields are set directly instead of decoded, so validate() alone decides the outcome.
    ExecutionConfig e;
    e.workers = tc.workers;
    e.slots = tc.slots;
    SCOPED_TRACE(tc.workers);
    EXPECT_EQ(e.validate().to_text(), tc.report);
  }

  // Entry rules nest under `slots` and the index of the failing entry.
  ExecutionConfig e;
  // The passing first entry adds nothing, yet the second is still reported as `slots[1]`: the
  // index is the position in the list, not a count of failures. Its name is 51 characters long,
  // one over the limit.
  e.slots = {{"ok", "ok"}, {"", name50 + "x"}};
  auto report = e.validate();
  EXPECT_EQ(report.paths(), (std::vector<std::string>{"slots[1].key", "slots[1].name"}));
  ASSERT_NE(report.find("slots[1].key"), nullptr);
  EXPECT_EQ(failure_text(report.find("slots[1].key")->at(0)),
            R"(Validation error: length [{"min": Number(1), "max": Number(50), "value": String("")}])");
  ASSERT_NE(report.find("slots[1].name"), nullptr);
  EXPECT_EQ(failure_text(report.find("slots[1].name")->at(0)),
            R"(Validation error: length [{"min": Number(1), "max": Number(50), "value": String(")" + name50 +
                R"(x")}])");
}

TEST(SlotConfig, WarnsAboutAnInvalidWrittenKeyOnEveryRead) {
  // The sink has to exist before the first read, because the warning is logged during decoding.
  log::CaptureSink capture;
  const char* yaml = "slots:\n  - key: slot-1\n    name: Slot 1\n  - key: ok\n    name: Ok\n  - name: Derived\n";
  auto first = read_yaml<ExecutionConfig>(yaml);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->slots[0].key, "slot-1");
  // The key that was warned about is no rule failure, so the config stays usable.
  EXPECT_TRUE(first->validate().empty());
  // Reading the same text again must warn again; a warning given once per key would leave too few
  // records.
  auto second = read_yaml<ExecutionConfig>(yaml);
  ASSERT_TRUE(second);
  auto json = read_json<ExecutionConfig>(R"({"slots":[{"key":"slot-1","name":"Slot 1"}]})");
  ASSERT_TRUE(json) << json.error().to_string();
  // Writing does not warn.
  (void)doc::write_json(first->to_json());

  const std::string want =
      "Slot 'Slot 1' has invalid key 'slot-1' (not a valid Python identifier). Consider using "
      "auto-generated key instead.";
  auto records = capture.records();
  // Two YAML reads and one JSON read hold one bad key apiece, which makes three. The valid key and
  // the derived one stay silent.
  ASSERT_EQ(records.size(), 3u);
  for (const auto& r : records) {
    EXPECT_EQ(r.level, log::Level::Warn);
    EXPECT_EQ(r.target, kTarget);
    EXPECT_EQ(r.message, want);
  }
}

TEST(ExecutionConfig, ValidateConsistency) {
  const std::vector<PhaseFailRule> phases = {
      {"Power On", true},
      {"Has then without fail", false},
      {"Measure", true},
  };
  // Relies on the default of `Stop`, the setting that clashes with phases flagged true.
  ExecutionConfig stop;
  EXPECT_EQ(stop.validate_consistency(phases),
            (std::vector<std::string>{
                "Phase 'Power On': on_first_failure is 'stop' but then.fail is 'continue'. Explicit "
                "then.fail will override global setting.",
                "Phase 'Measure': on_first_failure is 'stop' but then.fail is 'continue'. Explicit "
                "then.fail will override global setting.",
            }));
  EXPECT_TRUE(stop.validate_consistency({}).empty());
  // The span holds just the middle phase, whose flag is false, so there is nothing to advise.
  EXPECT_TRUE(stop.validate_consistency(std::span(phases).subspan(1, 1)).empty());

  ExecutionConfig go_on;
  // With the global setting also at continue, the same flagged phases no longer contradict it.
  go_on.on_first_failure = FirstFailureAction::Continue;
  EXPECT_TRUE(go_on.validate_consistency(phases).empty());
}

}  // namespace
}  // namespace zr::procedure::schema
