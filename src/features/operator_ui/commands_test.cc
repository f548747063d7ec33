/*
 * Checks the text helpers alone, then the whole command against the process-wide registry.
 * deliver() opens a prompt, submits to its id and takes the result on one thread, which works
 * because an answer is kept until it is taken. The failure tests submit to an id that was never
 * opened or is already closed. Log sinks are created before the submissions whose messages they
 * compare.
 */
#include "features/operator_ui/commands.h"

#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "features/operator_ui/channels.h"

namespace zr::features::operator_ui {
namespace {

using ::zr::runtime::RecvStatus;

// Can set several fields at once, which the preference test needs; the three helpers below set
// exactly one.
UiResponseValue value(std::optional<std::string> s, std::optional<double> n, std::optional<bool> b) {
  UiResponseValue v;
  v.string_val = std::move(s);
  v.number_val = n;
  v.bool_val = b;
  return v;
}
UiResponseValue text(std::string s) { return value(std::move(s), std::nullopt, std::nullopt); }
UiResponseValue number(double n) { return value(std::nullopt, n, std::nullopt); }
UiResponseValue flag(bool b) { return value(std::nullopt, std::nullopt, b); }

TEST(NumberText, ShortestWithoutExponent) {
  // 1e21 and 1e-7 are the values a shortest general format would write with an exponent; 3.0 and
  // 0.0 show that a whole number gets no ".0".
  const std::pair<double, const char*> cases[] = {
      {3.0, "3"}, {2.5, "2.5"}, {0.1, "0.1"}, {42.0, "42"}, {-7.25, "-7.25"},
      {1e21, "1000000000000000000000"}, {1e-7, "0.0000001"}, {0.0, "0"},
  };
  for (auto [v, expected] : cases) EXPECT_EQ(number_text(v), expected) << v;
}

TEST(AnswerValueText, PreferenceOrder) {
  // These cases unset the leading field in turn, so the next one has to be picked: "s", then 42,
  // then the boolean, then nothing.
  EXPECT_EQ(answer_value_text(value("s", 1, true)), "s");
  EXPECT_EQ(answer_value_text(value(std::nullopt, 42.0, true)), "42");
  EXPECT_EQ(answer_value_text(flag(false)), "false");
  EXPECT_EQ(answer_value_text(UiResponseValue{}), "");
}

// Submits through the process-wide registry and returns what the waiting
// prompt receives.
UiAnswer deliver(const UiResponseValues& values, const std::optional<UiResponseValues>& bound) {
  // The id is the same on every call. That works because the answer takes the entry out, so the
  // next open() does not meet an older one.
  PendingPrompt prompt = UI_RESPONSE_CHANNELS().open("run-cmd", "cmd_1");
  EXPECT_TRUE(submit_native_ui_response("cmd_1", values, bound));
  ::zr::runtime::Received<UiAnswer> got = prompt.try_take();
  EXPECT_EQ(got.status, RecvStatus::Value);
  // A failed delivery gives an empty map, so the caller reports a mismatch instead of reading a
  // missing value.
  return got.value.value_or(UiAnswer{});
}

TEST(SubmitNativeUiResponse, BuildsTheAnswerMap) {
  log::CaptureSink logs;
  // "none" has no field set, yet its key still reaches the prompt, with an empty text.
  EXPECT_EQ(deliver({{"name", text("Ada")}, {"count", number(42.0)}, {"ok", flag(true)}, {"none", {}}}, std::nullopt),
            (UiAnswer{{"name", "Ada"}, {"count", "42"}, {"ok", "true"}, {"none", ""}}));
  // The sink keeps collecting, so this exact one-message check has to stand before the later
  // deliveries.
  EXPECT_EQ(logs.messages(log::Level::Info),
            std::vector<std::string>{"🎯 submit_native_ui_response: request_id=cmd_1, bound_measurements=None"});

  // Bound values: one JSON object text, numbers as JSON numbers.
  EXPECT_EQ(deliver({{"v", number(42.0)}}, UiResponseValues{{"v", number(42.0)}, {"s", text("a\"b")},
                                                            {"b", flag(false)}, {"n", {}}}),
            (UiAnswer{{"v", "42"}, {"__bound_measurements__", R"({"b":false,"n":null,"s":"a\"b","v":42.0})"}}));

  // An empty bound object still adds the key and replaces one from the values;
  // without bound values such a key passes through.
  EXPECT_EQ(deliver({{"__bound_measurements__", text("x")}}, UiResponseValues{}),
            (UiAnswer{{"__bound_measurements__", "{}"}}));
  EXPECT_EQ(deliver({{"__bound_measurements__", text("x")}}, std::nullopt),
            (UiAnswer{{"__bound_measurements__", "x"}}));
}

TEST(SubmitNativeUiResponse, NoChannelFailsAndLogs) {
  log::CaptureSink logs;
  EXPECT_EQ(submit_native_ui_response("nobody_1", {{"a", text("b")}}, UiResponseValues{{"v", number(1.5)}}).error(),
            "No prompt is waiting for an answer to nobody_1");
  EXPECT_EQ(logs.messages(log::Level::Debug),
            std::vector<std::string>{"📝 UI submission for Python phase (no channel): nobody_1"});
  // The Info line is there although the submission failed, since it is logged before the registry
  // is asked. The number shows as 1.5 and the unset fields as None.
  EXPECT_EQ(logs.messages(log::Level::Info),
            std::vector<std::string>{"🎯 submit_native_ui_response: request_id=nobody_1, bound_measurements="
                                     "Some({\"v\": UiResponseValue { string_val: None, number_val: Some(1.5), "
                                     "bool_val: None }})"});
}

TEST(SubmitNativeUiResponse, ClosedPromptIsGone) {
  // Kept in scope to the end, so it is the close and not the prompt's destruction that removes the
  // entry.
  PendingPrompt prompt = UI_RESPONSE_CHANNELS().open("run-closed", "closed_1");
  close_ui_channels_of("run-closed");
  EXPECT_EQ(submit_native_ui_response("closed_1", {}, std::nullopt).error(),
            "No prompt is waiting for an answer to closed_1");
  // The refused submission left nothing behind: the prompt sees its channel closed, not a value.
  EXPECT_EQ(prompt.try_take().status, RecvStatus::Closed);
}

}  // namespace
}  // namespace zr::features::operator_ui
