// File: core/uuid.h
//
// Uuid is a 128-bit identifier (job attempts, runs, operator prompts).
// new_uuid_v4() draws a random version-4 one from the system's generator;
// to_string() gives the lower-case hyphenated form
// ("1b4e28ba-2fa1-41d2-883f-0016d3cca427") and parse() reads it back.
// Plain value: ordered, hashable, usable as a map key; safe on any thread.
//
// Example:
//   Uuid id = new_uuid_v4();
//   std::string text = id.to_string();
//   Uuid same = TRY(Uuid::parse(text));
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zr {

struct Uuid {
  std::array<uint8_t, 16> bytes{};

  // Uuid::to_string()
  //
  // 36 characters: 8-4-4-4-12 lower-case hexadecimal digits.
  std::string to_string() const;

  // Uuid::parse()
  //
  // The hyphenated form, hexadecimal digits in either case; anything else
  // fails with "invalid UUID: {text}".
  static Result<Uuid> parse(std::string_view text);

  // Uuid::is_nil()
  //
  // True for the all-zero value a default-constructed Uuid holds.
  bool is_nil() const;

  auto operator<=>(const Uuid&) const = default;
  bool operator==(const Uuid&) const = default;
};

// new_uuid_v4()
//
// A fresh random version-4 UUID (variant bits 10xx).
Uuid new_uuid_v4();

}  // namespace zr

template <>
struct std::hash<zr::Uuid> {
  size_t operator()(const zr::Uuid& id) const noexcept {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size()));
  }
};
