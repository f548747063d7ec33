// File: lib/bridge.h
//
// The loopback test bridge: off unless ZINTROVER_TEST_BRIDGE names a file.
// An HTTP and WebSocket server (libsoup 3) on 127.0.0.1 at a free port,
// serving the embedded assets under the page's policy and taking invoke
// messages over the WebSocket "/ws" along the window's invoke path; events
// go to every connected page as to the window's.
//
// The address with its token, "http://127.0.0.1:<port>/?token=<64 hex
// digits>", is written to the named file (created exclusively, mode 0600)
// and never logged. The token travels in addresses only, never in a cookie
// (a cookie for 127.0.0.1 goes to every port there): the socket ("/ws") and
// the local files ("/asset/...") need it in the query; the page's own files
// (the embedded assets, the same bytes the executable carries) need none.
// A token that is given must be right. Every request needs the exact Host
// "127.0.0.1:<port>" and, when an Origin is sent (always for the WebSocket),
// exactly "http://127.0.0.1:<port>"; anything else gets 403.
//
// Connections: the bridge accepts them itself (a failed accept, for want of
// descriptors, is tried again shortly, never given up), at most
// `kBridgeConnections` at a time (past that the oldest that has not shown
// the token is closed, or accepting waits: a page file asked for without
// the token makes no connection a known one), one request each unless it
// becomes a WebSocket. A connection that has not shown the token within
// `kBridgeTokenDeadline` is closed unless an answer is being sent on it;
// one that showed it is closed once it had no traffic for
// `kBridgeIdleLimit` (a WebSocket is pinged, and its pongs count). While an
// answer is being sent, the other side must take `kBridgeProgressBytes` of
// it in every `kBridgeProgressWindow`, or the connection is closed: a
// slow reader holds no place. A WebSocket message larger than `kBridgeMessageBytes` closes the
// connection, in one frame or in many (what the fragments of one message
// bring is counted as it is read). Only GET and HEAD are served, and a
// request body is never read: a request that announces one is answered 413
// and its connection shut.
//
// Answers go back as texts, except one that carries file bytes: a binary
// message (answer_frame, lib/invoke.h) whose header holds the call's id.
//
// WebSocket texts besides invoke messages (lib/invoke.h):
//   "echo <anything>"  sent back as it came (the benchmarks' bare round trip)
//   {"id":n,"cmd":"bridge:dialog_answers","args":{"answers":[...]}}
//                      queues answers the dialog plug-in takes in order
//
// Thread: created, used and destroyed on the window's thread (the GLib
// main context the window runs).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "core/result.h"
#include "lib/app.h"
#include "lib/invoke.h"

typedef struct _GIOStream GIOStream;
typedef struct _GSocket GSocket;
typedef struct _GSource GSource;
typedef struct _SoupServer SoupServer;
typedef struct _SoupWebsocketConnection SoupWebsocketConnection;

namespace zr::lib {

inline constexpr std::string_view kBridgeVariable = "ZINTROVER_TEST_BRIDGE";
inline constexpr size_t kBridgeConnections = 128;
inline constexpr std::chrono::seconds kBridgeTokenDeadline{5};
inline constexpr std::chrono::seconds kBridgeIdleLimit{60};
inline constexpr std::chrono::seconds kBridgeProgressWindow{10};
inline constexpr uint64_t kBridgeProgressBytes = 64u << 10;
// Twice the largest invoke message: a larger one still gets its clear
// error ("larger than ... bytes"), anything past this is cut off.
inline constexpr uint64_t kBridgeMessageBytes = 2 * kMaxInvokeBytes;

class Bridge {
 public:
  // Bridge::start()
  //
  // Listens, then writes the address to `announce`. The error names what
  // failed ("cannot create {file}: File exists").
  static Result<std::unique_ptr<Bridge>> start(DesktopApp& app, const std::filesystem::path& announce);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  uint16_t port() const { return port_; }

 private:
  class Connection;
  // One accepted connection, from its accept until its stream is closed.
  struct Client {
    uint64_t id = 0;
    GSocket* socket = nullptr;    // a reference; shut down to close it early
    GIOStream* stream = nullptr;  // the server's; valid until it tells us it closed
    std::string peer;             // "address:port", as the server reports it
    std::chrono::steady_clock::time_point opened, active;
    // It showed the token. Only a connection that has not (a stranger, also
    // one that was answered a page file, which needs none) may be closed to
    // make room, and it is held to the deadline for strangers unless an
    // answer is being sent on it; a known one is closed once idle.
    bool known = false;
    bool websocket = false;
    bool shut = false;
    // An answer is being sent: whoever asked must take at least
    // kBridgeProgressBytes of it in every kBridgeProgressWindow.
    bool answering = false;
    std::chrono::steady_clock::time_point window_start;
    uint64_t window_bytes = 0;
  };
  explicit Bridge(DesktopApp& app);

  static void on_early(SoupServer*, void* msg, const char* path, void* query, void* self);
  static void on_request(SoupServer*, void* msg, const char* path, void* query, void* self);
  static void on_upgrade(SoupServer*, void* msg, const char* path, void* query, void* self);
  static void on_socket(SoupServer*, void* msg, const char* path, SoupWebsocketConnection* c, void* self);
  static void on_stream_closed(void* self, uint64_t id);
  bool admit(void* msg, void* query, std::string_view path);
  Client* client_of(void* msg);
  void touch(uint64_t client, bool message);
  void handle_text(uint64_t page, std::string_view text);
  void send(uint64_t page, const std::string& text, bool binary = false);

  void start_accepting();
  void stop_accepting();
  void accept_one();
  bool shut_oldest_stranger();
  void shut(Client& client);
  void sweep();
  void watch_answer(void* msg);
  size_t open_clients() const;

  DesktopApp& app_;
  SoupServer* server_ = nullptr;
  GSocket* listener_ = nullptr;
  GSource* accepting_ = nullptr;
  unsigned retry_ = 0, sweeper_ = 0;
  bool accept_failing_ = false;
  uint16_t port_ = 0;
  std::string token_;
  std::string host_, origin_;
  std::map<uint64_t, Client> clients_;  // by accept order
  uint64_t next_client_ = 1;
  std::map<uint64_t, std::unique_ptr<Connection>> connections_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// 256 random bits as 64 lower-case hex digits.
std::string random_token();

}  // namespace zr::lib
