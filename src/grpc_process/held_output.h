// File: grpc_process/held_output.h
//
// HeldOutput keeps the output of a child started ahead of the step that
// takes it over (a plug process started beside the worker starts, a worker
// started while uv checks the environment), so that nothing of the child
// shows before that step does. Until release() every line is kept with the
// time it came; release() hands the kept lines to the forwarder in order
// and from then on every line as it comes; drop() discards what is kept
// and every later line. At most kHeldOutputLimit bytes are kept: beyond
// that the oldest lines go, and release() first tells `not_kept` how many.
//
// Thread: line() is the child's output handler (its reader thread);
// release() and drop() may come from any thread. One mutex, held while a
// line is forwarded, so forwarded lines keep their order; the forwarder may
// log and take leaf locks, nothing more.
//
// Example:
//   auto held = std::make_shared<HeldOutput>(forward, not_kept);
//   opts.on_output = HeldOutput::handler(held);
//   ... later, at the take-over: held->release();   or, unused: held->drop();
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/time.h"
#include "grpc_process/grpc_child.h"

namespace zr::grpc_process {

// The most bytes of output a HeldOutput keeps.
inline constexpr size_t kHeldOutputLimit = 1 << 20;

class HeldOutput {
 public:
  using Forward = std::function<void(std::string_view line, UtcTime received)>;
  using NotKept = std::function<void(size_t lines)>;

  HeldOutput(Forward forward, NotKept not_kept) : forward_(std::move(forward)), not_kept_(std::move(not_kept)) {}
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;

  void line(std::string_view text);
  void release();
  void drop();

  // An output handler that feeds `held`.
  static OutputHandler handler(std::shared_ptr<HeldOutput> held);

 private:
  enum class Mode { Hold, Forward, Drop };
  struct Kept {
    std::string text;
    UtcTime received;
  };

  std::mutex mu_;
  const Forward forward_;
  const NotKept not_kept_;
  Mode mode_ = Mode::Hold;  // guarded by mu_
  std::deque<Kept> kept_;   // guarded by mu_
  size_t kept_bytes_ = 0;   // guarded by mu_
  size_t dropped_ = 0;      // guarded by mu_
};

}  // namespace zr::grpc_process
