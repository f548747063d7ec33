// File: grpc_process/grpc_channel.h
//
// The gRPC side that both child clients share: opening the channel to a
// child's socket (connect_grpc_channel; the "port" is the socket's number,
// grpc_process/socket_folder.h), the Connection a client and all its
// copies hold, the wait before every call until the channel can take a
// request, and the per-call context (time limit, run secret metadata).
//
// Channels are plain-text HTTP/2 over the children's Unix sockets only, connected eagerly once
// and without retry, with no keep-alive pings, no proxy and the default
// 4 MiB receive limit; each child gets a channel (and connection) of its own.
//
// The poller: gRPC's default poller on Linux lets one thread of the whole
// process wait on the sockets at a time; every other thread blocked in a
// call sleeps until that thread has handled the event and handed it over,
// so calls on different workers' channels queue behind each other. Each
// call of ours has a completion queue of its own, so gRPC's per-queue
// poller ("poll") lets every job thread wait on its own channel's socket,
// side by side. It is chosen when the program is loaded, before anything
// runs gRPC, and gRPC then stays initialised for the life of the process
// (it reads the choice when it is first initialised). The environment is
// left as it was, so child processes (the Python workers among them) keep
// gRPC's default; a GRPC_POLL_STRATEGY that the user set is respected.
//
// Thread: a Connection is immutable and may be shared by any threads;
// grpc::Channel is thread-safe.
//
// Example:
//   std::shared_ptr<grpc::Channel> ch = TRY(connect_grpc_channel(port));
//   Connection conn{ch, port, secret};
//   TRY(wait_until_ready(conn, Deadline::after(1s), stop));
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.h"
#include "grpc_process/call_status.h"
#include "runtime/deadline.h"

namespace zr::grpc_process {

// The poller this process chooses for gRPC.
inline constexpr std::string_view kGrpcPoller = "poll";

// grpc_poller()
//
// The poller gRPC runs with: kGrpcPoller, or what GRPC_POLL_STRATEGY named.
std::string_view grpc_poller();

// The connection time limit of a start.
inline constexpr std::chrono::seconds kConnectLimit{5};
// The longest wait before a call for the channel to become usable again (a
// reconnect after an idle connection); a dead child fails much sooner.
inline constexpr std::chrono::seconds kReadyLimit{5};
// The receive limit of every message from a child: 4 MiB.
inline constexpr int kMaxReceiveBytes = 4 * 1024 * 1024;

// connect_grpc_channel()
//
// Opens a channel to the socket numbered `port` (socket_address()) and
// connects it now, once, within `limit`. Errors:
//   "Invalid gRPC endpoint: {}" when no channel can be made for the address
//   "Failed to connect to gRPC service: {}" with the transport error, for
//     example "unix connect error: Connection refused (os error 111)" or
//     "timed out after 5s connecting to /tmp/zintrover-studio-Ab12Cd/3.sock"
[[nodiscard]] Result<std::shared_ptr<grpc::Channel>> connect_grpc_channel(
    uint16_t port, std::chrono::milliseconds limit = kConnectLimit);

// Connection: one child's connected channel, its port and the run secret
// every call sends.
struct Connection {
  std::shared_ptr<grpc::Channel> channel;
  uint16_t port = 0;
  std::string secret;
};

// wait_until_ready()
//
// Returns once the channel can take a request (connecting it again when it
// went idle), waiting until `deadline` but at most kReadyLimit. Otherwise
// CallStatus::not_ready() ("Service was not ready: Connection closed: ..."),
// DeadlineExceeded when `deadline` passed first, or Cancelled when `stop`
// fired.
[[nodiscard]] Result<void, CallStatus> wait_until_ready(const Connection& conn, runtime::Deadline deadline,
                                                        std::stop_token stop);

// prepare_context()
//
// Puts the run secret into `ctx`'s metadata (x-zr-secret) and `deadline`, if
// any, as its time limit.
void prepare_context(grpc::ClientContext& ctx, const Connection& conn, runtime::Deadline deadline);

// socket_probe()
//
// Why a plain connection to the socket numbered `port` fails, as "unix
// connect error: {}" with the system's text; empty when it succeeds. For
// error texts only: gRPC does not hand out the transport's own error.
std::string socket_probe(uint16_t port);

}  // namespace zr::grpc_process
