// The bridge connection's stream on a real socket pair: what it reads is
// metered past the arming, and its owner hears of the end once.
#include "lib/bridge_stream.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace zr::lib {
namespace {

struct Pair {
  GSocket* ours = nullptr;    // the stream's side
  int theirs = -1;            // the peer's descriptor
  std::vector<uint64_t> told;  // ids the owner was told of
  GIOStream* stream = nullptr;

  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ours = g_socket_new_from_fd(fds[0], nullptr);
    theirs = fds[1];
    GSocketConnection* connection = g_socket_connection_factory_create_connection(ours);
    stream = metered_stream_new(
        connection, +[](void* owner, uint64_t id) { static_cast<Pair*>(owner)->told.push_back(id); }, this, 7);
    g_object_unref(connection);
  }
  ~Pair() {
    if (stream != nullptr) g_object_unref(stream);
    g_object_unref(ours);
    ::close(theirs);
  }
  void send(size_t bytes) { ASSERT_EQ(::write(theirs, std::string(bytes, 'x').data(), bytes), ssize_t(bytes)); }
  // One read through the stream's pollable input, as the server reads.
  gssize read(size_t bytes, GError** error) {
    std::string buffer(bytes, '\0');
    auto* input = G_POLLABLE_INPUT_STREAM(g_io_stream_get_input_stream(stream));
    return g_pollable_input_stream_read_nonblocking(input, buffer.data(), bytes, nullptr, error);
  }
};

TEST(BridgeStream, ReadsPastTheLimitFailFromArmingOnAndEachResetStartsAgain) {
  Pair pair;
  GError* error = nullptr;
  pair.send(100);
  EXPECT_EQ(pair.read(100, &error), 100);  // not armed yet
  metered_stream_arm(pair.stream, 10);
  pair.send(8);
  EXPECT_EQ(pair.read(100, &error), 8);
  metered_stream_reset(pair.stream);  // a whole message came
  pair.send(8);
  EXPECT_EQ(pair.read(100, &error), 8);
  pair.send(5);
  EXPECT_EQ(pair.read(100, &error), -1);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE)) << error->message;
  EXPECT_STREQ(error->message, "message larger than 10 bytes");
  g_clear_error(&error);
  // And every read after it, whatever comes.
  metered_stream_reset(pair.stream);
  pair.send(1);
  EXPECT_EQ(pair.read(100, &error), -1);
  g_clear_error(&error);
}

TEST(BridgeStream, TellsItsOwnerOnceWhenClosedSoonOrLateOrDroppedAndNeverOnceForgotten) {
  {
    Pair pair;
    ASSERT_TRUE(g_io_stream_close(pair.stream, nullptr, nullptr));
    EXPECT_EQ(pair.told, std::vector<uint64_t>{7});
    EXPECT_TRUE(g_socket_is_closed(pair.ours));
    g_clear_object(&pair.stream);
    EXPECT_EQ(pair.told, std::vector<uint64_t>{7});
  }
  {
    // Closed asynchronously: at once, on this thread.
    Pair pair;
    bool done = false;
    g_io_stream_close_async(
        pair.stream, G_PRIORITY_DEFAULT, nullptr,
        +[](GObject* stream, GAsyncResult* result, gpointer data) {
          EXPECT_TRUE(g_io_stream_close_finish(G_IO_STREAM(stream), result, nullptr));
          *static_cast<bool*>(data) = true;
        },
        &done);
    EXPECT_EQ(pair.told, std::vector<uint64_t>{7});
    while (!done) g_main_context_iteration(nullptr, TRUE);
  }
  {
    Pair pair;
    g_clear_object(&pair.stream);
    EXPECT_EQ(pair.told, std::vector<uint64_t>{7});
  }
  {
    Pair pair;
    metered_stream_forget(pair.stream);
    g_clear_object(&pair.stream);
    EXPECT_TRUE(pair.told.empty());
  }
}

}  // namespace
}  // namespace zr::lib
