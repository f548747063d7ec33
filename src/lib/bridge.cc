#include "lib/bridge.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <libsoup/soup.h>

#include "core/log.h"
#include "doc/json.h"
#include "lib/assets.h"
#include "lib/config.h"

namespace zr::lib {
namespace {

constexpr std::string_view kLogTarget = "zintrover_studio_lib::lib::bridge";
constexpr std::string_view kCookie = "zr_bridge_token";

bool same_text(std::string_view a, std::string_view b) {
  // Constant time for equal lengths.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string cookie_value(const char* header, std::string_view name) {
  if (header == nullptr) return {};
  std::string_view rest(header);
  while (!rest.empty()) {
    size_t semi = rest.find(';');
    std::string_view part = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    while (part.starts_with(' ')) part.remove_prefix(1);
    if (part.size() > name.size() && part.starts_with(name) && part[name.size()] == '=') {
      return std::string(part.substr(name.size() + 1));
    }
  }
  return {};
}

}  // namespace

std::string random_token() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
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
  Connection(SoupWebsocketConnection* socket) : socket_(socket) { g_object_ref(socket_); }
  ~Connection() override {
    g_signal_handlers_disconnect_by_data(socket_, this);
    if (soup_websocket_connection_get_state(socket_) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(socket_, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
    }
    g_object_unref(socket_);
  }
  void deliver(const std::string& batch) override { send(batch); }
  void send(const std::string& text) {
    if (soup_websocket_connection_get_state(socket_) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_send_text(socket_, text.c_str());
    }
  }
  SoupWebsocketConnection* socket() const { return socket_; }
  uint64_t page = 0;
  Bridge* bridge = nullptr;

 private:
  SoupWebsocketConnection* socket_;
};

Result<std::unique_ptr<Bridge>> Bridge::start(DesktopApp& app, const std::filesystem::path& announce) {
  std::unique_ptr<Bridge> bridge(new Bridge(app));
  bridge->token_ = random_token();
  bridge->server_ = soup_server_new("server-header", "zintrover-studio-bridge", nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  g_object_unref(loopback);
  GError* error = nullptr;
  gboolean listening = soup_server_listen(bridge->server_, address, static_cast<SoupServerListenOptions>(0), &error);
  g_object_unref(address);
  if (!listening) {
    std::string why = error ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected("cannot start the test bridge: " + why);
  }
  GSList* uris = soup_server_get_uris(bridge->server_);
  if (uris != nullptr) bridge->port_ = static_cast<uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  bridge->host_ = fmt::format("127.0.0.1:{}", bridge->port_);
  bridge->origin_ = "http://" + bridge->host_;

  soup_server_add_early_handler(bridge->server_, nullptr, reinterpret_cast<SoupServerCallback>(&Bridge::on_early),
                                bridge.get(), nullptr);
  soup_server_add_handler(bridge->server_, nullptr, reinterpret_cast<SoupServerCallback>(&Bridge::on_request),
                          bridge.get(), nullptr);
  // The socket's own normal handler runs before the handshake: a refusal
  // there ends it with 403 (the early handler's status does not).
  soup_server_add_handler(bridge->server_, "/ws", reinterpret_cast<SoupServerCallback>(&Bridge::on_upgrade),
                          bridge.get(), nullptr);
  soup_server_add_websocket_handler(bridge->server_, "/ws", bridge->origin_.c_str(), nullptr,
                                    reinterpret_cast<SoupServerWebsocketCallback>(&Bridge::on_socket), bridge.get(),
                                    nullptr);

  int fd = ::open(announce.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("cannot create {}: {}", announce.string(), std::strerror(errno)));
  const std::string line = fmt::format("http://127.0.0.1:{}/?token={}\n", bridge->port_, bridge->token_);
  bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!written) return std::unexpected(fmt::format("cannot write {}", announce.string()));
  ZR_LOG(Info, kLogTarget, "Test bridge listening on 127.0.0.1:{}", bridge->port_);
  return bridge;
}

Bridge::Bridge(DesktopApp& app) : app_(app) {}

Bridge::~Bridge() {
  *alive_ = false;
  for (auto& [page, connection] : connections_) app_.events().remove_page(page);
  connections_.clear();
  if (server_ != nullptr) {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
}

bool Bridge::allowed(void* m, void* q, bool websocket) {
  auto* msg = static_cast<SoupServerMessage*>(m);
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  const char* host = soup_message_headers_get_one(headers, "Host");
  if (host == nullptr || host_ != host) return false;
  const char* origin = soup_message_headers_get_one(headers, "Origin");
  if (origin != nullptr ? origin_ != origin : websocket) return false;
  auto* query = static_cast<GHashTable*>(q);
  if (query != nullptr) {
    if (const char* token = static_cast<const char*>(g_hash_table_lookup(query, "token"))) {
      return same_text(token, token_);
    }
  }
  return same_text(cookie_value(soup_message_headers_get_one(headers, "Cookie"), kCookie), token_);
}

void Bridge::on_early(SoupServer*, void* m, const char* path, void* q, void* self) {
  auto* bridge = static_cast<Bridge*>(self);
  auto* msg = static_cast<SoupServerMessage*>(m);
  const bool websocket = std::string_view(path) == "/ws";
  if (!bridge->allowed(msg, q, websocket)) {
    soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
    soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "Forbidden\n", 10);
  }
}

void Bridge::on_request(SoupServer*, void* m, const char* path, void* q, void* self) {
  auto* bridge = static_cast<Bridge*>(self);
  auto* msg = static_cast<SoupServerMessage*>(m);
  if (soup_server_message_get_status(msg) == SOUP_STATUS_FORBIDDEN) return;
  if (!bridge->allowed(msg, q, false)) {
    soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
    return;
  }
  const char* method = soup_server_message_get_method(msg);
  if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
    return;
  }
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  if (auto* query = static_cast<GHashTable*>(q); query && g_hash_table_lookup(query, "token")) {
    const std::string cookie =
        fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/", kCookie, bridge->token_);
    soup_message_headers_append(out, "Set-Cookie", cookie.c_str());
  }
  soup_message_headers_append(out, "Cache-Control", "no-store");
  if (std::string_view(path).starts_with("/asset/")) {
    LocalFileAnswer file = serve_local_image(std::string_view(path).substr(6));
    soup_server_message_set_status(msg, static_cast<guint>(file.status), nullptr);
    soup_server_message_set_response(msg, file.mime.c_str(), SOUP_MEMORY_COPY, file.bytes.data(), file.bytes.size());
    return;
  }
  const Asset* asset = find_asset(embedded_assets(), path);
  if (asset == nullptr) {
    soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
    soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "Not found\n", 10);
    return;
  }
  static const std::string policy = policy_header(app_config().policy);
  soup_message_headers_append(out, "Content-Security-Policy", policy.c_str());
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  const std::string mime(asset_mime_type(asset->path));
  soup_server_message_set_response(msg, mime.c_str(), SOUP_MEMORY_STATIC,
                                   reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size());
}

void Bridge::on_upgrade(SoupServer*, void* m, const char*, void* q, void* self) {
  auto* bridge = static_cast<Bridge*>(self);
  auto* msg = static_cast<SoupServerMessage*>(m);
  if (!bridge->allowed(msg, q, true)) soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
}

void Bridge::on_socket(SoupServer*, void*, const char*, SoupWebsocketConnection* socket, void* self) {
  auto* bridge = static_cast<Bridge*>(self);
  auto connection = std::make_unique<Connection>(socket);
  Connection* c = connection.get();
  c->bridge = bridge;
  c->page = bridge->app_.events().add_page("main", c);
  soup_websocket_connection_set_max_incoming_payload_size(socket, 2 * kMaxInvokeBytes);
  soup_websocket_connection_set_keepalive_interval(socket, 0);
  g_signal_connect(socket, "message", G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer data) {
                     auto* conn = static_cast<Connection*>(data);
                     if (type != SOUP_WEBSOCKET_DATA_TEXT) {
                       conn->send(R"({"id":null,"err":"Invalid invoke message: not a text message"})");
                       return;
                     }
                     gsize size = 0;
                     const char* data_ptr = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                     conn->bridge->handle_text(conn->page, std::string_view(data_ptr, size));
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

void Bridge::send(uint64_t page, const std::string& text) {
  auto it = connections_.find(page);
  if (it != connections_.end()) it->second->send(text);
}

void Bridge::handle_text(uint64_t page, std::string_view text) {
  if (text.starts_with("echo ")) {
    send(page, std::string(text));
    return;
  }
  ParsedInvoke parsed = parse_invoke(text);
  if (!parsed.message) {
    send(page, answer_text(Answer::failure(parsed.message.error()), parsed.id));
    return;
  }
  std::optional<uint64_t> id = parsed.id;
  if (parsed.message->cmd == "bridge:dialog_answers") {
    std::vector<doc::Node> answers;
    for (doc::MapEntry& e : parsed.message->args.entries) {
      if (e.first.text == "answers" && e.second.kind == doc::Kind::Seq) answers = std::move(e.second.items);
    }
    app_.script_dialog_answers(std::move(answers));
    send(page, answer_text(Answer::success(doc::Node::null()), id));
    return;
  }
  InvokeSource source{page, Caller{.local = true, .window_label = "main", .webview_label = "main"}};
  // The reply may come after the bridge is gone: it reaches the bridge
  // only through `alive`, on the window's thread.
  DesktopApp* app = &app_;
  app_.invoker().invoke(std::move(*parsed.message), source, [this, app, page, id, alive = alive_](Answer answer) {
    std::string reply = answer_text(answer, id);
    app->post([this, page, alive, reply = std::move(reply)] {
      if (*alive) send(page, reply);
    });
  });
}

}  // namespace zr::lib
