/*
 * Reads whole files and writes them so that a reader sees either the old content or the new, never
 * a part. A replacement fills a temporary file beside the target, sets its mode, flushes and
 * closes it, and only then renames it over the target; an early return removes the temporary file.
 * Writers of one target within this process take turns through a shared table of locks keyed by
 * path. The path-based functions follow links, while those given an OpenFolder work relative to
 * its descriptor and do not follow a link at the file name. Errors come back as text built from
 * errno.
 */
#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/uuid.h"

namespace zr {
namespace {

// Takes the error number as an argument so that a caller can save errno before a cleanup call such
// as close() overwrites it.
std::string system_text(int err) { return std::system_category().message(err); }

// Removes the temporary file unless released; closes its descriptor.
class TempFile {
 public:
  // Takes ownership of an open descriptor and of the name on disk; from here on every early return
  // in the caller cleans up both.
  TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!released_) ::unlink(path_.c_str());
  }
  // A copy would close the same descriptor and unlink the same name a second time.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // Closes the descriptor; a failed close (a delayed write error) counts.
  int close() {
    int rc = ::close(fd_);
    // Cleared even when close() failed, so the destructor cannot close a number that the system
    // may already have given to another file.
    fd_ = -1;
    return rc;
  }
  // To be called once the rename has succeeded: the temporary name no longer refers to this file,
  // so the destructor must leave it alone.
  void release() { released_ = true; }

 private:
  int fd_;
  std::filesystem::path path_;
  bool released_ = false;
};

}  // namespace

// Recursive because replace_file_atomically() takes the lock itself: a caller that already holds
// it for a read, change and write sequence can call that function on the same thread without
// deadlock.
struct UserFileLock::Entry {
  std::recursive_mutex mu;
};

namespace {

// The locks of the files being written, by absolute target path. An entry
// lives while a UserFileLock holds it; stale map slots are pruned on insert.
std::mutex g_locks_mu;
// Allocated once and never deleted, so the table stays usable while other static objects are being
// destroyed. Access it only with g_locks_mu held.
std::map<std::string, std::weak_ptr<UserFileLock::Entry>>& locks() {
  static auto* m = new std::map<std::string, std::weak_ptr<UserFileLock::Entry>>();
  return *m;
}

std::shared_ptr<UserFileLock::Entry> entry_for(const std::filesystem::path& path) {
  std::error_code ec;
  // Links are resolved first, so a link and the file it points to share one lock.
  std::filesystem::path target = write_target(path);
  std::filesystem::path absolute = std::filesystem::absolute(target, ec);
  // Normalising makes different spellings meet: "/data/./a.json" and "/data/x/../a.json" both
  // become "/data/a.json". If the absolute path cannot be formed, the resolved path serves as the
  // key.
  const std::string key = (ec ? target : absolute).lexically_normal().string();
  std::lock_guard lock(g_locks_mu);
  auto& m = locks();
  // Indexing creates an empty slot for a new key, and lock() then gives null, just as it does for
  // a slot whose last holder is gone.
  std::shared_ptr<UserFileLock::Entry> entry = m[key].lock();
  if (!entry) {
    // This also erases the slot just made for this key, since an empty weak pointer counts as
    // expired; the assignment below puts it back.
    std::erase_if(m, [](const auto& kv) { return kv.second.expired(); });
    entry = std::make_shared<UserFileLock::Entry>();
    m[key] = entry;
  }
  return entry;
}

}  // namespace

UserFileLock UserFileLock::acquire(const std::filesystem::path& path) {
  std::shared_ptr<Entry> entry = entry_for(path);
  // Blocks only after entry_for() has released g_locks_mu, so waiting for one busy file does not
  // hold up writers of others. The shared pointer keeps the entry alive during the wait. The mutex
  // excludes threads of this process, not other processes.
  entry->mu.lock();
  return UserFileLock(std::move(entry));
}

UserFileLock::~UserFileLock() {
  // Must run on the thread that acquired the lock, as the mutex requires. An object without an
  // entry holds nothing to unlock.
  if (entry_) entry_->mu.unlock();
}

// Follows links at the last path component only. A dangling link gives its missing target, so a
// write creates that file and keeps the link. The result is still a link when 40 hops were not
// enough or a link could not be read, which replace_file_atomically() checks for.
std::filesystem::path write_target(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(current, ec)) break;
    std::filesystem::path next = std::filesystem::read_symlink(current, ec);
    if (ec) break;
    // A relative link is resolved against the folder holding the link, not the working directory:
    // "/etc/a" pointing to "conf/b" gives "/etc/conf/b".
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return current;
}

namespace {

// Everything `fd` still holds; closes it.
Result<std::string> read_all_and_close(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data arrived; nothing is lost by trying again.
      if (errno == EINTR) continue;
      // Saved before close(), which may change errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(system_text(err));
    }
    // Zero bytes means end of file. An error earlier in the loop discards what was read, so a
    // caller never gets truncated content as a success.
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

// Follows links. The error is the bare system text without the path, so a caller that wants the
// path in its message adds it.
Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_text(errno));
  return read_all_and_close(fd);
}

Status<> replace_file_atomically(const std::filesystem::path& given, std::string_view content,
                                 std::optional<unsigned> mode) {
  // Resolved up front so that the temporary file and the rename land in the real file's folder and
  // the link itself survives.
  const std::filesystem::path path = write_target(given);
  // A chain of links that never ends (a loop): nothing is written, and the
  // link is not replaced by a file.
  if (std::error_code ec; std::filesystem::is_symlink(path, ec))
    return std::unexpected(fmt::format("{} (os error {})", system_text(ELOOP), ELOOP));
  // Held until return, after the temporary file has been cleaned up, because locals are destroyed
  // in reverse order.
  UserFileLock held = UserFileLock::acquire(path);
  std::filesystem::path dir = path.parent_path();
  // A bare name such as "a.json" has an empty parent, which open() would reject.
  if (dir.empty()) dir = ".";

  // A name of our own beside the target; O_EXCL never follows or reuses an
  // entry someone else made. 0666 lets the umask decide a new file's mode.
  int fd = -1;
  std::filesystem::path temp;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    // For "a.json" this gives a name like ".a.json.1b9d6bcd.tmp". It must be in the target's own
    // folder, because rename() cannot move a file across file systems.
    temp = dir / fmt::format(".{}.{}.tmp", path.filename().string(), new_uuid_v4().to_string().substr(0, 8));
    // With a requested mode the file starts with owner access at most, so 0644 is created as 0600
    // and widened by fchmod() once the content is in place. Nobody else can open it half written.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? (*mode & 0600) : 0666);
    // Only a name collision is worth a new name; any other error would repeat, and breaking here
    // keeps its errno for the message.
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
    // write() may accept fewer bytes than asked, so the loop carries on from where it stopped.
    p += n;
    left -= static_cast<size_t>(n);
  }

  struct stat old {};
  // The rename puts a new file in place of the old one, so permissions have to be carried over by
  // hand. A given mode wins, and fchmod() is not subject to the umask. Otherwise an existing
  // target's bits are copied, the mask dropping the file type: 0100640 becomes 0640. With no
  // target, the creation mode stands, for example 0644 under umask 022.
  if (mode) {
    if (::fchmod(file.fd(), *mode & 07777) != 0)
      return std::unexpected(fmt::format("cannot set the mode of {}: {}", temp.string(), system_text(errno)));
  } else if (::stat(path.c_str(), &old) == 0 && ::fchmod(file.fd(), old.st_mode & 07777) != 0) {
    return std::unexpected(fmt::format("cannot set the mode of {}: {}", temp.string(), system_text(errno)));
  }
  // Content must reach the disk before the rename does; otherwise a crash could leave the new name
  // pointing at an empty or partial file.
  if (::fsync(file.fd()) != 0)
    return std::unexpected(fmt::format("cannot flush {}: {}", temp.string(), system_text(errno)));
  if (file.close() != 0)
    return std::unexpected(fmt::format("cannot close {}: {}", temp.string(), system_text(errno)));
  // The switch is a single step: a process that has the old file open keeps reading the old
  // content, and later opens get the new.
  if (::rename(temp.c_str(), path.c_str()) != 0)
    return std::unexpected(fmt::format("cannot replace {}: {}", path.string(), system_text(errno)));
  file.release();

  // Make the rename itself durable; a failure here leaves a complete file.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The result is ignored on purpose of the return value: the target is already replaced, so
  // reporting failure would mislead the caller.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) ::close(fd_);
}

// Opens a folder for the *_at functions, refusing a link at the last component and a folder owned
// by another user.
Result<OpenFolder> OpenFolder::open_own(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("{}: {}", path.string(), system_text(errno)));
  // Takes over the descriptor before the checks, so both error returns below close it.
  OpenFolder folder(fd, path);
  struct stat st {};
  // Asks the open descriptor, not the path, so the owner checked is that of the very folder later
  // calls will use, even if the path is changed meanwhile.
  if (::fstat(fd, &st) != 0) return std::unexpected(fmt::format("{}: {}", path.string(), system_text(errno)));
  if (st.st_uid != ::geteuid()) return std::unexpected(fmt::format("{} is not a folder of this user", path.string()));
  return folder;
}

namespace {

// Writes all of `content` to `fd`; errno is kept on failure.
bool write_all(int fd, std::string_view content) {
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      // Nothing was written by the interrupted call, so the same range is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

namespace {

// A new file `name` in `folder`, filled by `fill` (which gives the error
// text, or nothing); removed again when anything failed.
Status<> create_filled_file(const OpenFolder& folder, std::string_view name,
                            const std::function<std::optional<std::string>(int)>& fill) {
  // A string_view need not end in a null byte, which openat() needs.
  const std::string file(name);
  // O_EXCL makes an existing name an error, so this path never overwrites; replacing is left to
  // replace_file_atomically_at().
  const int fd = ::openat(folder.fd(), file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(system_text(errno));
  std::optional<std::string> error = fill(fd);
  // A delayed write error can surface at close, so it counts as a failure, but it does not hide an
  // earlier error from `fill`.
  if (::close(fd) != 0 && !error) error = system_text(errno);
  if (!error) return {};
  ::unlinkat(folder.fd(), file.c_str(), 0);
  return std::unexpected(std::move(*error));
}

}  // namespace

// Creates a new file and fails if the name exists. The content is written in place under its final
// name and is not flushed to disk, unlike in the replace functions.
Status<> create_file_at(const OpenFolder& folder, std::string_view name, std::string_view content) {
  return create_filled_file(folder, name, [&](int fd) -> std::optional<std::string> {
    if (!write_all(fd, content)) return system_text(errno);
    return std::nullopt;
  });
}

Status<> copy_file_at(const OpenFolder& folder, std::string_view name, const std::filesystem::path& source) {
  // Opened before the new file is created, so an unreadable source leaves nothing behind in the
  // folder.
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(system_text(errno));
  struct Closer {
    int fd;
    // Closes the source on every return, including when the destination could not be created.
    ~Closer() { ::close(fd); }
  } closer{in};
  return create_filled_file(folder, name, [&](int out) -> std::optional<std::string> {
    // Copies in blocks, so memory use does not grow with the size of the source.
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(in, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return system_text(errno);
      if (n == 0) return std::nullopt;
      // Passes on only the bytes just read: the last block of a 70000-byte file may hold 4464, and
      // the rest of the buffer is stale.
      if (!write_all(out, std::string_view(buf, static_cast<size_t>(n)))) return system_text(errno);
    }
  });
}

// The counterpart of replace_file_atomically() for an open folder. File operations go through the
// folder's descriptor, so they stay in that folder even if its path is renamed. A link at `name`
// is replaced by the new file instead of being followed.
Status<> replace_file_atomically_at(const OpenFolder& folder, std::string_view name, std::string_view content) {
  const std::string file(name);
  // The full path serves only for the lock key and the messages.
  const std::filesystem::path shown = folder.path() / file;
  UserFileLock held = UserFileLock::acquire(shown);
  // Reads errno, so it has to be called straight after the step that failed.
  auto fail = [&](std::string_view step) {
    return std::unexpected(fmt::format("cannot {} {}: {}", step, shown.string(), system_text(errno)));
  };

  int fd = -1;
  std::string temp;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = fmt::format(".{}.{}.tmp", file, new_uuid_v4().to_string().substr(0, 8));
    fd = ::openat(folder.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail("create a temporary file for");
  struct Temp {
    int dir, fd;
    // Refers to `temp`, which is declared earlier and so outlives this guard.
    const std::string& name;
    bool released = false;
    ~Temp() {
      if (fd >= 0) ::close(fd);
      if (!released) ::unlinkat(dir, name.c_str(), 0);
    }
  } t{folder.fd(), fd, temp};

  if (!write_all(t.fd, content)) return fail("write");
  struct stat old {};
  // Permissions are copied only from a regular file. A link at the name is not followed, so
  // neither its own bits nor its target's are taken over, and the new file keeps its creation
  // mode.
  if (::fstatat(folder.fd(), file.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) &&
      ::fchmod(t.fd, old.st_mode & 07777) != 0)
    return fail("set the mode of");
  if (::fsync(t.fd) != 0) return fail("write");
  // The guard gives up the descriptor before close() is tried, so a failed close is not followed
  // by a second one.
  const int closing = std::exchange(t.fd, -1);
  if (::close(closing) != 0) return fail("write");
  if (::renameat(folder.fd(), temp.c_str(), folder.fd(), file.c_str()) != 0) return fail("replace");
  // From here the temporary name is gone and must not be unlinked. The folder flush that follows
  // is best effort and does not affect the result.
  t.released = true;
  ::fsync(folder.fd());
  return {};
}

// Reads a file by name inside the open folder; a link at that name is an error, unlike in
// read_file_bytes().
Result<std::string> read_file_bytes_at(const OpenFolder& folder, std::string_view name) {
  const std::string file(name);
  // Non-blocking: a FIFO planted here reads as empty instead of waiting.
  const int fd = ::openat(folder.fd(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_text(errno));
  // Hands over the descriptor, which is closed there on success and on failure.
  return read_all_and_close(fd);
}

}  // namespace zr
