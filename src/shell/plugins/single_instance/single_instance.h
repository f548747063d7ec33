// File: shell/plugins/single_instance/single_instance.h
//
// SingleInstance keeps one desktop application per user. The first launch
// takes an exclusive lock on "instance.lock" (flock: the kernel drops it
// when the process dies, however it dies) and listens on the Unix socket
// "instance.sock", both in a 0700 folder of the user's runtime folder
// ($XDG_RUNTIME_DIR/zintrover-studio, else one in the user's cache folder,
// never a shared folder where another account could take the name). A
// later launch finds the lock taken, sends its arguments and working
// directory over the socket and gets "ok" back, all within 2 s.
//
// The listener takes a message only from a peer of our own user (the
// socket's peer credentials), of at most 64 KiB, parsed strictly (an object
// with exactly "args", a list of texts, and "cwd", a text); anything else
// is refused and logged without its content: forwarded arguments may be
// sign-in links that carry a key, and are never logged.
//
// Owned by the application for its whole life; the listener is a thread of
// its own, joined by the destructor (which also closes the socket and
// removes its file; the lock goes with the descriptor).
//
// Example:
//   auto got = TRY(start_or_forward(instance_folder(), args, cwd, on_message));
//   if (!got) return 0;  // handed to the running instance
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "runtime/thread.h"

namespace zr::shell::plugins {

struct ForwardedLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

inline constexpr size_t kMaxForwardedMessage = 64 * 1024;

class SingleInstance {
 public:
  using OnMessage = std::function<void(ForwardedLaunch)>;
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  friend Result<std::unique_ptr<SingleInstance>> start_or_forward(const std::filesystem::path&, const ForwardedLaunch&,
                                                                   SingleInstance::OnMessage);
  SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path, OnMessage on_message);
  void serve(std::stop_token stop);
  void handle(int fd);

  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_path_;
  OnMessage on_message_;
  runtime::Thread listener_;
};

// instance_folder()
//
// $XDG_RUNTIME_DIR/zintrover-studio, or, when the variable is unset, the
// folder "zintrover-studio/instance" of the user's cache folder
// ($XDG_CACHE_HOME, else ~/.cache).
std::filesystem::path instance_folder();

// bridge_instance_folder()
//
// The instance folder of an application whose test bridge writes to
// `bridge_file`: one per bridge file, inside instance_folder() (not beside
// the bridge file, which may sit in a shared folder).
std::filesystem::path bridge_instance_folder(const std::filesystem::path& bridge_file);

// prepare_instance_folder()
//
// Makes `folder` (and, inside instance_folder(), the folders above it up
// to the user's cache folder) exist as private folders of this user
// (0700). The error names the folder: "… is not a folder of this user".
Status<> prepare_instance_folder(const std::filesystem::path& folder);

// start_or_forward()
//
// The instance (this process is the first) or nullptr (the launch was
// handed to the running instance, which answered). The error is one line:
// "cannot reach the running instance: …", or the folder's problem
// (prepare_instance_folder, which it calls first).
Result<std::unique_ptr<SingleInstance>> start_or_forward(const std::filesystem::path& folder, const ForwardedLaunch& launch,
                                                          SingleInstance::OnMessage on_message);

// parse_forwarded()
//
// The strict reading of one message.
Result<ForwardedLaunch> parse_forwarded(std::string_view text);

}  // namespace zr::shell::plugins
