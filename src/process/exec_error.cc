/*
 * Finds the reason by looking at the file system again, because one errno value can stand for
 * several causes. For ENOENT and EACCES it tests the path, then the interpreter on the script's
 * first line, and falls back to a general text when no test matches; other codes map to fixed text
 * or to os_error_text(). The tests see the files as they are now, which may differ from the moment
 * of the exec.
 */
#include "process/exec_error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>

#include <fmt/format.h>

#include "process/fd.h"

namespace zr::process {
namespace {

// The interpreter named by a "#!" first line.
struct Shebang {
  std::string interpreter;
  bool crlf = false;  // the line ends with "\r\n"
};

std::optional<Shebang> read_shebang(std::string_view path) {
  std::ifstream in{std::string(path), std::ios::binary};
  if (!in) return std::nullopt;
  // The kernel reads at most this much of the first line.
  std::string line(256, '\0');
  in.read(line.data(), static_cast<std::streamsize>(line.size()));
  // A file shorter than the buffer fails the read, but gcount() still tells how much came; this
  // cuts off the zero padding.
  line.resize(static_cast<size_t>(in.gcount()));
  if (!line.starts_with("#!")) return std::nullopt;
  // Without a line feed find() gives npos, and min keeps the whole piece.
  line.resize(std::min(line.find('\n'), line.size()));
  Shebang s;
  s.crlf = line.ends_with('\r');
  size_t start = line.find_first_not_of(" \t", 2);
  if (start == std::string::npos) return s;
  // Arguments are cut off: "#!/usr/bin/env python3" gives "/usr/bin/env".
  size_t end = line.find_first_of(" \t", start);
  s.interpreter = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return s;
}

// Follows symbolic links, so a dangling link counts as missing, as does a path that stat cannot
// reach.
bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

bool is_directory(std::string_view p) {
  struct stat st;
  return ::stat(std::string(p).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string explain(std::string_view path, int err) {
  const std::string p(path);
  switch (err) {
    case ENOENT: {
      if (!exists(p)) return "not found";
      std::optional<Shebang> s = read_shebang(path);
      // Tested before the interpreter: "#!/bin/sh\r\n" yields the name "/bin/sh\r", which would be
      // reported as missing with the cause invisible.
      if (s && s->crlf) {
        return "its #! line ends with a carriage return (the file has CRLF line endings; convert them to LF)";
      }
      if (s && !s->interpreter.empty() && !exists(s->interpreter)) {
        return fmt::format("its interpreter {} (named on its #! line) does not exist", s->interpreter);
      }
      return "not found (a file it needs, such as its interpreter or dynamic loader, is missing)";
    }
    case EACCES: {
      if (is_directory(path)) return "it is a directory";
      if (exists(p) && ::access(p.c_str(), X_OK) != 0) {
        return "permission denied (the file is not executable; set its execute bit)";
      }
      std::optional<Shebang> s = read_shebang(path);
      if (s && !s->interpreter.empty() && ::access(s->interpreter.c_str(), X_OK) != 0) {
        return fmt::format("permission denied (its interpreter {} is not executable)", s->interpreter);
      }
      return "permission denied (check the folders on its path and whether its file system allows execution)";
    }
    case ENOEXEC:
      return "not an executable format (a script needs a #! line naming its interpreter)";
    case E2BIG:
      return "the argument list and environment are too long";
    case ETXTBSY:
      return "the file is busy (open for writing)";
    case ENOTDIR:
      return "a part of its path is not a folder";
    case ELOOP:
      return "too many symbolic links on its path";
    default:
      return os_error_text(err);
  }
}

}  // namespace

std::string describe_exec_error(std::string_view path, int err) {
  return fmt::format("cannot run {}: {}", path, explain(path, err));
}

}  // namespace zr::process
