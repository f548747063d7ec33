/*
 * Reads the port out of a child's start-up line, rejecting anything malformed.
 */
#include "grpc_process/port_line.h"

#include "core/unicode.h"

namespace zr::grpc_process {

std::optional<uint16_t> parse_port_line(std::string_view line) {
  line = unicode::trim(line);
  if (!line.starts_with(kPortLinePrefix)) return std::nullopt;
  std::string_view digits = line.substr(kPortLinePrefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Tested after each digit, so `value` never passes 655359 (65535 * 10 + 9) and cannot
    // overflow, however long the line is.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

}  // namespace zr::grpc_process
