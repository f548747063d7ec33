// File: process/line_reader.h
//
// Reading a child's output line by line.
//
// LineSplitter cuts a byte stream into lines: each line is handed on
// without its "\n" (a "\r" before it is kept; decoding and trimming are the
// caller's), a last piece without "\n" is a line too, and a line longer
// than kMaxLine is handed on in pieces of that size so a child that never
// writes a line feed cannot exhaust memory.
//
// LineReader runs a thread of its own that reads one descriptor to its end
// and hands each line to a callback, then calls the end callback once. It
// reads until end of file, whatever happens to the child; only a stop
// (request_stop() or destruction) ends it earlier.
//
// read_one_line() reads a single line on the calling thread, one byte at a
// time, so not a byte after the line feed is consumed and the descriptor can
// be handed on afterwards (a start-up handshake line, then a LineReader).
//
// Example:
//   LineReader r = LineReader::start("stderr", child.take_stderr(),
//       [](std::string_view line) { ZR_LOG(Warn, kTarget, "{}", unicode::to_lossy_utf8(line)); });
//   ...   // kill or wait for the child
//   r.join();   // every line has been delivered
//
// Traps: join() waits for end of file, which comes only when every process
// holding the pipe's write end (the child and anything it started) has
// closed it or died. Destroying a LineReader instead stops it, dropping
// lines not read yet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/function_ref.h"
#include "core/result.h"
#include "process/drain.h"
#include "process/fd.h"
#include "runtime/deadline.h"
#include "runtime/thread.h"

namespace zr::process {

// The longest line handed on in one piece: 1 MiB.
inline constexpr size_t kMaxLine = 1 << 20;

class LineSplitter {
 public:
  explicit LineSplitter(size_t max_line = kMaxLine) : max_line_(max_line) {}

  // Hands on every complete line in `bytes` (with what was kept from before).
  void feed(std::string_view bytes, FunctionRef<void(std::string_view)> on_line);
  // Hands on the unterminated rest, if any. Call once at end of file.
  void finish(FunctionRef<void(std::string_view)> on_line);

 private:
  size_t max_line_;
  std::string partial_;
};

class LineReader {
 public:
  using OnLine = std::move_only_function<void(std::string_view line)>;
  // Called once when reading ends: Eof, Stopped, or the read error.
  using OnEnd = std::move_only_function<void(const Result<DrainEnd>& end)>;

  LineReader() = default;
  // LineReader::start()
  //
  // Starts the thread `name` reading `fd` (which it owns and closes at the
  // end). The callbacks run on that thread.
  static LineReader start(std::string name, Fd fd, OnLine on_line, OnEnd on_end = {});

  LineReader(LineReader&&) noexcept = default;
  LineReader& operator=(LineReader&&) noexcept = default;
  // Stops and joins (see Traps).
  ~LineReader() = default;

  bool running() const { return thread_.joinable(); }
  // Waits until end of file (or a stop) and every callback has returned.
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  void request_stop() { thread_.request_stop(); }

 private:
  explicit LineReader(runtime::Thread t) : thread_(std::move(t)) {}
  runtime::Thread thread_;
};

// OneLine: the result of read_one_line().
struct OneLine {
  enum class End : uint8_t {
    Line,      // a line feed ended `text` (or kMaxLine bytes came without one)
    Eof,       // end of file; `text` holds what came before it, maybe nothing
    TimedOut,  // the deadline passed; `text` holds the bytes read so far
    Stopped,   // the stop token fired; likewise
  };
  End end = End::Line;
  std::string text;  // without the line feed
};

// read_one_line()
//
// Blocks the calling thread until a line, end of file, the deadline or a
// stop. The error is the failing call's text.
[[nodiscard]] Result<OneLine> read_one_line(const Fd& fd, runtime::Deadline deadline = runtime::Deadline::never(),
                                            std::stop_token stop = {});

}  // namespace zr::process
