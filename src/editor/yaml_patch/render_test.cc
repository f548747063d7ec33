/*
 * Compares rendered text with exact strings, so quoting, spaces and line ends all count. Inline
 * scalars run through a table, the block and flow tests render hand-built nodes, and the flavor
 * checks start from parsed text.
 */
#include "editor/yaml_patch/render.h"

#include <gtest/gtest.h>

#include "doc/yaml.h"

namespace zr::editor::yaml_patch {
namespace {

using doc::Node;
using doc::Style;

TEST(InlineScalar, KeepsTheOldScalarsQuotingWhereItHoldsTheText) {
  const Flavor plain{}, single{true};
  // A row pairs a new value with the style of the scalar it replaces; std::nullopt means that the
  // value has no one-line form in that style.
  const struct {
    Node value;
    Style style;
    Flavor flavor;
    std::optional<std::string> expected;
  } cases[] = {
      {Node::string("Bay A"), Style::Plain, plain, "Bay A"},
      {Node::string(">="), Style::Plain, plain, "\">=\""},
      {Node::string(">="), Style::Plain, single, "'>='"},
      {Node::string("it's"), Style::SingleQuoted, plain, "'it''s'"},
      {Node::string("plain"), Style::DoubleQuoted, plain, "\"plain\""},
      {Node::string("1.0"), Style::Plain, plain, "\"1.0\""},
      {Node::string("a\tb"), Style::SingleQuoted, plain, std::nullopt},
      {Node::string("two\nlines"), Style::Plain, plain, std::nullopt},
      {Node::string("two\nlines"), Style::DoubleQuoted, plain, "\"two\\nlines\""},
      {Node::u64(10), Style::SingleQuoted, plain, "10"},
      {Node::f64(3.25), Style::Plain, plain, "3.25"},
      {Node::boolean(true), Style::DoubleQuoted, plain, "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(inline_scalar(c.value, c.style, c.flavor), c.expected) << c.value.text;
}

TEST(Render, PlacesBlocksAtTheColumnAndQuotesInTheFilesFlavor) {
  Node phase = Node::map();
  phase.add("name", Node::string("Soak"));
  Node validators = Node::seq();
  validators.push(Node::map().add("operator", Node::string(">=")));
  phase.add("validators", std::move(validators));
  // The dash at column 2 puts the item's keys at column 4; the first line shows no indentation
  // because the caller supplies it.
  EXPECT_EQ(render_item(phase, 2, Flavor{true}), "- name: Soak\n    validators:\n      - operator: '>='\n");
  EXPECT_EQ(render_entry("p", phase, 4, Flavor{}),
            "p:\n      name: Soak\n      validators:\n        - operator: \">=\"\n");
  EXPECT_EQ(render_value(Node::string("V"), 6, Flavor{}), " V\n");
  // A block text keeps its lines: only its indentation moves.
  EXPECT_EQ(render_value(Node::string("a\n\nb\n"), 2, Flavor{true}), " |\n    a\n\n    b\n");
}

TEST(RenderFlow, QuotesWhatFlowStyleWouldRead) {
  Node seq = Node::seq();
  seq.push(Node::string("rails"));
  // Its comma would split this text in a flow sequence, so it needs quotes there.
  seq.push(Node::string("a, b"));
  seq.push(Node::map().add("k", Node::f64(0.5)));
  EXPECT_EQ(render_flow(seq, Flavor{}), "[rails, \"a, b\", {k: 0.5}]");
  EXPECT_EQ(render_flow(seq, Flavor{true}), "[rails, 'a, b', {k: 0.5}]");
  EXPECT_EQ(render_flow(Node::seq(), Flavor{}), "[]");
  // The rendering reads back as the value.
  auto back = doc::parse_yaml(render_flow(seq, Flavor{}));
  // Stops here on a parse failure, as the next line dereferences the result.
  ASSERT_TRUE(back);
  EXPECT_EQ(back->items[1].text, "a, b");
}

TEST(FlavorOf, SingleQuotesWhenTheyAreTheMajority) {
  // Two single-quoted texts against one double-quoted; the next case is a 1 to 1 tie, which must
  // not count as a majority.
  EXPECT_TRUE(flavor_of(*doc::parse_yaml("a: 'x'\nb: '>'\nc: \"y\"\n")).single_quotes);
  EXPECT_FALSE(flavor_of(*doc::parse_yaml("a: 'x'\nc: \"y\"\n")).single_quotes);
}

}  // namespace
}  // namespace zr::editor::yaml_patch
