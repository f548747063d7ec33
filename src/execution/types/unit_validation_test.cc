/*
 * Checks the validation messages word for word through tables of units, configurations and
 * expected texts. Small builders keep each row to the values that matter, and an empty expected
 * text stands for a unit that passes. Many rows break several rules at once, so that the message
 * returned shows which check runs first. The last test calls the single-field check directly, with
 * a label of its own.
 */
#include "execution/types/unit_validation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zr::execution::types {
namespace {

using procedure::schema::SubUnitItemConfig;
using procedure::schema::UnitConfig;
using procedure::schema::UnitFieldConfig;

// "" when the unit passes, else the message.
std::string check(const UnitInfo& unit, const std::optional<UnitConfig>& config) {
  // An empty text can stand for success because each failure message contains fixed words and so
  // is never empty.
  auto r = validate_unit_info(unit, config);
  return r ? "" : r.error();
}

// Arguments follow the order of the checks: serial, part, revision, batch. Those left out are
// absent, not empty, and sub-units are absent until a test sets them.
UnitInfo unit(std::optional<std::string> serial = std::nullopt, std::optional<std::string> part = std::nullopt,
              std::optional<std::string> revision = std::nullopt, std::optional<std::string> batch = std::nullopt) {
  return UnitInfo{std::move(serial), std::move(part), std::move(revision), std::move(batch), std::nullopt, "active"};
}

UnitFieldConfig rules(std::optional<uint64_t> min, std::optional<uint64_t> max,
                      std::optional<std::string> pattern = std::nullopt) {
  // The values are placed by position, so reordering the members of `UnitFieldConfig` would shift
  // these bounds without changing this call. The two leading members stay empty; the validation
  // code does not read them.
  return UnitFieldConfig{std::nullopt, std::nullopt, min, max, std::move(pattern)};
}

// A field left out is undeclared and is skipped by validation, whereas a default `UnitFieldConfig`
// declares it with no bounds or pattern.
UnitConfig fields(std::optional<UnitFieldConfig> serial, std::optional<UnitFieldConfig> part = std::nullopt,
                  std::optional<UnitFieldConfig> revision = std::nullopt,
                  std::optional<UnitFieldConfig> batch = std::nullopt) {
  UnitConfig c;
  c.serial_number = std::move(serial);
  c.part_number = std::move(part);
  c.revision_number = std::move(revision);
  c.batch_number = std::move(batch);
  return c;
}

TEST(ValidateUnitInfo, Fields) {
  // Declares a field without limits, so only the required and blank checks can fail it.
  const UnitFieldConfig none;
  const std::string e3 = "\xC3\xA9\xC3\xA9\xC3\xA9";  // three letters é, six bytes
  struct Case {
    const char* name;
    UnitInfo unit;
    std::optional<UnitConfig> config;
    std::string want;
  };
  // Ordering is shown by values that fail more than one rule. For \"ab\" with minimum 3, maximum 1
  // and the pattern \"(\", size 2 breaks both bounds and the pattern does not compile, yet only
  // the minimum is reported. The byte rows use the same six-byte text against a maximum of 4,
  // which fails, and of 6, which passes. The rows with an unseen bad pattern work because an
  // absent value, or one that is too long, returns before the pattern is compiled.
  const std::vector<Case> cases = {
      {"no configuration accepts anything", unit(), std::nullopt, ""},
      {"empty configuration", unit(), UnitConfig{}, ""},
      {"undeclared numbers are not looked at", unit("SN", "   ", ""), fields(none), ""},
      {"serial absent", unit(), fields(none), "Serial Number is required"},
      {"serial blank", unit("   "), fields(none), "Serial Number cannot be empty"},
      {"serial given", unit("SN-1"), fields(none), ""},
      {"part absent", unit("SN"), fields(none, none), "Part Number is required"},
      {"part blank (Unicode white space)", unit("SN", "\xE3\x80\x80\t"), fields(none, none),
       "Part Number cannot be empty"},
      {"revision absent passes", unit("SN", "P"), fields(none, none, none), ""},
      {"revision empty", unit("SN", "P", ""), fields(none, none, none),
       "Revision Number cannot be empty or contain only whitespace"},
      {"batch blank", unit(std::nullopt, std::nullopt, std::nullopt, " "), fields(std::nullopt, std::nullopt, none, none),
       "Batch Number cannot be empty or contain only whitespace"},
      {"minimum counts the trimmed text", unit("  abcd  "), fields(rules(5, std::nullopt)),
       "Serial Number must be at least 5 characters (got 4)"},
      {"minimum is inclusive", unit(" abcde "), fields(rules(5, 5)), ""},
      {"inner white space counts", unit("ab cd"), fields(rules(5, std::nullopt)), ""},
      {"maximum counts bytes", unit("SN", e3), fields(none, rules(std::nullopt, 4)),
       "Part Number must be at most 4 characters (got 6)"},
      {"maximum is inclusive", unit("SN", e3), fields(none, rules(std::nullopt, 6)), ""},
      {"pattern is a search", unit("SN123"), fields(rules(std::nullopt, std::nullopt, "[0-9]+")), ""},
      {"anchored pattern refuses", unit("SN123"), fields(rules(std::nullopt, std::nullopt, "^[0-9]+$")),
       "Serial Number does not match required format: ^[0-9]+$"},
      {"pattern sees the trimmed text", unit(" 123 "), fields(rules(std::nullopt, std::nullopt, "^[0-9]+$")), ""},
      {"minimum before maximum before pattern", unit("ab"), fields(rules(3, 1, "(")),
       "Serial Number must be at least 3 characters (got 2)"},
      {"maximum before pattern", unit("abcd"), fields(rules(std::nullopt, 3, "(")),
       "Serial Number must be at most 3 characters (got 4)"},
      {"bad pattern unseen for an absent value", unit("SN", "P"),
       fields(none, none, std::nullopt, rules(std::nullopt, std::nullopt, "[a-")), ""},
      {"bad pattern unseen for a value failing earlier", unit("SN", "P", std::nullopt, "abcdef"),
       fields(none, none, std::nullopt, rules(std::nullopt, 3, "[a-")),
       "Batch Number must be at most 3 characters (got 6)"},
      {"first failure only", unit(std::nullopt, std::nullopt), fields(none, none), "Serial Number is required"},
      {"checks in field order", unit("SN", std::nullopt, ""), fields(none, none, none),
       "Part Number is required"},
  };
  // EXPECT lets the remaining rows run after a failure, and the row's name identifies the one that
  // failed.
  for (const Case& c : cases) EXPECT_EQ(check(c.unit, c.config), c.want) << c.name;
}

TEST(ValidateUnitInfo, InvalidPatternNamesTheEnginesError) {
  // \"B1\" is present, not blank and has no length bounds, so it gets as far as compiling the
  // pattern.
  std::string msg = check(unit("SN", "P", std::nullopt, "B1"),
                          fields(UnitFieldConfig{}, UnitFieldConfig{}, std::nullopt, rules(std::nullopt, std::nullopt, "[a-")));
  // The part after the label is RE2's own error text, so a change of its wording in the library
  // would fail this test.
  EXPECT_EQ(msg, "Invalid validation pattern for Batch Number: missing ]: [a-");
}

TEST(ValidateUnitInfo, SubUnits) {
  // Only the sub-unit list is configured, so the absent serial and part numbers cause no failure
  // ahead of the sub-unit checks.
  auto with_sub_units = [](std::vector<SubUnitItemConfig> items) {
    UnitConfig c;
    c.sub_units = std::move(items);
    return c;
  };
  // Takes an optional so that a row can tell an absent map from an empty one.
  auto with_map = [](std::optional<std::map<std::string, std::string>> m) {
    UnitInfo u = unit();
    u.sub_units = std::move(m);
    return u;
  };
  using Map = std::map<std::string, std::string>;
  // With no key of its own, this item is looked up as \"battery\", derived from its label.
  const SubUnitItemConfig battery{"Battery", std::nullopt, std::nullopt};
  // Here the key is given as \"mb\", which the map must use, while messages still show the label
  // \"Main Board\". The serial number needs at least 3 bytes and must start with MB.
  const SubUnitItemConfig board{"Main Board", "mb", UnitFieldConfig{std::nullopt, std::nullopt, 3, std::nullopt, "^MB"}};
  struct Case {
    const char* name;
    UnitInfo unit;
    UnitConfig config;
    std::string want;
  };
  // The row with the key \"Battery\" has two entries for two items, so it passes the count and
  // fails only at the lookup, which is case-sensitive. In the minimum row \" M \" trims to 1 byte,
  // below 3. In the last row \" MB1 \" trims to exactly 3 bytes and then matches the anchored
  // pattern, which the leading space would otherwise defeat.
  const std::vector<Case> cases = {
      {"no list: the map is not looked at", with_map(Map{{"x", ""}}), UnitConfig{}, ""},
      {"no map", with_map(std::nullopt), with_sub_units({battery, board}), "Expected 2 sub-units but got none"},
      {"no map, empty list", with_map(std::nullopt), with_sub_units({}), "Expected 0 sub-units but got none"},
      {"empty map, empty list", with_map(Map{}), with_sub_units({}), ""},
      {"one entry too many", with_map(Map{{"battery", "B1"}, {"mb", "MB1"}, {"extra", "E"}}),
       with_sub_units({battery, board}), "Expected 2 sub-units but got 3"},
      {"key derived from the label", with_map(Map{{"Battery", "B1"}, {"mb", "MB1"}}), with_sub_units({battery, board}),
       "Missing sub-unit 'Battery' (key: battery)"},
      {"blank serial without rules", with_map(Map{{"battery", "   "}, {"mb", "MB1"}}),
       with_sub_units({battery, board}), "Battery serial number is required"},
      {"blank serial with rules", with_map(Map{{"battery", "B1"}, {"mb", ""}}), with_sub_units({battery, board}),
       "Main Board serial number is required"},
      {"sub-unit minimum", with_map(Map{{"battery", "B1"}, {"mb", " M "}}), with_sub_units({battery, board}),
       "Main Board must be at least 3 characters (got 1)"},
      {"sub-unit pattern", with_map(Map{{"battery", "B1"}, {"mb", "XMB1"}}), with_sub_units({battery, board}),
       "Main Board does not match required format: ^MB"},
      {"all present", with_map(Map{{"battery", "B1"}, {"mb", " MB1 "}}), with_sub_units({battery, board}), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.unit, c.config), c.want) << c.name;

  // Number fields come first.
  UnitConfig both = with_sub_units({battery});
  // The unit now lacks both its serial number and its sub-units, so the message shows which is
  // checked first.
  both.serial_number = UnitFieldConfig{};
  EXPECT_EQ(check(with_map(std::nullopt), both), "Serial Number is required");
}

TEST(ValidateUnitField, DirectCalls) {
  // The label is free text that goes into the message unchanged, so callers are not bound to the
  // four number names.
  EXPECT_EQ(validate_unit_field("Lot", std::nullopt, UnitFieldConfig{}, true).error(), "Lot is required");
  EXPECT_TRUE(validate_unit_field("Lot", std::nullopt, UnitFieldConfig{}, false));
  // A line break trims to nothing. As the field is optional, the longer blank message is expected;
  // a required field would report \"Lot cannot be empty\".
  EXPECT_EQ(validate_unit_field("Lot", "\n", UnitFieldConfig{}, false).error(),
            "Lot cannot be empty or contain only whitespace");
}

}  // namespace
}  // namespace zr::execution::types
