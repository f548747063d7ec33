/*
 * Checks align_items() and same_node() on trees parsed from short flow texts, giving the expected
 * old index for each new item, with nullopt for an added one.
 */
#include "editor/yaml_patch/align.h"

#include <gtest/gtest.h>

#include "doc/yaml.h"

namespace zr::editor::yaml_patch {
namespace {

using Pairs = std::vector<std::optional<size_t>>;

Pairs aligned(std::string_view before, std::string_view after) {
  const doc::Node a = *doc::parse_yaml(before), b = *doc::parse_yaml(after);
  return align_items(&a, b, a.items.size());
}

// In [c, a, b] the run a, b pairs in order first, so c is left to pair as the moved item, giving
// 2, 0, 1.
TEST(AlignItems, PairsEqualThenMovedThenSameKeyThenInOrder) {
  const auto none = std::nullopt;
  const struct {
    const char* before;
    const char* after;
    Pairs expected;
  } cases[] = {
      {"[a, b, c]", "[a, x, b, c]", {0, none, 1, 2}},                          // one added
      {"[a, b, c]", "[a, c]", {0, 2}},                                         // one removed
      {"[a, b, c]", "[c, a, b]", {2, 0, 1}},                                   // one moved
      {"[{name: A}, {name: B}]", "[{name: B, v: 1}, {name: A}]", {1, 0}},      // moved and changed
      {"[{name: A}, {name: B}]", "[{key: a, name: Z}, {name: B}]", {0, 1}},    // renamed in place
      {"[{op: '<'}, {op: '>'}]", "[{op: '<='}, {op: '>'}]", {0, 1}},          // changed, no identity
  };
  for (const auto& c : cases) EXPECT_EQ(aligned(c.before, c.after), c.expected) << c.before << " -> " << c.after;
  // Without what the old items mean, items pair in order.
  const doc::Node b = *doc::parse_yaml("[x, y, z]");
  // The count alone says how many old items exist: x and y take 0 and 1, and z, past the end,
  // counts as added.
  EXPECT_EQ(align_items(nullptr, b, 2), (Pairs{0, 1, std::nullopt}));
}

TEST(SameNode, ComparesMeaningNotSpelling) {
  EXPECT_TRUE(same_node(*doc::parse_yaml("{a: 0x10, b: 'x'}"), *doc::parse_yaml("{a: 16, b: x}")));
  EXPECT_FALSE(same_node(*doc::parse_yaml("{a: 1, b: 2}"), *doc::parse_yaml("{b: 2, a: 1}")));
  EXPECT_FALSE(same_node(*doc::parse_yaml("a: '1'"), *doc::parse_yaml("a: 1")));
  // NaN compares unequal to itself, so a plain number comparison would report an untouched .nan as
  // changed.
  EXPECT_TRUE(same_node(*doc::parse_yaml("a: .nan"), *doc::parse_yaml("a: .NaN")));
}

}  // namespace
}  // namespace zr::editor::yaml_patch
