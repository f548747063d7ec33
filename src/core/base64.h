// File: core/base64.h
//
// Standard Base64 (RFC 4648, with padding) for binary data sent to the page
// and for the keys and signatures of updates. Decoding is strict: no white
// space, correct padding.
//
// Example:
//   std::string text = encode_base64(bytes);
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace zr {

std::string encode_base64(std::string_view bytes);
void append_base64(std::string& out, std::string_view bytes);

// The bytes, or "invalid Base64 text".
Result<std::string> decode_base64_strict(std::string_view text);

}  // namespace zr
