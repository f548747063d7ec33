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

// A std::expected that may not be dropped: a call whose result is ignored
// does not compile (the build turns the warning into an error). Where a
// failure really needs no handling, the call site says so with a (void) cast
// and a comment.
template <class T, class E = std::string>
class [[nodiscard]] Result : public std::expected<T, E> {
 public:
  using std::expected<T, E>::expected;
  using std::expected<T, E>::operator=;
  constexpr Result() = default;
  // What the monadic operations of std::expected return.
  constexpr Result(const std::expected<T, E>& e) : std::expected<T, E>(e) {}
  constexpr Result(std::expected<T, E>&& e) : std::expected<T, E>(std::move(e)) {}
};

template <class E = std::string>
using Status = Result<void, E>;

// ok()
//
// The success value of a Status.
inline Status<> ok() { return {}; }

}  // namespace zr

#define TRY(expr)                                                     \
  ({                                                                  \
    auto&& zr_try_result_ = (expr);                                   \
    if (!zr_try_result_) [[unlikely]]                                 \
      return std::unexpected(std::move(zr_try_result_).error());      \
    std::move(zr_try_result_).value();                                \
  })
