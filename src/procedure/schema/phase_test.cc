/*
 * Checks how a phase moves between YAML or JSON text and its model, which values its field rules
 * accept, and how phases of three stages are flattened into one list. Most YAML tests send text
 * through phase(), which reads the file shape and converts it to the model, then compare fields or
 * the text that written() gives back. Reading and validating are separate steps: a value such as
 * `timeout: 0` reads without error and is reported only by validate(). The flattening tests build
 * phases from bare keys with with_keys() and look at the result through keys_of(). The tests share
 * no state, so they can run in any order.
 */
#include "procedure/schema/phase.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doc/json.h"
#include "doc/yaml.h"
#include "decode_helpers.h"

namespace zr::procedure::schema {
namespace {

using test::identifier_failure;
using test::json;
using test::length_failure;
using test::range_failure;
using test::read_yaml;
using test::repeat;
using test::string_value;
using test::yaml;
using test::yaml_text;

// The model read from YAML text; a failed read fails the test.
PhaseDefinition phase(std::string_view text) {
  auto y = read_yaml<PhaseDefinitionYaml>(text);
  // A fatal ASSERT cannot be used in a function that returns a value, so this records the failure
  // and goes on. The conditional keeps error() from being called on a successful read.
  EXPECT_TRUE(y.has_value()) << text << ": " << (y ? "" : y.error().to_string());
  // After a failed read the caller gets a default phase, so its remaining checks still run instead
  // of dereferencing a result that holds no value.
  return y ? PhaseDefinition::from(std::move(*y)) : PhaseDefinition{};
}

// Gives the error text of a read that should fail. A read that succeeds gives "(read)", which
// equals none of the expected messages, so wrongly accepted input shows up as a plain mismatch. It
// stops at the file shape and builds no model.
std::string read_error(std::string_view text) {
  auto y = read_yaml<PhaseDefinitionYaml>(text);
  return y ? "(read)" : y.error().to_string();
}

// Goes through to_yaml(), so a key equal to the one derived from the name is missing from this
// text, while any other key is present.
std::string written(const PhaseDefinition& p) { return yaml_text(p.to_yaml()); }

TEST(Phase, KeyDerivationAndTrimming) {
  struct Case {
    const char* yaml;
    const char* key;
    const char* name;
    const char* written;
  };
  // Each row pairs the input with the model's key and name and the text written back. The key is
  // derived only when it is absent or null: "Power Supply Check" gives "power_supply_check", and
  // "1.10" loses its dot and gains a leading underscore to become "_110". A quoted empty key
  // counts as present, stays empty and is written back, because it differs from the derived
  // "power_check". A name with no usable characters, such as "!?!", derives an empty key, so
  // nothing is written for it.
  const Case cases[] = {
      {"name: '  Power Supply Check  '\n", "power_supply_check", "Power Supply Check",
       "name: Power Supply Check\n"},
      // Tab, no-break space and ideographic space are white space too.
      {"name: \"\\t\\u00a0Power\\u3000\"\n", "power", "Power", "name: Power\n"},
      {"key: power_check\nname: Power Check\n", "power_check", "Power Check", "name: Power Check\n"},
      {"key: psu\nname: Power Check\n", "psu", "Power Check", "key: psu\nname: Power Check\n"},
      {"key: ~\nname: Power Check\n", "power_check", "Power Check", "name: Power Check\n"},
      {"key: ''\nname: Power Check\n", "", "Power Check", "key: \"\"\nname: Power Check\n"},
      {"key: ' psu '\nname: Power Check\n", " psu ", "Power Check", "key: \" psu \"\nname: Power Check\n"},
      {"name: '!?!'\n", "", "!?!", "name: \"!?!\"\n"},
      {"name:\n", "", "", "name: \"\"\n"},
      {"name: ~\n", "", "~", "name: \"~\"\n"},
      {"name: 1.10\n", "_110", "1.10", "name: \"1.10\"\n"},
  };
  for (const auto& tc : cases) {
    PhaseDefinition p = phase(tc.yaml);
    EXPECT_EQ(p.key, tc.key) << tc.yaml;
    EXPECT_EQ(p.name, tc.name) << tc.yaml;
    // Checks the omission rule from the other side: `key: power_check` disappears beside the name
    // "Power Check", while `key: psu` stays, since deriving it again would give a different key.
    EXPECT_EQ(written(p), tc.written) << tc.yaml;
  }
}

TEST(Phase, OptionalFieldsAndWhatIsWrittenBack) {
  struct Case {
    const char* yaml;
    const char* written;
  };
  // The expected text is in normal form, not a copy of the input. Durations are held in
  // milliseconds and written in units, so 30000 becomes 30s and 90m becomes 1h30m, while zero
  // stays a bare 0. A description of white space only trims to nothing and is left out. The last
  // row gives its keys in reverse, so its output order can come only from the declarations.
  const Case cases[] = {
      // Defaults and empty lists are not written.
      {"name: A\nenabled: true\nmeasurements: []\ndepends_on:\n", "name: A\n"},
      {"name: A\nmeasurements:\n", "name: A\n"},
      {"name: A\nenabled: false\n", "name: A\nenabled: false\n"},
      {"name: A\ndescription: \" \\t \"\n", "name: A\n"},
      {"name: A\ndescription: '  Checks the rail.  '\n", "name: A\ndescription: Checks the rail.\n"},
      // Untrimmed keys stay as written.
      {"name: A\npython: ' phases/a.py:run '\nresult: ' skip'\ndepends_on: [' b', c]\n",
       "name: A\npython: \" phases/a.py:run \"\nresult: \" skip\"\ndepends_on:\n  - \" b\"\n  - c\n"},
      // Null or empty sections are absent; an empty `then` mapping is present.
      {"name: A\nscope: ~\npython: null\nexecutable:\nui: ~\nresult: ~\ntimeout:\nretry: ~\nthen:\n", "name: A\n"},
      {"name: A\nthen: {}\n", "name: A\nthen: {}\n"},
      {"name: A\nthen:\n  fail: continue\n  pass: ~\n", "name: A\nthen:\n  fail: continue\n"},
      // Undeclared keys are dropped.
      {"name: A\ncolour: red\nretries: 3\n", "name: A\n"},
      {"name: A\ntimeout: 30000\n", "name: A\ntimeout: 30s\n"},
      {"name: A\ntimeout: 0\n", "name: A\ntimeout: 0\n"},
      // Every key, in declaration order.
      {"then: {pass: stop}\nretry: {delay: 2s, limit: 2}\ntimeout: 90m\ndepends_on: [setup_rail]\n"
       "result: pass\nenabled: false\nui: {requires_input: true}\n"
       "measurements: [{name: Output Voltage}, {name: Ripple, key: ripple_mv}]\n"
       "description: Rail check\nexecutable: {command: ./check.sh, shell: bash}\n"
       "python: phases/rail.py:run\nscope: all\nname: Rail Check\nkey: rail\n",
       "key: rail\nname: Rail Check\nscope: all\npython: phases/rail.py:run\n"
       "executable:\n  command: ./check.sh\n  shell: bash\ndescription: Rail check\n"
       "measurements:\n  - name: Output Voltage\n  - key: ripple_mv\n    name: Ripple\n"
       "ui:\n  requires_input: true\nenabled: false\nresult: pass\ndepends_on:\n  - setup_rail\n"
       "timeout: 1h30m\nretry:\n  limit: 2\n  delay: 2s\nthen:\n  pass: stop\n"},
  };
  for (const auto& tc : cases) {
    PhaseDefinition p = phase(tc.yaml);
    std::string out = written(p);
    EXPECT_EQ(out, tc.written) << tc.yaml;
    // What was written reads back to the same model.
    EXPECT_EQ(phase(out), p) << out;
  }
}

// Looks at the fields directly, which the comparisons of written text cannot do: a field that was
// read wrongly and written back the same wrong way would pass those.
TEST(Phase, ReadsFieldsIntoTheModel) {
  PhaseDefinition p = phase(
      "name: Rail\nscope: each\npython: a.py:run\nexecutable: {command: ' ls '}\n"
      "measurements: [{name: Output Voltage}]\nenabled: false\nresult: skip\n"
      "depends_on: [x]\ntimeout: 1500\nretry: {limit: 4}\nthen: {error: retry}\n");
  EXPECT_EQ(p.key, "rail");
  EXPECT_EQ(p.scope, Scope::Each);
  EXPECT_EQ(p.python, PythonSpec{"a.py:run"});
  // The spaces around the command survive, unlike those around a name, which is trimmed.
  EXPECT_EQ(p.executable, (ExecutableConfig{" ls ", std::nullopt, std::nullopt}));
  // Fatal, because the next line indexes the list and would be undefined on an empty one.
  ASSERT_EQ(p.measurements.size(), 1u);
  EXPECT_EQ(p.measurements[0].key, "output_voltage");
  EXPECT_FALSE(p.enabled);
  EXPECT_EQ(p.result, "skip");
  EXPECT_EQ(p.depends_on, std::vector<std::string>{"x"});
  // A bare number is taken as milliseconds, so 1500 stays 1500; text such as 5s is converted to
  // 5000.
  EXPECT_EQ(p.timeout, 1500u);
  EXPECT_EQ(p.retry, (RetryConfig{4, std::nullopt}));
  // The members are given by position, and `error` is the third, so only that one holds an action.
  EXPECT_EQ(p.then, (ThenConfig{std::nullopt, std::nullopt, PhaseNextAction::Retry, std::nullopt}));
  // A missing `then` must stay distinct from an empty mapping, which is present and is written as
  // `then: {}`.
  EXPECT_FALSE(phase("name: A\n").then.has_value());
}

TEST(Phase, RefusesBadInput) {
  // Messages are compared whole, including the path and the position. For YAML the position is
  // where the offending value starts: in `depends_on: [x, [y]]` the inner bracket is the 17th
  // character, and the path names index 1. A duplicate points at the second key. An explicit null
  // for a list is refused, although a list key with nothing after it is accepted as empty. A list
  // item left blank is treated as a mapping without its `name`. The text 0s is refused while
  // reading, whereas the number 0 gets through to validate().
  const std::pair<const char*, const char*> cases[] = {
      {"key: a\n", "missing field `name` at line 1 column 1"},
      {"", "missing field `name` at line 1 column 1"},
      {"name: a\nname: b\n", "duplicate field `name` at line 2 column 1"},
      {"name: a\ntimeout: 1s\ntimeout: 2s\n", "duplicate field `timeout` at line 3 column 1"},
      {"- name: a\n", "invalid type: sequence, expected struct PhaseDefinitionYaml at line 1 column 1"},
      {"Check\n", "invalid type: string \"Check\", expected struct PhaseDefinitionYaml at line 1 column 1"},
      {"name: {a: 1}\n", "name: invalid type: map, expected a string at line 1 column 7"},
      {"name: a\nscope: All\n", "scope: unknown variant `All`, expected `all` or `each` at line 2 column 8"},
      {"name: a\nmeasurements: ~\n", "measurements: invalid type: unit value, expected a sequence at line 2 column 15"},
      {"name: a\ndepends_on: null\n", "depends_on: invalid type: unit value, expected a sequence at line 2 column 13"},
      {"name: a\ndepends_on: [x, [y]]\n",
       "depends_on[1]: invalid type: sequence, expected a string at line 2 column 17"},
      {"name: a\nenabled: ~\n", "enabled: invalid type: unit value, expected a boolean at line 2 column 10"},
      {"name: a\nenabled: 'false'\n", "enabled: invalid type: string \"false\", expected a boolean at line 2 column 10"},
      {"name: a\ntimeout: 0s\n", "timeout: Duration cannot be zero at line 2 column 10"},
      {"name: a\ntimeout: -5\n",
       "timeout: data did not match any variant of untagged enum DurationValue at line 2 column 10"},
      {"name: a\nretry: {}\n", "retry: missing field `limit` at line 2 column 8"},
      {"name: a\nexecutable: {shell: bash}\n", "executable: missing field `command` at line 2 column 13"},
      {"name: a\nthen:\n  pass: Continue\n",
       "then.pass: unknown variant `Continue`, expected one of `continue`, `stop`, `retry` at line 3 column 9"},
      {"name: a\nthen: stop\n", "then: invalid type: string \"stop\", expected struct ThenConfig at line 2 column 7"},
      {"name: a\nmeasurements:\n  -\n", "measurements[0]: missing field `name` at line 3 column 4"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_error(text), want) << text;
}

TEST(Phase, Json) {
  // One context serves all the reads in this test, failing ones included, so the exact error texts
  // also show that nothing is carried over from an earlier failure.
  serde::Ctx c(doc::Format::Json);
  auto p = PhaseDefinition::read_json(c, json(R"({"name":" Power Check ","timeout":1500})"));
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_EQ(p->key, "power_check");
  EXPECT_EQ(p->name, "Power Check");
  EXPECT_EQ(p->timeout, 1500u);
  // Unlike the YAML form, JSON holds the key even when it equals the derived one, and gives the
  // timeout as a number of milliseconds. Fields at their defaults, such as `enabled`, are still
  // left out.
  EXPECT_EQ(doc::write_json(p->to_json()), R"({"key":"power_check","name":"Power Check","timeout":1500})");

  // Mixes both ways of writing a duration: 2s must come out as 2000 and the plain 1500 unchanged.
  // The empty `then` must survive as an empty object.
  PhaseDefinition full = phase(
      "name: Rail\nscope: all\nenabled: false\nmeasurements: [{name: V}]\ntimeout: 2s\n"
      "retry: {limit: 2, delay: 1500}\nthen: {}\n");
  std::string text = doc::write_json(full.to_json());
  EXPECT_EQ(text,
            R"({"key":"rail","name":"Rail","scope":"all","measurements":[{"key":"v","name":"V"}],)"
            R"("enabled":false,"timeout":2000,"retry":{"limit":2,"delay":1500},"then":{}})");
  auto back = PhaseDefinition::read_json(c, json(text));
  // Fatal, since the next line dereferences the result.
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, full);

  // JSON columns mark the last character of the offending token, not its first as in YAML. In the
  // second row `null` fills columns 23 to 26 and the error says 26; in the third the repeated key
  // ends at column 18.
  const std::pair<const char*, const char*> errors[] = {
      {R"({"name":5})", "name: invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":"a","enabled":null})", "enabled: invalid type: null, expected a boolean at line 1 column 26"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {R"("a")", "invalid type: string \"a\", expected struct PhaseDefinitionYaml at line 1 column 3"},
  };
  for (const auto& [input, want] : errors) {
    auto r = PhaseDefinition::read_json(c, json(input));
    ASSERT_FALSE(r) << input;
    EXPECT_EQ(r.error().to_string(), want) << input;
  }
}

TEST(Phase, FieldRules) {
  // Starts from a phase that passes all rules, applies one edit and returns the report as text,
  // empty when nothing fails. Any text in a row is therefore due to that row's edit alone.
  auto with = [](auto edit) {
    PhaseDefinition p;
    p.key = "a";
    p.name = "A";
    edit(p);
    return p.validate().to_text();
  };
  std::vector<std::string> hundred(100, "x");
  struct Case {
    std::string got, want;
  };
  // The rows sit on both sides of each limit, such as 1000 and 1001 for the description. Length
  // counts characters, not bytes: 100 two-byte letters make 200 bytes and still pass as a name. An
  // empty key breaks the length and identifier rules together, and the two messages are joined by
  // a comma. The timeout may run from 1 to 86400000 milliseconds, which is 24 hours. A list that
  // is too long is printed whole in its message, here x, y and 99 times z.
  const Case cases[] = {
      {with([](PhaseDefinition&) {}), ""},
      // Both and neither of python/executable pass here.
      {with([](PhaseDefinition& p) {
         p.python = PythonSpec{"a.py:run"};
         p.executable = ExecutableConfig{"ls", std::nullopt, std::nullopt};
       }),
       ""},
      {with([](PhaseDefinition& p) { p.key = ""; }),
       "key: " + length_failure(1, 100, string_value("")) + ", " + identifier_failure("")},
      {with([](PhaseDefinition& p) { p.key = " psu "; }), "key: " + identifier_failure(" psu ")},
      {with([](PhaseDefinition& p) { p.key = repeat("k", 101); }),
       "key: " + length_failure(1, 100, string_value(repeat("k", 101)))},
      {with([](PhaseDefinition& p) { p.name = ""; }), "name: " + length_failure(1, 100, string_value(""))},
      {with([](PhaseDefinition& p) { p.name = repeat("\xc3\xa9", 100); }), ""},
      {with([](PhaseDefinition& p) { p.name = repeat("n", 101); }),
       "name: " + length_failure(1, 100, string_value(repeat("n", 101)))},
      {with([](PhaseDefinition& p) { p.description = repeat("d", 1000); }), ""},
      {with([](PhaseDefinition& p) { p.description = repeat("d", 1001); }),
       "description: " + length_failure(std::nullopt, 1000, string_value(repeat("d", 1001)))},
      {with([](PhaseDefinition& p) { p.result = repeat("r", 50); }), ""},
      {with([](PhaseDefinition& p) { p.result = repeat("r", 51); }),
       "result: " + length_failure(std::nullopt, 50, string_value(repeat("r", 51)))},
      {with([](PhaseDefinition& p) { p.timeout = 0; }), "timeout: " + range_failure(1, 86400000, 0)},
      {with([](PhaseDefinition& p) { p.timeout = 1; }), ""},
      {with([](PhaseDefinition& p) { p.timeout = 86400000; }), ""},
      {with([](PhaseDefinition& p) { p.timeout = 86400001; }), "timeout: " + range_failure(1, 86400000, 86400001)},
      {with([&](PhaseDefinition& p) { p.depends_on = hundred; }), ""},
      {with([](PhaseDefinition& p) { p.depends_on = {"x", "y"}; p.depends_on.resize(101, "z"); }),
       "depends_on: " + length_failure(std::nullopt, 100,
                                       "Array [String(\"x\"), String(\"y\")" + repeat(", String(\"z\")", 99) + "]")},
      // Nested records report under their own field.
      {with([](PhaseDefinition& p) { p.executable = ExecutableConfig{"", repeat("s", 501), std::nullopt}; }),
       "executable.command: " + length_failure(1, 10000, string_value("")) + "executable.shell: " +
           length_failure(std::nullopt, 500, string_value(repeat("s", 501)))},
      {with([](PhaseDefinition& p) { p.retry = RetryConfig{0, 0}; }), "retry.limit: " + range_failure(1, 10, 0)},
      {with([](PhaseDefinition& p) { p.then = ThenConfig{}; }), ""},
  };
  for (const auto& tc : cases) EXPECT_EQ(tc.got, tc.want);
}

TEST(Phase, FieldRulesOfHeldRecordsAndOrder) {
  // The text reads without error although six values break a rule, since reading checks shape and
  // not limits. The first measurement and the first component are valid, so the reported index 1
  // shows that positions count all entries, not just the failing ones.
  PhaseDefinition p = phase(
      "key: '9'\nname: ''\nmeasurements: [{name: V}, {name: W, key: 1w}]\n"
      "ui: {components: [{type: text_input, key: ok}, {type: text_input, key: bad key}]}\n"
      "timeout: 0\nretry: {limit: 11}\n");
  FieldRuleErrors e = p.validate();
  // Paths follow the declaration order of the fields, with the failures of a held record placed
  // where its field stands.
  EXPECT_EQ(e.paths(), (std::vector<std::string>{"key", "name", "measurements[1].key",
                                                 "ui.components[1].key", "timeout", "retry.limit"}));
  // Failures of separate top-level fields are set apart by a newline, with none after the last.
  EXPECT_EQ(e.to_text(), "key: " + identifier_failure("9") + "\nname: " +
                             length_failure(1, 100, string_value("")) +
                             "\nmeasurements[1].key: " + identifier_failure("1w") +
                             "\nui.components[1].key: " + identifier_failure("bad key") + "\ntimeout: " +
                             range_failure(1, 86400000, 0) + "\nretry.limit: " + range_failure(1, 10, 11));
}

TEST(Phase, Runnable) {
  struct Case {
    bool enabled;
    std::optional<std::string> result;
    bool runnable;
  };
  // A phase runs when it is enabled and its result is not exactly "skip". The comparison neither
  // trims nor folds case, so "Skip" and " skip" still run, and a result such as "pass" does not
  // bring back a disabled phase.
  const Case cases[] = {
      {true, std::nullopt, true}, {false, std::nullopt, false}, {true, "skip", false},
      {true, "Skip", true},       {true, " skip", true},        {true, "pass", true},
      {false, "pass", false},
  };
  for (const auto& tc : cases) {
    PhaseDefinition p;
    p.enabled = tc.enabled;
    p.result = tc.result;
    EXPECT_EQ(p.is_runnable(), tc.runnable) << tc.enabled << " " << tc.result.value_or("(none)");
  }
}

TEST(Phase, StagesAndStageScopes) {
  EXPECT_EQ(to_string(PhaseStage::Setup), "setup");
  EXPECT_EQ(to_string(PhaseStage::Main), "main");
  EXPECT_EQ(to_string(PhaseStage::Teardown), "teardown");

  struct Case {
    PhaseStage stage;
    std::optional<Scope> scope;
    StageScope want;
    const char* text;
  };
  // A missing scope counts as Each for setup and teardown, and the main stage gives Main both with
  // All and with no scope.
  const Case cases[] = {
      {PhaseStage::Setup, Scope::All, StageScope::SetupAll, "SetupAll"},
      {PhaseStage::Setup, Scope::Each, StageScope::SetupEach, "SetupEach"},
      {PhaseStage::Setup, std::nullopt, StageScope::SetupEach, "SetupEach"},
      {PhaseStage::Main, Scope::All, StageScope::Main, "Main"},
      {PhaseStage::Main, std::nullopt, StageScope::Main, "Main"},
      {PhaseStage::Teardown, Scope::Each, StageScope::TeardownEach, "TeardownEach"},
      {PhaseStage::Teardown, std::nullopt, StageScope::TeardownEach, "TeardownEach"},
      {PhaseStage::Teardown, Scope::All, StageScope::TeardownAll, "TeardownAll"},
  };
  for (const auto& tc : cases) {
    StageScope got = stage_scope_of(tc.stage, tc.scope);
    EXPECT_EQ(got, tc.want) << tc.text;
    EXPECT_EQ(to_string(got), tc.text);
  }
}

// Sets keys directly instead of deriving them from a name, so a test can use keys that no name
// would give, such as "a-1" or an empty one. The fixed name keeps the phases alike apart from
// their keys.
std::vector<PhaseDefinition> with_keys(std::vector<std::string> keys) {
  std::vector<PhaseDefinition> out;
  for (auto& k : keys) {
    PhaseDefinition p;
    p.key = std::move(k);
    p.name = "N";
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::string> keys_of(const std::vector<PhaseDefinition>& phases) {
  std::vector<std::string> out;
  for (const auto& p : phases) out.push_back(p.key);
  return out;
}

TEST(Phase, FlatPhasesMakeKeysUnique) {
  using Keys = std::vector<std::string>;
  struct Case {
    Keys setup, main, teardown, want;
  };
  // Keys are settled in the order setup, main, teardown. A key not yet used is kept; otherwise it
  // gets the first free suffix from -1 up. In the fifth row the second y becomes y-1, the second x
  // becomes x-1 and the third x becomes x-2. The phase really named x-1 then finds its key taken
  // and becomes x-1-1. An empty key follows the same rule and gives "-1".
  const Case cases[] = {
      {{}, {"a", "a", "a"}, {}, {"a", "a-1", "a-2"}},
      {{}, {"a", "a-1", "a"}, {}, {"a", "a-1", "a-2"}},
      {{}, {"a", "a", "a-1"}, {}, {"a", "a-1", "a-1-1"}},
      // Later phases reserve nothing: the second a takes a-1 before the real a-1 comes.
      {{"a"}, {"a"}, {"a-1", "b"}, {"a", "a-1", "a-1-1", "b"}},
      {{"x", "y"}, {"y", "x"}, {"x", "x-1"}, {"x", "y", "y-1", "x-1", "x-2", "x-1-1"}},
      {{""}, {""}, {}, {"", "-1"}},
      {{}, {}, {}, {}},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(keys_of(get_flat_phases(with_keys(tc.setup), with_keys(tc.main), with_keys(tc.teardown))),
              tc.want);
  }

  // Many repeats of one key stay quick and dense.
  auto many = get_flat_phases({}, with_keys(Keys(2000, "a")), {});
  // Stops the test if the list is short, because the next line reads index 1999. The first phase
  // keeps "a", so the 2000th must end in 1999 if no number is skipped.
  ASSERT_EQ(many.size(), 2000u);
  EXPECT_EQ(many[1999].key, "a-1999");
}

TEST(Phase, FlatPhasesCopyAndDefaultTheScope) {
  std::vector<PhaseDefinition> setup = {phase("name: Prepare\nscope: all\n")};
  std::vector<PhaseDefinition> main = {phase("name: Measure\ntimeout: 5s\n"), phase("name: Measure\n")};
  std::vector<PhaseDefinition> teardown = {phase("name: Cleanup\nscope: each\n")};
  // A snapshot to compare with after the call, which would reveal changes made to the caller's
  // list through a reference.
  auto before = main;

  auto flat = get_flat_phases(setup, main, teardown);
  ASSERT_EQ(flat.size(), 4u);
  EXPECT_EQ(keys_of(flat), (std::vector<std::string>{"prepare", "measure", "measure-1", "cleanup"}));
  // A scope that was written is kept; the default of Each is filled in only where there was none,
  // as in the next check.
  EXPECT_EQ(flat[0].scope, Scope::All);
  EXPECT_EQ(flat[1].scope, Scope::Each);
  EXPECT_EQ(flat[3].scope, Scope::Each);
  EXPECT_EQ(flat[1].timeout, 5000u);
  // The procedure's own phases keep no scope and their keys.
  EXPECT_EQ(main, before);
  EXPECT_FALSE(main[0].scope.has_value());
  EXPECT_EQ(main[1].key, "measure");
  // Apart from key and scope, each copy equals its source.
  PhaseDefinition second = flat[2];
  // Undoes the two permitted changes, "measure-1" back to "measure" and Each back to no scope, so
  // that one whole-record comparison covers all the other fields.
  second.key = main[1].key;
  second.scope.reset();
  EXPECT_EQ(second, main[1]);
}

}  // namespace
}  // namespace zr::procedure::schema
