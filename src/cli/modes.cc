/*
 * Turns the argument vector, program name first, into a mode and an optional procedure path, and
 * formats the help text; no state is kept between calls.
 */
#include "cli/modes.h"

#include <cstdio>

#include <fmt/format.h>

namespace zr::cli {

Mode choose_mode(std::span<const std::string> args) {
  if (args.size() < 2) return Mode::Desktop;
  if (args[1] == "run") return Mode::Run;
  if (args[1] == "help") return Mode::Help;
  return Mode::Desktop;
}

std::optional<std::string> procedure_path_argument(std::span<const std::string> args) {
  // Span indexing is unchecked: "run" with no path gives size 2, so args[2] would be out of range.
  if (args.size() < 3) return std::nullopt;
  return args[2];
}

std::string usage_text(std::string_view program) {
  return fmt::format(
      "ZintRover\n"
      "\n"
      "Usage:\n"
      "  {0}                       Launch GUI application\n"
      "  {0} run <procedure.yaml>  Run procedure in CLI mode\n"
      "  {0} help                  Show this help message\n",
      program);
}

void print_help(std::string_view program) {
  std::string text = usage_text(program);
  // Written by length, so a "%" in the program name stays literal.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace zr::cli
