#include "execution/monitoring/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <set>
#include <string>
#include <string_view>

namespace zr::execution::monitoring {
namespace {

using Clock = ::zr::runtime::Clock;

// Reads a small /proc file whole; nullopt when it cannot be opened (the
// process is gone, or the kernel has no such file). `open_errno` says why.
std::optional<std::string> read_small_file(const std::string& path, int* open_errno = nullptr) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (open_errno) *open_errno = errno;
    return std::nullopt;
  }
  std::string out;
  char buf[1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// The numeric fields of /proc/<pid>/stat that the table uses.
struct StatLine {
  char state = '?';
  uint64_t ppid = 0;
  uint64_t utime = 0, stime = 0, cutime = 0, cstime = 0;
  uint64_t starttime = 0;
  uint64_t rss_pages = 0;
};

// "pid (comm) state ppid ...": comm may hold spaces and parentheses, so the
// fields are counted from the last ')'. Field numbers as in proc(5).
std::optional<StatLine> parse_stat(std::string_view text) {
  size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  StatLine s;
  int field = 2;  // comm was field 2
  size_t pos = 0;
  while (pos < rest.size()) {
    while (pos < rest.size() && rest[pos] == ' ') ++pos;
    size_t end = rest.find(' ', pos);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view tok = rest.substr(pos, end - pos);
    pos = end;
    if (tok.empty()) break;
    ++field;
    if (field == 3) {
      s.state = tok[0];
      continue;
    }
    uint64_t* target = nullptr;
    switch (field) {
      case 4: target = &s.ppid; break;
      case 14: target = &s.utime; break;
      case 15: target = &s.stime; break;
      case 16: target = &s.cutime; break;
      case 17: target = &s.cstime; break;
      case 22: target = &s.starttime; break;
      case 24: target = &s.rss_pages; break;
      default: break;
    }
    if (target) {
      // cutime and cstime are signed in the kernel's view; never negative in
      // practice, read as 0 when they are.
      if (!tok.empty() && tok[0] == '-') {
        *target = 0;
      } else if (std::from_chars(tok.data(), tok.data() + tok.size(), *target).ec != std::errc()) {
        return std::nullopt;
      }
    }
    if (field == 24) return s;
  }
  return std::nullopt;
}

double ticks_per_second() {
  static const double tck = [] {
    long v = ::sysconf(_SC_CLK_TCK);
    return v > 0 ? static_cast<double>(v) : 100.0;
  }();
  return tck;
}

uint64_t page_size() {
  static const uint64_t size = [] {
    long v = ::sysconf(_SC_PAGESIZE);
    return v > 0 ? static_cast<uint64_t>(v) : uint64_t{4096};
  }();
  return size;
}

// Seconds since boot, on the clock /proc's start times count on.
double seconds_since_boot() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::optional<uint32_t> parse_pid(std::string_view s) {
  uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size() || v == 0) return std::nullopt;
  return v;
}

// The children of every thread of `pid`. Empty when the process is gone;
// nullopt when the kernel keeps no children lists (CONFIG_PROC_CHILDREN).
std::optional<std::vector<uint32_t>> read_children(uint32_t pid) {
  std::vector<uint32_t> kids;
  const std::string task_dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(task_dir.c_str());
  if (!dir) return kids;
  bool unsupported = false;
  while (dirent* e = ::readdir(dir)) {
    if (!parse_pid(e->d_name)) continue;
    int err = 0;
    std::optional<std::string> text = read_small_file(task_dir + "/" + e->d_name + "/children", &err);
    if (!text) {
      // The thread may have ended meanwhile; a missing file in a thread
      // that is still there means the kernel has none.
      if (err == ENOENT && ::access((task_dir + "/" + e->d_name + "/stat").c_str(), F_OK) == 0) unsupported = true;
      continue;
    }
    std::string_view rest = *text;
    while (!rest.empty()) {
      size_t sp = rest.find(' ');
      std::string_view tok = rest.substr(0, sp);
      if (std::optional<uint32_t> k = parse_pid(tok)) kids.push_back(*k);
      if (sp == std::string_view::npos) break;
      rest.remove_prefix(sp + 1);
    }
  }
  ::closedir(dir);
  if (unsupported) return std::nullopt;
  return kids;
}

void descend(const std::map<uint32_t, std::vector<uint32_t>>& children, uint32_t pid, std::set<uint32_t>& seen,
             std::vector<uint32_t>& out) {
  auto it = children.find(pid);
  if (it == children.end()) return;
  for (uint32_t kid : it->second) {
    if (!seen.insert(kid).second) continue;
    out.push_back(kid);
    descend(children, kid, seen, out);
  }
}

}  // namespace

ProcessTable ProcessTable::from_records(std::vector<ProcessRecord> records) {
  ProcessTable t;
  for (ProcessRecord& r : records) t.records_[r.pid] = std::move(r);
  return t;
}

std::optional<ProcessRecord> ProcessTable::read_record(uint32_t pid) const {
  std::optional<std::string> text = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  std::optional<StatLine> s = parse_stat(*text);
  if (!s) return std::nullopt;

  const Clock::time_point now = Clock::now();
  const double tck = ticks_per_second();
  const double cpu = static_cast<double>(s->utime + s->stime) / tck;

  ProcessRecord next;
  next.pid = pid;
  if (s->ppid != 0) next.parent = static_cast<uint32_t>(s->ppid);
  next.memory_bytes = s->rss_pages * page_size();
  const double age = seconds_since_boot() - static_cast<double>(s->starttime) / tck;
  next.run_time_seconds = age > 0 ? static_cast<uint64_t>(age) : 0;
  next.cpu_seconds = cpu;
  next.reaped_children_cpu_seconds = static_cast<double>(s->cutime + s->cstime) / tck;
  next.ended = s->state == 'Z' || s->state == 'X';
  next.sampled_at = now;
  next.start_ticks = s->starttime;

  if (const ProcessRecord* known = find(pid); known && known->start_ticks == s->starttime) {
    const double wall = std::chrono::duration<double>(now - known->sampled_at).count();
    const double used = cpu - known->cpu_seconds;
    if (wall > 0 && used > 0) next.cpu_usage = static_cast<float>(used / wall * 100.0);
  }
  return next;
}

bool ProcessTable::refresh_pid(uint32_t pid, MissingProcess when_missing) {
  std::optional<ProcessRecord> fresh = read_record(pid);
  auto it = records_.find(pid);
  // A different start time means the process we knew has ended and its id
  // now names another one.
  const bool same = fresh && (it == records_.end() || it->second.start_ticks == fresh->start_ticks);
  if (same || (fresh && when_missing == MissingProcess::Remove)) {
    records_[pid] = std::move(*fresh);
    return true;
  }
  if (it != records_.end()) {
    if (when_missing == MissingProcess::Remove) {
      records_.erase(it);
    } else {
      it->second.ended = true;
    }
  }
  return false;
}

void ProcessTable::refresh_all() {
  std::set<uint32_t> alive;
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* e = ::readdir(proc)) {
      std::optional<uint32_t> pid = parse_pid(e->d_name);
      if (!pid) continue;
      if (std::optional<ProcessRecord> r = read_record(*pid)) {
        records_[*pid] = std::move(*r);
        alive.insert(*pid);
      }
    }
    ::closedir(proc);
  }
  std::erase_if(records_, [&](const auto& entry) { return !alive.contains(entry.first); });
}

void ProcessTable::refresh_tree(uint32_t root) {
  std::vector<uint32_t> before;
  get_all_descendants(*this, root, before);

  std::set<uint32_t> found;
  if (refresh_pid(root, MissingProcess::Keep)) {
    std::vector<uint32_t> stack{root};
    while (!stack.empty()) {
      const uint32_t pid = stack.back();
      stack.pop_back();
      std::optional<std::vector<uint32_t>> kids = read_children(pid);
      if (!kids) {
        // No children lists: read everything, keeping the root's record.
        std::optional<ProcessRecord> root_record;
        if (const ProcessRecord* r = find(root)) root_record = *r;
        refresh_all();
        if (root_record && !find(root)) {
          root_record->ended = true;
          records_[root] = *root_record;
        }
        return;
      }
      for (uint32_t kid : *kids) {
        if (found.insert(kid).second && refresh_pid(kid, MissingProcess::Remove)) stack.push_back(kid);
      }
    }
  }
  for (uint32_t pid : before) {
    if (!found.contains(pid)) refresh_pid(pid, MissingProcess::Remove);
  }
}

const ProcessRecord* ProcessTable::find(uint32_t pid) const {
  auto it = records_.find(pid);
  return it == records_.end() ? nullptr : &it->second;
}

void get_all_descendants(const ProcessTable& table, uint32_t pid, std::vector<uint32_t>& out) {
  // Children by parent, each list in table order: the same order as
  // scanning the whole table once per process, without the quadratic cost.
  std::map<uint32_t, std::vector<uint32_t>> children;
  for (const auto& [id, record] : table.records()) {
    if (record.parent) children[*record.parent].push_back(id);
  }
  std::set<uint32_t> seen{pid};
  descend(children, pid, seen, out);
}

}  // namespace zr::execution::monitoring
