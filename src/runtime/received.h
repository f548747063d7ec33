// File: runtime/received.h
//
// Received<T> is what a receive on a Channel or a OneShot gives back: a value,
// or why there is none. Shared by both channel types so callers handle the
// outcomes the same way.
//
// Priority when several hold at once: a value that is already there is
// always delivered first (Value), even when the channel is closed or a stop
// is requested; Closed means closed and drained; Stopped means the wait ended
// because the caller's stop token fired; Empty means nothing was there
// (try_recv) or nothing came before the deadline.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace zr::runtime {

enum class RecvStatus : uint8_t { Value, Empty, Closed, Stopped };

template <class T>
struct Received {
  RecvStatus status = RecvStatus::Empty;
  std::optional<T> value;  // set exactly when status == Value

  static Received of(T v) { return Received{RecvStatus::Value, std::move(v)}; }
  static Received none(RecvStatus why) { return Received{why, std::nullopt}; }
  bool has_value() const { return status == RecvStatus::Value; }
};

}  // namespace zr::runtime
