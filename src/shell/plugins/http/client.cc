/*
 * Carries out an HTTP request with libcurl and follows redirects itself, so that each new address
 * passes the scope check before it is asked. Each hop gets a fresh Transfer, which the callbacks
 * share: they gather the head, pass head and body to the caller, feed a body from a file and watch
 * for cancellation and deadlines. A callback can only make libcurl fail, so it leaves the reason
 * in the Transfer, and perform_request reads the reasons in a fixed order to choose the error
 * text. All of it runs on the calling thread, which blocks until the end.
 */
#include "shell/plugins/http/client.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

namespace zr::shell::plugins {
namespace {

// Threads that arrive during the first call wait in call_once, so none creates a handle before
// libcurl is set up.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The state of one hop. libcurl holds its address as the callbacks' user pointer, so it must stay
// in place until curl_easy_perform returns.
struct Transfer {
  HttpHead head;
  bool head_delivered = false;
  // Decided at the first piece of body and kept for the hop: the body is then swallowed, and
  // neither caller function hears of it.
  bool redirecting = false;
  bool follows = false;  // redirects are followed (max_redirects > 0)
  CURL* easy = nullptr;
  std::string url;
  uint64_t received = 0;
  bool aborted_by_caller = false;
  // The deadlines past the connection, checked in the progress callback.
  std::chrono::steady_clock::time_point end_by;  // the whole exchange's
  std::chrono::milliseconds total{0};
  uint64_t low_speed_bytes = 0;
  std::chrono::milliseconds low_speed_window{0};
  // Empty until the first progress call after the connection is made, so time spent connecting
  // does not count as slow.
  std::optional<std::chrono::steady_clock::time_point> window_start;  // once connected
  uint64_t window_moved = 0;  // bytes moved when the window started
  // Tells a deadline missed in on_progress from a cancellation, since libcurl reports the same
  // code for both.
  enum class Late { No, Slow, Total } late = Late::No;
  // A body from a file: how far it has been sent, and why it stopped.
  const HttpBodyFile* body_file = nullptr;
  uint64_t body_sent = 0;
  bool body_pending = false;  // not all sent yet
  std::string body_error;
  std::stop_token stop;
  const std::atomic<bool>* cancel = nullptr;
  const std::function<bool(const HttpHead&)>* on_head = nullptr;
  const std::function<bool(std::string_view)>* on_body = nullptr;

  // Either source is enough; the flag is optional and may be null.
  bool cancelled() const { return stop.stop_requested() || (cancel && cancel->load()); }
};

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Line ends are taken off the back only, where libcurl leaves them on a header line.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Called with one whole header line at a time. It returns the full size on each path, because
// libcurl takes any other number as a failure.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // Headers of the earlier answer are dropped, so the head describes the last one alone. The
  // status text is what follows the second blank: "HTTP/1.1 404 Not Found" gives "Not Found", and
  // a line without a second blank gives "".
  if (line.starts_with("HTTP/")) {  // a new answer (after 100 Continue or a redirect)
    t->head.headers.clear();
    t->head.content_length.reset();
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    t->head.status_text = sp2 == std::string_view::npos ? "" : std::string(trim(line.substr(sp2 + 1)));
    return size * count;
  }
  const size_t colon = line.find(':');
  // The blank line that ends the head has no colon and is passed over. Repeated names are kept as
  // separate entries, in the order they arrive.
  if (colon != std::string_view::npos) {
    std::string name = lower(std::string(trim(line.substr(0, colon))));
    std::string value(trim(line.substr(colon + 1)));
    if (name == "content-length") {
      uint64_t n = 0;
      // Only a value made up of digits counts: "12a" leaves content_length empty, and the final
      // length check is then skipped.
      bool digits = !value.empty();
      for (char c : value) digits = digits && c >= '0' && c <= '9', n = n * 10 + static_cast<uint64_t>(c - '0');
      if (digits) t->head.content_length = n;
    }
    t->head.headers.emplace_back(std::move(name), std::move(value));
  }
  return size * count;
}

// Other 3xx answers, such as 304, reach the caller as ordinary answers.
bool is_redirect(uint32_t status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// Hands the head to the caller before the first piece of body, then each piece as it comes. An
// answer without a body never gets here, so perform_request delivers the head in that case.
size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->head_delivered && !t->redirecting) {
    // The head is complete: a redirect that will be followed keeps its body
    // to itself.
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    bool location = false;
    for (const auto& h : t->head.headers) location = location || h.first == "location";
    t->redirecting = t->follows && location && is_redirect(static_cast<uint32_t>(code));
  }
  if (t->redirecting) return size * count;
  if (!t->head_delivered) {
    t->head_delivered = true;
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    t->head.status = static_cast<uint32_t>(code);
    t->head.url = t->url;
    // An empty function counts as consent. A refusal is noted first, because the returned error
    // reaches perform_request only as a general write failure.
    if (*t->on_head && !(*t->on_head)(t->head)) {
      t->aborted_by_caller = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  // Counts just what is offered to the caller, so a followed redirect's body stays out of the
  // final length check.
  t->received += size * count;
  if (*t->on_body && !(*t->on_body)(std::string_view(data, size * count))) {
    t->aborted_by_caller = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return size * count;
}

// "scheme://host:port" of an absolute address (the port filled in from the
// scheme), lower-cased; "" when it does not parse.
std::string origin_of(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return "";
  std::string out;
  // They start as null so that the curl_free calls below hold even when an earlier step fails.
  char *scheme = nullptr, *host = nullptr, *port = nullptr;
  // The default port is filled in so that an https address without a port and the same one with
  // ":443" compare equal.
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
    out = lower(fmt::format("{}://{}:{}", scheme, host, port));
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return out;
}

// A header the user set goes past a redirect to another origin only when
// it is known to carry no credential: any other name ("X-Api-Key",
// "X-Auth-Token", "Authorization", "Cookie", ...) may carry one.
bool crosses_origins(const std::string& name) {
  // A list of what may pass, so a header name nobody thought of is held back.
  static constexpr std::string_view kPlain[] = {
      "accept", "accept-encoding", "accept-language", "cache-control", "content-language",
      "content-type", "pragma", "user-agent",
  };
  const std::string n = lower(name);
  for (std::string_view p : kPlain)
    if (n == p) return true;
  return false;
}

// The next piece of a body from a file, read where the transfer is.
size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const HttpBodyFile& file = *t->body_file;
  // Never asks past the announced size, even if the file has grown since. With a size of 100,000
  // and 98,304 sent, a 65,536-byte buffer gets 1,696.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(size * count, file.size - t->body_sent));
  if (want == 0) return 0;
  ssize_t n;
  // pread takes its position from body_sent and leaves the descriptor's own offset alone, so a
  // repeat of the body after a redirect starts again at 0.
  do n = ::pread(file.fd.get(), buffer, want, static_cast<off_t>(t->body_sent));
  while (n < 0 && errno == EINTR);
  if (n <= 0) {
    // A read of 0 here means the file is now shorter than announced; the request cannot be
    // completed as promised, so it is aborted.
    t->body_error = n < 0 ? std::system_category().message(errno)
                          : fmt::format("it ended after {} of {} bytes", t->body_sent, file.size);
    return CURL_READFUNC_ABORT;
  }
  t->body_sent += static_cast<uint64_t>(n);
  return static_cast<size_t>(n);
}

// libcurl calls this during the transfer, also while nothing moves, which lets a stalled exchange
// be stopped. Anything but 0 ends it.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancelled()) return 1;
  const auto now = std::chrono::steady_clock::now();
  if (t->body_pending) {
    // The total deadline waits for a body from a file; it counts from its end.
    if (t->body_sent < t->body_file->size) t->end_by = now + t->total;
    else t->body_pending = false;
  }
  if (now >= t->end_by) {
    t->late = Transfer::Late::Total;
    return 1;
  }
  curl_off_t connected_us = 0;
  curl_easy_getinfo(t->easy, CURLINFO_CONNECT_TIME_T, &connected_us);
  // Before the connection is made only the connect timeout and the total deadline apply. A window
  // of 0 turns the speed check off.
  if (connected_us <= 0 || t->low_speed_window.count() == 0) return 0;
  // Both directions count, so a long upload with no answer yet is not slow.
  const uint64_t moved = static_cast<uint64_t>(down) + static_cast<uint64_t>(up);
  if (!t->window_start) {
    t->window_start = now;
    t->window_moved = moved;
  } else if (now - *t->window_start >= t->low_speed_window) {
    // Windows follow one another and do not slide. With 100 bytes per 30 s, a total of 500 at the
    // start and 550 at the end is 50 moved, which is too slow.
    if (moved - t->window_moved < t->low_speed_bytes) {
      t->late = Transfer::Late::Slow;
      return 1;
    }
    t->window_start = now;
    t->window_moved = moved;
  }
  return 0;
}

// "30 s", or "250 ms" for a setting that is no whole number of seconds.
std::string duration_text(uint64_t ms) { return ms % 1000 == 0 ? fmt::format("{} s", ms / 1000) : fmt::format("{} ms", ms); }

}  // namespace

// True for a non-empty text of letters, digits and the listed marks: "X-Api-Key" passes, while a
// blank, a colon or a line break fails it.
bool is_http_token(std::string_view text) {
  static constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  if (text.empty()) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || kMarks.find(c) != kMarks.npos))
      return false;
  return true;
}

// Each turn of the loop is one request; a redirect changes the address, and perhaps the method and
// body, and goes round again. on_head hears of the final answer and not of redirects that were
// followed. With max_redirects at 0 a redirect is itself the final answer.
Result<HttpHead> perform_request(const HttpRequest& request, const UrlScope& scope, std::stop_token stop,
                                 const std::atomic<bool>* cancel, const std::function<bool(const HttpHead&)>& on_head,
                                 const std::function<bool(std::string_view)>& on_body) {
  global_init();
  TRY(scope.check(request.url));
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(std::string("error sending request: cannot create a transfer"));

  // Copies, since a redirect may replace or drop them while the request stays as given.
  std::string url = request.url;
  std::string method = request.method;
  std::optional<std::string> body = request.body;
  std::shared_ptr<const HttpBodyFile> body_file = request.body_file;
  bool has_agent = false;
  bool has_expect = false;
  for (const auto& [k, v] : request.headers) {
    has_agent = has_agent || lower(k) == "user-agent";
    has_expect = has_expect || lower(k) == "expect";
  }
  bool credentials = true;  // false once a redirect has left the first origin
  const HttpDeadlines& limits = request.deadlines;
  const uint64_t connect_ms = request.connect_timeout_ms.value_or(limits.connect_ms);
  // One deadline for all hops together: a redirect does not restart it.
  auto end_by = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.total_ms);

  for (uint32_t redirects = 0;; ++redirects) {
    CURL* c = easy.get();
    // Clears the last hop's options, among them pointers to its finished Transfer, but keeps open
    // connections for reuse.
    curl_easy_reset(c);
    Transfer t;
    t.stop = stop;
    t.cancel = cancel;
    t.on_head = &on_head;
    t.on_body = &on_body;
    t.easy = c;
    t.url = url;
    t.follows = request.max_redirects > 0;
    t.end_by = end_by;
    t.total = std::chrono::milliseconds(limits.total_ms);
    t.body_file = body_file.get();
    t.body_pending = body_file != nullptr;
    t.low_speed_bytes = limits.low_speed_bytes;
    t.low_speed_window = std::chrono::milliseconds(limits.low_speed_ms);
    char error[CURL_ERROR_SIZE] = {0};
    // libcurl does not copy the list, so it has to live until the transfer is done.
    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const auto& [k, v] : request.headers) {
      if (!credentials && !crosses_origins(k)) continue;
      // libcurl's own notation: "Name;" sends a header with an empty value, whereas "Name:" would
      // remove it.
      const std::string line = v.empty() ? k + ";" : k + ": " + v;
      // The append returns the head of the list, so ownership is let go for the call and taken
      // back from its result.
      headers.reset(curl_slist_append(headers.release(), line.c_str()));
    }
    // A body from a file goes out at once, as a page's would.
    if (body_file && !has_expect) headers.reset(curl_slist_append(headers.release(), "Expect:"));
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // libcurl must not follow by itself, or the new address would skip the scope, scheme and
    // credential checks below.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which do not suit a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (!has_agent) curl_easy_setopt(c, CURLOPT_USERAGENT, "zintrover-studio");
    // At least 1, because 0 would mean libcurl's own default timeout.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<uint64_t>(connect_ms, 1)));
    // The progress callback keeps the total deadline; this is its backstop.
    // (None for a body from a file, whose deadline moves.)
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_by - std::chrono::steady_clock::now());
    // A hop begun after the deadline has a remainder of 0 or less; it becomes 1 ms, since 0 would
    // mean no limit.
    if (!body_file) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(left.count(), 1)));
    // With a custom method word alone libcurl would wait for a body that a HEAD answer does not
    // have.
    if (method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    else if (method != "GET" || body_file) curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (body_file) {
      // Makes libcurl send a body drawn from on_read; the method word set above still goes on the
      // request line.
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_file->size));
      curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read);
      curl_easy_setopt(c, CURLOPT_READDATA, &t);
    } else if (body) {
      // The explicit size lets the body hold zero bytes. The data is not copied, so body must stay
      // unchanged during the transfer.
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // Progress calls are off by default; without this neither cancellation nor the deadlines in
    // on_progress would work.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    const CURLcode rc = curl_easy_perform(c);
    end_by = std::max(end_by, t.end_by);  // moved on by a body from a file

    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    t.head.status = static_cast<uint32_t>(code);
    // Asked before the result code, so a cancelled request reports that even when the answer has
    // just completed.
    if (t.cancelled()) return std::unexpected(std::string("request cancelled"));
    curl_off_t connected_us = 0;
    curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected_us);
    // libcurl uses one code for both kinds of timeout. With 10 s to connect and 60 s in total, a
    // host that never answers ends at 10 s unconnected and is reported below as no connection;
    // once connected, or past end_by, it is the total.
    if (rc == CURLE_OPERATION_TIMEDOUT && (connected_us > 0 || std::chrono::steady_clock::now() >= end_by))
      t.late = Transfer::Late::Total;
    if (t.late == Transfer::Late::Total)
      return std::unexpected(fmt::format("error sending request for url ({}): no complete answer within {}", url,
                                         duration_text(limits.total_ms)));
    if (t.late == Transfer::Late::Slow)
      return std::unexpected(fmt::format("error sending request for url ({}): fewer than {} bytes moved in {}", url,
                                         limits.low_speed_bytes, duration_text(limits.low_speed_ms)));
    if (rc == CURLE_OPERATION_TIMEDOUT)
      return std::unexpected(
          fmt::format("error sending request for url ({}): no connection within {}", url, duration_text(connect_ms)));
    // Comes before the general failure, whose text would say only that a callback aborted.
    if (rc != CURLE_OK && !t.body_error.empty())
      return std::unexpected(
          fmt::format("error sending request for url ({}): failed to read {}: {}", url, body_file->path, t.body_error));
    if (rc != CURLE_OK) {
      if (t.aborted_by_caller) return std::unexpected(std::string("request aborted"));
      // Some failures leave the buffer empty; the code's general text stands in.
      return std::unexpected(fmt::format("error sending request for url ({}): {}", url, error[0] ? error : curl_easy_strerror(rc)));
    }

    char* location = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    if (is_redirect(t.head.status) && location && request.max_redirects > 0) {
      // Copied because the handle owns the string and the next hop's reset or transfer may release
      // it. libcurl has already made a relative location absolute.
      const std::string next = location;
      // With a maximum of 5 the sixth redirect fails: redirects is 5 there, and 6 > 5.
      if (redirects + 1 > request.max_redirects)
        return std::unexpected(fmt::format("error following redirect for url ({}): too many redirects", url));
      TRY(scope.check(next));
      // Refused in both directions, from http to https as well.
      if (url_scheme(next) != url_scheme(url))
        return std::unexpected(fmt::format("redirect to another scheme refused: {}", next));
      // 303 turns any method into GET, 301 and 302 only POST. 307 and 308 keep method and body,
      // and a DELETE answered with 302 stays a DELETE.
      if (t.head.status == 303 || ((t.head.status == 301 || t.head.status == 302) && method == "POST")) {
        method = "GET";
        body.reset();
        body_file.reset();
      }
      // Only ever switched off: a later hop back to the first origin does not bring the held-back
      // headers back.
      if (origin_of(next) != origin_of(url)) credentials = false;
      url = next;
      continue;
    }
    t.head.url = url;
    // No body arrived, so on_data had no chance to deliver the head.
    if (!t.head_delivered && on_head && !on_head(t.head)) return std::unexpected(std::string("request aborted"));
    // A HEAD answer may announce a length without sending a body, so it is exempt.
    if (t.head.content_length && method != "HEAD" && t.received != *t.head.content_length)
      return std::unexpected(fmt::format("error decoding response body for url ({}): {} bytes received of {}", url,
                                         t.received, *t.head.content_length));
    return t.head;
  }
}

}  // namespace zr::shell::plugins
