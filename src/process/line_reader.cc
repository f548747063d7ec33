/*
 * Cuts descriptor data into lines in two ways. The threaded reader passes drain()'s chunks through
 * a LineSplitter, which keeps an unfinished line between chunks; the single-line reader polls and
 * reads byte by byte, so it needs no buffer for bytes beyond the line.
 */
#include "process/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "process/stop_fd.h"

namespace zr::process {

void LineSplitter::feed(std::string_view bytes, FunctionRef<void(std::string_view)> on_line) {
  while (!bytes.empty()) {
    size_t nl = bytes.find('\n');
    // A full piece is handed on at once, so partial_ is shorter than a nonzero limit here and each
    // round makes progress.
    const size_t room = max_line_ - partial_.size();
    if (nl == std::string_view::npos || nl > room) {
      // No line end within the limit: keep what fits, hand on full pieces.
      const size_t take = std::min(bytes.size(), room);
      partial_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (partial_.size() == max_line_) {
        on_line(partial_);
        partial_.clear();
      }
      continue;
    }
    // A line that lies whole in this chunk is passed on as a view, without a copy.
    if (partial_.empty()) {
      on_line(bytes.substr(0, nl));
    } else {
      partial_.append(bytes.substr(0, nl));
      on_line(partial_);
      partial_.clear();
    }
    bytes.remove_prefix(nl + 1);
  }
}

void LineSplitter::finish(FunctionRef<void(std::string_view)> on_line) {
  if (partial_.empty()) return;
  on_line(partial_);
  partial_.clear();
}

LineReader LineReader::start(std::string name, Fd fd, OnLine on_line, OnEnd on_end) {
  return LineReader(runtime::Thread(
      std::move(name),
      [fd = std::move(fd), on_line = std::move(on_line), on_end = std::move(on_end)](std::stop_token stop) mutable {
        LineSplitter splitter;
        auto deliver = [&](std::string_view line) { on_line(line); };
        const int fds[1] = {fd.get()};
        Result<DrainEnd> end = drain(fds, [&](size_t, std::string_view bytes) { splitter.feed(bytes, deliver); }, stop);
        // After a stop or an error the rest may be a cut-off line, so it is dropped.
        if (end && *end == DrainEnd::Eof) splitter.finish(deliver);
        // Closed before on_end runs, so the callback already finds the read end gone.
        fd.reset();
        if (on_end) on_end(end);
      }));
}

Result<OneLine> read_one_line(const Fd& fd, runtime::Deadline deadline, std::stop_token stop) {
  detail::StopFd stop_fd(stop);
  if (!stop_fd.error().empty()) return std::unexpected(stop_fd.error());
  OneLine line;
  pollfd polls[2] = {{fd.get(), POLLIN, 0}, {stop_fd.fd(), POLLIN, 0}};
  for (;;) {
    if (stop.stop_requested()) {
      line.end = OneLine::End::Stopped;
      return line;
    }
    const int timeout = deadline.poll_timeout_ms();
    if (timeout == 0) {
      line.end = OneLine::End::TimedOut;
      return line;
    }
    int ready = ::poll(polls, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error("poll", errno));
    }
    // Also taken when only the stop descriptor woke the poll; the check at the top of the loop
    // then returns Stopped.
    if (ready == 0 || polls[0].revents == 0) continue;
    if (polls[0].revents & POLLNVAL) return std::unexpected(sys_error("poll", EBADF));
    char c;
    ssize_t n = ::read(fd.get(), &c, 1);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(sys_error("read", errno));
    }
    if (n == 0) {
      line.end = OneLine::End::Eof;
      return line;
    }
    if (c == '\n') return line;
    line.text.push_back(c);
    // End stays Line here, and a line feed right after these bytes is still unread.
    if (line.text.size() == kMaxLine) return line;
  }
}

}  // namespace zr::process
