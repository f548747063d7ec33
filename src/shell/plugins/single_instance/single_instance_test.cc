/*
 * Exercises the instance lock, the socket protocol and the deep-link filter with real files,
 * sockets and processes. Most cases play both launches inside one process, which works because
 * flock ties a lock to the open file and not to the process: a second open of the same lock file
 * is turned away like a stranger's. The listener's callback fills an Inbox from its own thread,
 * and the tests read copies of it. Helper processes appear where another user or a sudden death is
 * needed.
 */
#include "shell/plugins/single_instance/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/log_capture.h"
#include "process/run.h"
#include "process/spawn.h"
#include "shell/plugins/single_instance/deep_links.h"
#include "shell/recording_app_handle.h"
#include "test_dir.h"

namespace zr::shell::plugins {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the running instance was handed.
class Inbox {
 public:
  // The callback keeps a pointer to this Inbox, so the Inbox has to outlive the instance; the
  // tests declare it first, which destroys it last.
  SingleInstance::OnMessage sink() {
    return [this](ForwardedLaunch l) {
      std::lock_guard lock(mu_);
      got_.push_back(std::move(l));
      cv_.notify_all();
    };
  }
  // Returns a copy made under the lock, so the caller can inspect it while the listener thread
  // adds more.
  std::vector<ForwardedLaunch> got() {
    std::lock_guard lock(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ForwardedLaunch> got_;
};

// Sends raw bytes to the socket; the reply (empty when refused).
std::string send_raw(const fs::path& socket_path, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket_path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    // Not empty, so a failed connection cannot pass for a refusal, which reads as "".
    return "connect failed";
  }
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    // A peer that refuses a long message closes before reading all of it; the send then fails, and
    // the loop gives way to reading the reply.
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[64];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return reply;
}

TEST(SingleInstance, ASecondLaunchHandsOverItsArgumentsAndOnlyTheDeepLinksReachThePage) {
  test::TempDir dir;
  const fs::path folder = dir.path() / "run";
  Inbox inbox;
  log::CaptureSink logs;
  auto first = start_or_forward(folder, {{"first"}, "/"}, inbox.sink());
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_NE(*first, nullptr);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The null callback is never used here: a launch that finds the lock taken starts no listener.
  auto second = start_or_forward(folder, {{"zintrover-studio://auth#token=x", "--verbose"}, "/home/u"}, nullptr);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*second, nullptr);
  // No waiting is needed: the sender reads until the connection closes, and serve() closes it
  // after the callback has returned.
  ASSERT_EQ(inbox.got().size(), 1u);
  EXPECT_EQ(inbox.got()[0].args, (std::vector<std::string>{"zintrover-studio://auth#token=x", "--verbose"}));
  EXPECT_EQ(inbox.got()[0].cwd, "/home/u");

  RecordingAppHandle app(dir.path(), dir.path());
  forward_deep_links(app, inbox.got()[0]);
  // This launch has no link of the scheme, so the count of events below stays at 1.
  forward_deep_links(app, {{"--no-links", "https://example.org"}, "/"});
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].name, "deep-link://new-url");
  EXPECT_EQ(app.events()[0].json, R"(["zintrover-studio://auth#token=x"])");
  for (const auto& r : logs.records()) EXPECT_EQ(r.message.find("token"), std::string::npos) << r.message;

  // The lock goes with the instance; the next launch is the first again.
  first->reset();
  // Gets an instance instead of nullptr because the reset above ran the destructor, which closed
  // the lock's descriptor.
  auto again = start_or_forward(folder, {{}, "/"}, nullptr);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_NE(*again, nullptr);
}

TEST(SingleInstance, MalformedLongAndForeignMessagesAreRefused) {
  test::TempDir dir;
  const fs::path folder = dir.path() / "run";
  Inbox inbox;
  auto first = start_or_forward(folder, {{}, "/"}, inbox.sink()).value();
  const fs::path sock = first->socket_path();
  // In turn: a text that does not parse, a number among the arguments, a third key, a repeated
  // key, a list in place of the object, and a well-formed message whose "cwd" alone fills the
  // 65536 bytes, so the text around it exceeds the limit.
  const std::string refused[] = {
      "not json",
      R"({"args":[1],"cwd":"/"})",
      R"({"args":[],"cwd":"/","more":1})",
      R"({"args":[],"args":[],"cwd":"/"})",
      R"(["args","cwd"])",
      R"({"args":["x"],"cwd":")" + std::string(kMaxForwardedMessage, 'a') + R"("})",
  };
  for (const std::string& m : refused) EXPECT_EQ(send_raw(sock, m), "") << m.substr(0, 40);
  // A correct message after all the refusals shows that the listener is still serving; the single
  // entry in the inbox shows that none of the refused ones reached the callback.
  EXPECT_EQ(send_raw(sock, R"({"args":["ok"],"cwd":"/"})"), "ok\n");
  ASSERT_EQ(inbox.got().size(), 1u);

  // Another user, let through the folder's and the socket's modes on purpose,
  // is still refused by the peer check.
  if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root";
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(folder.c_str(), 0755);
  ::chmod(sock.c_str(), 0777);
  // The peer check refuses before reading, so the connection closes with bytes unread, which the
  // client may see as a reset; the script counts that as an empty reply.
  const std::string program =
      "import socket,sys\n"
      "s=socket.socket(socket.AF_UNIX)\ns.connect(sys.argv[1])\n"
      "s.sendall(b'{\"args\":[\"zintrover-studio://auth#token=x\"],\"cwd\":\"/\"}')\ns.shutdown(socket.SHUT_WR)\n"
      "try:\n  r=s.recv(16)\nexcept ConnectionResetError:\n  r=b''\n"
      "print(repr(r))\n";
  auto out = process::run_to_end(process::Command(
      "setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", program, sock.string()}));
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->stdout_bytes, "b''\n") << out->stderr_bytes;
  EXPECT_EQ(inbox.got().size(), 1u);
}

TEST(SingleInstance, AnUnreachableInstanceIsOneLineAndItsLockDiesWithIt) {
  test::TempDir dir;
  const fs::path folder = dir.path() / "run";
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
  // A process that holds the lock but never listens.
  const std::string program =
      "import fcntl,sys,time\nf=open(sys.argv[1],'a')\nfcntl.flock(f,fcntl.LOCK_EX)\nprint('locked',flush=True)\ntime.sleep(60)\n";
  process::Command holder("/usr/bin/python3", {"-c", program, (folder / "instance.lock").string()});
  process::Child child = process::spawn(holder).value();
  char buf[8];
  process::Fd out = child.take_stdout();
  // Blocks until the helper prints "locked", so the lock is certainly taken before the launch
  // below tries it.
  ASSERT_GT(::read(out.get(), buf, sizeof buf), 0);

  // There is no socket file, so each connection attempt fails and is repeated until the 2 s are
  // nearly used up.
  auto r = start_or_forward(folder, {{"zintrover-studio://auth"}, "/"}, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("cannot reach the running instance: ")) << r.error();
  EXPECT_EQ(r.error().find('\n'), std::string::npos);

  // SIGKILL leaves the helper no chance to clean up, so the kernel alone releases the lock;
  // waiting for the child ensures that this has happened before the next launch.
  ASSERT_TRUE(child.kill_group(SIGKILL).has_value());
  ASSERT_TRUE(child.wait().has_value());
  auto after = start_or_forward(folder, {{}, "/"}, nullptr);
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_NE(*after, nullptr);
}

// The scheme matches in any letter case and must be complete: one extra letter, the name as a
// host, or the bare word without a colon does not count.
TEST(DeepLinks, OnlyTheApplicationsSchemeCounts) {
  EXPECT_EQ(deep_links_among({"zintrover-studio://auth#token=x&url=y", "ZINTROVER-STUDIO:open", "zintrover-studiox://a",
                              "https://zintrover-studio", "zintrover-studio"}),
            (std::vector<std::string>{"zintrover-studio://auth#token=x&url=y", "ZINTROVER-STUDIO:open"}));
}

}  // namespace
}  // namespace zr::shell::plugins
