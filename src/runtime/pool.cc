#include "runtime/pool.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace zr::runtime {

size_t Pool::default_size() { return std::max(1u, std::thread::hardware_concurrency()); }

Pool::Pool(size_t threads) {
  threads = std::max<size_t>(threads, 1);
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) {
    // The workers ignore their stop tokens: closing the channel ends them
    // after the queue is drained.
    threads_.emplace_back(fmt::format("pool-{}", i), [this](std::stop_token) {
      while (std::optional<Job> job = jobs_.recv()) (*job)();
    });
  }
}

Pool::~Pool() {
  jobs_.close();
  for (Thread& t : threads_) t.join();
}

}  // namespace zr::runtime
