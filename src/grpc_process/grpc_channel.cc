/*
 * Opens gRPC client channels to local sockets chosen by port number, waits until they can be used
 * and fills in the context of a call. connect_grpc_channel() makes a channel, wait_until_ready()
 * checks an existing one, and prepare_context() adds the secret and the deadline. A connectivity
 * state carries no reason for a failure, so both waits ask socket_probe() for the system's own
 * error text. gRPC's poller is settled earlier still, by a static object's constructor.
 */
#include "grpc_process/grpc_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <grpc/grpc.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "grpc_process/run_secret.h"
#include "grpc_process/socket_folder.h"
#include "process/fd.h"

// gRPC's own query of the poller it runs with; not in its public headers.
const char* grpc_get_poll_strategy_name();

namespace zr::grpc_process {

using namespace std::chrono_literals;
using runtime::Deadline;

namespace {

// Fixes the time left as a wall-clock point at the moment of the call, so each wait computes it
// anew.
std::chrono::system_clock::time_point wall_time(Deadline d) {
  return std::chrono::system_clock::now() +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(d.remaining());
}

// Keeps a fraction: 2500 ms gives "2.5s".
std::string whole_seconds(std::chrono::milliseconds d) {
  return fmt::format("{}s", std::chrono::duration<double>(d).count());
}

constexpr const char* kPollerVariable = "GRPC_POLL_STRATEGY";

// Runs while the program is loaded, before main() and any thread of ours:
// the one moment the environment can be changed and changed back safely.
struct PollerChoice {
  PollerChoice() {
    // A choice already in the environment wins and is left in place. Otherwise the variable exists
    // only around grpc_init(), so processes started later don't inherit it.
    if (std::getenv(kPollerVariable) != nullptr) {
      grpc_init();
      return;
    }
    ::setenv(kPollerVariable, std::string(kGrpcPoller).c_str(), 0);
    grpc_init();  // reads the variable; never shut down
    ::unsetenv(kPollerVariable);
  }
};

const PollerChoice g_poller_choice;

}  // namespace

std::string_view grpc_poller() {
  const char* name = grpc_get_poll_strategy_name();
  // Building a string_view from a null pointer is undefined, hence the empty one.
  return name == nullptr ? std::string_view() : std::string_view(name);
}

// Makes a connection of its own, apart from gRPC's. An empty result means that the socket accepted
// it, and the callers then supply their own wording. Can block for up to a second.
std::string socket_probe(uint16_t port) {
  const std::string path = socket_path(port).string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Equal is already too long, because a byte must remain for the ending zero, which `addr{}` has
  // put there.
  if (path.size() >= sizeof addr.sun_path) return "unix connect error: the socket path is too long";
  std::memcpy(addr.sun_path, path.data(), path.size());
  process::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return "unix connect error: " + process::os_error_text(errno);
  int err = 0;
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    err = errno;
    if (err == EINPROGRESS || err == EAGAIN) {
      pollfd p{fd.get(), POLLOUT, 0};
      if (::poll(&p, 1, 1000) <= 0) return "unix connect error: timed out";
      // SO_ERROR overwrites the code left by connect() with the final outcome; a connection that
      // succeeded late must end with 0 here.
      socklen_t len = sizeof err;
      ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    }
  }
  return err == 0 ? std::string() : "unix connect error: " + process::os_error_text(err);
}

Result<std::shared_ptr<grpc::Channel>> connect_grpc_channel(uint16_t port, std::chrono::milliseconds limit) {
  const std::string target = socket_address(port);
  grpc::ChannelArguments args;
  // A failed call comes back to the caller instead of being sent again by gRPC.
  args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  // Gives this channel its own connection, not one shared with another channel to the same target,
  // so an earlier channel's backoff does not carry over.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  args.SetMaxReceiveMessageSize(kMaxReceiveBytes);
  std::shared_ptr<grpc::Channel> channel =
      grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args);
  if (!channel) return std::unexpected(fmt::format("Invalid gRPC endpoint: {}", target));

  // One attempt: a failed connection is not retried.
  const Deadline deadline = Deadline::after(limit);
  // Passing true also starts the connection; an idle channel would otherwise stay idle until the
  // limit.
  grpc_connectivity_state state = channel->GetState(true);
  while (state != GRPC_CHANNEL_READY) {
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) {
      std::string why = socket_probe(port);
      if (why.empty()) why = fmt::format("no gRPC service answered at {}", target.substr(5));
      return std::unexpected(fmt::format("Failed to connect to gRPC service: {}", why));
    }
    // WaitForStateChange() returns false when the time runs out with the state still the same.
    if (deadline.expired() || !channel->WaitForStateChange(state, wall_time(deadline))) {
      return std::unexpected(fmt::format("Failed to connect to gRPC service: timed out after {} connecting to {}",
                                         whole_seconds(limit), target.substr(5)));
    }
    state = channel->GetState(true);
  }
  return channel;
}

Result<void, CallStatus> wait_until_ready(const Connection& conn, Deadline deadline, std::stop_token stop) {
  // The two limits are reported differently: the caller's gives DEADLINE_EXCEEDED, kReadyLimit
  // gives not_ready() with the crash marker.
  const Deadline bound = Deadline::earliest(deadline, Deadline::after(kReadyLimit));
  grpc_connectivity_state state = conn.channel->GetState(true);
  for (;;) {
    switch (state) {
      // Comes before the stop and deadline checks, so a ready channel succeeds even when the
      // deadline has passed.
      case GRPC_CHANNEL_READY:
        return {};
      case GRPC_CHANNEL_TRANSIENT_FAILURE: {
        std::string why = socket_probe(conn.port);
        if (why.empty()) why = fmt::format("the connection to {} failed", socket_path(conn.port).string());
        return std::unexpected(CallStatus::not_ready(why));
      }
      case GRPC_CHANNEL_SHUTDOWN:
        return std::unexpected(
            CallStatus::not_ready(fmt::format("the channel to {} is shut down", socket_path(conn.port).string())));
      case GRPC_CHANNEL_IDLE:
      case GRPC_CHANNEL_CONNECTING:
        break;
    }
    if (stop.stop_requested()) return std::unexpected(CallStatus{grpc::StatusCode::CANCELLED, "CANCELLED"});
    // Must come before the check of `bound`, which has expired too whenever `deadline` has.
    if (deadline.expired()) {
      // The caller's own limit ran out first: what gRPC gives for it.
      return std::unexpected(CallStatus{grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded"});
    }
    if (bound.expired()) {
      return std::unexpected(CallStatus::not_ready(
          fmt::format("no connection to {} within {}", socket_path(conn.port).string(),
                      whole_seconds(std::chrono::duration_cast<std::chrono::milliseconds>(kReadyLimit)))));
    }
    // Short slices, so a stop is seen soon.
    (void)conn.channel->WaitForStateChange(state, wall_time(Deadline::earliest(bound, Deadline::after(50ms))));
    state = conn.channel->GetState(true);
  }
}

// Call it once on a fresh context, before the call starts: AddMetadata() adds an entry and does
// not replace one.
void prepare_context(grpc::ClientContext& ctx, const Connection& conn, Deadline deadline) {
  if (!conn.secret.empty()) ctx.AddMetadata(std::string(kRunSecretMetadata), conn.secret);
  // A deadline of never sets none, so gRPC puts no time limit on the call.
  if (!deadline.is_never()) ctx.set_deadline(wall_time(deadline));
}

}  // namespace zr::grpc_process
