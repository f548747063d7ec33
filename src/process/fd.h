// File: process/fd.h
//
// Fd owns one file descriptor and closes it when destroyed; move-only.
// The thin wrappers here open every descriptor close-on-exec, so no child
// inherits a descriptor it was not handed on purpose. Errors carry the
// call's name and the system's text: "pipe2: Too many open files (os error 24)".
//
// Example:
//   Pipe p = TRY(make_pipe());
//   // p.read and p.write close themselves
//
// Traps: closing an Fd that another thread is blocked on is a race; the
// owner stops that thread (or its child) first.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace zr::process {

// os_error_text()
//
// The system's text for an errno value in the form the rest of the system
// shows it: "No such file or directory (os error 2)".
std::string os_error_text(int err);

// sys_error()
//
// "<call>: " followed by os_error_text(err).
std::string sys_error(std::string_view call, int err);

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor (if any) and holds `fd` instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Pipe: both ends of a pipe(2), close-on-exec.
struct Pipe {
  Fd read;
  Fd write;
};

[[nodiscard]] Result<Pipe> make_pipe();

// open_dev_null()
//
// /dev/null opened for reading and writing, close-on-exec.
[[nodiscard]] Result<Fd> open_dev_null();

}  // namespace zr::process
