/*
 * Converts 16-byte identifiers to and from hyphenated hexadecimal text and draws random ones
 * through libuuid. Bytes are written and read in array order, so parsing the output of to_string()
 * gives the same value.
 */
#include "core/uuid.h"

#include <uuid/uuid.h>

#include <fmt/format.h>

namespace zr {
namespace {

int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

bool is_hyphen_position(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

std::string Uuid::to_string() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // These are byte indexes; the hyphens land at text positions 8, 13, 18 and 23, which parse()
    // checks.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0f];
  }
  return out;
}

Result<Uuid> Uuid::parse(std::string_view text) {
  auto fail = [&] { return std::unexpected(fmt::format("invalid UUID: {}", text)); };
  // With 36 characters and four hyphens, exactly 32 digits remain, so the byte index below cannot
  // pass 16. Every group has an even length, so a digit pair never straddles a hyphen.
  if (text.size() != 36) return fail();
  Uuid id;
  size_t byte = 0;
  for (size_t i = 0; i < text.size();) {
    if (is_hyphen_position(i)) {
      if (text[i] != '-') return fail();
      ++i;
      continue;
    }
    int hi = hex_value(text[i]);
    int lo = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
    if (hi < 0 || lo < 0) return fail();
    id.bytes[byte++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return id;
}

bool Uuid::is_nil() const {
  for (uint8_t b : bytes)
    if (b != 0) return false;
  return true;
}

Uuid new_uuid_v4() {
  Uuid id;
  uuid_generate_random(id.bytes.data());
  return id;
}

}  // namespace zr
