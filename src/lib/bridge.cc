/*
 * Serves the front end, local images and a WebSocket for invoke messages over HTTP on a loopback
 * port. Each accepted socket becomes a Client entry and is wrapped in a metered stream before the
 * server gets it; requests are matched back to their entry by peer address. admit() checks host,
 * origin and token, and a valid token marks the client as known, which protects its place when
 * connections run short. Socket messages go through handle_text() to the invoker, and replies
 * return by a post to the window's thread. Callbacks that can outlast the bridge test the shared
 * alive_ flag before touching it.
 */
#include "lib/bridge.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <libsoup/soup.h>

#include "core/log.h"
#include "doc/json.h"
#include "lib/assets.h"
#include "lib/bridge_stream.h"
#include "lib/config.h"

namespace zr::lib {
namespace {

constexpr std::string_view kLogTarget = "zintrover_studio_lib::lib::bridge";
constexpr guint kAcceptRetryMs = 250;
constexpr guint kWebSocketPingSeconds = 20;
// What frame headers may add to a message's bytes on the wire.
constexpr uint64_t kFramingBytes = 1u << 20;

bool same_text(std::string_view a, std::string_view b) {
  // Constant time for equal lengths.
  if (a.size() != b.size()) return false;
  // Differences are gathered with OR, so a later equal byte cannot clear an earlier mismatch: 'a'
  // ^ 'c' is 2, and diff stays non-zero to the end.
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// "address:port" of a socket address (empty for another kind).
std::string peer_text(GSocketAddress* address) {
  // The text doubles as the key by which client_of() matches a request to its connection, so
  // accept_one() and client_of() must both build it here.
  if (address == nullptr || !G_IS_INET_SOCKET_ADDRESS(address)) return {};
  auto* inet = G_INET_SOCKET_ADDRESS(address);
  gchar* host = g_inet_address_to_string(g_inet_socket_address_get_address(inet));
  std::string out = fmt::format("{}:{}", host, g_inet_socket_address_get_port(inet));
  g_free(host);
  return out;
}

// One request per connection (the server keeps a connection only for its
// own listeners): the client is told so and never sends another on it.
void one_request(SoupServerMessage* msg) {
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
}

// The socket and the local files need the token; the page's own files do not.
bool needs_token(std::string_view path) { return path == "/ws" || path.starts_with("/asset/"); }

}  // namespace

// Gives 32 random bytes as 64 hexadecimal digits. Each byte is padded to two digits, so 10 becomes
// "0a" and the length never varies.
std::string random_token() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom() may return fewer bytes than asked or be interrupted by a signal, so the loop
    // goes on from what it already has.
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) std::abort();  // no randomness: nothing safe to hand out
    got += static_cast<size_t>(n);
  }
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// One WebSocket page: its connection and its place in the event queue.
class Bridge::Connection final : public PageSink {
 public:
  // Takes its own reference to the socket, which keeps it valid until the destructor even if the
  // server lets go of it earlier.
  Connection(SoupWebsocketConnection* socket) : socket_(socket) { g_object_ref(socket_); }
  ~Connection() override {
    // Done before the close below, so that no "closed" or "message" handler is called with a
    // connection that is being destroyed.
    g_signal_handlers_disconnect_by_data(socket_, this);
    if (soup_websocket_connection_get_state(socket_) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(socket_, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
    }
    g_object_unref(socket_);
  }
  void deliver(const std::string& batch) override { send(batch); }
  void send(const std::string& text) {
    // Replies and events can turn up while the closing handshake runs; outside the open state they
    // are silently dropped.
    if (soup_websocket_connection_get_state(socket_) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_send_text(socket_, text.c_str());
    }
  }
  void send_binary(const std::string& bytes) {
    if (soup_websocket_connection_get_state(socket_) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_send_binary(socket_, bytes.data(), bytes.size());
    }
  }
  SoupWebsocketConnection* socket() const { return socket_; }
  uint64_t page = 0;
  uint64_t client = 0;  // its connection's place in `clients_`
  Bridge* bridge = nullptr;

 private:
  SoupWebsocketConnection* socket_;
};

// Builds the bridge in an order where each early return is possible: the unique_ptr then runs the
// destructor, which copes with a missing server, listener, timer or accept source. The announce
// file comes last, so whoever finds it finds a bridge that already has its listener and handlers.
Result<std::unique_ptr<Bridge>> Bridge::start(DesktopApp& app, const std::filesystem::path& announce) {
  std::unique_ptr<Bridge> bridge(new Bridge(app));
  bridge->token_ = random_token();
  bridge->server_ = soup_server_new("server-header", "zintrover-studio-bridge", nullptr);
  // The server is handed each connection we accept; it never listens itself.
  GError* error = nullptr;
  bridge->listener_ = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
  bool listening = bridge->listener_ != nullptr;
  if (listening) {
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    // Port 0 lets the system choose a free port; the real number is read back from the bound
    // socket below.
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    g_object_unref(loopback);
    // If a waiting connection vanishes between the readiness signal and the accept, accept_one()
    // must get "would block" instead of stalling the main loop.
    g_socket_set_blocking(bridge->listener_, FALSE);
    g_socket_set_listen_backlog(bridge->listener_, static_cast<gint>(kBridgeConnections));
    listening = g_socket_bind(bridge->listener_, address, TRUE, &error) && g_socket_listen(bridge->listener_, &error);
    g_object_unref(address);
  }
  GSocketAddress* local = listening ? g_socket_get_local_address(bridge->listener_, &error) : nullptr;
  if (local == nullptr) {
    std::string why = error ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected("cannot start the test bridge: " + why);
  }
  bridge->port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
  g_object_unref(local);
  // admit() compares the Host header with this text exactly, so a request naming "localhost" with
  // the same port is refused. The page has to be opened by the numeric address.
  bridge->host_ = fmt::format("127.0.0.1:{}", bridge->port_);
  bridge->origin_ = "http://" + bridge->host_;

  soup_server_add_early_handler(bridge->server_, nullptr, reinterpret_cast<SoupServerCallback>(&Bridge::on_early),
                                bridge.get(), nullptr);
  soup_server_add_handler(bridge->server_, nullptr, reinterpret_cast<SoupServerCallback>(&Bridge::on_request),
                          bridge.get(), nullptr);
  // The socket's own normal handler runs before the handshake: a refusal
  // there ends it with 403 (the early handler's status does not).
  soup_server_add_early_handler(bridge->server_, "/ws", reinterpret_cast<SoupServerCallback>(&Bridge::on_early),
                                bridge.get(), nullptr);
  soup_server_add_handler(bridge->server_, "/ws", reinterpret_cast<SoupServerCallback>(&Bridge::on_upgrade),
                          bridge.get(), nullptr);
  soup_server_add_websocket_handler(bridge->server_, "/ws", bridge->origin_.c_str(), nullptr,
                                    reinterpret_cast<SoupServerWebsocketCallback>(&Bridge::on_socket), bridge.get(),
                                    nullptr);
  bridge->start_accepting();
  // The limits on clients are enforced only by this timer, so a deadline can be overrun by about a
  // second.
  bridge->sweeper_ = g_timeout_add_seconds(1, +[](gpointer self) -> gboolean {
    static_cast<Bridge*>(self)->sweep();
    return G_SOURCE_CONTINUE;
  }, bridge.get());

  // O_EXCL makes the start fail when the file already exists, instead of writing into it. Mode
  // 0600 keeps the token in it readable by the owner alone.
  int fd = ::open(announce.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("cannot create {}: {}", announce.string(), std::strerror(errno)));
  const std::string line = fmt::format("http://127.0.0.1:{}/?token={}\n", bridge->port_, bridge->token_);
  // A short write counts as failure, since a reader would get a cut-off token.
  bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!written) return std::unexpected(fmt::format("cannot write {}", announce.string()));
  ZR_LOG(Info, kLogTarget, "Test bridge listening on 127.0.0.1:{}", bridge->port_);
  return bridge;
}

Bridge::Bridge(DesktopApp& app) : app_(app) {}

// The order matters. The alive flag falls first, so posted replies and close notices become
// no-ops. The event sources go next because they hold a plain pointer to the bridge. Pages leave
// the event hub before their Connection objects, which the hub knows as sinks, are freed. The
// streams are told to forget the bridge before the server is disconnected, as that can close them.
Bridge::~Bridge() {
  *alive_ = false;
  stop_accepting();
  if (retry_ != 0) g_source_remove(retry_);
  if (sweeper_ != 0) g_source_remove(sweeper_);
  for (auto& [page, connection] : connections_) app_.events().remove_page(page);
  connections_.clear();
  // What the server still holds may close after us: it tells nobody.
  for (auto& [id, client] : clients_) {
    metered_stream_forget(client.stream);
    g_socket_shutdown(client.socket, TRUE, TRUE, nullptr);
    g_object_unref(client.socket);
  }
  clients_.clear();
  if (server_ != nullptr) {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  if (listener_ != nullptr) {
    g_socket_close(listener_, nullptr);
    g_object_unref(listener_);
  }
}

void Bridge::start_accepting() {
  // Does nothing while a source exists or a retry is pending, so callers need not know the present
  // state. A connection that closes during the retry delay therefore does not cut it short.
  if (accepting_ != nullptr || retry_ != 0) return;
  accepting_ = g_socket_create_source(listener_, G_IO_IN, nullptr);
  GSocketSourceFunc ready = +[](GSocket*, GIOCondition, gpointer self) -> gboolean {
    static_cast<Bridge*>(self)->accept_one();
    return G_SOURCE_CONTINUE;
  };
  g_source_set_callback(accepting_, G_SOURCE_FUNC(ready), this, nullptr);
  g_source_attach(accepting_, g_main_context_get_thread_default());
}

void Bridge::stop_accepting() {
  if (accepting_ == nullptr) return;
  g_source_destroy(accepting_);
  g_source_unref(accepting_);
  // Null is what start_accepting() takes for "not accepting"; left set, the listener would never
  // be watched again.
  accepting_ = nullptr;
}

// A client that has been shut stays in clients_ until its stream closes, but no longer takes a
// place: with 5 entries of which 2 are shut, the answer is 3.
size_t Bridge::open_clients() const {
  size_t open = 0;
  for (const auto& [id, client] : clients_) open += client.shut ? 0 : 1;
  return open;
}

// Ends the traffic but keeps the entry. Erasing it here would break the loops in sweep() and
// shut_oldest_stranger(), which hold a reference into clients_; on_stream_closed() removes it
// later.
void Bridge::shut(Client& client) {
  if (client.shut) return;
  client.shut = true;
  // The server then reads the end of the stream and closes it.
  g_socket_shutdown(client.socket, TRUE, TRUE, nullptr);
}

// Frees one place by shutting the first client in clients_ that has shown no valid token and is
// not yet shut. False means there is none, so known clients are never pushed out.
bool Bridge::shut_oldest_stranger() {
  for (auto& [id, client] : clients_) {
    if (!client.known && !client.shut) {
      shut(client);
      return true;
    }
  }
  return false;
}

// Runs when the listener is readable and takes at most one connection. The source stays attached,
// so any further waiting connection triggers it again.
void Bridge::accept_one() {
  if (open_clients() >= kBridgeConnections && !shut_oldest_stranger()) {
    // Every place is taken by a page with the token: the next waits in the
    // listen queue until one closes.
    stop_accepting();
    return;
  }
  GError* error = nullptr;
  GSocket* socket = g_socket_accept(listener_, nullptr, &error);
  if (socket == nullptr) {
    // "Would block" only means the connection has gone again, so accepting simply goes on. For
    // other errors the listener may stay readable, and without the pause the main loop would spin
    // on the same failure.
    const bool spurious = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
    if (!spurious) {
      // Out of descriptors, most likely: make room and try again shortly.
      if (!accept_failing_) {
        ZR_LOG(Warn, kLogTarget, "Test bridge: cannot accept a connection ({}); trying again", error->message);
      }
      // Remembered until the next successful accept, so a long run of failures logs one warning
      // and not one for each retry.
      accept_failing_ = true;
      shut_oldest_stranger();
      stop_accepting();
      retry_ = g_timeout_add(kAcceptRetryMs, +[](gpointer self) -> gboolean {
        auto* bridge = static_cast<Bridge*>(self);
        // Cleared before the call, because start_accepting() returns at once while retry_ is not
        // 0.
        bridge->retry_ = 0;
        bridge->start_accepting();
        return G_SOURCE_REMOVE;
      }, this);
    }
    g_clear_error(&error);
    return;
  }
  accept_failing_ = false;
  // Small frames such as short replies then leave at once instead of being held back to be joined
  // with later data.
  g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, TRUE, nullptr);
  GSocketAddress* local = g_socket_get_local_address(socket, nullptr);
  GSocketAddress* remote = g_socket_get_remote_address(socket, nullptr);
  if (local == nullptr || remote == nullptr) {  // gone already
    g_clear_object(&local);
    g_clear_object(&remote);
    g_socket_close(socket, nullptr);
    g_object_unref(socket);
    return;
  }
  const uint64_t id = next_client_++;
  GSocketConnection* connection = g_socket_connection_factory_create_connection(socket);
  // The close callback carries the id and not a Client pointer, so a notice for an entry that is
  // already gone ends in a failed lookup.
  GIOStream* stream = metered_stream_new(connection, &Bridge::on_stream_closed, this, id);
  g_object_unref(connection);
  const auto now = std::chrono::steady_clock::now();
  // Entered before the server gets the stream, so that client_of() can find the connection from
  // its first request on. The entry keeps the reference that g_socket_accept() returned;
  // on_stream_closed() or the destructor releases it.
  clients_.emplace(id, Client{.id = id, .socket = socket, .stream = stream, .peer = peer_text(remote), .opened = now, .active = now, .window_start = now});
  soup_server_accept_iostream(server_, stream, local, remote, nullptr);
  g_object_unref(stream);
  g_object_unref(local);
  g_object_unref(remote);
}

// Drops the entry together with its socket reference, then resumes accepting if a place is free.
// This is what wakes the listener after accept_one() stopped it because every place was taken.
void Bridge::on_stream_closed(void* self, uint64_t id) {
  auto* bridge = static_cast<Bridge*>(self);
  auto it = bridge->clients_.find(id);
  if (it == bridge->clients_.end()) return;
  g_object_unref(it->second.socket);
  bridge->clients_.erase(it);
  if (bridge->open_clients() < kBridgeConnections) bridge->start_accepting();
}

void Bridge::sweep() {
  const auto now = std::chrono::steady_clock::now();
  for (auto& [id, client] : clients_) {
    // A client being answered is judged by progress alone: in each full window it must have been
    // sent at least kBridgeProgressBytes. A slow but steady download may thus outlast the token
    // deadline, while a reader that has stalled is shut.
    if (client.answering) {
      if (now - client.window_start < kBridgeProgressWindow) continue;
      if (client.window_bytes < kBridgeProgressBytes) shut(client);
      client.window_start = now;
      client.window_bytes = 0;
      continue;
    }
    // Known clients are measured from their last activity, others from the moment they connected.
    // A client without the token therefore cannot gain time by sending requests.
    const bool late = client.known ? now - client.active > kBridgeIdleLimit : now - client.opened > kBridgeTokenDeadline;
    if (late) shut(client);
  }
}

// The answer on `msg` is being sent: its progress is counted for its
// connection until it is done.
void Bridge::watch_answer(void* m) {
  auto* msg = static_cast<SoupServerMessage*>(m);
  Client* client = client_of(msg);
  if (client == nullptr) return;
  client->answering = true;
  client->window_start = std::chrono::steady_clock::now();
  client->window_bytes = 0;
  struct Watch {
    Bridge* bridge;
    uint64_t client;
    // Shared, not borrowed: the message can outlive the bridge, and the flag must be readable
    // before the bridge pointer is used.
    std::shared_ptr<bool> alive;
    // Its connection, while the bridge and the connection are there.
    static Client* find(gpointer data) {
      auto* w = static_cast<Watch*>(data);
      if (!*w->alive) return nullptr;
      auto it = w->bridge->clients_.find(w->client);
      return it == w->bridge->clients_.end() ? nullptr : &it->second;
    }
  };
  auto* watch = new Watch{this, client->id, alive_};
  // This connection owns the Watch and deletes it when its closure is freed. The "finished"
  // handler below borrows the same pointer and must not free it.
  g_signal_connect_data(msg, "wrote-body-data", G_CALLBACK(+[](SoupServerMessage*, guint size, gpointer data) {
                          if (Client* c = Watch::find(data)) c->window_bytes += size;
                        }),
                        watch, +[](gpointer data, GClosure*) { delete static_cast<Watch*>(data); }, GConnectFlags{});
  g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                     // From here on sweep() applies the ordinary deadlines to the connection
                     // again.
                     if (Client* c = Watch::find(data)) c->answering = false;
                   }),
                   watch);
}

Bridge::Client* Bridge::client_of(void* m) {
  const std::string peer = peer_text(soup_server_message_get_remote_address(static_cast<SoupServerMessage*>(m)));
  for (auto& [id, client] : clients_) {
    if (client.peer == peer) return &client;
  }
  return nullptr;
}

// Decides whether a request may go on, and on success with a token marks its connection as known.
// Both on_early() and on_upgrade() rely on it, so a rule changed here applies to pages, files and
// the socket alike.
bool Bridge::admit(void* m, void* q, std::string_view path) {
  auto* msg = static_cast<SoupServerMessage*>(m);
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  const char* host = soup_message_headers_get_one(headers, "Host");
  if (host == nullptr || host_ != host) return false;
  const bool websocket = path == "/ws";
  const char* origin = soup_message_headers_get_one(headers, "Origin");
  // An Origin header that is present must match. A missing one is accepted for ordinary requests,
  // as browsers leave it out of plain page loads, but refused for the socket.
  if (origin != nullptr ? origin_ != origin : websocket) return false;
  auto* query = static_cast<GHashTable*>(q);
  const char* token = query != nullptr ? static_cast<const char*>(g_hash_table_lookup(query, "token")) : nullptr;
  // A missing token matters only where one is needed, but a wrong one is refused everywhere:
  // "/index.html" passes, "/index.html?token=x" does not.
  if (token == nullptr ? needs_token(path) : !same_text(token, token_)) return false;
  // Only the token makes a connection known: page files need none, and
  // asking for them is no claim to a place.
  if (Client* client = client_of(msg); client != nullptr && token != nullptr) {
    client->known = true;
    client->active = std::chrono::steady_clock::now();
  }
  return true;
}

void Bridge::on_early(SoupServer*, void* m, const char* path, void* q, void* self) {
  auto* bridge = static_cast<Bridge*>(self);
  auto* msg = static_cast<SoupServerMessage*>(m);
  // Only GET and HEAD are served: a request body is never read (the server
  // would keep it whole in memory, refused or not).
  SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
  // Judged from the headers alone. "Content-Length: 0" is let through because no body follows;
  // chunked encoding is refused, since its size is not known beforehand.
  const SoupEncoding body = soup_message_headers_get_encoding(in);
  if (body != SOUP_ENCODING_NONE &&
      !(body == SOUP_ENCODING_CONTENT_LENGTH && soup_message_headers_get_content_length(in) == 0)) {
    if (Client* client = bridge->client_of(msg)) bridge->shut(*client);
    one_request(msg);
    soup_server_message_set_status(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, nullptr);
    return;
  }
  // The socket is checked by its own handler.
  if (std::string_view(path) == "/ws") return;
  one_request(msg);
  if (!bridge->admit(msg, q, path)) {
    soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
    soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "Forbidden\n", 10);
  }
}

// Answers an admitted request from a local image or the embedded table. Both kinds of answer are
// watched for progress and marked as not to be stored.
void Bridge::on_request(SoupServer*, void* m, const char* path, void*, void* self) {
  auto* msg = static_cast<SoupServerMessage*>(m);
  // The early handler has checked the request (and answered a refusal).
  if (soup_server_message_get_status(msg) == SOUP_STATUS_FORBIDDEN) return;
  const char* method = soup_server_message_get_method(msg);
  if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
    return;
  }
  static_cast<Bridge*>(self)->watch_answer(msg);
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  soup_message_headers_append(out, "Cache-Control", "no-store");
  // The page's address carries the token: it goes to no other origin.
  soup_message_headers_append(out, "Referrer-Policy", "same-origin");
  if (std::string_view(path).starts_with("/asset/")) {
    // Cutting 6 characters leaves the slash after "/asset" in place: "/asset/home/a.png" becomes
    // "/home/a.png", the absolute path the callee demands.
    LocalFileAnswer file = serve_local_image(std::string_view(path).substr(6));
    soup_server_message_set_status(msg, static_cast<guint>(file.status), nullptr);
    // Copied because file dies at the end of this block while the body is sent later. Embedded
    // assets are part of the executable, so they are passed as static memory instead.
    soup_server_message_set_response(msg, file.mime.c_str(), SOUP_MEMORY_COPY, file.bytes.data(), file.bytes.size());
    return;
  }
  const Asset* asset = find_asset(embedded_assets(), path);
  if (asset == nullptr) {
    soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
    soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "Not found\n", 10);
    return;
  }
  // Built once, at the first embedded file served, and reused afterwards.
  static const std::string policy = policy_header(app_config().policy);
  soup_message_headers_append(out, "Content-Security-Policy", policy.c_str());
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  const std::string mime(asset_mime_type(asset->path));
  soup_server_message_set_response(msg, mime.c_str(), SOUP_MEMORY_STATIC,
                                   reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size());
}

// Leaves the status untouched when the request is admitted, which lets the handshake continue to
// on_socket().
void Bridge::on_upgrade(SoupServer*, void* m, const char* path, void* q, void* self) {
  auto* bridge = static_cast<Bridge*>(self);
  auto* msg = static_cast<SoupServerMessage*>(m);
  if (!bridge->admit(msg, q, path)) {
    one_request(msg);
    soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
  }
}

// Runs once the handshake is complete and ties the three records together: the Client for limits,
// the Connection for sending and the page number for events and replies.
void Bridge::on_socket(SoupServer*, void* m, const char*, SoupWebsocketConnection* socket, void* self) {
  auto* bridge = static_cast<Bridge*>(self);
  Client* client = bridge->client_of(m);
  if (client == nullptr) {  // closed meanwhile
    soup_websocket_connection_close(socket, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
    return;
  }
  client->websocket = true;
  client->active = std::chrono::steady_clock::now();
  // Each frame is bounded here, the message its fragments make by the stream.
  metered_stream_arm(client->stream, kBridgeMessageBytes + kFramingBytes);
  auto connection = std::make_unique<Connection>(socket);
  // The signal handlers borrow this pointer while connections_ owns the object. It stays valid for
  // them because the destructor disconnects them first.
  Connection* c = connection.get();
  c->bridge = bridge;
  c->client = client->id;
  c->page = bridge->app_.events().add_page("main", c);
  soup_websocket_connection_set_max_incoming_payload_size(socket, kBridgeMessageBytes);
  soup_websocket_connection_set_keepalive_interval(socket, kWebSocketPingSeconds);
  g_signal_connect(socket, "message", G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer data) {
                     auto* conn = static_cast<Connection*>(data);
                     // A complete message has arrived, so the stream's byte count starts afresh
                     // for the next one.
                     conn->bridge->touch(conn->client, true);
                     if (type != SOUP_WEBSOCKET_DATA_TEXT) {
                       conn->send(R"({"id":null,"err":"Invalid invoke message: not a text message"})");
                       return;
                     }
                     gsize size = 0;
                     const char* data_ptr = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                     conn->bridge->handle_text(conn->page, std::string_view(data_ptr, size));
                   }),
                   c);
  g_signal_connect(socket, "pong", G_CALLBACK(+[](SoupWebsocketConnection*, GBytes*, gpointer data) {
                     auto* conn = static_cast<Connection*>(data);
                     // Pongs keep a quiet page from reaching the idle limit. They do not reset the
                     // byte count, or a pong between two fragments would renew the allowance of an
                     // unfinished message.
                     conn->bridge->touch(conn->client, false);
                   }),
                   c);
  g_signal_connect(socket, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer data) {
                     auto* conn = static_cast<Connection*>(data);
                     Bridge* b = conn->bridge;
                     uint64_t page = conn->page;
                     // Not inside the connection's own signal: drop it on the next turn.
                     b->app_.post([b, page, alive = b->alive_] {
                       if (!*alive) return;
                       b->app_.events().remove_page(page);
                       b->connections_.erase(page);
                     });
                   }),
                   c);
  bridge->connections_.emplace(c->page, std::move(connection));
}

void Bridge::touch(uint64_t id, bool message) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  it->second.active = std::chrono::steady_clock::now();
  if (message) metered_stream_reset(it->second.stream);
}

// A page that closed while its call was running is no longer in connections_, and its reply is
// dropped here.
void Bridge::send(uint64_t page, const std::string& text, bool binary) {
  auto it = connections_.find(page);
  if (it == connections_.end()) return;
  if (binary) it->second->send_binary(text);
  else it->second->send(text);
}

void Bridge::handle_text(uint64_t page, std::string_view text) {
  // Sent back whole, prefix included: "echo hi" returns "echo hi". It is tested before parsing, as
  // such text is no invoke message.
  if (text.starts_with("echo ")) {
    send(page, std::string(text));
    return;
  }
  ParsedInvoke parsed = parse_invoke(text);
  if (!parsed.message) {
    // Whatever id the parser could still read goes into the failure, so the page can match it to
    // its call.
    send(page, answer_text(Answer::failure(parsed.message.error()), parsed.id));
    return;
  }
  std::optional<uint64_t> id = parsed.id;
  // Handled here without reaching the invoker. With "answers" set to a list of two items, two
  // dialog answers are queued; if the entry is missing or not a list, nothing is queued and the
  // call still succeeds.
  if (parsed.message->cmd == "bridge:dialog_answers") {
    std::vector<doc::Node> answers;
    for (doc::MapEntry& e : parsed.message->args.entries) {
      if (e.first.text == "answers" && e.second.kind == doc::Kind::Seq) answers = std::move(e.second.items);
    }
    app_.script_dialog_answers(std::move(answers));
    send(page, answer_text(Answer::success(doc::Node::null()), id));
    return;
  }
  // The page number goes along with the call, and the caller is described with the same "main"
  // label that on_socket() gives the page in the event hub.
  InvokeSource source{page, Caller{.local = true, .window_label = "main", .webview_label = "main"}};
  // The reply may come after the bridge is gone: it reaches the bridge
  // only through `alive`, on the window's thread.
  DesktopApp* app = &app_;
  app_.invoker().invoke(std::move(*parsed.message), source, [this, app, page, id, alive = alive_](Answer answer) {
    // File bytes go as one binary message that carries the id in its header.
    const bool binary = answer.bytes.has_value();
    std::string reply = binary ? answer_frame(answer, id) : answer_text(answer, id);
    // The text is built before the hop, and alive is tested after it. The destructor could
    // otherwise run between a test made here and the send on the window's thread.
    app->post([this, page, alive, binary, reply = std::move(reply)] {
      if (*alive) send(page, reply, binary);
    });
  });
}

}  // namespace zr::lib
