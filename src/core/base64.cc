/*
 * Turns bytes into padded Base64 text and back. Both directions use tables built at compile time
 * from kAlphabet: the encoder looks up 12 bits at a time, and the decoder maps each character to
 * its 6-bit value and gives up at the first character it cannot accept.
 */
#include "core/base64.h"

#include <array>
#include <cstdint>

namespace zr {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet stay -1, '=' among them, so the decoder has to deal with padding
// before it looks a character up.
constexpr std::array<int8_t, 256> decode_table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}

// Two output characters for each 12 bits.
struct PairTable {
  char pairs[4096][2];
  constexpr PairTable() : pairs() {
    for (int i = 0; i < 4096; ++i) {
      pairs[i][0] = kAlphabet[i >> 6];
      pairs[i][1] = kAlphabet[i & 63];
    }
  }
};
constexpr PairTable kPairs;

}  // namespace

void append_base64(std::string& out, std::string_view bytes) {
  const size_t start = out.size();
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  // `bytes` must not view `out` itself, since the resize may move its storage.
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* o = out.data() + start;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  for (; n >= 3; n -= 3, p += 3) {
    const uint32_t v = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    // "foo" is 0x666F6F: the upper half 0x666 gives "Zm", the lower half 0xF6F gives "9v".
    const char* hi = kPairs.pairs[v >> 12];
    const char* lo = kPairs.pairs[v & 4095];
    o[0] = hi[0];
    o[1] = hi[1];
    o[2] = lo[0];
    o[3] = lo[1];
    o += 4;
  }
  if (n > 0) {
    // Missing tail bytes count as zero bits: "f" becomes 0x660000, whose first two sextets, 25 and
    // 32, give "Zg" before "==".
    const uint32_t v = (uint32_t{p[0]} << 16) | (n == 2 ? uint32_t{p[1]} << 8 : 0);
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = n == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
}

std::string encode_base64(std::string_view bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

Result<std::string> decode_base64_strict(std::string_view text) {
  static constexpr std::array<int8_t, 256> table = decode_table();
  auto bad = [] { return std::unexpected(std::string("invalid Base64 text")); };
  // Whole groups of four keep text[i + k] in range below; empty text passes and decodes to no
  // bytes.
  if (text.size() % 4 != 0) return bad();
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Only the last two places of the final group may be padding; an '=' elsewhere is refused by
      // one of the checks below.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return bad();
      v[k] = table[static_cast<unsigned char>(c)];
      if (v[k] < 0) return bad();
    }
    const uint32_t w = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out.push_back(static_cast<char>(w >> 16));
    if (pad < 2) out.push_back(static_cast<char>((w >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(w & 0xff));
  }
  return out;
}

}  // namespace zr
