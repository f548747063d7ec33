/*
 * Four commands pass state through the host's resource table. `fetch` turns the page's config into
 * a PendingRequest and returns its id; `fetch_send` runs the exchange on the calling thread,
 * closes that id and registers the collected body under a new one; `fetch_read_body` hands the
 * body over and closes the second id. `fetch_cancel` only sets a flag that the running exchange
 * watches. The commands must therefore come in that order, and each id can be used up once.
 */
#include "shell/plugins/http/http_plugin.h"

#include <limits.h>

#include <atomic>
#include <cstring>

#include <fmt/format.h>

#include "core/base64.h"
#include "shell/plugins/args.h"

namespace zr::shell::plugins {
namespace {

// Shared by the table and the running `fetch_send`. Both flags are atomic because `fetch_cancel`
// or a second `fetch_send` may arrive on another thread while the exchange blocks the first.
struct PendingRequest {
  HttpRequest request;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> sent{false};
};

// Filled by the `on_body` callback of `fetch_send`; it enters the table only when the exchange
// succeeded.
struct ResponseBody {
  std::string bytes;
};

// Strict check: overlong forms, surrogates, values above 0x10ffff and sequences cut off at the end
// all fail; an empty view passes. E2 82 AC gives n = 2 and cp = 2, then 130, then 0x20ac, and is
// accepted.
bool is_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    // Eight ASCII bytes at a time.
    if (end - p >= 8) {
      uint64_t w;
      // memcpy because `p` may be unaligned. The mask picks the top bit of each byte; one set bit
      // sends the block to the bytewise path below.
      std::memcpy(&w, p, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char c = *p;
    if (c < 0x80) { ++p; continue; }
    int n;
    uint32_t cp;
    if ((c & 0xe0) == 0xc0) n = 1, cp = c & 0x1f;
    else if ((c & 0xf0) == 0xe0) n = 2, cp = c & 0x0f;
    else if ((c & 0xf8) == 0xf0) n = 3, cp = c & 0x07;
    else return false;
    // The lead byte needs n more: with 3 bytes left and n = 3 the sequence is incomplete, and
    // reading on would pass `end`.
    if (end - p <= n) return false;
    for (int k = 1; k <= n; ++k) {
      if ((p[k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (p[k] & 0x3f);
    }
    // The shortest form is required: C0 80 decodes to 0 with n = 1, below 0x80, and is refused.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10ffff ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    p += n + 1;
  }
  return true;
}

// A request as the page describes it, and the file its body comes from.
struct RequestConfig {
  HttpRequest request;
  std::optional<std::string> body_file;
};

// Validates everything that needs no file or network, so a bad config fails before an id exists.
Result<RequestConfig> read_request(const Args& a) {
  const doc::Node& config = a.object("clientConfig");
  if (config.entries.empty()) return std::unexpected(a.missing("clientConfig"));
  HttpRequest r;
  r.url = TRY(a.string("url", &config));
  r.method = TRY(a.opt_string("method", &config)).value_or("GET");
  // The method and the header names go onto the wire as they are: only
  // tokens, so that none can end a line or hide a credential's name.
  if (!is_http_token(r.method))
    return std::unexpected(a.invalid("method", "expected an HTTP method (letters, digits and !#$%&'*+-.^_`|~)"));
  for (char& c : r.method)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (const doc::Node* h = member(config, "headers")) {
    if (h->kind != doc::Kind::Seq) return std::unexpected(a.invalid("headers", "expected a list of [name, value] pairs"));
    for (const doc::Node& pair : h->items) {
      // The item count is tested before items[0] and items[1] are touched. The view is given its
      // length, 3, since the NUL would otherwise end the literal.
      if (pair.kind != doc::Kind::Seq || pair.items.size() != 2 || pair.items[0].kind != doc::Kind::String ||
          pair.items[1].kind != doc::Kind::String || !is_http_token(pair.items[0].text) ||
          pair.items[1].text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return std::unexpected(a.invalid("headers", "expected a list of [name, value] pairs of header texts"));
      r.headers.emplace_back(pair.items[0].text, pair.items[1].text);
    }
  }
  if (member(config, "data")) r.body = TRY(a.bytes("data", &config));
  std::optional<std::string> file = TRY(a.opt_string("dataFile", &config));
  if (file && r.body) return std::unexpected(a.invalid("dataFile", "a request has data or a dataFile, not both"));
  // A NUL would end the path early for the system but not for the checks.
  if (file && file->find('\0') != std::string::npos)
    return std::unexpected(a.invalid("dataFile", "the path holds a NUL character"));
  // PATH_MAX counts the terminating NUL, so a path of exactly PATH_MAX bytes is already too long.
  if (file && file->size() >= PATH_MAX)
    return std::unexpected(a.invalid(
        "dataFile", fmt::format("the path is {} bytes long, longer than the system's limit of {}", file->size(), PATH_MAX - 1)));
  r.connect_timeout_ms = TRY(a.opt_u64("connectTimeout", &config));
  // Capped before narrowing: 4294967296 becomes 100, where a bare cast would make it 0.
  if (auto m = TRY(a.opt_u64("maxRedirections", &config))) r.max_redirects = static_cast<uint32_t>(std::min<uint64_t>(*m, 100));
  return RequestConfig{std::move(r), std::move(file)};
}

}  // namespace

doc::Node body_node(std::string body) {
  doc::Node out = doc::Node::map();
  // The check runs before the move; an empty body counts as text.
  if (is_utf8(body)) out.add("text", doc::Node::string(std::move(body)));
  else out.add("base64", doc::Node::string(encode_base64(body)));
  return out;
}

std::optional<Result<doc::Node>> HttpPlugin::invoke(const PluginCall& call) {
  const std::string_view c = call.command;
  if (c != "fetch" && c != "fetch_send" && c != "fetch_read_body" && c != "fetch_cancel") return std::nullopt;
  // The lambda lets TRY and the error returns yield a plain Result; nullopt above stays reserved
  // for commands this plug-in does not know.
  return [&]() -> Result<doc::Node> {
    Args a(call);
    ResourceTable& table = call.host.resources();
    if (c == "fetch") {
      RequestConfig config = TRY(read_request(a));
      HttpRequest& request = config.request;
      // The address is checked before the opener is asked for any file.
      TRY(scope_.check(request.url));
      if (config.body_file) {
        if (!open_body_file_) return std::unexpected(a.invalid("dataFile", "no file can be sent from here"));
        request.body_file = TRY(open_body_file_(*config.body_file));
      }
      auto pending = std::make_shared<PendingRequest>();
      pending->request = std::move(request);
      pending->request.deadlines = deadlines_;
      return doc::Node::u64(table.add(pending));
    }
    const uint32_t rid = TRY(a.rid());
    if (c == "fetch_read_body") {
      std::shared_ptr<ResponseBody> body = table.get<ResponseBody>(rid);
      if (!body) return std::unexpected(fmt::format("no response body has the resource id {}", rid));
      // The local shared_ptr keeps the bytes alive after the id is gone.
      table.close(rid);
      if (call.bytes != nullptr) {
        // As bytes: a text of control characters would grow six times as JSON.
        *call.bytes = AnswerBytes{std::move(body->bytes), {}};
        return doc::Node::null();
      }
      return body_node(std::move(body->bytes));
    }
    std::shared_ptr<PendingRequest> pending = table.get<PendingRequest>(rid);
    if (c == "fetch_cancel") {
      // A request that has already ended has nothing left to cancel.
      if (pending) pending->cancelled = true;
      return doc::Node::null();
    }
    if (!pending) return std::unexpected(fmt::format("no request has the resource id {}", rid));
    // exchange() lets one sender through even if two arrive together.
    if (pending->sent.exchange(true)) return std::unexpected(fmt::format("the request {} was already sent", rid));
    auto body = std::make_shared<ResponseBody>();
    Result<HttpHead> head = perform_request(
        pending->request, scope_, call.stop, &pending->cancelled,
        [&](const HttpHead& h) {
          // Tested before reserve(), so an announced length over the limit allocates nothing.
          if (h.content_length && *h.content_length > kMaxResponseBody) return false;
          if (h.content_length) body->bytes.reserve(*h.content_length);
          return true;
        },
        [&](std::string_view chunk) {
          // Needed as well for answers without a Content-Length; exactly 268435456 bytes still
          // pass.
          if (body->bytes.size() + chunk.size() > kMaxResponseBody) return false;
          body->bytes.append(chunk);
          return true;
        });
    // Closed after the exchange, on success or failure, so that `fetch_cancel` can find the
    // request while it runs.
    table.close(rid);
    if (!head) {
      // Both callbacks return false for size alone, so this text is translated into the size
      // error.
      if (head.error() == "request aborted") return std::unexpected(std::string("response body larger than 256 MiB"));
      return std::unexpected(head.error());
    }
    doc::Node out = doc::Node::map();
    out.add("status", doc::Node::u64(head->status));
    out.add("statusText", doc::Node::string(head->status_text));
    doc::Node headers = doc::Node::seq();
    for (auto& [k, v] : head->headers) {
      doc::Node pair = doc::Node::seq();
      pair.push(doc::Node::string(k)).push(doc::Node::string(v));
      headers.push(std::move(pair));
    }
    out.add("headers", std::move(headers));
    out.add("url", doc::Node::string(head->url));
    out.add("rid", doc::Node::u64(table.add(body)));
    return out;
  }();
}

}  // namespace zr::shell::plugins
