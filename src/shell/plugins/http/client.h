// File: shell/plugins/http/client.h
//
// perform_request() makes one HTTP exchange with libcurl on the caller's
// thread: the request, then every redirect it answers with, each new
// address checked by the UrlScope again and never one of another scheme.
// libcurl itself follows nothing and speaks only http and https; it
// honours the proxy variables (http_proxy, https_proxy, no_proxy).
//
// A redirect that leaves the request's origin (scheme, host and port) drops
// the credentials among its headers: "Authorization", "Cookie" and
// "Proxy-Authorization" go to the first origin only, never further.
//
// A body from a file (HttpBodyFile) goes out as it is read, with its
// Content-Length and without "Expect: 100-continue"; while it is being
// sent, only the connection and low-speed deadlines apply (a large file on
// a slow link may take longer than the total deadline), which counts again
// from the moment it has been sent. A file that cannot be read ends the
// exchange: "error sending request for url ({}): failed to read {}: {}".
//
// The body goes to `on_body` chunk by chunk (after `on_head` had the
// status and headers of the final answer); a false from either aborts the
// transfer. `cancel` (any thread) and `stop` end it as well: "request
// cancelled". A body shorter than its Content-Length is an error. The
// request's deadlines end it too:
//   "error sending request for url ({}): no connection within {}"
//   "error sending request for url ({}): fewer than {} bytes moved in {}"
//   "error sending request for url ({}): no complete answer within {}"
//
// Example:
//   HttpRequest req{.url = "https://example.org/t.json"};
//   std::string body;
//   HttpHead head = TRY(perform_request(req, UrlScope::granted(), {}, {}, nullptr,
//                       [&](std::string_view c) { body += c; return true; }));
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "process/fd.h"
#include "shell/plugins/http/url_scope.h"

namespace zr::shell::plugins {

// HttpDeadlines
//
// How long an exchange may take, redirects included: the connection to
// each address within `connect_ms`; once connected, at least
// `low_speed_bytes` sent or received in every `low_speed_ms`; the whole
// exchange within `total_ms`. Each has its own error text, naming the
// address and the setting.
struct HttpDeadlines {
  uint64_t connect_ms = 30'000;
  uint64_t low_speed_bytes = 1024;
  uint64_t low_speed_ms = 30'000;
  uint64_t total_ms = 300'000;
};

// HttpBodyFile
//
// A request body read from an open file while it is sent, never held
// whole: its first `size` bytes, sent with that Content-Length (again from
// the start after a redirect that keeps the body). Shared by the copies of
// a request; the last one closes the file. A file that ends early, or
// cannot be read, ends the exchange with an error naming `path`.
struct HttpBodyFile {
  process::Fd fd;
  uint64_t size = 0;
  std::string path;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::shared_ptr<const HttpBodyFile> body_file;  // in place of `body`
  std::optional<uint64_t> connect_timeout_ms;  // the page's own, in place of the deadline's
  uint32_t max_redirects = 10;
  HttpDeadlines deadlines;
};

struct HttpHead {
  uint32_t status = 0;
  std::string status_text;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent, lower-cased
  std::string url;  // after redirects
  std::optional<uint64_t> content_length;
};

// is_http_token()
//
// True when `text` is an HTTP token (a method, a header name): one or more
// letters, digits and "!#$%&'*+-.^_`|~"; nothing that could end a line.
bool is_http_token(std::string_view text);

Result<HttpHead> perform_request(const HttpRequest& request, const UrlScope& scope, std::stop_token stop,
                                 const std::atomic<bool>* cancel, const std::function<bool(const HttpHead&)>& on_head,
                                 const std::function<bool(std::string_view)>& on_body);

}  // namespace zr::shell::plugins
