/*
 * Drives the slot name rules through a table of name lists and checks each finding's code, message
 * and byte-based columns, then checks the joined refusal text. Each table row is one call, so
 * repeats count only within a row. A row lists findings only for the names that break a rule, in
 * list order, and the loop compares them by index.
 */
#include "validation/slots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zr::validation {
namespace {

struct Case {
  std::vector<std::string> names;
  // One expected finding per entry: message and end column ("" for none).
  std::vector<std::pair<std::string, uint64_t>> want;
};

TEST(SlotNames, Rules) {
  // Exactly 50 bytes is accepted; one more is refused with end column 52, which is 1 plus 51.
  const std::string fifty(50, 'a');
  // These 62 bytes with a space among them break two rules; the row expects the white space
  // message because that rule is tested first.
  const std::string long_space = std::string(60, 'b') + " x";
  std::string two_byte;
  // Only 26 characters but 52 bytes, so this shows that the limit counts bytes.
  for (int i = 0; i < 26; ++i) two_byte += "\xC3\xA9";  // é: 52 bytes
  const std::string invalid = "contains invalid characters. Use only letters, numbers, hyphens, and underscores";
  // Names such as "bay.1", "slot#2", "(x)" and "Bühne" have no entry because they pass. The
  // strings with a zero byte carry an explicit length, as a plain literal would end at that byte.
  const Case cases[] = {
      {{"A", "", "B"}, {{"Slot #2 cannot be empty (reserved for internal use)", 11}}},
      {{" \t"}, {{"Slot #1 cannot be empty (reserved for internal use)", 11}}},
      {{"SHARED", "shared", "Shared", " shared ", "shared-1"},
       {{"Slot name 'SHARED' is reserved for internal use", 7},
        {"Slot name 'shared' is reserved for internal use", 7},
        {"Slot name 'Shared' is reserved for internal use", 7},
        {"Slot name ' shared ' is reserved for internal use", 9}}},
      {{"bay ", "a\tb", "a\xC2\xA0" "b"},
       {{"Slot name 'bay ' cannot contain whitespace", 5},
        {"Slot name 'a\tb' cannot contain whitespace", 4},
        {"Slot name 'a\xC2\xA0" "b' cannot contain whitespace", 5}}},
      {{"bay:1", "a/b", "q\"", "x*", "<", ">", "?", "\\", "|", "bay.1", "slot#2", "(x)", "Bühne"},
       {{"Slot name 'bay:1' " + invalid, 6}, {"Slot name 'a/b' " + invalid, 4},
        {"Slot name 'q\"' " + invalid, 3}, {"Slot name 'x*' " + invalid, 3},
        {"Slot name '<' " + invalid, 2}, {"Slot name '>' " + invalid, 2},
        {"Slot name '?' " + invalid, 2}, {"Slot name '\\' " + invalid, 2},
        {"Slot name '|' " + invalid, 2}}},
      // Control characters that are not white space.
      {{std::string("a\0b", 3), "a\x01", "a\x1f", "a\x7f"},
       {{std::string("Slot name 'a\0b' ", 16) + invalid, 4}, {"Slot name 'a\x01' " + invalid, 3},
        {"Slot name 'a\x1f' " + invalid, 3}, {"Slot name 'a\x7f' " + invalid, 3}}},
      {{fifty, fifty + "a", two_byte},
       {{"Slot name '" + fifty + "a' is too long (max 50 characters)", 52},
        {"Slot name '" + two_byte + "' is too long (max 50 characters)", 53}}},
      {{long_space}, {{"Slot name '" + long_space + "' cannot contain whitespace", 63}}},
      {{"one", "two", "one", "one"},
       {{"Slot name 'one' is used more than once", 4}, {"Slot name 'one' is used more than once", 4}}},
      {{"bay:1", "bay:1"}, {{"Slot name 'bay:1' " + invalid, 6}, {"Slot name 'bay:1' " + invalid, 6}}},
  };
  for (const Case& c : cases) {
    const auto got = validate_slot_names(c.names);
    // A wrong count ends the test before c.want[i] could be read out of range.
    ASSERT_EQ(got.size(), c.want.size()) << c.names[0];
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].code, "invalid-slot-name");
      EXPECT_EQ(got[i].message, c.want[i].first);
      EXPECT_EQ(got[i].start_line, 1u);
      EXPECT_EQ(got[i].end_line, 1u);
      EXPECT_EQ(got[i].start_column, 1u);
      EXPECT_EQ(got[i].end_column, c.want[i].second) << c.want[i].first;
    }
  }
}

TEST(SlotNames, RunStartText) {
  EXPECT_EQ(slot_validation_error(validate_slot_names({"a", "b"})), std::nullopt);
  EXPECT_EQ(slot_validation_error(validate_slot_names({"", "a b"})),
            "Slot validation failed:\n"
            "\u2022 Slot #1 cannot be empty (reserved for internal use)\n"
            "\u2022 Slot name 'a b' cannot contain whitespace");
}

}  // namespace
}  // namespace zr::validation
