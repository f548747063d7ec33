// test::children_of / test::is_dead: what /proc says about processes, for
// tests that check what happened to real children and grandchildren.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace zr::test {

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
    std::ifstream in("/proc/" + std::string(e->d_name) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = '?';
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent) continue;
    size_t open = stat.find('(');
    std::ifstream cmd("/proc/" + std::string(e->d_name) + "/cmdline");
    std::string argv((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    for (char& c : argv) if (c == '\0') c = ' ';
    found.push_back({static_cast<pid_t>(pid), state,
                     argv.empty() ? stat.substr(open + 1, close - open - 1) : argv});
  }
  ::closedir(proc);
  return found;
}

// is_dead(): true when `pid` no longer runs: gone from /proc, or a zombie
// (a killed grandchild waits as a zombie until its new parent reaps it).
inline bool is_dead(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return true;
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return true;
  char state = stat[close + 2];
  return state == 'Z' || state == 'X';
}

}  // namespace zr::test
