/*
 * Takes log records through JSON and back, and checks which texts the reader accepts or refuses.
 * The local helper parses a text and hands the node to LogEntry::read, so syntax and decoding
 * failures arrive in the same result type. The first test runs both writers and reads their text
 * back; the other two read hand-written JSON.
 */
#include "execution/log/log_entry.h"

#include <gtest/gtest.h>

#include <string_view>

namespace zr::execution::log {
namespace {

serde::DResult<LogEntry> read(std::string_view json) {
  auto node = doc::parse_json(json);
  // The "document: " prefix sets a JSON syntax error apart from a refusal by LogEntry::read.
  if (!node) return std::unexpected(serde::DecodeError{"document: " + node.error(), "", {}});
  serde::Ctx c(doc::Format::Json);
  return LogEntry::read(c, *node);
}

TEST(LogEntry, WritesFileAndLineOnlyWhenPresent) {
  struct Case {
    LogEntry e;
    const char* json;
  };
  const Case cases[] = {
      {{"2024-05-01T12:30:05.250Z", "INFO", "hello", std::nullopt, std::nullopt},
       R"({"timestamp":"2024-05-01T12:30:05.250Z","level":"INFO","message":"hello"})"},
      {{"t", "ERROR", "boom", "phase.py", 0u}, R"({"timestamp":"t","level":"ERROR","message":"boom","file":"phase.py","line":0})"},
      {{"t", "WARN", "x", std::nullopt, 42u}, R"({"timestamp":"t","level":"WARN","message":"x","line":42})"},
      {{"t", "DEBUG", "x", "", std::nullopt}, R"({"timestamp":"t","level":"DEBUG","message":"x","file":""})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(doc::write_json(c.e.to_json()), c.json);
    doc::JsonWriter w;
    c.e.write_json(w);
    EXPECT_EQ(w.text(), c.json);
    auto back = read(c.json);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, c.e);
  }
}

TEST(LogEntry, Reads) {
  struct Case {
    const char* json;
    LogEntry want;
  };
  // Covers keys out of order, an unknown key, null as absent in both forms, and 4294967295, the
  // largest value a u32 holds.
  const Case cases[] = {
      {R"({"message":"m","level":"l","timestamp":"t","extra":[1]})", {"t", "l", "m", std::nullopt, std::nullopt}},
      {R"({"timestamp":"t","level":"l","message":"m","file":null,"line":null})", {"t", "l", "m", std::nullopt, std::nullopt}},
      {R"(["t","l","m","f.py",7])", {"t", "l", "m", "f.py", 7u}},
      {R"(["t","l","m",null,null])", {"t", "l", "m", std::nullopt, std::nullopt}},
      {R"({"timestamp":"t","level":"l","message":"m","line":4294967295})", {"t", "l", "m", std::nullopt, 4294967295u}},
  };
  for (const Case& c : cases) {
    auto r = read(c.json);
    ASSERT_TRUE(r) << c.json << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.want) << c.json;
  }
}

TEST(LogEntry, RefusesWithTheReadersMessage) {
  struct Case {
    const char* json;
    const char* message;
  };
  // The values -1 and 4294967296 lie one step outside either end of u32. An array of four is
  // refused although `line` is optional, because the array form needs all five positions; a sixth
  // element gives a different message from a missing one.
  const Case cases[] = {
      {R"({"level":"l","message":"m"})", "missing field `timestamp`"},
      {R"({"timestamp":"t","message":"m"})", "missing field `level`"},
      {R"({"timestamp":"t","level":"l"})", "missing field `message`"},
      {R"({"timestamp":"t","level":"l","message":"m","message":"n"})", "duplicate field `message`"},
      {R"({"timestamp":"t","level":"l","message":"m","line":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"timestamp":"t","level":"l","message":"m","line":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"timestamp":"t","level":"l","message":"m","line":"7"})", "invalid type: string \"7\", expected u32"},
      {R"({"timestamp":1,"level":"l","message":"m"})", "invalid type: integer `1`, expected a string"},
      {R"(["t","l","m","f.py"])", "invalid length 4, expected struct LogEntry with 5 elements"},
      {R"(["t","l","m","f.py",1,2])", "trailing characters"},
      {R"("text")", "invalid type: string \"text\", expected struct LogEntry"},
  };
  for (const Case& c : cases) {
    auto r = read(c.json);
    // An accepted text has no error to read, so the test must stop here before calling error().
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().message, c.message) << c.json;
  }
}

}  // namespace
}  // namespace zr::execution::log
