/*
 * Checks filter parsing, target matching, the colour choice and the line layout by calling the
 * functions directly with fixed inputs. init_logger is not called, so no test here reads the
 * environment or installs a sink.
 */
#include "cli/console_logger.h"

#include <gtest/gtest.h>

#include <chrono>

namespace zr::cli {
namespace {

using log::Level;

TEST(LogFilter, Parsing) {
  struct Case {
    const char* text;
    LogFilter filter;
    std::vector<std::string> problems;
  };
  // Expected targets are compared in order, and nullopt stands for "off". The rows with problems
  // also show that a bad directive does not stop the others: "=debug,warn" still sets Warn, and
  // "a=b=c" alone leaves Info.
  const Case cases[] = {
      {"", {Level::Info, {}}, {}},
      {"  ", {Level::Info, {}}, {}},
      {"debug", {Level::Debug, {}}, {}},
      {"WARN", {Level::Warn, {}}, {}},
      {"off", {std::nullopt, {}}, {}},
      {"warn,zintrover_studio_lib::plugs=trace", {Level::Warn, {{"zintrover_studio_lib::plugs", Level::Trace}}}, {}},
      // Target directives without a bare level: other targets log nothing.
      {"zintrover_studio_lib::cli=info", {std::nullopt, {{"zintrover_studio_lib::cli", Level::Info}}}, {}},
      {"zintrover_studio_lib::cli", {std::nullopt, {{"zintrover_studio_lib::cli", Level::Trace}}}, {}},
      {" info , a=off ,", {Level::Info, {{"a", std::nullopt}}}, {}},
      {"a=debug,a=error", {std::nullopt, {{"a", Level::Error}}}, {}},
      {"info,a=loud", {Level::Info, {}}, {"invalid level 'loud' in filter directive 'a=loud'"}},
      {"=debug,warn", {Level::Warn, {}}, {"empty target in filter directive '=debug'"}},
      {"a=b=c", {Level::Info, {}}, {"invalid filter directive 'a=b=c'"}},
      {"a=", {Level::Info, {}}, {"invalid level '' in filter directive 'a='"}},
  };
  for (const Case& c : cases) {
    ParsedLogFilter parsed = parse_log_filter(c.text);
    EXPECT_EQ(parsed.filter, c.filter) << c.text;
    EXPECT_EQ(parsed.problems, c.problems) << c.text;
  }
}

TEST(LogFilter, MostSpecificTargetWins) {
  LogFilter f{Level::Warn, {{"zintrover_studio_lib", Level::Debug}, {"zintrover_studio_lib::plugs", std::nullopt}}};
  // Only the shorter entry matches here, so Debug is the limit and Trace is refused.
  EXPECT_TRUE(f.allows(Level::Debug, "zintrover_studio_lib::cli"));
  EXPECT_FALSE(f.allows(Level::Trace, "zintrover_studio_lib::cli"));
  // Both entries match, and the longer one is off, so even Error is refused.
  EXPECT_FALSE(f.allows(Level::Error, "zintrover_studio_lib::plugs::manager"));
  // A prefix matches whole path segments only.
  EXPECT_FALSE(f.allows(Level::Info, "zintrover_studio_libx"));
  // No entry matches "other", so the default Warn decides.
  EXPECT_TRUE(f.allows(Level::Warn, "other"));
  EXPECT_FALSE(f.allows(Level::Info, "other"));
}

TEST(ColorStyle, Choices) {
  EXPECT_EQ(parse_color_style(nullptr), ColorStyle::Auto);
  EXPECT_EQ(parse_color_style("always"), ColorStyle::Always);
  EXPECT_EQ(parse_color_style("never"), ColorStyle::Never);
  // Unlike level words, style values are compared with their case, so this falls back to Auto.
  EXPECT_EQ(parse_color_style("NEVER"), ColorStyle::Auto);
  EXPECT_TRUE(color_enabled(ColorStyle::Always, false));
  EXPECT_FALSE(color_enabled(ColorStyle::Never, true));
  EXPECT_TRUE(color_enabled(ColorStyle::Auto, true));
  EXPECT_FALSE(color_enabled(ColorStyle::Auto, false));
}

TEST(FormatLogLine, LayoutColourAndContinuationLines) {
  // 2024-05-01T12:30:05.250Z plus 999 microseconds: milliseconds, cut.
  UtcTime t = from_unix_millis(1714566605250) + std::chrono::microseconds(999);
  // INFO has one space of padding plus the separator, hence two spaces before the target.
  EXPECT_EQ(format_log_line(t, Level::Info, "zintrover_studio_lib::cli", "Workers: 2 | Slots: 1", false),
            "[2024-05-01T12:30:05.250Z INFO  zintrover_studio_lib::cli] Workers: 2 | Slots: 1\n");
  // The message ends in a line break, so an empty continuation line of four spaces follows "b".
  EXPECT_EQ(format_log_line(from_unix_millis(1714566605000), Level::Error, "t", "a\nb\n", false),
            "[2024-05-01T12:30:05.000Z ERROR t] a\n    b\n    \n");
  // The reset code comes straight after the name, so the padding and separator stay uncoloured.
  EXPECT_EQ(format_log_line(t, Level::Warn, "t", "m", true),
            "[2024-05-01T12:30:05.250Z \x1b[33mWARN\x1b[0m  t] m\n");
}

}  // namespace
}  // namespace zr::cli
