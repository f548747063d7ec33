// File: grpc_process/port_line.h
//
// The start-up line a Python child writes as the very first line of its
// standard output once its gRPC server listens: "GRPC_PORT:" immediately
// followed by the port in decimal. parse_port_line() is the strict reading
// of it; GrpcProcess (grpc_process/grpc_process.h) uses it during a start.
//
// Example:
//   parse_port_line("  GRPC_PORT:50051\r")  // 50051
//   parse_port_line("GRPC_PORT: 8080")      // nullopt (no blank allowed)
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zr::grpc_process {

inline constexpr std::string_view kPortLinePrefix = "GRPC_PORT:";

// parse_port_line()
//
// The port of a start-up line, or nullopt when the line is not one. White
// space around the line is ignored; after the prefix (exact, case-sensitive)
// comes an optional "+", then one or more ASCII digits and nothing else, at
// most 65535. Port 0 is a valid line (the connection then fails).
// REQUIRES: `line` is valid UTF-8.
std::optional<uint16_t> parse_port_line(std::string_view line);

}  // namespace zr::grpc_process
