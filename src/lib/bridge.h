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
// and never logged. Every request needs the token (in the query, or the
// HttpOnly SameSite=Strict cookie set when a query token is accepted), the
// exact Host "127.0.0.1:<port>" and, when an Origin is sent (always for the
// WebSocket), exactly "http://127.0.0.1:<port>"; anything else gets 403.
//
// WebSocket texts besides invoke messages (lib/invoke.h):
//   "echo <anything>"  sent back as it came (the benchmarks' bare round trip)
//   {"id":n,"cmd":"bridge:dialog_answers","args":{"answers":[...]}}
//                      queues answers the dialog plug-in takes in order
//
// Thread: created, used and destroyed on the window's thread (the GLib
// main context the window runs).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "core/result.h"
#include "lib/app.h"

typedef struct _SoupServer SoupServer;
typedef struct _SoupWebsocketConnection SoupWebsocketConnection;

namespace zr::lib {

inline constexpr std::string_view kBridgeVariable = "ZINTROVER_TEST_BRIDGE";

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
  explicit Bridge(DesktopApp& app);

  static void on_early(SoupServer*, void* msg, const char* path, void* query, void* self);
  static void on_request(SoupServer*, void* msg, const char* path, void* query, void* self);
  static void on_upgrade(SoupServer*, void* msg, const char* path, void* query, void* self);
  static void on_socket(SoupServer*, void* msg, const char* path, SoupWebsocketConnection* c, void* self);
  bool allowed(void* msg, void* query, bool websocket);
  void handle_text(uint64_t page, std::string_view text);
  void send(uint64_t page, const std::string& text);

  DesktopApp& app_;
  SoupServer* server_ = nullptr;
  uint16_t port_ = 0;
  std::string token_;
  std::string host_, origin_;
  std::map<uint64_t, std::unique_ptr<Connection>> connections_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// 256 random bits as 64 lower-case hex digits.
std::string random_token();

}  // namespace zr::lib
