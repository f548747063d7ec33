// File: core/log_capture.h
//
// log::CaptureSink records every log record while it lives, for tests. It
// installs itself as the process-wide sink (at Trace) and restores the
// previous sink and level when destroyed. One at a time.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

namespace zr::log {

struct CapturedRecord {
  Level level;
  std::string target;
  std::string message;
};

class CaptureSink {
 public:
  CaptureSink() {
    previous_ = set_sink([this](const Record& r) {
      std::lock_guard lock(mu_);
      records_.push_back({r.level, std::string(r.target), std::string(r.message)});
    });
    set_max_level(Level::Trace);
  }
  ~CaptureSink() {
    set_sink(std::move(previous_));
    set_max_level(Level::Info);
  }
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  std::vector<CapturedRecord> records() const {
    std::lock_guard lock(mu_);
    return records_;
  }
  std::vector<std::string> messages(Level level) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (auto& r : records_)
      if (r.level == level) out.push_back(r.message);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<CapturedRecord> records_;
  Sink previous_;
};

}  // namespace zr::log
