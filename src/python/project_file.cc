#include "python/project_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

namespace zr::python {
namespace {

std::unexpected<std::string> errno_error(int err) { return std::unexpected(std::string(std::strerror(err))); }

// FdCloser
//
// Closes a descriptor when the scope ends (on every path).
struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

Status<> write_all(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(errno);
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

// A name no other writer uses at the same time: the process id and a
// process-wide counter.
std::string temp_name_for(const std::filesystem::path& path) {
  static std::atomic<uint64_t> counter{0};
  return (path.parent_path() / fmt::format(".{}.tmp-{}-{}", path.filename().string(), ::getpid(), counter++)).string();
}

}  // namespace

Result<std::string> read_text_file(const std::filesystem::path& path) {
  FdCloser f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return errno_error(errno);
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(errno);
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

Status<> write_text_file_atomically(const std::filesystem::path& given, std::string_view text) {
  std::filesystem::path path = given;
  std::error_code ec;
  if (std::filesystem::is_symlink(given, ec)) {
    auto target = std::filesystem::canonical(given, ec);
    if (ec) return std::unexpected(ec.message());
    path = std::move(target);
  }

  // A new file gets 0666 less the umask from open(); an existing one keeps
  // its bits.
  struct stat st{};
  std::optional<mode_t> keep_mode;
  if (::stat(path.c_str(), &st) == 0) keep_mode = st.st_mode & 07777;
  else if (errno != ENOENT) return errno_error(errno);

  const std::string tmp = temp_name_for(path);
  FdCloser f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
  if (f.fd < 0) return errno_error(errno);
  auto fail = [&](int err) {
    ::unlink(tmp.c_str());
    return errno_error(err);
  };
  if (auto w = write_all(f.fd, text); !w) {
    ::unlink(tmp.c_str());
    return w;
  }
  if (keep_mode && ::fchmod(f.fd, *keep_mode) != 0) return fail(errno);
  if (::close(f.fd) != 0) {
    f.fd = -1;
    return fail(errno);
  }
  f.fd = -1;
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
  return {};
}

}  // namespace zr::python
