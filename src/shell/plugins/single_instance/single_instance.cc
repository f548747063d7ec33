/*
 * Decides by a file lock whether this process is the running instance or a later launch. The
 * holder of the lock binds the socket and serves it on a thread: accept, check the peer, read to
 * the end of the stream, parse, answer, call back. A process that finds the lock taken writes its
 * launch as JSON to that socket and reads the answer. The folder is prepared before either role is
 * chosen, because both the lock and the socket live in it.
 */
#include "shell/plugins/single_instance/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/log.h"
#include "doc/json.h"

namespace zr::shell::plugins {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "zintrover_studio_lib::shell::single_instance";
constexpr auto kForwardLimit = std::chrono::seconds(2);

std::string os_error(int err) { return std::system_category().message(err); }

// Creates one level only, so the parent must exist. A folder that is already there is accepted,
// and then goes through the same checks as a new one; lstat does not follow a symbolic link, so a
// link at this name fails the folder test.
Status<> ensure_private_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(fmt::format("cannot create {}: {}", folder.string(), os_error(errno)));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(fmt::format("cannot read {}: {}", folder.string(), os_error(errno)));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected(fmt::format("{} is not a folder of this user", folder.string()));
  // Only group and other bits count: 0755 & 077 is 055, so the mode is set to 0700, while 0700 &
  // 077 is 0 and nothing changes.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    return std::unexpected(fmt::format("cannot make {} private: {}", folder.string(), os_error(errno)));
  return {};
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The comparison is >= to keep one byte for the closing zero: with Linux's 108-byte sun_path the
  // longest path accepted has 107 bytes. The zero itself comes from the cleared struct.
  if (path.string().size() >= sizeof addr.sun_path) return std::unexpected(fmt::format("the socket path is too long: {}", path.string()));
  std::memcpy(addr.sun_path, path.c_str(), path.string().size());
  return addr;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Worked out anew in each round, so a wait interrupted by a signal does not extend the
    // deadline. The cast cuts fractions: less than 1 ms left counts as 0 and ends the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// One attempt to hand the launch over; the error says why it failed.
Status<> forward_once(const fs::path& socket_path, const std::string& message, Clock::time_point deadline) {
  // All waits below share the caller's deadline. start_or_forward() compares two of the error
  // texts returned here word for word, so changing their wording changes when it retries.
  const sockaddr_un addr = TRY(socket_address(socket_path));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_error(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return std::unexpected(os_error(errno));
  std::string_view left = message;
  while (!left.empty()) {
    if (!wait_ready(fd, POLLOUT, deadline)) return std::unexpected(std::string("no answer in time"));
    // MSG_NOSIGNAL turns a peer that has closed into an error return instead of a SIGPIPE that
    // would end the process. One call may take only part of the text, hence the loop.
    const ssize_t n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
    if (n < 0) return std::unexpected(os_error(errno));
    left.remove_prefix(static_cast<size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
  // The shutdown above marks the end of the message: handle() reads until recv returns 0, and
  // without it would wait for more until its time ran out.
  std::string reply;
  char buf[16];
  while (reply.size() < 8) {
    if (!wait_ready(fd, POLLIN, deadline)) return std::unexpected(std::string("no answer in time"));
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) return std::unexpected(os_error(errno));
    if (n == 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  // handle() sends nothing when it refuses, so an empty reply ends up here as well.
  if (reply != "ok\n") return std::unexpected(std::string("the running instance refused the launch"));
  return {};
}

}  // namespace

fs::path instance_folder() {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/') return fs::path(run) / "zintrover-studio";
  // Not a shared folder such as /tmp: there anyone can take a guessable
  // name first.
  fs::path cache;
  if (const char* c = std::getenv("XDG_CACHE_HOME"); c && c[0] == '/') {
    cache = c;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    cache = fs::path(home) / ".cache";
  } else if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
    cache = fs::path(pw->pw_dir) / ".cache";
  }
  // When no absolute base was found, `cache` is empty and the result is a relative path, which
  // prepare_instance_folder() turns into an error.
  return cache / "zintrover-studio" / "instance";
}

fs::path bridge_instance_folder(const fs::path& bridge_file) {
  std::error_code ec;
  // Normalised so that "out/../b.json" and "b.json", given from the same working directory, hash
  // alike.
  const fs::path absolute = fs::absolute(bridge_file, ec).lexically_normal();
  // FNV-1a: the same bridge file names the same folder in every launch.
  uint64_t hash = 14695981039346656037ull;
  // The byte has to be unsigned: a negative char would be sign-extended and change the upper bits
  // of the hash.
  for (unsigned char c : (ec ? bridge_file : absolute).string()) hash = (hash ^ c) * 1099511628211ull;
  return instance_folder() / fmt::format("bridge-{:016x}", hash);
}

Status<> prepare_instance_folder(const fs::path& folder) {
  if (folder.is_relative()) return std::unexpected(fmt::format("no private folder for the instance ({})", folder.string()));
  // The folders above our own (the user's cache folder) are created as
  // needed; ours are checked to be private folders of this user.
  const fs::path own = instance_folder();
  if (folder.string().starts_with(own.string())) {
    std::error_code ec;
    fs::create_directories(own.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", own.parent_path().string(), ec.message()));
    // The outer folder comes first because ensure_private_folder() makes a single level and the
    // inner one needs its parent.
    TRY(ensure_private_folder(own));
    if (folder != own) TRY(ensure_private_folder(folder));
    return {};
  }
  return ensure_private_folder(folder);
}

Result<ForwardedLaunch> parse_forwarded(std::string_view text) {
  Result<doc::Node> root = doc::parse_json(text);
  if (!root) return std::unexpected(fmt::format("not JSON: {}", root.error()));
  // Exactly two entries, with neither key accepted twice below, mean that both were read once the
  // loop ends; that is why the flags are not looked at afterwards. A second "args" falls into the
  // last branch.
  if (root->kind != doc::Kind::Map || root->entries.size() != 2)
    return std::unexpected(std::string("expected an object with \"args\" and \"cwd\""));
  ForwardedLaunch out;
  bool have_args = false, have_cwd = false;
  for (const doc::MapEntry& e : root->entries) {
    if (e.first.text == "args" && !have_args && e.second.kind == doc::Kind::Seq) {
      for (const doc::Node& a : e.second.items) {
        if (a.kind != doc::Kind::String) return std::unexpected(std::string("\"args\" must hold texts only"));
        out.args.push_back(a.text);
      }
      have_args = true;
    } else if (e.first.text == "cwd" && !have_cwd && e.second.kind == doc::Kind::String) {
      out.cwd = e.second.text;
      have_cwd = true;
    } else {
      return std::unexpected(std::string("expected an object with \"args\" and \"cwd\""));
    }
  }
  return out;
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, fs::path socket_path, OnMessage on_message)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)), on_message_(std::move(on_message)) {
  // The thread starts in the body, after the descriptors, path and callback that serve() uses have
  // been set.
  listener_ = runtime::Thread("single-instance", [this](std::stop_token stop) { serve(stop); });
}

SingleInstance::~SingleInstance() {
  // The order matters: the thread is joined before its descriptor is closed, and the socket file
  // is removed while the lock is still held. With the lock released first, a new instance could
  // bind its socket and then lose the file to this unlink.
  listener_.request_stop();
  if (listener_.joinable()) listener_.join();
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  ::close(lock_fd_);
}

void SingleInstance::serve(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd p{listen_fd_, POLLIN, 0};
    // A stop request does not wake poll, so the 100 ms limit bounds how long an idle listener
    // takes to notice one.
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    handle(fd);
    ::close(fd);
  }
}

void SingleInstance::handle(int fd) {
  ucred peer{};
  socklen_t len = sizeof peer;
  // The kernel supplies these credentials, not the message. The check comes before any byte is
  // read, and it also turns away root unless this instance runs as root.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
    ZR_LOG(Warn, kTarget, "A forwarded launch was refused: it came from another user (uid {})", peer.uid);
    return;
  }
  // One deadline for the whole message: a peer sending a byte at a time cannot hold the only
  // listener thread longer by doing so.
  const auto deadline = Clock::now() + kForwardLimit;
  std::string message;
  char buf[4096];
  for (;;) {
    if (!wait_ready(fd, POLLIN, deadline)) {
      ZR_LOG(Warn, kTarget, "A forwarded launch was refused: it did not arrive in time");
      return;
    }
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) return;
    if (n == 0) break;
    message.append(buf, static_cast<size_t>(n));
    // Checked after each piece, so the buffer holds at most 65536 + 4096 bytes before the message
    // is dropped; exactly 65536 bytes still pass.
    if (message.size() > kMaxForwardedMessage) {
      ZR_LOG(Warn, kTarget, "A forwarded launch was refused: its message is longer than {} bytes", kMaxForwardedMessage);
      return;
    }
  }
  Result<ForwardedLaunch> launch = parse_forwarded(message);
  if (!launch) {
    ZR_LOG(Warn, kTarget, "A forwarded launch was refused: {}", launch.error());
    return;
  }
  ::send(fd, "ok\n", 3, MSG_NOSIGNAL);
  // Runs on the listener thread, so no other launch is accepted until the callback returns. An
  // empty callback is allowed.
  if (on_message_) on_message_(std::move(*launch));
}

Result<std::unique_ptr<SingleInstance>> start_or_forward(const fs::path& folder, const ForwardedLaunch& launch,
                                                          SingleInstance::OnMessage on_message) {
  TRY(prepare_instance_folder(folder));
  const fs::path lock_path = folder / "instance.lock";
  const fs::path socket_path = folder / "instance.sock";
  // The lock file is left in place for good: if it were removed, a later launch could create and
  // lock a new file while an older process still held the old one. O_NOFOLLOW makes a symbolic
  // link at this name an error.
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return std::unexpected(fmt::format("cannot open {}: {}", lock_path.string(), os_error(errno)));

  // Without LOCK_NB a second launch would block here until the first one ended, instead of handing
  // itself over.
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
    const sockaddr_un addr = TRY(socket_address(socket_path));
    ::unlink(socket_path.c_str());  // left by an instance that died
    // bind() fails on a name that exists, so the old socket file had to go first; holding the lock
    // shows that no running instance is using it.
    const int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd, 16) != 0) {
      // Saved at once, since the close calls may overwrite errno.
      const int err = errno;
      if (listen_fd >= 0) ::close(listen_fd);
      ::close(lock_fd);
      return std::unexpected(fmt::format("cannot listen on {}: {}", socket_path.string(), os_error(err)));
    }
    ::chmod(socket_path.c_str(), 0600);
    // From here the object owns both descriptors and closes them in its destructor.
    return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, listen_fd, socket_path, std::move(on_message)));
  }
  ::close(lock_fd);

  doc::Node message = doc::Node::map();
  doc::Node args = doc::Node::seq();
  for (const std::string& a : launch.args) args.push(doc::Node::string(a));
  message.add("args", std::move(args));
  message.add("cwd", doc::Node::string(launch.cwd));
  const std::string text = doc::write_json(message);
  // Measured on the encoded text, with quotes and escapes, because that is what the receiver
  // counts.
  if (text.size() > kMaxForwardedMessage)
    return std::unexpected(fmt::format("cannot reach the running instance: the arguments are longer than {} bytes", kMaxForwardedMessage));

  // The running instance may still be setting up its socket: try again
  // until the time is up.
  const auto deadline = Clock::now() + kForwardLimit;
  Status<> sent = forward_once(socket_path, text, deadline);
  // Failures such as a missing socket file or a refused connection are tried again while more than
  // 50 ms remain, so the last new attempt starts before about 1.95 s. A refusal or a timeout is
  // final: the other side was reached, and repeating would not change its answer.
  while (!sent && Clock::now() + std::chrono::milliseconds(50) < deadline &&
         sent.error() != "the running instance refused the launch" && sent.error() != "no answer in time") {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sent = forward_once(socket_path, text, deadline);
  }
  if (!sent) return std::unexpected(fmt::format("cannot reach the running instance: {}", sent.error()));
  return std::unique_ptr<SingleInstance>();
}

}  // namespace zr::shell::plugins
