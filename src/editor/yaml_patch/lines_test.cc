#include "editor/yaml_patch/lines.h"

#include <gtest/gtest.h>

namespace zr::editor::yaml_patch {
namespace {

TEST(Lines, FindTheLinesANodeOccupies) {
  constexpr std::string_view text = "a: 1  # c\n  - b\nlast";
  EXPECT_EQ(line_start(text, 0), 0u);
  EXPECT_EQ(line_start(text, 14), 10u);
  EXPECT_EQ(line_end(text, 4), 10u);   // the trailing comment is on the line
  EXPECT_EQ(line_end(text, 10), 10u);  // already at a line's start
  EXPECT_EQ(line_end(text, 18), text.size());
  EXPECT_TRUE(starts_line(text, 12));
  EXPECT_FALSE(starts_line(text, 14));
}

TEST(Lines, CountBlankLinesAndIndent) {
  EXPECT_EQ(blank_lines("\n  \n# note\n  "), 2u);
  EXPECT_EQ(blank_lines("  "), 0u);
  EXPECT_EQ(indented("a:\n\n  b\n", 4), "    a:\n\n      b\n");
}

}  // namespace
}  // namespace zr::editor::yaml_patch
