#include "runtime/thread.h"

#include <pthread.h>

#include <utility>

namespace zr::runtime {

Thread::Thread(std::string name, Body body)
    : thread_([name = std::move(name), body = std::move(body)](std::stop_token stop) mutable {
        // Linux keeps 15 bytes plus the terminator; longer names are cut.
        std::string shown = name.substr(0, 15);
        pthread_setname_np(pthread_self(), shown.c_str());
        body(std::move(stop));
      }) {}

}  // namespace zr::runtime
