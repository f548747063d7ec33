/*
 * Checks forward_plug_line() at both of its outlets: the log record, caught by a CaptureSink, and
 * the event, caught by a RecordingAppHandle. The first test runs a table of lines, with a fresh
 * sink and handle for each, and compares level, log text and event JSON. The second keeps one sink
 * over calls with no handle, with a handle whose emits fail and with the same handle working
 * again, so it reads the log before its last call adds another record.
 */
#include "plugs/plug_output.h"

#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "plugs/log_targets.h"
#include "shell/recording_app_handle.h"

namespace zr::plugs {
namespace {

// The start of the expected event, equal for all rows because they share one source. Events are
// compared as text, so the order of the fields is checked along with their values.
constexpr std::string_view kPrefix = R"({"plug_key":"psu","plug_name":"Power Supply","slot_id":"a",)";

TEST(PlugOutput, EachLineBecomesALogRecordAndAnEvent) {
  struct Case {
    std::string line;
    log::Level level;
    std::string logged;
    // The event after kPrefix; for plain lines up to the time stamp.
    std::string event;
  };
  // The first six rows are records: "error" logs at error level, while "INFO" and "CRITICAL" both
  // land at warning level and differ only in the event. The rest are plain lines for different
  // reasons: a missing message, a level that is a number, text after the object, or a line number
  // of 4294967296, which is 2^32 and one more than 32 unsigned bits can hold. One bad field makes
  // the whole line plain, so the event's message is the JSON itself, escaped.
  const std::vector<Case> cases = {
      {R"({"timestamp":"2024-05-01T12:00:00Z","level":"error","message":"relay fault"})", log::Level::Error,
       "[psu_a] relay fault", R"("level":"error","message":"relay fault","timestamp":"2024-05-01T12:00:00Z","line":null})"},
      {R"({"timestamp":"t","level":"INFO","message":"ready"})", log::Level::Warn, "[psu_a] ready",
       R"("level":"info","message":"ready","timestamp":"t","line":null})"},
      {R"({"timestamp":"t","level":"Warning","message":"hot"})", log::Level::Warn, "[psu_a] hot",
       R"("level":"warning","message":"hot","timestamp":"t","line":null})"},
      {R"({"timestamp":"t","level":"CRITICAL","message":"x"})", log::Level::Warn, "[psu_a] x",
       R"("level":"critical","message":"x","timestamp":"t","line":null})"},
      {R"({"timestamp":"t","level":"DEBUG","message":"m","file":"psu.py","line":42})", log::Level::Warn,
       "[psu_a] m", R"("level":"debug","message":"m","timestamp":"t","line":42})"},
      {R"(  {"extra":[1],"message":"m","level":"info","timestamp":"t","line":null}  )", log::Level::Warn,
       "[psu_a] m", R"("level":"info","message":"m","timestamp":"t","line":null})"},
      // Not records: shown as they came.
      {R"({"timestamp":"t","level":"info"})", log::Level::Warn, R"([psu_a] {"timestamp":"t","level":"info"})",
       R"("level":"warning","message":"{\"timestamp\":\"t\",\"level\":\"info\"}","timestamp":")"},
      {R"({"timestamp":"t","level":5,"message":"m"})", log::Level::Warn,
       R"([psu_a] {"timestamp":"t","level":5,"message":"m"})",
       R"("level":"warning","message":"{\"timestamp\":\"t\",\"level\":5,\"message\":\"m\"}","timestamp":")"},
      {R"({"timestamp":"t","level":"info","message":"m"} tail)", log::Level::Warn,
       R"([psu_a] {"timestamp":"t","level":"info","message":"m"} tail)",
       R"("level":"warning","message":"{\"timestamp\":\"t\",\"level\":\"info\",\"message\":\"m\"} tail","timestamp":")"},
      {R"({"timestamp":"t","level":"info","message":"m","line":4294967296})", log::Level::Warn,
       R"([psu_a] {"timestamp":"t","level":"info","message":"m","line":4294967296})",
       R"("level":"warning","message":"{\"timestamp\":\"t\",\"level\":\"info\",\"message\":\"m\",\"line\":4294967296}","timestamp":")"},
      {"", log::Level::Warn, "[psu_a] ", R"("level":"warning","message":"","timestamp":")"},
      {"Traceback (most recent call last):", log::Level::Warn, "[psu_a] Traceback (most recent call last):",
       R"("level":"warning","message":"Traceback (most recent call last):","timestamp":")"},
  };
  for (const Case& c : cases) {
    log::CaptureSink sink;
    shell::RecordingAppHandle app(".", ".");
    // The braces fill PlugOutputSource in field order. The instance key "psu_a" and the plug key
    // "psu" differ on purpose: the first must show up in the log tag, the second in the event, and
    // two swapped strings would still compile.
    forward_plug_line({&app, "psu_a", "psu", "Power Supply", "a"}, c.line);
    std::vector<log::CapturedRecord> records = sink.records();
    ASSERT_EQ(records.size(), 1u) << c.line;
    EXPECT_EQ(records[0].level, c.level) << c.line;
    EXPECT_EQ(records[0].target, kPlugServiceTarget);
    EXPECT_EQ(records[0].message, c.logged);
    std::vector<shell::RecordingAppHandle::Event> events = app.events();
    ASSERT_EQ(events.size(), 1u) << c.line;
    EXPECT_EQ(events[0].name, "plug-log-event");
    const std::string& json = events[0].json;
    // The expected text tells the two kinds of row apart: a plain line's stops at the opening
    // quote of the time stamp, whereas a record's runs to the closing brace and is compared whole.
    if (c.event.ends_with("\"timestamp\":\"")) {
      // A plain line is stamped with the time it was handled.
      EXPECT_EQ(json.substr(0, kPrefix.size() + c.event.size()), std::string(kPrefix) + c.event) << c.line;
      // The time itself can't be predicted, so only what surrounds it is checked: a closing Z and
      // a null line number.
      EXPECT_TRUE(json.ends_with(R"(Z","line":null})")) << json;
    } else {
      EXPECT_EQ(json, std::string(kPrefix) + c.event);
    }
  }
}

TEST(PlugOutput, WithoutAnAppOnlyTheLogRecordAndAFailedEmitIsIgnored) {
  log::CaptureSink sink;
  forward_plug_line({nullptr, "dmm", "dmm", "DMM", std::nullopt}, R"({"timestamp":"t","level":"ERROR","message":"m"})");
  shell::RecordingAppHandle app(".", ".");
  app.fail_emits("window closed");
  forward_plug_line({&app, "dmm", "dmm", "DMM", std::nullopt}, "plain");
  // Both records must be there although the first call had no handle and the second call's emit
  // failed.
  EXPECT_EQ(sink.messages(log::Level::Error), std::vector<std::string>{"[dmm] m"});
  EXPECT_EQ(sink.messages(log::Level::Warn), std::vector<std::string>{"[dmm] plain"});
  EXPECT_TRUE(app.events().empty());
  // With emits working again, an absent slot must appear in the event as null, not be left out.
  app.fail_emits(std::nullopt);
  forward_plug_line({&app, "dmm", "dmm", "DMM", std::nullopt}, R"({"timestamp":"t","level":"info","message":"m"})");
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].json,
            R"({"plug_key":"dmm","plug_name":"DMM","slot_id":null,"level":"info","message":"m","timestamp":"t","line":null})");
}

}  // namespace
}  // namespace zr::plugs
