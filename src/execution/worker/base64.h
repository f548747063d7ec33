// File: execution/worker/base64.h
//
// Standard Base64 (RFC 4648 alphabet "A-Z a-z 0-9 + /") decoding as the
// worker protocol's attachment data uses it: "=" padding required, no line
// breaks or white space, and the unused bits of the last symbol zero, so
// every text has at most one reading. Pure; safe on any thread.
//
// Example:
//   std::string bytes = TRY(decode_base64("AAE="));   // "\x00\x01"
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace zr::execution::worker {

// decode_base64()
//
// The bytes of `text`. Errors: "Invalid padding" (a length that is not a
// multiple of four, or "=" where padding cannot be), "Invalid symbol {},
// offset {}." (a byte outside the alphabet, as its number), "Invalid last
// symbol {}, offset {}." (unused bits set).
[[nodiscard]] Result<std::string> decode_base64(std::string_view text);

}  // namespace zr::execution::worker
