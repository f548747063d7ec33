// File: process/stop_fd.h
//
// StopFd turns a std::stop_token into a descriptor that poll(2) can watch:
// it becomes readable once a stop is requested. The process layer's waits
// (pipes, child exit) poll it beside their own descriptors, so a stop ends
// them at once instead of at the next time-out.
//
// Owner: the waiting function, on its own stack. A token that can never be
// stopped gets no descriptor (fd() is -1; poll ignores negative entries).
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "process/fd.h"

namespace zr::process::detail {

class StopFd {
 public:
  explicit StopFd(std::stop_token stop);
  StopFd(const StopFd&) = delete;
  StopFd& operator=(const StopFd&) = delete;

  // -1 when the token can never fire or the descriptor could not be made.
  int fd() const { return fd_.get(); }
  // Set when making the descriptor failed.
  const std::string& error() const { return error_; }

 private:
  struct Wake {
    int fd;
    void operator()() const noexcept;
  };
  Fd fd_;
  std::string error_;
  // Declared after fd_: destroyed first, and its destructor waits for a
  // callback running on another thread, so the callback never writes to a
  // closed descriptor.
  std::optional<std::stop_callback<Wake>> callback_;
};

}  // namespace zr::process::detail
