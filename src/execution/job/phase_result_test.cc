/*
 * Checks the display names, the verdicts a phase can return as boolean, null or text, and the
 * texts that are refused.
 */
#include "execution/job/phase_result.h"

#include <gtest/gtest.h>

namespace zr::execution::job {
namespace {

using features::operator_ui::PythonPhaseResult;

PythonPhaseResult text(std::string t) { return PythonPhaseResult{std::move(t)}; }

TEST(PhaseResult, DisplayNames) {
  const char* shown[] = {"Continue", "Retry", "Skip", "Stop", "Fail"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(display_name(static_cast<PhaseResult>(i)), shown[i]);
}

TEST(PhaseResult, FromPythonResult) {
  struct Case {
    PythonPhaseResult verdict;
    PhaseResult want;
  };
  // Mixed case must not matter: "rEtRy" becomes "RETRY", found at position 1, which is Retry.
  const Case cases[] = {
      {PythonPhaseResult{true}, PhaseResult::Continue},
      {PythonPhaseResult{false}, PhaseResult::Fail},
      {PythonPhaseResult{std::monostate{}}, PhaseResult::Continue},
      {text("skip"), PhaseResult::Skip},
      {text("Skip"), PhaseResult::Skip},
      {text("SKIP"), PhaseResult::Skip},
      {text("continue"), PhaseResult::Continue},
      {text("rEtRy"), PhaseResult::Retry},
      {text("stop"), PhaseResult::Stop},
      {text("fail"), PhaseResult::Fail},
      {text("\xC5\xBFkip"), PhaseResult::Skip},  // long s upper-cases to S
  };
  for (const Case& c : cases) {
    auto r = from_python_result(c.verdict);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.want) << display_name(c.want);
  }
}

TEST(PhaseResult, UnknownTextKeepsItsCase) {
  // "Pass" is an outcome's name but not a phase result, the spaces show that nothing is trimmed,
  // and "stopped" that a matching start is not enough. The byte FF is not valid UTF-8, so it skips
  // the case mapping and must still appear unchanged in the message.
  for (const char* t : {"Pass", " skip", "skip ", "", "stopped", "\xFF"}) {
    auto r = from_python_result(text(t));
    ASSERT_FALSE(r) << t;
    EXPECT_EQ(r.error(), std::string("Unknown phase result: ") + t);
  }
}

}  // namespace
}  // namespace zr::execution::job
