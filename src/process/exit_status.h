// File: process/exit_status.h
//
// ExitStatus is how a reaped child ended: it exited with a code, or a
// signal ended it. A raw wait status becomes one in exactly one place,
// ExitStatus::from_wait_status().
//
// Example:
//   ExitStatus s = TRY(child.wait());
//   if (!s.success()) return std::unexpected(fmt::format("uv failed: {}", s.to_string()));
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zr::process {

struct ExitStatus {
  enum class Kind : uint8_t { Exited, Signalled };

  Kind kind = Kind::Exited;
  int number = 0;  // the exit code (0-255) or the signal number

  static ExitStatus exited(int code) { return {Kind::Exited, code}; }
  static ExitStatus signalled(int sig) { return {Kind::Signalled, sig}; }
  // From the status waitpid(2) gives for a child that ended (not stopped).
  static ExitStatus from_wait_status(int status);
  // From what waitid(2) reports of a child that ended: its si_code
  // (CLD_EXITED, CLD_KILLED, CLD_DUMPED) and si_status.
  static ExitStatus from_child_info(int child_code, int child_status);

  // Exited with code 0.
  bool success() const { return kind == Kind::Exited && number == 0; }
  std::optional<int> code() const { return kind == Kind::Exited ? std::optional<int>(number) : std::nullopt; }
  std::optional<int> signal() const { return kind == Kind::Signalled ? std::optional<int>(number) : std::nullopt; }
  // "exit code 3", "signal 9 (SIGKILL)".
  std::string to_string() const;

  bool operator==(const ExitStatus&) const = default;
};

}  // namespace zr::process
