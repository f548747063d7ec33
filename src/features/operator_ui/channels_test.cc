/*
 * Exercises the registry that pairs an open prompt with the answer sent to its id. The tests open
 * prompts, which puts an entry under the job id, then end them by an answer, a dismissal, leaving
 * scope, reopening or a close. They compare the status the prompt reports with what the registry
 * still holds. All but the last test use a registry of their own; the last goes through the
 * process-wide one and empties it again.
 */
#include "features/operator_ui/channels.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/log_capture.h"

namespace zr::features::operator_ui {
namespace {

using namespace std::chrono_literals;
using ::zr::runtime::RecvStatus;

TEST(UiResponseChannels, AnswerReachesTheWaitingPrompt) {
  UiResponseChannels reg;
  PendingPrompt prompt = reg.open("run-1", "job_1");
  EXPECT_TRUE(reg.contains("job_1"));
  // Declared after `reg`, so it is joined before the registry it refers to is destroyed. The sleep
  // makes it likely that wait() is already blocking when the answer comes; the expected result is
  // the same if it is not.
  std::jthread answerer([&] {
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(reg.answer("job_1", [] { return UiAnswer{{"ok", "true"}}; }), AnswerDelivery::Sent);
  });
  ::zr::runtime::Received<UiAnswer> got = prompt.wait();
  ASSERT_EQ(got.status, RecvStatus::Value);
  EXPECT_EQ(*got.value, (UiAnswer{{"ok", "true"}}));
  // The prompt is still in scope, so it was the answer that removed the entry. Removal must come
  // before the waiter sees the value, or this check would race with the answering thread.
  EXPECT_EQ(reg.size(), 0u);
  // A second answer finds no entry.
  EXPECT_EQ(reg.answer("job_1", [] { return UiAnswer{}; }), AnswerDelivery::NoChannel);
}

TEST(UiResponseChannels, AnswerBeforeTheWaitIsKept) {
  UiResponseChannels reg;
  PendingPrompt prompt = reg.open("run-1", "job_1");
  EXPECT_EQ(prompt.try_take().status, RecvStatus::Empty);
  EXPECT_EQ(reg.answer("job_1", [] { return UiAnswer{{"k", "v"}}; }), AnswerDelivery::Sent);
  EXPECT_EQ(prompt.try_take().status, RecvStatus::Value);
}

TEST(UiResponseChannels, AbandonedPromptLeavesNothing) {
  UiResponseChannels reg;
  {
    PendingPrompt prompt = reg.open("run-1", "job_1");
    // Given up while waiting: a stop, as a job's time-out gives.
    std::stop_source stop;
    // Stopped before the wait starts: wait() must notice this by itself, as nobody answers and no
    // deadline is given.
    stop.request_stop();
    EXPECT_EQ(prompt.wait(stop.get_token()).status, RecvStatus::Stopped);
    // A default stop token can never be stopped, so the 10ms deadline alone ends this wait.
    // Running out of time gives Empty, not Closed, because the entry is still open.
    EXPECT_EQ(prompt.wait({}, ::zr::runtime::Deadline::after(10ms)).status, RecvStatus::Empty);
  }
  EXPECT_EQ(reg.size(), 0u);
  EXPECT_EQ(reg.answer("job_1", [] { return UiAnswer{}; }), AnswerDelivery::NoChannel);

  PendingPrompt dismissed = reg.open("run-1", "job_2");
  dismissed.dismiss();
  dismissed.dismiss();
  EXPECT_EQ(reg.size(), 0u);
  EXPECT_EQ(dismissed.try_take().status, RecvStatus::Closed);
}

TEST(UiResponseChannels, ReopenedIdClosesTheOlderWaiterOnly) {
  UiResponseChannels reg;
  PendingPrompt older = reg.open("run-1", "job_1");
  PendingPrompt newer = reg.open("run-1", "job_1");
  // Opening the same id again closed the first channel; otherwise this wait would block forever.
  EXPECT_EQ(older.wait().status, RecvStatus::Closed);
  older.dismiss();  // must not take the newer entry along
  EXPECT_TRUE(reg.contains("job_1"));
  EXPECT_EQ(reg.answer("job_1", [] { return UiAnswer{{"a", "1"}}; }), AnswerDelivery::Sent);
  EXPECT_EQ(newer.wait().status, RecvStatus::Value);
}

TEST(UiResponseChannels, ClosingOneRunLeavesTheOthers) {
  UiResponseChannels reg;
  PendingPrompt a1 = reg.open("run-a", "a_1");
  PendingPrompt a2 = reg.open("run-a", "a_2");
  PendingPrompt b1 = reg.open("run-b", "b_1");
  EXPECT_EQ(reg.close_run("run-a"), 2u);
  EXPECT_EQ(a1.wait().status, RecvStatus::Closed);
  EXPECT_EQ(a2.wait().status, RecvStatus::Closed);
  EXPECT_EQ(b1.try_take().status, RecvStatus::Empty);
  EXPECT_TRUE(reg.contains("b_1"));
  EXPECT_EQ(reg.close_run("run-a"), 0u);

  // Only b_1 is left after run-a lost its two entries, hence 1.
  EXPECT_EQ(reg.close_all(), 1u);
  EXPECT_EQ(b1.wait().status, RecvStatus::Closed);
}

TEST(UiResponseChannels, GlobalCloseLogs) {
  log::CaptureSink logs;
  close_all_ui_channels();  // nothing open: nothing logged
  EXPECT_TRUE(logs.messages(log::Level::Debug).empty());

  PendingPrompt x = UI_RESPONSE_CHANNELS().open("run-x", "x_1");
  PendingPrompt y = UI_RESPONSE_CHANNELS().open("run-y", "y_1");
  close_ui_channels_of("run-x");
  EXPECT_EQ(x.wait().status, RecvStatus::Closed);
  EXPECT_TRUE(UI_RESPONSE_CHANNELS().contains("y_1"));
  close_all_ui_channels();
  EXPECT_EQ(y.wait().status, RecvStatus::Closed);
  EXPECT_EQ(logs.messages(log::Level::Debug),
            (std::vector<std::string>{"Closing 1 pending UI response channels of run run-x",
                                      "Closing 1 pending UI response channels"}));
}

}  // namespace
}  // namespace zr::features::operator_ui
