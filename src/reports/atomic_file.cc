#include "reports/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/uuid.h"

namespace zr::reports {
namespace {

std::string system_text(int err) { return std::system_category().message(err); }

// Removes the temporary file unless released; closes its descriptor.
class TempFile {
 public:
  TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!released_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // Closes the descriptor; a failed close (a delayed write error) counts.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }
  void release() { released_ = true; }

 private:
  int fd_;
  std::filesystem::path path_;
  bool released_ = false;
};

}  // namespace

Status<> replace_file_atomically(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";

  // A name of our own beside the target; O_EXCL never follows or reuses an
  // entry someone else made. 0666 lets the umask decide a new file's mode.
  int fd = -1;
  std::filesystem::path temp;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = dir / fmt::format(".{}.{}.tmp", path.filename().string(), new_uuid_v4().to_string().substr(0, 8));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected(fmt::format("cannot create a temporary file in {}: {}", dir.string(), system_text(errno)));
  TempFile file(fd, temp);

  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(file.fd(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("cannot write {}: {}", temp.string(), system_text(errno)));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }

  struct stat old {};
  if (::stat(path.c_str(), &old) == 0 && ::fchmod(file.fd(), old.st_mode & 07777) != 0)
    return std::unexpected(fmt::format("cannot set the mode of {}: {}", temp.string(), system_text(errno)));
  if (::fsync(file.fd()) != 0)
    return std::unexpected(fmt::format("cannot flush {}: {}", temp.string(), system_text(errno)));
  if (file.close() != 0)
    return std::unexpected(fmt::format("cannot close {}: {}", temp.string(), system_text(errno)));
  if (::rename(temp.c_str(), path.c_str()) != 0)
    return std::unexpected(fmt::format("cannot replace {}: {}", path.string(), system_text(errno)));
  file.release();

  // Make the rename itself durable; a failure here leaves a complete file.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace zr::reports
