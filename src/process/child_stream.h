// File: process/child_stream.h
//
// ChildStream starts a command and delivers what happens to it as events,
// in the order they happen: each line of standard output, each line of
// standard error, an error report if reading or waiting fails, and finally
// the termination (exit code, or the signal that ended it), after which
// next() reports the end of the stream.
//
// One thread of its own reads both pipes (so the two streams interleave as
// they arrive) and then reaps the child. Lines are bytes without their "\n"
// (process/line_reader.h).
//
// Ownership: one owner; move-only. Destroying it while the child runs kills
// the child's group, stops the reader and joins it. kill() and pid() may be
// called while another thread takes events.
//
// Example:
//   ChildStream s = TRY(ChildStream::start(cmd));
//   while (std::optional<ChildEvent> e = s.next(stop)) {
//     if (e->kind == ChildEvent::Kind::Terminated) break;
//     ...
//   }
//
// Traps: the termination comes after both pipes reach end of file, so a
// background process that inherited them delays it until it exits too.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "core/result.h"
#include "process/command.h"
#include "runtime/deadline.h"
#include "runtime/received.h"

namespace zr::process {

struct ChildEvent {
  enum class Kind : uint8_t { Stdout, Stderr, Error, Terminated };

  Kind kind = Kind::Stdout;
  std::string data;          // Stdout/Stderr: one line (bytes); Error: the error text
  std::optional<int> code;   // Terminated: the exit code; none when a signal ended it
  std::optional<int> signal; // Terminated: the signal that ended it

  static ChildEvent line(Kind k, std::string bytes) { return {k, std::move(bytes), std::nullopt, std::nullopt}; }
  static ChildEvent error(std::string text) { return {Kind::Error, std::move(text), std::nullopt, std::nullopt}; }
  static ChildEvent terminated(std::optional<int> c, std::optional<int> s) { return {Kind::Terminated, {}, c, s}; }

  bool operator==(const ChildEvent&) const = default;
};

class ChildStream {
 public:
  // ChildStream::start()
  //
  // Spawns `cmd` with both streams piped (its stdout and stderr modes are
  // ignored). The error is spawn()'s.
  [[nodiscard]] static Result<ChildStream> start(Command cmd);

  ChildStream(ChildStream&&) noexcept;
  ChildStream& operator=(ChildStream&&) noexcept;
  ~ChildStream();

  // ChildStream::next()
  //
  // The next event, waiting for it; nullopt once the stream has ended (after
  // the termination) or when `stop` fired.
  std::optional<ChildEvent> next(std::stop_token stop = {});
  // Like next() with a deadline: Value, Closed (ended), Stopped or Empty.
  runtime::Received<ChildEvent> next_until(runtime::Deadline deadline, std::stop_token stop = {});

  // The child's pid; -1 once reaped.
  pid_t pid() const;
  // SIGKILL to the child's group; the stream then ends with its termination.
  [[nodiscard]] Result<void> kill();

 private:
  struct State;
  explicit ChildStream(std::unique_ptr<State> s);
  void finish();
  std::unique_ptr<State> s_;
};

}  // namespace zr::process
