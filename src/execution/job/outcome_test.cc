/*
 * Walks the word tables of Outcome and JobStatus and checks the exact messages for refused
 * outcomes. The expected words are written out again here instead of taken from the name arrays,
 * so a swapped or misspelt entry there fails a test.
 */
#include "execution/job/outcome.h"

#include <gtest/gtest.h>

#include "doc/json.h"
#include "execution/job/job_status.h"

namespace zr::execution::job {
namespace {

// The parse result is dereferenced unchecked, so `json` must be well-formed; only the reading of
// the outcome may fail.
serde::DResult<Outcome> read(std::string_view json) {
  serde::Ctx c(doc::Format::Json);
  return read_outcome(c, *doc::parse_json(json));
}

TEST(Outcome, WordsDisplayNamesAndRoundTrip) {
  const char* words[] = {"pass", "fail", "error", "timeout", "stop", "skip", "retry"};
  const char* shown[] = {"Pass", "Fail", "Error", "Timeout", "Stop", "Skip", "Retry"};
  // Casting the index ties the enum order to the word order: 3 must give "timeout" and "Timeout".
  for (size_t i = 0; i < 7; ++i) {
    auto o = static_cast<Outcome>(i);
    EXPECT_EQ(to_string(o), words[i]);
    EXPECT_EQ(display_name(o), shown[i]);
    EXPECT_EQ(doc::write_json(to_json(o)), std::string("\"") + words[i] + "\"");
    auto back = read(doc::write_json(to_json(o)));
    ASSERT_TRUE(back) << words[i];
    EXPECT_EQ(*back, o);
  }
}

TEST(Outcome, ReaderRefusesOtherTexts) {
  struct Case {
    const char* json;
    const char* message;
  };
  // The first three differ from a valid word only by case or a leading space, so nothing may be
  // folded or trimmed. The last two fail on their type.
  const Case cases[] = {
      {R"("Timeout")",
       "unknown variant `Timeout`, expected one of `pass`, `fail`, `error`, `timeout`, `stop`, `skip`, `retry`"},
      {R"("PASS")", "unknown variant `PASS`, expected one of `pass`, `fail`, `error`, `timeout`, `stop`, `skip`, `retry`"},
      {R"(" pass")", "unknown variant ` pass`, expected one of `pass`, `fail`, `error`, `timeout`, `stop`, `skip`, `retry`"},
      {R"(1)", "invalid type: integer `1`, expected enum Outcome"},
      {R"(null)", "invalid type: null, expected enum Outcome"},
  };
  for (const Case& c : cases) {
    auto r = read(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(JobStatus, Words) {
  const char* words[] = {"idle", "pending", "running", "stopping", "completed", "skipped"};
  for (size_t i = 0; i < 6; ++i) {
    auto s = static_cast<JobStatus>(i);
    EXPECT_EQ(to_string(s), words[i]);
    EXPECT_EQ(doc::write_json(to_json(s)), std::string("\"") + words[i] + "\"");
  }
}

}  // namespace
}  // namespace zr::execution::job
