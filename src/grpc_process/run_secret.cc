/*
 * Asks getrandom again until the whole buffer is full, since one call may give fewer bytes, then
 * spells the bytes as text. Any error but an interrupting signal returns no secret.
 */
#include "grpc_process/run_secret.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "process/fd.h"

namespace zr::grpc_process {

Result<std::string> make_run_secret() {
  std::array<uint8_t, 32> bytes{};
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(process::sys_error("getrandom", errno));
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // High half first: 0x3F becomes "3f".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

}  // namespace zr::grpc_process
