// File: grpc_process/socket_folder.h
//
// Where the Python children serve gRPC: each on a Unix socket of its own,
// "<n>.sock" in one folder that this process makes at first use with mode
// 0700 and a random name (mkdtemp) under $XDG_RUNTIME_DIR, else $TMPDIR,
// else /tmp. No other account can enter the folder, so none can connect to
// a child at all (a TCP port on 127.0.0.1 would take anyone's connections);
// the run secret still guards every call against the user's own processes.
//
// The number n stands where the start-up line has its port: a child is told
// its socket's path (claim_socket()), listens there and announces n, and its
// clients dial socket_address(n). Numbers are unique among the sockets
// claimed and not released; a released one's file is removed.
//
// Thread-safe. The folder and what is left in it are removed at exit
// (remove_socket_folder()).
//
// Example:
//   uint16_t n = TRY(claim_socket());     // child env: ZR_GRPC_SOCKET=socket_path(n)
//   ... connect_grpc_channel(n) dials socket_address(n) ...
//   release_socket(n);                   // once the child is gone
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace zr::grpc_process {

// The environment variable that gives a child the path of its socket.
inline constexpr std::string_view kSocketEnv = "ZR_GRPC_SOCKET";

// The longest path a Unix socket address holds (sun_path, less its NUL).
inline constexpr size_t kMaxSocketPath = 107;

// claim_socket()
//
// A number whose socket path no live child uses and no file holds, with the
// folder made on first use. Errors name the folder: "cannot make the folder
// for the children's sockets in /tmp: ..." and, when the path would not fit a
// Unix socket address, "the folder for the children's sockets,
// /very/long/..., is too long for a Unix socket path (120 of at most 107
// bytes with the socket's name); set TMPDIR to a shorter folder".
[[nodiscard]] Result<uint16_t> claim_socket();

// release_socket()
//
// Removes the socket file of `number` and makes the number free again.
void release_socket(uint16_t number);

// SocketClaim: a claimed number that is released when the claim is
// destroyed (or reset). Move-only; an empty claim holds number 0.
class SocketClaim {
 public:
  SocketClaim() = default;
  [[nodiscard]] static Result<SocketClaim> make() { return SocketClaim(TRY(claim_socket())); }
  SocketClaim(SocketClaim&& o) noexcept : number_(std::exchange(o.number_, 0)) {}
  SocketClaim& operator=(SocketClaim&& o) noexcept {
    if (this != &o) {
      reset();
      number_ = std::exchange(o.number_, 0);
    }
    return *this;
  }
  SocketClaim(const SocketClaim&) = delete;
  SocketClaim& operator=(const SocketClaim&) = delete;
  ~SocketClaim() { reset(); }

  uint16_t number() const { return number_; }
  void reset() {
    if (number_ != 0) release_socket(std::exchange(number_, 0));
  }

 private:
  explicit SocketClaim(uint16_t n) : number_(n) {}
  uint16_t number_ = 0;
};

// remove_socket_folder()
//
// Removes the folder with what is left in it, if one was made. Runs at exit
// by itself; an exit through _exit() (which skips that) calls it first.
void remove_socket_folder();

// socket_path()
//
// "<folder>/<number>.sock"; the folder empty when none was made yet.
std::filesystem::path socket_path(uint16_t number);

// socket_address()
//
// The gRPC address of socket_path(number): "unix:" followed by the path.
std::string socket_address(uint16_t number);

}  // namespace zr::grpc_process
