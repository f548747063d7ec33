#include "procedure/commands/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "core/unicode.h"
#include "process/fd.h"
#include "reports/atomic_file.h"

namespace zr::procedure::commands {
namespace fs = std::filesystem;
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit for one lookup

// FileLocks: one mutex per target path while someone uses it; entries go
// away with their last user.
class FileLocks {
 public:
  std::shared_ptr<std::mutex> acquire(const std::string& key) {
    std::lock_guard lock(mu_);
    std::weak_ptr<std::mutex>& slot = locks_[key];
    std::shared_ptr<std::mutex> m = slot.lock();
    if (!m) {
      m = std::make_shared<std::mutex>();
      slot = m;
    }
    return m;
  }
  void release(const std::string& key, std::shared_ptr<std::mutex> m) {
    std::lock_guard lock(mu_);
    m.reset();
    auto it = locks_.find(key);
    if (it != locks_.end() && it->second.expired()) locks_.erase(it);
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

FileLocks& file_locks() {
  static FileLocks locks;
  return locks;
}

}  // namespace

Result<fs::path> resolve_link_target(const fs::path& path) {
  fs::path current = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    if (hops == kMaxLinks) return std::unexpected(process::os_error_text(ELOOP));
    std::error_code ec;
    fs::path target = fs::read_symlink(current, ec);
    if (ec) return std::unexpected(process::os_error_text(ec.value()));
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
}

Status<> replace_user_file(const fs::path& path, std::string_view content) {
  fs::path target = TRY(resolve_link_target(path));
  std::error_code ec;
  fs::path absolute = fs::absolute(target, ec);
  const std::string key = (ec ? target : absolute).lexically_normal().string();

  std::shared_ptr<std::mutex> m = file_locks().acquire(key);
  Status<> written;
  {
    std::lock_guard one_writer(*m);
    written = reports::replace_file_atomically(target, content);
  }
  file_locks().release(key, std::move(m));
  return written;
}

Result<std::string> read_user_text(const fs::path& path) {
  process::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(process::os_error_text(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(process::os_error_text(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  if (!unicode::is_valid_utf8(out)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return out;
}

Status<> create_folder_with_parents(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (!ec && !fs::is_directory(path, ec) && !ec) ec = std::make_error_code(std::errc::file_exists);
  if (ec) return std::unexpected(process::os_error_text(ec.value()));
  return {};
}

}  // namespace zr::procedure::commands
