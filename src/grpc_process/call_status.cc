/*
 * Turns the status of a finished gRPC call into the code and text that clients hand on, and writes
 * that pair as text. from() applies its rules in a fixed order: the missing-message text first,
 * whatever the code, then an over-limit size, then a lost connection. A status that fits none
 * passes through unchanged. not_ready() builds its result from a detail text alone, without a gRPC
 * status.
 */
#include "grpc_process/call_status.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <utility>

namespace zr::grpc_process {
namespace {

// What gRPC writes for a unary call whose answer had no message.
constexpr std::string_view kNoUnaryMessage = "No message returned for unary request";

// The three texts that mark a lost connection for the orchestrator.
constexpr std::array<std::string_view, 3> kCrashMarkers = {"IPC error", "Connection closed", "Broken pipe"};

// Empty counts as no number, so "( vs. 5)" is refused by sizes_of().
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "(N vs. L)" anywhere in gRPC's over-limit text: N and L.
std::optional<std::pair<std::string_view, std::string_view>> sizes_of(std::string_view msg) {
  // Searches from the end, so earlier parentheses in the text don't matter: "... max (5242888 vs.
  // 4194304)" leaves "5242888 vs. 4194304" as `inner`.
  size_t open = msg.rfind('(');
  size_t close = msg.rfind(')');
  // With `close` before `open` the unsigned length below would wrap around.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  std::string_view inner = msg.substr(open + 1, close - open - 1);
  size_t vs = inner.find(" vs. ");
  if (vs == std::string_view::npos) return std::nullopt;
  std::string_view found = inner.substr(0, vs);
  // 5 is the length of " vs. ".
  std::string_view limit = inner.substr(vs + 5);
  if (!all_digits(found) || !all_digits(limit)) return std::nullopt;
  // Both views point into `msg` and are valid only as long as it is.
  return std::pair{found, limit};
}

}  // namespace

CallStatus CallStatus::from(const grpc::Status& status) {
  const grpc::StatusCode code = status.error_code();
  const std::string& msg = status.error_message();
  // gRPC reports it as Unimplemented.
  if (msg == kNoUnaryMessage) {
    return {grpc::StatusCode::INTERNAL, "Missing response message."};
  }
  if (code == grpc::StatusCode::RESOURCE_EXHAUSTED) {
    // Without sizes in its text the status falls through to the last return and keeps its code.
    if (auto sizes = sizes_of(msg)) {
      return {grpc::StatusCode::OUT_OF_RANGE,
              fmt::format("Error, decoded message length too large: found {} bytes, the limit is: {} bytes",
                          sizes->first, sizes->second)};
    }
  }
  if (code == grpc::StatusCode::UNAVAILABLE) {
    // A text that already holds a marker is kept, so the prefix is never put on twice. The search
    // is case-sensitive.
    for (std::string_view marker : kCrashMarkers)
      if (msg.find(marker) != std::string::npos) return {code, msg};
    return {code, fmt::format("{}: {}", kConnectionClosed, msg)};
  }
  return {code, msg};
}

CallStatus CallStatus::not_ready(std::string_view detail) {
  return {grpc::StatusCode::UNKNOWN, fmt::format("Service was not ready: {}: {}", kConnectionClosed, detail)};
}

std::string CallStatus::to_string() const { return fmt::format("{}: {}", code_name(code), message); }

std::string_view code_name(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::OK: return "Ok";
    case grpc::StatusCode::CANCELLED: return "Cancelled";
    case grpc::StatusCode::UNKNOWN: return "Unknown";
    case grpc::StatusCode::INVALID_ARGUMENT: return "InvalidArgument";
    case grpc::StatusCode::DEADLINE_EXCEEDED: return "DeadlineExceeded";
    case grpc::StatusCode::NOT_FOUND: return "NotFound";
    case grpc::StatusCode::ALREADY_EXISTS: return "AlreadyExists";
    case grpc::StatusCode::PERMISSION_DENIED: return "PermissionDenied";
    case grpc::StatusCode::RESOURCE_EXHAUSTED: return "ResourceExhausted";
    case grpc::StatusCode::FAILED_PRECONDITION: return "FailedPrecondition";
    case grpc::StatusCode::ABORTED: return "Aborted";
    case grpc::StatusCode::OUT_OF_RANGE: return "OutOfRange";
    case grpc::StatusCode::UNIMPLEMENTED: return "Unimplemented";
    case grpc::StatusCode::INTERNAL: return "Internal";
    case grpc::StatusCode::UNAVAILABLE: return "Unavailable";
    case grpc::StatusCode::DATA_LOSS: return "DataLoss";
    case grpc::StatusCode::UNAUTHENTICATED: return "Unauthenticated";
    // Also takes values that have no name here, so a caller always gets a printable text.
    default: return "Unknown";
  }
}

}  // namespace zr::grpc_process
