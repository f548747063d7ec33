// The cost of watching: 200 watched YAML files left unchanged for 10 s, the
// processor time the watchers use against the processor time of 200 bare
// stat calls a second (one burst a second on one thread) for the same 10 s,
// both measured in this run. Prints the ratio (goal <= 1.5).
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "editor/commands/yaml_watch.h"
#include "runtime/deadline.h"
#include "shell/recording_app_handle.h"
#include "timer.h"

namespace {

using namespace std::chrono_literals;
constexpr int kFiles = 200;
constexpr auto kWindow = 10s;

// Processor time (user + system) of the whole process so far.
double process_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "zr-watch-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  std::vector<std::string> files;
  for (int i = 0; i < kFiles; ++i) {
    files.push_back((dir / fmt::format("p{}.yaml", i)).string());
    std::FILE* f = std::fopen(files.back().c_str(), "w");
    std::fputs("name: P\nversion: '1'\n", f);
    std::fclose(f);
  }

  // (a) 200 bare stat calls once a second.
  double a0 = process_cpu_seconds();
  {
    std::stop_source never;
    auto next = zr::runtime::Clock::now();
    const auto end = next + kWindow;
    for (; next < end; next += 1s) {
      zr::runtime::sleep_until(zr::runtime::Deadline::at(next), never.get_token());
      for (const std::string& f : files) {
        struct stat st {};
        ::stat(f.c_str(), &st);
      }
    }
  }
  double a = process_cpu_seconds() - a0;

  // (b) 200 watchers for the same time.
  zr::shell::RecordingAppHandle app(dir, dir);
  double b0 = 0, b = 0;
  size_t events = 0;
  {
    zr::editor::commands::WatchedYamlFiles watched;
    for (const std::string& f : files) {
      if (!zr::editor::commands::watch_yaml_file(&app, watched, f)) return 1;
    }
    b0 = process_cpu_seconds();
    std::this_thread::sleep_for(kWindow);
    b = process_cpu_seconds() - b0;
    events = app.events().size();
  }
  fs::remove_all(dir);

  std::printf("%d files, %lld s each\n", kFiles, static_cast<long long>(kWindow.count()));
  zr::bench::report("(a) 200 bare stat calls a second", a, a);
  zr::bench::report("(b) 200 watchers", b, a);
  std::printf("b/a = %.2f (goal <= 1.5), events while unchanged: %zu\n", b / a, events);
  return 0;
}
