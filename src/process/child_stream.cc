/*
 * Turns a command into a queue of events. start() spawns it and moves both pipe ends into a pump
 * thread; there run() splits the bytes into lines, sends them through State's channel, waits for
 * the child and closes the channel. next() and next_until() only take from that channel, while
 * pid() and kill() go straight to the child. The pump holds a raw pointer to State, so State lives
 * on the heap, where moving a ChildStream leaves it in place, and finish() joins the pump before
 * freeing it.
 */
#include "process/child_stream.h"

#include <signal.h>

#include <utility>

#include "process/child.h"
#include "process/drain.h"
#include "process/line_reader.h"
#include "process/spawn.h"
#include "runtime/channel.h"
#include "runtime/thread.h"

namespace zr::process {

struct ChildStream::State {
  Child child;
  runtime::Channel<ChildEvent> events;
  runtime::Thread pump;  // last: started once the rest exists, stopped first

  explicit State(Child c) : child(std::move(c)) {}

  void run(std::stop_token stop, Fd out, Fd err) {
    // One splitter per stream, so a half-received line of one is never glued to bytes of the
    // other.
    LineSplitter splitters[2];
    const ChildEvent::Kind kinds[2] = {ChildEvent::Kind::Stdout, ChildEvent::Kind::Stderr};
    auto send_line = [&](size_t i, std::string_view line) {
      (void)events.send(ChildEvent::line(kinds[i], std::string(line)));
    };
    const int fds[2] = {out.get(), err.get()};
    Result<DrainEnd> end = drain(fds, [&](size_t i, std::string_view bytes) {
      splitters[i].feed(bytes, [&](std::string_view line) { send_line(i, line); });
    }, stop);
    // A stop leaves without flushing half lines or reporting a termination.
    if (end && *end == DrainEnd::Stopped) {
      events.close();
      return;
    }
    if (end) {
      // The last line may lack its "\n": after `printf e2` the "e2" comes out only here.
      for (size_t i = 0; i < 2; ++i) splitters[i].finish([&](std::string_view line) { send_line(i, line); });
    } else {
      (void)events.send(ChildEvent::error(end.error()));
    }
    // Closed before the wait: after a failed drain the child may still be writing, and with nobody
    // reading it could block on a full pipe and never exit.
    out.reset();
    err.reset();
    Result<std::optional<ExitStatus>> status = child.wait_until(runtime::Deadline::never(), stop);
    if (!status) {
      (void)events.send(ChildEvent::error(status.error()));
    } else if (*status) {
      (void)events.send(ChildEvent::terminated((*status)->code(), (*status)->signal()));
    }
    events.close();
  }
};

Result<ChildStream> ChildStream::start(Command cmd) {
  cmd.stdout_mode = Stdio::Pipe;
  cmd.stderr_mode = Stdio::Pipe;
  Child child = TRY(spawn(cmd));
  Fd out = child.take_stdout();
  Fd err = child.take_stderr();
  auto state = std::make_unique<State>(std::move(child));
  State* s = state.get();
  s->pump = runtime::Thread("child-stream", [s, out = std::move(out), err = std::move(err)](std::stop_token stop) mutable {
    s->run(std::move(stop), std::move(out), std::move(err));
  });
  return ChildStream(std::move(state));
}

ChildStream::ChildStream(std::unique_ptr<State> s) : s_(std::move(s)) {}
ChildStream::ChildStream(ChildStream&&) noexcept = default;
ChildStream& ChildStream::operator=(ChildStream&& other) noexcept {
  if (this != &other) {
    finish();
    s_ = std::move(other.s_);
  }
  return *this;
}
ChildStream::~ChildStream() { finish(); }

void ChildStream::finish() {
  if (!s_) return;
  (void)s_->child.kill_group(SIGKILL);  // nothing when already reaped
  // The kill normally ends the pump by end of file; the stop covers a pipe still held open by a
  // process that left the group.
  s_->pump.request_stop();
  if (s_->pump.joinable()) s_->pump.join();
  s_.reset();  // the Child reaps what the pump did not
}

std::optional<ChildEvent> ChildStream::next(std::stop_token stop) {
  if (!s_) return std::nullopt;
  return s_->events.recv(std::move(stop));
}

runtime::Received<ChildEvent> ChildStream::next_until(runtime::Deadline deadline, std::stop_token stop) {
  if (!s_) return runtime::Received<ChildEvent>::none(runtime::RecvStatus::Closed);
  return s_->events.recv_until(deadline, std::move(stop));
}

pid_t ChildStream::pid() const { return s_ ? s_->child.pid() : -1; }

Result<void> ChildStream::kill() {
  if (!s_) return {};
  return s_->child.kill_group(SIGKILL);
}

}  // namespace zr::process
