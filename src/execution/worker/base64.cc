/*
 * Each group of four symbols is looked up in a table built at compile time and packed into three,
 * two or one bytes. The table marks "=" and bytes outside the alphabet with two values above 63,
 * so one lookup both decodes and classifies. The first problem found ends the call with an error,
 * and the bytes gathered so far are dropped.
 */
#include "execution/worker/base64.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace zr::execution::worker {
namespace {

constexpr uint8_t kInvalid = 0xff;
constexpr uint8_t kPad = 0xfe;

constexpr std::array<uint8_t, 256> make_table() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < alphabet.size(); ++i) t[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
  t[static_cast<uint8_t>('=')] = kPad;
  return t;
}
constexpr std::array<uint8_t, 256> kTable = make_table();

std::string last_symbol_error(std::string_view text, size_t offset) {
  return fmt::format("Invalid last symbol {}, offset {}.", static_cast<uint8_t>(text[offset]), offset);
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(std::string("Invalid padding"));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t q = 0; q < text.size(); q += 4) {
    const bool last_quad = q + 4 == text.size();
    uint8_t v[4];
    size_t pads = 0;
    for (size_t k = 0; k < 4; ++k) {
      const uint8_t byte = static_cast<uint8_t>(text[q + k]);
      v[k] = kTable[byte];
      // "=" passes only as the third or fourth symbol of the final group: "Z===" stops at offset
      // 1, "Zg==Zg==" at offset 2.
      if (v[k] == kInvalid || (v[k] == kPad && !(last_quad && k >= 2))) {
        return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", byte, q + k));
      }
      if (v[k] == kPad) {
        ++pads;
      } else if (pads > 0) {
        return std::unexpected(std::string("Invalid padding"));  // "x=x" inside the last quad
      }
    }
    if (pads == 0) {
      // "Zm9v" gives 25, 38, 61, 47, and so 102, 111, 111: "foo".
      out += static_cast<char>((v[0] << 2) | (v[1] >> 4));
      out += static_cast<char>(((v[1] & 0x0f) << 4) | (v[2] >> 2));
      out += static_cast<char>(((v[2] & 0x03) << 6) | v[3]);
    } else if (pads == 1) {
      // Two bytes use 16 of the 18 bits, leaving two over. In "Zm9=" the 9 is 61, whose low bits
      // are 01, so it is refused.
      if (v[2] & 0x03) return std::unexpected(last_symbol_error(text, q + 2));
      out += static_cast<char>((v[0] << 2) | (v[1] >> 4));
      out += static_cast<char>(((v[1] & 0x0f) << 4) | (v[2] >> 2));
    } else {
      if (v[1] & 0x0f) return std::unexpected(last_symbol_error(text, q + 1));
      out += static_cast<char>((v[0] << 2) | (v[1] >> 4));
    }
  }
  return out;
}

}  // namespace zr::execution::worker
