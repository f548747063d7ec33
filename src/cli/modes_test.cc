/*
 * Feeds plain argument vectors to the mode choice and the path lookup, and a program name to the
 * usage text, and compares the results with literal values.
 */
#include "cli/modes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zr::cli {
namespace {

TEST(ChooseMode, ExactCaseSensitiveFirstArgument) {
  struct Case {
    std::vector<std::string> args;
    Mode mode;
  };
  // The element after the program name decides, by exact match, and what follows it is ignored. An
  // empty vector, an unknown word, a flag or a different case falls back to Desktop.
  const Case cases[] = {
      {{}, Mode::Desktop},
      {{"zs"}, Mode::Desktop},
      {{"zs", "run"}, Mode::Run},
      {{"zs", "run", "a.yaml", "b.yaml"}, Mode::Run},
      {{"zs", "help"}, Mode::Help},
      {{"zs", "help", "run"}, Mode::Help},
      {{"zs", "--help"}, Mode::Desktop},
      {{"zs", "HELP"}, Mode::Desktop},
      {{"zs", "Run", "a.yaml"}, Mode::Desktop},
      {{"zs", "procedure.yaml"}, Mode::Desktop},
      {{"zs", ""}, Mode::Desktop},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_mode(c.args), c.mode) << ::testing::PrintToString(c.args);
}

TEST(ProcedurePathArgument, ThirdElementOnly) {
  EXPECT_EQ(procedure_path_argument(std::vector<std::string>{"zs", "run"}), std::nullopt);
  EXPECT_EQ(procedure_path_argument(std::vector<std::string>{"zs", "run", "a.yaml", "b.yaml"}), "a.yaml");
  // An empty third element is still present, so it comes back as an empty string and not as
  // nullopt.
  EXPECT_EQ(procedure_path_argument(std::vector<std::string>{"zs", "run", ""}), "");
}

TEST(UsageText, SixLinesWithTheProgramAsInvoked) {
  EXPECT_EQ(usage_text("./bin/zs"),
            "ZintRover\n"
            "\n"
            "Usage:\n"
            "  ./bin/zs                       Launch GUI application\n"
            "  ./bin/zs run <procedure.yaml>  Run procedure in CLI mode\n"
            "  ./bin/zs help                  Show this help message\n");
}

}  // namespace
}  // namespace zr::cli
