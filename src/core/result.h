// File: core/result.h
//
// Result<T, E> is the return type of every fallible operation: the value, or
// an error value (by default the error text that names the failing item).
// TRY(expr) unwraps a Result or returns its error from the enclosing function,
// so call sites read straight down.
//
// Example:
//   Result<Config> load(const Path& p) {
//     std::string text = TRY(read_file(p));
//     return parse(text);
//   }
//
// Traps: TRY is a GNU statement expression; never return a reference through
// it, and do not nest TRY inside TRY's own argument.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace zr {

template <class T, class E = std::string>
using Result = std::expected<T, E>;

template <class E = std::string>
using Status = std::expected<void, E>;

// ok()
//
// The success value of a Status.
inline std::expected<void, std::string> ok() { return {}; }

}  // namespace zr

#define TRY(expr)                                                     \
  ({                                                                  \
    auto&& zr_try_result_ = (expr);                                   \
    if (!zr_try_result_) [[unlikely]]                                 \
      return std::unexpected(std::move(zr_try_result_).error());      \
    std::move(zr_try_result_).value();                                \
  })
