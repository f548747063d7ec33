#include "grpc_process/grpc_channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <cerrno>

#include <fmt/format.h>

#include "grpc_process/run_secret.h"
#include "process/fd.h"

namespace zr::grpc_process {

using namespace std::chrono_literals;
using runtime::Deadline;

namespace {

std::chrono::system_clock::time_point wall_time(Deadline d) {
  return std::chrono::system_clock::now() +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(d.remaining());
}

std::string whole_seconds(std::chrono::milliseconds d) {
  return fmt::format("{}s", std::chrono::duration<double>(d).count());
}

}  // namespace

std::string tcp_probe(uint16_t port) {
  process::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return "tcp connect error: " + process::os_error_text(errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int err = 0;
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    err = errno;
    if (err == EINPROGRESS) {
      pollfd p{fd.get(), POLLOUT, 0};
      if (::poll(&p, 1, 1000) <= 0) return "tcp connect error: timed out";
      socklen_t len = sizeof err;
      ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    }
  }
  return err == 0 ? std::string() : "tcp connect error: " + process::os_error_text(err);
}

Result<std::shared_ptr<grpc::Channel>> connect_grpc_channel(uint16_t port, std::chrono::milliseconds limit) {
  const std::string target = fmt::format("ipv4:127.0.0.1:{}", port);
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  args.SetMaxReceiveMessageSize(kMaxReceiveBytes);
  std::shared_ptr<grpc::Channel> channel =
      grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args);
  if (!channel) return std::unexpected(fmt::format("Invalid gRPC endpoint: {}", target));

  // One attempt: a failed connection is not retried.
  const Deadline deadline = Deadline::after(limit);
  grpc_connectivity_state state = channel->GetState(true);
  while (state != GRPC_CHANNEL_READY) {
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) {
      std::string why = tcp_probe(port);
      if (why.empty()) why = fmt::format("no gRPC service answered at 127.0.0.1:{}", port);
      return std::unexpected(fmt::format("Failed to connect to gRPC service: {}", why));
    }
    if (deadline.expired() || !channel->WaitForStateChange(state, wall_time(deadline))) {
      return std::unexpected(fmt::format("Failed to connect to gRPC service: timed out after {} connecting to {}",
                                         whole_seconds(limit), target.substr(5)));
    }
    state = channel->GetState(true);
  }
  return channel;
}

Result<void, CallStatus> wait_until_ready(const Connection& conn, Deadline deadline, std::stop_token stop) {
  const Deadline bound = Deadline::earliest(deadline, Deadline::after(kReadyLimit));
  grpc_connectivity_state state = conn.channel->GetState(true);
  for (;;) {
    switch (state) {
      case GRPC_CHANNEL_READY:
        return {};
      case GRPC_CHANNEL_TRANSIENT_FAILURE: {
        std::string why = tcp_probe(conn.port);
        if (why.empty()) why = fmt::format("the connection to 127.0.0.1:{} failed", conn.port);
        return std::unexpected(CallStatus::not_ready(why));
      }
      case GRPC_CHANNEL_SHUTDOWN:
        return std::unexpected(
            CallStatus::not_ready(fmt::format("the channel to 127.0.0.1:{} is shut down", conn.port)));
      case GRPC_CHANNEL_IDLE:
      case GRPC_CHANNEL_CONNECTING:
        break;
    }
    if (stop.stop_requested()) return std::unexpected(CallStatus{grpc::StatusCode::CANCELLED, "CANCELLED"});
    if (deadline.expired()) {
      // The caller's own limit ran out first: what gRPC gives for it.
      return std::unexpected(CallStatus{grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded"});
    }
    if (bound.expired()) {
      return std::unexpected(CallStatus::not_ready(
          fmt::format("no connection to 127.0.0.1:{} within {}", conn.port,
                      whole_seconds(std::chrono::duration_cast<std::chrono::milliseconds>(kReadyLimit)))));
    }
    // Short slices, so a stop is seen soon.
    (void)conn.channel->WaitForStateChange(state, wall_time(Deadline::earliest(bound, Deadline::after(50ms))));
    state = conn.channel->GetState(true);
  }
}

void prepare_context(grpc::ClientContext& ctx, const Connection& conn, Deadline deadline) {
  if (!conn.secret.empty()) ctx.AddMetadata(std::string(kRunSecretMetadata), conn.secret);
  if (!deadline.is_never()) ctx.set_deadline(wall_time(deadline));
}

}  // namespace zr::grpc_process
