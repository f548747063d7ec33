/*
 * Drives HttpPlugin through FakeHost with JSON arguments, as a page would, against HTTP servers on
 * the loopback interface. A test scripts routes on a server, runs `fetch`, `fetch_send` and often
 * `fetch_read_body`, passing the id from each answer to the next call, then compares the answer or
 * exact error text and what the server recorded in seen(). The deadline and file tests build their
 * own plug-ins, because the fixture's has default deadlines and no file opener.
 */
#include "shell/plugins/http/http_plugin.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "doc/json.h"
#include "loopback_http_server.h"
#include "shell/plugins/args.h"
#include "shell/plugins/fake_host.h"
#include "test_dir.h"

namespace zr::shell::plugins {
namespace {

// Members are built in declaration order: host_ takes its path from dir_, so dir_ has to stay
// above it.
class HttpTest : public ::testing::Test {
 protected:
  // Two layers come back: the outer one is empty when the plug-in does not know the command, which
  // fails the test here; the inner one is the command's own success or error, left to the caller.
  Result<doc::Node> call(std::string_view command, const std::string& args) {
    auto r = host_.call(plugin_, command, doc::parse_json(args).value());
    EXPECT_TRUE(r.has_value()) << command;
    return r ? *r : std::unexpected(std::string("not found"));
  }
  Result<uint64_t> fetch(const std::string& config) {
    // Doubled braces are literal ones in fmt, so the config {"url":"u"} is sent as
    // {"clientConfig":{"url":"u"}}.
    Result<doc::Node> r = call("fetch", fmt::format(R"({{"clientConfig":{}}})", config));
    if (!r) return std::unexpected(r.error());
    return r->u;
  }
  Result<doc::Node> send(uint64_t rid) { return call("fetch_send", fmt::format(R"({{"rid":{}}})", rid)); }
  // fetch, send and the body in one go.
  Result<std::pair<doc::Node, doc::Node>> get(const std::string& url) {
    // TRY leaves at the first step that fails, so an error from get() may stem from any of the
    // three commands.
    uint64_t rid = TRY(fetch(fmt::format(R"({{"method":"GET","url":"{}"}})", url)));
    doc::Node head = TRY(send(rid));
    // The id comes out of the head: the body has its own, and the request's is closed by now.
    doc::Node body = TRY(call("fetch_read_body", fmt::format(R"({{"rid":{}}})", member(head, "rid")->u)));
    return std::pair{std::move(head), std::move(body)};
  }

  test::TempDir dir_;
  FakeHost host_{dir_.path()};
  HttpPlugin plugin_;
  test::LoopbackHttpServer server_;
};

TEST_F(HttpTest, FetchesFromALoopbackCodeHost) {
  server_.route("/repos/t/contents/procedure.yaml", {200, {{"X-Kind", "template"}}, "name: Demo\n", {}});
  auto r = get(server_.url("/repos/t/contents/procedure.yaml"));
  ASSERT_TRUE(r.has_value()) << r.error();
  const doc::Node& head = r->first;
  EXPECT_EQ(member(head, "status")->u, 200u);
  EXPECT_EQ(member(head, "statusText")->text, "OK");
  EXPECT_EQ(member(head, "url")->text, server_.url("/repos/t/contents/procedure.yaml"));
  // The route says "X-Kind", the answer "x-kind": names reach the page in lower case, values
  // unchanged.
  EXPECT_NE(doc::write_json(*member(head, "headers")).find(R"(["x-kind","template"])"), std::string::npos);
  EXPECT_EQ(doc::write_json(r->second), R"({"text":"name: Demo\n"})");
  // The body is handed out once.
  EXPECT_FALSE(call("fetch_read_body", fmt::format(R"({{"rid":{}}})", member(head, "rid")->u)).has_value());
}

TEST_F(HttpTest, SendsMethodHeadersAndBodyAndReturnsBinaryAsBase64) {
  // The explicit length 3 is needed because the first byte is NUL. 0xff can never occur in UTF-8,
  // so the body must take the base64 branch: 00 FF 01 splits into the 6-bit groups 0, 15, 60 and
  // 1, which spell "AP8B".
  server_.route("/upload", {201, {}, std::string("\x00\xff\x01", 3), {}});
  uint64_t rid = fetch(fmt::format(R"({{"method":"post","url":"{}","headers":[["Content-Type","application/json"]],"data":[123,125]}})",
                                   server_.url("/upload"))).value();
  doc::Node head = send(rid).value();
  EXPECT_EQ(member(head, "status")->u, 201u);
  auto body = call("fetch_read_body", fmt::format(R"({{"rid":{}}})", member(head, "rid")->u));
  EXPECT_EQ(doc::write_json(body.value()), R"({"base64":"AP8B"})");
  ASSERT_EQ(server_.seen().size(), 1u);
  EXPECT_EQ(server_.seen()[0].method, "POST");
  // The numbers 123 and 125 in `data` are the byte values of the two braces.
  EXPECT_EQ(server_.seen()[0].body, "{}");
}

TEST_F(HttpTest, RefusesAddressesOutsideTheScopeWithTheExactText) {
  // Three schemes outside the scope, an address without a scheme and one without a host. The error
  // comes from `fetch` itself, so no id is handed out.
  for (const char* url : {"file:///etc/passwd", "ftp://example.org/file", "data:text/plain,x", "/relative", "http:/no-host"}) {
    SCOPED_TRACE(url);
    Result<uint64_t> r = fetch(fmt::format(R"({{"url":"{}"}})", url));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), fmt::format("url not allowed on the configured scope: {}", url));
  }
  // The scheme is matched without regard to case. Only `fetch` runs, so this address is never
  // contacted.
  EXPECT_TRUE(fetch(R"({"url":"HTTPS://example.org"})").has_value());
  EXPECT_TRUE(server_.seen().empty());
}

TEST_F(HttpTest, RedirectsAreFollowedWithinTheScopeOnly) {
  server_.route("/old", {302, {{"Location", "/new"}}, "moved", {}});
  server_.route("/new", {200, {}, "here", {}});
  server_.route("/to-file", {302, {{"Location", "file:///etc/passwd"}}, "", {}});
  server_.route("/to-https", {301, {{"Location", "https://127.0.0.1:1/x"}}, "", {}});
  auto r = get(server_.url("/old"));
  ASSERT_TRUE(r.has_value()) << r.error();
  // The relative "/new" was resolved against the redirecting address, and the answer reports where
  // the exchange ended.
  EXPECT_EQ(member(r->first, "url")->text, server_.url("/new"));
  EXPECT_EQ(doc::write_json(r->second), R"({"text":"here"})");

  EXPECT_EQ(get(server_.url("/to-file")).error(), "url not allowed on the configured scope: file:///etc/passwd");
  // An https address would pass the scope on its own, as the test above shows; what refuses it
  // here is the change from http during a redirect.
  EXPECT_EQ(get(server_.url("/to-https")).error(), "redirect to another scheme refused: https://127.0.0.1:1/x");

  // Without following, the redirect itself is the answer.
  uint64_t rid = fetch(fmt::format(R"({{"url":"{}","maxRedirections":0}})", server_.url("/old"))).value();
  EXPECT_EQ(member(send(rid).value(), "status")->u, 302u);
}

TEST_F(HttpTest, CredentialsStayWithTheOriginTheyWereGivenFor) {
  // Another port, another host name (same address), and the same origin.
  test::LoopbackHttpServer other;
  // Same port and same server as server_, but a different host name, which is enough to make it
  // another origin.
  const std::string other_host = fmt::format("http://localhost:{}/land", server_.port());
  server_.route("/to-port", {302, {{"Location", other.url("/land")}}, "", {}});
  server_.route("/to-host", {307, {{"Location", other_host}}, "", {}});
  server_.route("/to-self", {302, {{"Location", "/land"}}, "", {}});
  // Leaves for the other server and returns. The last hop is back at the first origin, so
  // comparing only the first and last address would wrongly keep the credentials.
  server_.route("/via-other", {302, {{"Location", other.url("/back")}}, "", {}});
  other.route("/back", {302, {{"Location", server_.url("/land")}}, "", {}});
  server_.route("/land", {200, {}, "landed", {}});
  other.route("/land", {200, {}, "landed", {}});
  // Five headers carry the same marker value, so one search of the landing request finds any that
  // survived. X-Api-Key and x-auth-token are expected to go as well, and lower-case "cookie" shows
  // that case does not matter. Accept carries no marker and has to survive each redirect.
  const std::string headers =
      R"([["Authorization","Bearer zr-secret"],["cookie","session=zr-secret"],["Proxy-Authorization","Basic zr-secret"],)"
      R"(["X-Api-Key","zr-secret"],["x-auth-token","zr-secret"],["Accept","text/x-kept"]])";
  struct Case { std::string start; test::LoopbackHttpServer* lands_on; bool credentials; };
  const Case cases[] = {
      {server_.url("/to-port"), &other, false},
      {server_.url("/to-host"), &server_, false},
      {server_.url("/to-self"), &server_, true},
      {server_.url("/via-other"), &server_, false},  // once dropped, they stay dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    uint64_t rid = fetch(fmt::format(R"({{"url":"{}","headers":{}}})", c.start, headers)).value();
    Result<doc::Node> head = send(rid);
    ASSERT_TRUE(head.has_value()) << head.error();
    EXPECT_EQ(member(*head, "status")->u, 200u);
    // The last request seen must be the landing one, or the header checks below would look at the
    // wrong hop.
    ASSERT_EQ(c.lands_on->seen().back().path, "/land");
    const std::string landed = c.lands_on->seen().back().head;
    EXPECT_NE(landed.find("Accept: text/x-kept\r\n"), std::string::npos) << landed;
    // For /to-self the marker must be present, for the other three cases absent; the one
    // comparison covers both.
    EXPECT_EQ(landed.find("zr-secret") != std::string::npos, c.credentials) << landed;
  }
  // The first hop always had them.
  EXPECT_NE(server_.seen().front().head.find("Authorization: Bearer zr-secret\r\n"), std::string::npos);
}

TEST_F(HttpTest, AMethodOrHeaderThatCouldEndALineIsRefusedBeforeAnythingIsSent) {
  const std::string url = server_.url("/ok");
  server_.route("/ok", {200, {}, "fine", {}});
  // The whole text is compared, so a change to the wording in read_request() has to be repeated
  // here.
  const std::string method = R"(invalid args `method` for command `fetch`: expected an HTTP method (letters, digits and !#$%&'*+-.^_`|~))";
  const std::string header = "invalid args `headers` for command `fetch`: expected a list of [name, value] pairs of header texts";
  struct Case { std::string config; std::string error; };
  const Case cases[] = {
      {fmt::format(R"({{"method":"GET / HTTP/1.1\r\nX: y\r\n\r\nGET","url":"{}"}})", url), method},
      {fmt::format(R"({{"method":"GET\n","url":"{}"}})", url), method},
      {fmt::format(R"({{"method":"GET /","url":"{}"}})", url), method},
      {fmt::format(R"({{"method":"","url":"{}"}})", url), method},
      {fmt::format(R"({{"method":"G\u0000T","url":"{}"}})", url), method},
      {fmt::format(R"({{"url":"{}","headers":[["X-A\r\nX-B","v"]]}})", url), header},
      {fmt::format(R"({{"url":"{}","headers":[["X-A","v\r\nX-B: w"]]}})", url), header},
      {fmt::format(R"({{"url":"{}","headers":[["X-A","v\nX-B: w"]]}})", url), header},
      {fmt::format(R"({{"url":"{}","headers":[["Authorization ","Bearer x"]]}})", url), header},
      {fmt::format(R"({{"url":"{}","headers":[["X-A","v\u0000w"]]}})", url), header},
      {fmt::format(R"({{"url":"{}","headers":[["","v"]]}})", url), header},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    Result<uint64_t> r = fetch(c.config);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
  // Checked before the valid methods below are sent, which do reach the server.
  EXPECT_TRUE(server_.seen().empty());
  // Token methods of any kind still go out, upper-cased as before.
  for (const char* m : {"patch", "PROPFIND", "M-SEARCH"}) {
    ASSERT_TRUE(send(fetch(fmt::format(R"({{"method":"{}","url":"{}"}})", m, url)).value()).has_value()) << m;
  }
  ASSERT_EQ(server_.seen().size(), 3u);
  EXPECT_EQ(server_.seen()[0].method, "PATCH");
  // Upper-casing changes letters only, so the hyphen stays.
  EXPECT_EQ(server_.seen()[2].method, "M-SEARCH");
}

TEST_F(HttpTest, ATruncatedBodyACancelledRequestAndASecondSendFail) {
  // The body is declared as 1000 bytes but cut short by the 10. The status 200 has arrived by
  // then, yet the page gets an error and no partial body.
  server_.route("/short", {200, {}, std::string(1000, 'x'), 10});
  auto r = get(server_.url("/short"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("error sending request for url (" + server_.url("/short") + ")")) << r.error();

  server_.route("/ok", {200, {}, "fine", {}});
  uint64_t rid = fetch(fmt::format(R"({{"url":"{}"}})", server_.url("/ok"))).value();
  ASSERT_TRUE(call("fetch_cancel", fmt::format(R"({{"rid":{}}})", rid)).has_value());
  // The flag set before the exchange began is still honoured. This send also closes the id, which
  // is why the next one reports an unknown id and not "already sent".
  EXPECT_EQ(send(rid).error(), "request cancelled");
  EXPECT_EQ(send(rid).error(), fmt::format("no request has the resource id {}", rid));
  EXPECT_TRUE(call("fetch_cancel", fmt::format(R"({{"rid":{}}})", rid)).has_value());  // ended: nothing to do
  // Goes to host_ directly, because call() would count the unknown command as a failure.
  EXPECT_FALSE(host_.call(plugin_, "fetch_cancel_body", doc::Node::map()).has_value());
}

TEST_F(HttpTest, APageTakesTheBodyAsItsBytesNotAsEscapedText) {
  // Control characters are UTF-8, and six bytes each as JSON text.
  std::string controls(64 << 10, '\0');
  // The values run from 1 to 31 and start over, so NUL never occurs and the whole body is valid
  // UTF-8. Without the bytes branch it would be answered as text.
  for (size_t i = 0; i < controls.size(); ++i) controls[i] = static_cast<char>(1 + i % 31);
  server_.route("/controls", {200, {}, controls, {}});
  const uint64_t rid = fetch(fmt::format(R"({{"url":"{}"}})", server_.url("/controls"))).value();
  const uint64_t body_rid = member(send(rid).value(), "rid")->u;
  std::optional<AnswerBytes> bytes;
  const doc::Node args = doc::parse_json(fmt::format(R"({{"rid":{}}})", body_rid)).value();
  // invoke() is called directly so that the last field can point at `bytes`; a non-null pointer
  // there is what selects the binary answer.
  Result<doc::Node> r = *plugin_.invoke(PluginCall{"fetch_read_body", args, host_, {}, 0, &bytes});
  ASSERT_TRUE(r.has_value()) << r.error();
  // The node is null because the content travels through `bytes` alone.
  EXPECT_EQ(r->kind, doc::Kind::Null);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->data, controls);
  EXPECT_TRUE(bytes->at.empty());
}

// A listener that takes no connection: its queue is full, so a new one is
// never made.
struct FullListener {
  int fd = -1;
  std::vector<int> waiting;
  uint16_t port = 0;
  FullListener() {
    // The port stays 0 in `addr`, so the system picks a free one. getsockname() then writes it
    // back into `addr`, which the connects below reuse.
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A backlog of 0 keeps the queue minimal, but the system may still admit a connection or so;
    // the four sockets below use up that room.
    EXPECT_EQ(::listen(fd, 0), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    for (int i = 0; i < 4; ++i) {
      // Non-blocking, since a connect that finds the queue full would otherwise hang the
      // constructor. The results are ignored: some of these connections are meant to stay
      // unfinished.
      const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      // Kept open until the destructor; closing them earlier could free a place in the queue.
      waiting.push_back(c);
    }
  }
  ~FullListener() {
    for (int c : waiting) ::close(c);
    ::close(fd);
  }
};

TEST_F(HttpTest, EachDeadlineEndsAnExchangeWithItsOwnText) {
  // The limits are spaced so that the intended one strikes first: connection and low speed at 300
  // ms, the total at 1500 ms.
  const HttpDeadlines tight{.connect_ms = 300, .low_speed_bytes = 64, .low_speed_ms = 300, .total_ms = 1500};
  HttpPlugin plugin(UrlScope::granted(), tight);
  // Each value() on a host_.call() removes the layer that says whether the command is known; what
  // remains is the command's own result, so a refusal by `fetch` is returned like one by
  // `fetch_send`.
  auto exchange = [&](const std::string& config) -> Result<doc::Node> {
    const doc::Node args = doc::parse_json(fmt::format(R"({{"clientConfig":{}}})", config)).value();
    Result<doc::Node> fetched = host_.call(plugin, "fetch", args).value();
    if (!fetched) return fetched;
    return host_.call(plugin, "fetch_send", doc::parse_json(fmt::format(R"({{"rid":{}}})", fetched->u)).value()).value();
  };
  FullListener full;
  const std::string never = fmt::format("http://127.0.0.1:{}/x", full.port);
  // A byte a second; then fast enough, but 300 bytes at 10 ms a byte.
  server_.route("/dribble", {200, {}, std::string(100, 'd'), {}, std::chrono::milliseconds(1000)});
  // 300 bytes at 10 ms each need about 3 seconds, twice the total deadline.
  server_.route("/long", {200, {}, std::string(300, 'l'), {}, std::chrono::milliseconds(10)});
  struct Case { std::string config, error; };
  // The page's 1000 ms still lies below the total of 1500 ms, so the connection deadline is the
  // one that ends the second case. The error prints it as "1 s", while 300 stays in milliseconds.
  // /dribble moves about one byte a second, far below 64 in 300 ms.
  const Case cases[] = {
      {fmt::format(R"({{"url":"{}"}})", never),
       fmt::format("error sending request for url ({}): no connection within 300 ms", never)},
      // The page's own connection deadline stands in for the plug-in's.
      {fmt::format(R"({{"url":"{}","connectTimeout":1000}})", never),
       fmt::format("error sending request for url ({}): no connection within 1 s", never)},
      {fmt::format(R"({{"url":"{}"}})", server_.url("/dribble")),
       fmt::format("error sending request for url ({}): fewer than 64 bytes moved in 300 ms", server_.url("/dribble"))},
  };
  for (const Case& c : cases) EXPECT_EQ(exchange(c.config).error(), c.error) << c.config;
  // Asking for one byte in 30 seconds takes the low-speed rule out of play, so only the total
  // deadline can end /long.
  HttpPlugin patient(UrlScope::granted(), {.connect_ms = 30'000, .low_speed_bytes = 1, .low_speed_ms = 30'000, .total_ms = 1500});
  const doc::Node args = doc::parse_json(fmt::format(R"({{"clientConfig":{{"url":"{}"}}}})", server_.url("/long"))).value();
  const uint64_t rid = host_.call(patient, "fetch", args)->value().u;
  EXPECT_EQ(host_.call(patient, "fetch_send", doc::parse_json(fmt::format(R"({{"rid":{}}})", rid)).value())->error(),
            fmt::format("error sending request for url ({}): no complete answer within 1500 ms", server_.url("/long")));
}

// A body from a file: opened through the plug-in's opener and sent as it is
// read, with the page's headers, its length and no "Expect", again whole
// after a 307; a file that ends early ends the exchange naming it. A
// "dataFile" beside "data", with a NUL, or without an opener is refused
// before anything is sent.
TEST_F(HttpTest, SendsABodyFromAFileAsItIsRead) {
  std::string content(3 << 20, '\0');
  // i * 31 alone would repeat in every block of 4096 bytes. Adding i / 4096 shifts each block by
  // one (byte 0 is 0, byte 4096 is 1), so a block sent twice or out of place shows up in the
  // comparison.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 31 + i / 4096) & 0xff);
  const std::string file = dir_.write("upload.bin", content).string();
  std::vector<std::string> opened;
  uint64_t extra = 0;  // claimed beyond the file's end (a file that shrank)
  // Captures by reference: `opened` records each call, and a later change of `extra` applies to
  // files opened from then on.
  HttpPlugin plugin(UrlScope::granted(), {}, [&](std::string_view path) -> Result<std::shared_ptr<const HttpBodyFile>> {
    opened.emplace_back(path);
    process::Fd fd(::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(fmt::format("cannot open {}", path));
    const uint64_t size = std::filesystem::file_size(path) + extra;
    // The descriptor moves into the shared body, so it stays open for as long as a request holds
    // that body.
    return std::make_shared<const HttpBodyFile>(HttpBodyFile{std::move(fd), size, std::string(path)});
  });
  auto exchange = [&](HttpPlugin& p, const std::string& config) -> Result<doc::Node> {
    const doc::Node args = doc::parse_json(fmt::format(R"({{"clientConfig":{}}})", config)).value();
    Result<doc::Node> fetched = host_.call(p, "fetch", args).value();
    if (!fetched) return fetched;
    return host_.call(p, "fetch_send", doc::parse_json(fmt::format(R"({{"rid":{}}})", fetched->u)).value()).value();
  };
  server_.route("/put", {200, {}, "stored"});
  // 307 keeps method and body, unlike a 302 after a POST, so the file has to be sent a second
  // time.
  server_.route("/moved", {307, {{"Location", "/put"}}, ""});
  // `more` is pasted in right after the dataFile value, so it has to begin with a comma.
  const auto config = [&](const std::string& path, const std::string& more = "") {
    return fmt::format(R"({{"method":"PUT","url":"{}","headers":[["Content-Type","application/octet-stream"]],"dataFile":"{}"{}}})",
                       server_.url("/moved"), path, more);
  };

  Result<doc::Node> head = exchange(plugin, config(file));
  ASSERT_TRUE(head.has_value()) << head.error();
  EXPECT_EQ(member(*head, "status")->u, 200u);
  // Opened once although two requests carried it: the second hop reads the same descriptor from
  // the start again.
  EXPECT_EQ(opened, std::vector<std::string>{file});
  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 2u);
  // The first hop and the redirected one must both be complete and carry the same headers.
  for (const auto& s : seen) {
    SCOPED_TRACE(s.path);
    EXPECT_EQ(s.method, "PUT");
    // Compared with == inside EXPECT_TRUE so that a failure prints the size and not 3 MiB of
    // binary data.
    EXPECT_TRUE(s.body == content) << s.body.size() << " bytes arrived";
    EXPECT_NE(s.head.find("\r\nContent-Type: application/octet-stream\r\n"), std::string::npos) << s.head;
    EXPECT_NE(s.head.find(fmt::format("\r\nContent-Length: {}\r\n", content.size())), std::string::npos) << s.head;
    EXPECT_EQ(s.head.find("Expect"), std::string::npos) << s.head;
    EXPECT_EQ(s.head.find("Transfer-Encoding"), std::string::npos) << s.head;
  }

  const std::string refused = "invalid args `dataFile` for command `fetch`: ";
  EXPECT_EQ(exchange(plugin, config(file, R"(,"data":[1])")).error(), refused + "a request has data or a dataFile, not both");
  EXPECT_EQ(exchange(plugin, config(file + "\\u0000.txt")).error(), refused + "the path holds a NUL character");
  // plugin_ is the fixture's, built without an opener.
  EXPECT_EQ(exchange(plugin_, config(file)).error(), refused + "no file can be sent from here");
  EXPECT_EQ(server_.seen().size(), 2u);
  // Still the single call from the successful exchange: the first two refusals come before the
  // opener is consulted.
  EXPECT_EQ(opened.size(), 1u);

  // The opener now claims 3145738 bytes for a file of 3145728. The shortfall shows while the first
  // hop is being sent, so the error names /moved and not /put.
  extra = 10;
  EXPECT_EQ(exchange(plugin, config(file)).error(),
            fmt::format("error sending request for url ({}): failed to read {}: it ended after {} of {} bytes",
                        server_.url("/moved"), file, content.size(), content.size() + 10));
}

}  // namespace
}  // namespace zr::shell::plugins
