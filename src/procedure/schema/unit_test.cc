/*
 * Decodes short YAML and JSON texts into UnitConfig, compares the model member by member, then
 * runs its rules and writers. The rule tests mostly skip decoding and build the model in code,
 * through item() or a local lambda, so a failure there points at the rule and not at the reader.
 * Refusals are compared as whole texts, positions included, so a change of wording in the decoder
 * shows up here. The tests share no state and can run in any order.
 */
#include "procedure/schema/unit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doc/json.h"
#include "doc/yaml.h"
#include "decode_helpers.h"

namespace zr::procedure::schema {
namespace {

using test::read_json;
using test::read_yaml;

// The report as the procedure files it: the unit's report under `unit`.
std::string procedure_report(const UnitConfig& u) {
  // Nesting adds one path level: what UnitConfig::validate() holds at sub_units.sub_units reads
  // unit.sub_units.sub_units here. A report without failures becomes an empty text, which
  // AbsentAndEmptyDiffer compares against.
  FieldRuleErrors procedure;
  procedure.add_nested("unit", u.validate());
  return procedure.to_text();
}

// Leaving out the key stores an absent one, so get_key() derives it from the label; passing an
// empty text stores a present key that is used as it is. The label is not trimmed on this path,
// since only read() does that.
SubUnitItemConfig item(std::string label, std::optional<std::string> key = std::nullopt) {
  return SubUnitItemConfig{std::move(label), std::move(key), std::nullopt};
}

TEST(UnitConfig, EmptySection) {
  for (const char* text : {"{}\n", ""}) {
    SCOPED_TRACE(text);
    auto u = read_yaml<UnitConfig>(text);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(u) << u.error().to_string();
    EXPECT_EQ(*u, UnitConfig{});
    // The false auto_identify is left out by the writers, which is why the default section comes
    // out as an empty mapping.
    EXPECT_EQ(doc::write_yaml(u->to_yaml_node()), "{}\n");
    EXPECT_EQ(doc::write_json(u->to_json()), "{}");
    EXPECT_TRUE(u->validate().empty());
    EXPECT_TRUE(u->validate_auto_identify());
  }
}

TEST(UnitConfig, ReadsTextsExactlyExceptTheLabel) {
  // The pattern is quoted because a plain [ would open a YAML flow sequence. The key `other` is
  // unknown to the section and must be passed over without an error.
  auto u = read_yaml<UnitConfig>(
      "auto_identify: true\n"
      "serial_number:\n  default_value: '  SN-1  '\n  min_length: 5\n  max_length: 2\n  pattern: '['\n"
      "part_number:\n  default_value: ''\n  placeholder:\n"
      "revision_number: ~\n"
      "batch_number: {}\n"
      "other: 1\n"
      "sub_units:\n  - label: '  Main Board  '\n    key: ' Key '\n    serial_number: ~\n  - label: '   '\n");
  ASSERT_TRUE(u) << u.error().to_string();
  EXPECT_TRUE(u->auto_identify);
  ASSERT_TRUE(u->serial_number);
  EXPECT_EQ(u->serial_number->default_value, "  SN-1  ");
  EXPECT_EQ(u->serial_number->min_length, 5u);
  // A minimum of 5 above a maximum of 2 is kept as written; reading neither swaps nor refuses the
  // bounds.
  EXPECT_EQ(u->serial_number->max_length, 2u);
  EXPECT_EQ(u->serial_number->pattern, "[");
  ASSERT_TRUE(u->part_number);
  EXPECT_EQ(u->part_number->default_value, "");  // present and empty
  EXPECT_FALSE(u->part_number->placeholder);     // empty plain value: absent
  EXPECT_FALSE(u->revision_number);
  // An empty mapping gives a present configuration with no member set, unlike the ~ of
  // revision_number, which leaves its optional empty.
  EXPECT_EQ(u->batch_number, UnitFieldConfig{});
  ASSERT_TRUE(u->sub_units);
  ASSERT_EQ(u->sub_units->size(), 2u);
  EXPECT_EQ((*u->sub_units)[0], (SubUnitItemConfig{"Main Board", " Key ", std::nullopt}));
  // Three blanks trim down to an empty label and the item stays in the list: a required label has
  // to be given, not filled.
  EXPECT_EQ((*u->sub_units)[1], (SubUnitItemConfig{"", std::nullopt, std::nullopt}));

  // Contradictory lengths and a pattern that does not compile are no failures
  // of the section's rules (only the sub-unit keys are checked).
  UnitConfig fields_only = *u;
  // The sub-units have to go first, because the blanks in ' Key ' make it no identifier and
  // validate() would report that instead of showing that the fields have no rule.
  fields_only.sub_units.reset();
  EXPECT_TRUE(fields_only.validate().empty());
}

TEST(UnitConfig, ReadsTheSameFromJson) {
  auto u = read_json<UnitConfig>(R"({"serial_number":{"default_value":" SN ","placeholder":null},)"
                                 R"("sub_units":[{"label":" Battery ","key":"","serial_number":null}]})");
  ASSERT_TRUE(u) << u.error().to_string();
  EXPECT_FALSE(u->auto_identify);
  EXPECT_EQ(u->serial_number, (UnitFieldConfig{" SN ", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  ASSERT_TRUE(u->sub_units);
  // The label loses its blanks, but the written empty key stays present, so get_key() would return
  // it and not battery.
  EXPECT_EQ((*u->sub_units)[0], (SubUnitItemConfig{"Battery", "", std::nullopt}));

  // The flag is a plain bool with no absent state, so null is refused here although a null
  // placeholder just leaves its member unset.
  auto bad = read_json<UnitConfig>(R"({"auto_identify":null})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().path, "auto_identify");
  // The wording follows the format: JSON says null where the YAML case in RefusesBadSections says
  // unit value.
  EXPECT_EQ(bad.error().message, "invalid type: null, expected a boolean");
}

TEST(UnitConfig, RefusesBadSections) {
  struct Case {
    const char* yaml;
    const char* error;
  };
  // Columns count from 1 and point at the offending value: in `serial_number: 5` the 5 stands at
  // column 16. A missing label is reported where the item starts, a duplicate one at its second
  // key. An item with nothing after the dash counts as a mapping without keys, so it fails for its
  // label and not for its type.
  const Case cases[] = {
      {"- a\n", "invalid type: sequence, expected struct UnitConfig at line 1 column 1"},
      {"serial_number: 5\n",
       "serial_number: invalid type: integer `5`, expected struct UnitFieldConfig at line 1 column 16"},
      {"sub_units:\n  - Battery\n",
       "sub_units[0]: invalid type: string \"Battery\", expected struct SubUnitItemConfig at line 2 column 5"},
      {"sub_units:\n  - key: b\n", "sub_units[0]: missing field `label` at line 2 column 5"},
      {"sub_units:\n  -\n", "sub_units[0]: missing field `label` at line 2 column 4"},
      {"sub_units:\n  - label: A\n    label: B\n", "sub_units[0]: duplicate field `label` at line 3 column 5"},
      {"auto_identify: ~\n", "auto_identify: invalid type: unit value, expected a boolean at line 1 column 16"},
      {"serial_number:\n  min_length: -1\n",
       "serial_number.min_length: invalid value: integer `-1`, expected u64 at line 2 column 15"},
      {"serial_number:\n  max_length: 2.5\n",
       "serial_number.max_length: invalid type: floating point `2.5`, expected u64 at line 2 column 15"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.yaml);
    auto u = read_yaml<UnitConfig>(tc.yaml);
    ASSERT_FALSE(u);
    // to_string() puts the path first and the position last; the sequence at the root has no path,
    // so its text starts with the message.
    EXPECT_EQ(u.error().to_string(), tc.error);
  }
}

TEST(SubUnitItemConfig, GetKey) {
  struct Case {
    SubUnitItemConfig item;
    const char* key;
  };
  // Main Board becomes main_board, 123 gains an underscore because an identifier cannot start with
  // a digit, and *** leaves nothing.
  const Case cases[] = {
      {item("Battery"), "battery"},
      {item("Main Board"), "main_board"},
      {item("123"), "_123"},
      {item("***"), ""},
      {item("Battery", "Bat-1"), "Bat-1"},                     // given keys as written
      {item("Battery", ""), ""},
      {item("Battery", " b "), " b "},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.item.label);
    // get_key() does not judge the key: Bat-1 and ' b ' come back unchanged although validate()
    // would refuse both.
    EXPECT_EQ(tc.item.get_key(), tc.key);
  }
}

TEST(SubUnitsConfig, RuleReportsTheFirstFailureOnly) {
  struct Case {
    SubUnitsConfig items;
    const char* code;  // nullptr: passes
    const char* message;
  };
  // The label 123 passes because its derived key is _123, while the written key 1motor gets no
  // such repair and fails. Of the two bad keys Motor-Key and 2fan only the first in list order is
  // reported, and in its written case, since lower-casing serves the duplicate comparison alone.
  const Case cases[] = {
      {{}, "empty_sub_units_items", "sub_units must have at least one item"},
      {{item("Battery"), item("Motor")}, nullptr, nullptr},
      {{item("123")}, nullptr, nullptr},
      {{item("Battery"), item("battery")}, "duplicate_sub_unit_key",
       "Duplicate sub-unit key 'battery' (from label 'battery')"},
      {{item("One", "Motor"), item("Two", "motor")}, "duplicate_sub_unit_key",
       "Duplicate sub-unit key 'motor' (from label 'Two')"},
      // A given key and a derived one clash as well.
      {{item("Power Board"), item("PSU", "POWER_BOARD")}, "duplicate_sub_unit_key",
       "Duplicate sub-unit key 'power_board' (from label 'PSU')"},
      {{item("Battery", "")}, "invalid_sub_unit_key",
       "Sub-unit key '' (from label 'Battery') is not a valid Python identifier"},
      {{item("!!!")}, "invalid_sub_unit_key", "Sub-unit key '' (from label '!!!') is not a valid Python identifier"},
      {{item("Motor", "1motor")}, "invalid_sub_unit_key",
       "Sub-unit key '1motor' (from label 'Motor') is not a valid Python identifier"},
      {{item("Motor", "Motor-Key"), item("Fan", "2fan")}, "invalid_sub_unit_key",
       "Sub-unit key 'Motor-Key' (from label 'Motor') is not a valid Python identifier"},
      // The duplicate pass runs first, even past an earlier invalid key.
      {{item("Motor", "1motor"), item("Battery"), item("BATTERY")}, "duplicate_sub_unit_key",
       "Duplicate sub-unit key 'battery' (from label 'BATTERY')"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.message ? tc.message : "passes");
    UnitConfig u;
    // Assigning makes the list present even when it has no items, so the first case reaches the
    // rule and is not taken for a section without sub-units.
    u.sub_units = tc.items;
    FieldRuleErrors report = u.validate();
    if (!tc.code) {
      EXPECT_TRUE(report.empty()) << report.to_text();
      // A passing case has a null message, and the checks below build strings from it.
      continue;
    }
    // This must stop the test on a mismatch, because the next statement dereferences what find()
    // returns for this path.
    ASSERT_EQ(report.paths(), std::vector<std::string>{"sub_units.sub_units"});
    const auto& failures = *report.find("sub_units.sub_units");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].code, tc.code);
    EXPECT_EQ(failures[0].message, std::string(tc.message));
    EXPECT_TRUE(failures[0].params.empty());
    EXPECT_EQ(procedure_report(u), std::string("unit.sub_units.sub_units: ") + tc.message);
  }
}

TEST(SubUnitsConfig, AbsentAndEmptyDiffer) {
  struct Case {
    const char* yaml;
    bool present;
    const char* report;
  };
  // An empty value, ~, null and a missing key all leave the optional unset, so no rule runs; only
  // [] gives a list whose emptiness can be refused.
  const Case cases[] = {
      {"sub_units:\n", false, ""},
      {"sub_units: ~\n", false, ""},
      {"sub_units: null\n", false, ""},
      {"{}\n", false, ""},
      {"sub_units: []\n", true, "unit.sub_units.sub_units: sub_units must have at least one item"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.yaml);
    auto u = read_yaml<UnitConfig>(tc.yaml);
    ASSERT_TRUE(u) << u.error().to_string();
    EXPECT_EQ(u->sub_units.has_value(), tc.present);
    EXPECT_EQ(procedure_report(*u), tc.report);
  }
  UnitConfig empty_list;
  // The writer must keep the present but empty list as []. Dropping it would turn a section the
  // rule refuses into one it accepts after a save and reload.
  empty_list.sub_units.emplace();
  EXPECT_EQ(doc::write_json(empty_list.to_json()), R"({"sub_units":[]})");
}

TEST(UnitConfig, ValidateAutoIdentify) {
  // Gives a present field with at most a default value, so field(std::nullopt) stands for a field
  // without a value and a bare std::nullopt in the table for a missing field.
  auto field = [](std::optional<std::string> v) {
    return std::optional<UnitFieldConfig>(UnitFieldConfig{std::move(v), std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  };
  const char* kSerial = "auto_identify requires serial_number.default_value to be set";
  const char* kPart = "auto_identify requires part_number.default_value to be set";
  struct Case {
    bool auto_identify;
    std::optional<UnitFieldConfig> serial;
    std::optional<UnitFieldConfig> part;
    const char* error;  // nullptr: passes
  };
  // Blankness is judged on the trimmed text: ' SN-1 ' passes, three blanks or a lone tab do not.
  // With both fields missing the serial number error is the one returned, as it is checked first.
  const Case cases[] = {
      {false, std::nullopt, std::nullopt, nullptr},
      {true, field("SN-1"), field("PN-1"), nullptr},
      {true, field(" SN-1 "), field("PN"), nullptr},
      {true, std::nullopt, std::nullopt, kSerial},
      {true, field("   "), field("PN-1"), kSerial},
      {true, field(std::nullopt), field("PN-1"), kSerial},
      {true, field(""), field("PN-1"), kSerial},
      {true, field("SN-1"), std::nullopt, kPart},
      {true, field("SN-1"), field("\t"), kPart},
  };
  for (const auto& tc : cases) {
    UnitConfig u;
    u.auto_identify = tc.auto_identify;
    u.serial_number = tc.serial;
    u.part_number = tc.part;
    auto r = u.validate_auto_identify();
    if (!tc.error) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), tc.error);
    }
  }
}

TEST(UnitConfig, WritersWriteDerivedKeysAndNullSerialNumbers) {
  // The serial number's members are given in reverse order and Main Board has no key, so the
  // output shows both the writers' own order and the derived key.
  auto u = read_yaml<UnitConfig>(
      "auto_identify: false\n"
      "serial_number:\n  pattern: '^SN'\n  max_length: 10\n  default_value: ' SN '\n"
      "sub_units:\n  - label: Main Board\n  - label: Battery\n    key: bat\n    serial_number:\n      min_length: 3\n");
  ASSERT_TRUE(u) << u.error().to_string();

  // A sub-unit writes its serial number even when absent, hence the null for Main Board, while
  // unset members of a field configuration, such as min_length here, are left out.
  EXPECT_EQ(doc::write_json(u->to_json()),
            R"({"serial_number":{"default_value":" SN ","max_length":10,"pattern":"^SN"},"sub_units":[)"
            R"({"label":"Main Board","key":"main_board","serial_number":null},)"
            R"({"label":"Battery","key":"bat","serial_number":{"min_length":3}}]})");

  std::string yaml = doc::write_yaml(u->to_yaml_node());
  EXPECT_NE(yaml.find("serial_number: null\n"), std::string::npos) << yaml;
  // The model read back is not equal to the first one, because the derived key has become a
  // written one. The checks therefore go part by part and compare the effective key through
  // get_key().
  auto back = read_yaml<UnitConfig>(yaml);
  ASSERT_TRUE(back) << back.error().to_string() << "\n" << yaml;
  ASSERT_TRUE(back->sub_units);
  EXPECT_FALSE((*back->sub_units)[0].serial_number);
  EXPECT_EQ((*back->sub_units)[0].key, "main_board");  // now written out
  EXPECT_EQ((*back->sub_units)[0].get_key(), (*u->sub_units)[0].get_key());
  EXPECT_EQ(back->serial_number, u->serial_number);
  // This item had its key and serial number from the start, so it must survive the round trip as a
  // whole.
  EXPECT_EQ((*back->sub_units)[1], (*u->sub_units)[1]);

  auto json_back = read_json<UnitConfig>(doc::write_json(u->to_json()));
  ASSERT_TRUE(json_back) << json_back.error().to_string();
  // The texts are compared and not the models: once the derived key is written out, writing again
  // must change nothing.
  EXPECT_EQ(doc::write_json(json_back->to_json()), doc::write_json(u->to_json()));

  UnitConfig on;
  on.auto_identify = true;
  EXPECT_EQ(doc::write_yaml(on.to_yaml_node()), "auto_identify: true\n");
}

}  // namespace
}  // namespace zr::procedure::schema
