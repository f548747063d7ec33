// File: cli/modes.h
//
// The executable's modes, chosen by its first argument: "run" runs one
// procedure from the command line, "help" prints the usage text, anything
// else (nothing, "--help", "Run", a file path) opens the desktop
// application. The comparison is exact and case-sensitive. Arguments are
// taken as the bytes the system passes (a procedure path need not be
// UTF-8). Pure functions.
//
// Example:
//   std::vector<std::string> args(argv, argv + argc);
//   if (choose_mode(args) == Mode::Run) path = procedure_path_argument(args);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zr::cli {

enum class Mode : uint8_t { Desktop, Run, Help };

// choose_mode()
//
// Fewer than two arguments: Desktop; element 1 "run": Run; "help": Help;
// anything else: Desktop.
Mode choose_mode(std::span<const std::string> args);

// procedure_path_argument()
//
// Element 2, the procedure file of the command-line mode; further
// elements are ignored. Nothing when there are fewer than three arguments
// (the caller prints the usage and exits with 1).
std::optional<std::string> procedure_path_argument(std::span<const std::string> args);

// usage_text() / print_help()
//
// The six lines of the usage text with `program` (element 0, as invoked);
// print_help() writes them to standard output.
std::string usage_text(std::string_view program);
void print_help(std::string_view program);

}  // namespace zr::cli
