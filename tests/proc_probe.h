// test::children_of / test::is_dead: what /proc says about processes, for
// tests that check what happened to real children and grandchildren.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace zr::test {

// read_proc_file(): the whole file, or "" when it cannot be read (a process
// may end while we look; reading its files then fails with ESRCH).
inline std::string read_proc_file(const std::string& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

struct ProcessInfo {
  pid_t pid;
  char state;
  std::string command;
};

// The processes whose parent is `parent`, from /proc/<pid>/stat.
inline std::vector<ProcessInfo> children_of(pid_t parent) {
  std::vector<ProcessInfo> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::string stat = read_proc_file("/proc/" + std::string(e->d_name) + "/stat");
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = '?';
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent) continue;
    size_t open = stat.find('(');
    std::string argv = read_proc_file("/proc/" + std::string(e->d_name) + "/cmdline");
    for (char& c : argv) if (c == '\0') c = ' ';
    found.push_back({static_cast<pid_t>(pid), state,
                     argv.empty() ? stat.substr(open + 1, close - open - 1) : argv});
  }
  ::closedir(proc);
  return found;
}

// own_children(): the pids of this process's children.
inline std::vector<pid_t> own_children() {
  std::vector<pid_t> out;
  for (const ProcessInfo& p : children_of(::getpid())) out.push_back(p.pid);
  return out;
}

// is_dead(): true when `pid` no longer runs: gone from /proc, or a zombie
// (a killed grandchild waits as a zombie until its new parent reaps it).
inline bool is_dead(pid_t pid) {
  std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return true;
  char state = stat[close + 2];
  return state == 'Z' || state == 'X';
}

}  // namespace zr::test
