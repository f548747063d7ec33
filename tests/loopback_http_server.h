// test::LoopbackHttpServer: a small HTTP/1.1 server on 127.0.0.1 for the
// tests and benchmarks of the HTTP client, the code host's and the update
// server's stand-in. Each route answers with a fixed status, headers and
// body ("Connection: close" after every answer); `truncate_to` sends a
// shorter body than its Content-Length claims, `drip` sends it slowly. Records each request's
// method, path, head (the request line and headers as sent) and body. Serves on one thread of its own until destroyed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zr::test {

class LoopbackHttpServer {
 public:
  struct Route {
    Route(int status = 200, std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {},
          std::optional<size_t> truncate_to = {}, std::optional<std::chrono::milliseconds> drip = {}, bool no_length = false)
        : status(status), headers(std::move(headers)), body(std::move(body)), truncate_to(truncate_to), drip(drip),
          no_length(no_length) {}
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<size_t> truncate_to;
    // The body a byte at a time, this long apart (a slow server), until
    // it is sent or the server is destroyed.
    std::optional<std::chrono::milliseconds> drip;
    bool no_length = false;  // no Content-Length: the end of the connection ends the body
  };
  struct Seen {
    std::string method, path, head, body;
  };

  LoopbackHttpServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHttpServer() {
    done_ = true;
    thread_.join();
    ::close(fd_);
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  uint16_t port() const { return port_; }

  void route(const std::string& path, Route r) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(r);
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void serve() {
    while (!done_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      handle(c);
      ::close(c);
    }
  }

  void handle(int c) {
    std::string in;
    char buf[65536];
    size_t head_end = std::string::npos;
    while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<size_t>(n));
    }
    Seen s;
    const size_t sp1 = in.find(' ');
    const size_t sp2 = in.find(' ', sp1 + 1);
    s.method = in.substr(0, sp1);
    s.path = in.substr(sp1 + 1, sp2 - sp1 - 1);
    s.head = in.substr(0, head_end + 2);
    size_t want = 0;
    for (const char* key : {"\r\nContent-Length: ", "\r\ncontent-length: "})
      if (size_t at = in.find(key); at != std::string::npos && at < head_end) want = std::stoul(in.substr(at + 18));
    std::string body = in.substr(head_end + 4);
    while (body.size() < want) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      body.append(buf, static_cast<size_t>(n));
    }
    s.body = body;
    Route r;
    {
      std::lock_guard lock(mu_);
      seen_.push_back(s);
      auto it = routes_.find(s.path);
      if (it == routes_.end()) r = Route{404, {}, "not found", std::nullopt};
      else r = it->second;
    }
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + (r.status == 200 ? " OK" : " Status") + "\r\n";
    for (auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
    if (!r.no_length) out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    std::string body_out = r.truncate_to ? r.body.substr(0, *r.truncate_to) : r.body;
    if (!r.drip) out += body_out;
    if (!send_all(c, out)) return;
    if (r.drip) {
      for (char b : body_out) {
        for (auto until = std::chrono::steady_clock::now() + *r.drip; std::chrono::steady_clock::now() < until;) {
          pollfd gone{c, POLLRDHUP, 0};  // the client went away: the next may come
          if (done_ || (::poll(&gone, 1, 0) > 0 && (gone.revents & (POLLRDHUP | POLLHUP | POLLERR)))) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!send_all(c, std::string(1, b))) return;
      }
    }
    ::shutdown(c, SHUT_WR);
  }

  static bool send_all(int c, const std::string& out) {
    const char* p = out.data();
    size_t left = out.size();
    while (left > 0) {
      const ssize_t n = ::send(c, p, left, MSG_NOSIGNAL);
      if (n <= 0) return false;
      p += n;
      left -= static_cast<size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> done_{false};
  mutable std::mutex mu_;
  std::map<std::string, Route> routes_;
  std::vector<Seen> seen_;
  std::thread thread_;
};

}  // namespace zr::test
