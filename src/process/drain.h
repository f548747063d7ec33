// File: process/drain.h
//
// drain() reads several pipe ends at once until every one reaches end of
// file, handing each chunk to a callback as it arrives. Reading all of a
// child's pipes together is what keeps a child that fills one pipe while we
// block on the other from deadlocking. A stop or a deadline ends it early.
//
// Thread: runs on the caller's thread and blocks it; the callback runs there
// too. The descriptors stay the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stop_token>
#include <string_view>

#include "core/function_ref.h"
#include "core/result.h"
#include "runtime/deadline.h"

namespace zr::process {

// DrainEnd: why drain() returned. Eof wins over the others when they
// coincide (all data was read).
enum class DrainEnd : uint8_t { Eof, Stopped, TimedOut, Woken };

// drain()
//
// `on_data(i, bytes)` gets each chunk read from fds[i]. Negative entries
// are skipped (they count as at end). A `wake_fd` (for example a pidfd) that
// becomes readable ends it with Woken, after what was ready to read in the
// same round; it is only polled, never read. An error is the failing call's
// text, "read: Input/output error (os error 5)".
[[nodiscard]] Result<DrainEnd> drain(std::span<const int> fds, FunctionRef<void(size_t, std::string_view)> on_data,
                                     std::stop_token stop = {}, runtime::Deadline deadline = runtime::Deadline::never(),
                                     int wake_fd = -1);

}  // namespace zr::process
