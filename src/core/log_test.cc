/*
 * Checks that a filtered-out log record is never formatted and that the longest matching target
 * prefix decides the level. Both tests depend on process-wide settings, so each one builds its
 * CaptureSink first: that constructor sets Trace and would undo a level chosen earlier. The first
 * test counts formatter calls through a pointer; the second queries enabled() directly.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include "core/log_capture.h"

namespace {

struct Counted {
  int* formatted;
};

}  // namespace

template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
  auto format(const Counted& c, fmt::format_context& ctx) const {
    // The argument arrives const, so the count lives behind a pointer in the test's own variable.
    ++*c.formatted;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace zr::log {
namespace {

TEST(Log, RecordsBelowTheLevelAreNotFormatted) {
  CaptureSink sink;
  set_max_level(Level::Warn);
  int formatted = 0;
  ZR_LOG(Info, "zintrover_studio_lib::a", "{}", Counted{&formatted});
  ZR_LOG(Warn, "zintrover_studio_lib::a", "{} {}", Counted{&formatted}, 7);
  EXPECT_EQ(formatted, 1);
  auto records = sink.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, Level::Warn);
  EXPECT_EQ(records[0].target, "zintrover_studio_lib::a");
  EXPECT_EQ(records[0].message, "counted 7");
}

TEST(Log, MostSpecificTargetPrefixWins) {
  CaptureSink sink;
  set_max_level(Level::Error);
  set_target_level("zintrover_studio_lib::execution", Level::Debug);
  set_target_level("zintrover_studio_lib::execution::worker", Level::Warn);
  EXPECT_TRUE(enabled(Level::Debug, "zintrover_studio_lib::execution::orchestrator"));
  EXPECT_FALSE(enabled(Level::Info, "zintrover_studio_lib::execution::worker"));
  EXPECT_TRUE(enabled(Level::Warn, "zintrover_studio_lib::execution::worker::pool"));
  EXPECT_FALSE(enabled(Level::Debug, "zintrover_studio_lib::executionx"));  // not a module boundary
  EXPECT_FALSE(enabled(Level::Warn, "zintrover_studio_lib::procedure"));
  // The CaptureSink destructor only resets the sink and the maximum level, so the test drops its
  // target levels itself.
  clear_target_levels();
}

}  // namespace
}  // namespace zr::log
