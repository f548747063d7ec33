/*
 * Carries out the page's file commands with POSIX calls and std::filesystem. FsPlugin::invoke
 * turns away names it does not know, then builds a Commands object for the one call, whose run()
 * picks the handler. Handlers that name a file get it from path(), which joins, measures and
 * scope-checks it before any system call. Handlers on an open file look up a shared OpenFile by
 * the resource id that open() gave out. Failures travel back as error texts, and TRY leaves the
 * handler at the first one.
 */
#include "shell/plugins/fs/fs_plugin.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "shell/plugins/args.h"
#include "shell/plugins/path/base_directory.h"

namespace zr::shell::plugins {
namespace {

namespace fs = std::filesystem;

// Error 2, for example, reads "No such file or directory (os error 2)".
std::string os_error(int err) { return fmt::format("{} (os error {})", std::system_category().message(err), err); }

// A file the page opened; closed when its resource goes.
struct OpenFile {
  int fd;
  // Used for error texts only; the reads and writes go through fd, even if the file has been
  // renamed since.
  fs::path path;
  explicit OpenFile(int f, fs::path p) : fd(f), path(std::move(p)) {}
  // A copy would close the same descriptor number twice, and by the second time the number could
  // belong to another file.
  OpenFile(const OpenFile&) = delete;
  ~OpenFile() { ::close(fd); }
};

// Serves one call. It keeps references to the call and the scope, so it must not outlive either.
// Handlers share names with system calls, hence the leading :: on those calls: without it the name
// would find the member.
class Commands {
 public:
  Commands(const PluginCall& call, const FsScope& scope) : call_(call), a_(call), scope_(scope) {}

  Result<doc::Node> run() {
    const std::string_view c = call_.command;
    if (c == "exists") return exists();
    if (c == "mkdir") return mkdir();
    if (c == "read_dir") return read_dir();
    if (c == "remove") return remove();
    if (c == "rename") return two_paths("oldPath", "newPath", "oldPathBaseDir", "newPathBaseDir", true);
    if (c == "copy_file") return two_paths("fromPath", "toPath", "fromPathBaseDir", "toPathBaseDir", false);
    if (c == "write_file") return write_file();
    if (c == "open") return open();
    if (c == "read") return read();
    if (c == "write") return write();
    if (c == "seek") return seek();
    if (c == "fstat") return fstat();
    // The last command has no test of its own. A name added to kCommands in invoke() but not given
    // a branch above would land here and truncate a file.
    return ftruncate();
  }

 private:
  const doc::Node& options() const { return a_.object("options"); }

  // The path under `key`, joined to its base folder, checked by the scope.
  // A NUL would end the path early for the system but not for the scope,
  // and the system takes no path of PATH_MAX bytes or more: both are
  // refused before anything else looks at the path.
  Result<fs::path> path(std::string_view key = "path", std::string_view base_key = "baseDir") {
    fs::path p = TRY(a_.string(key));
    if (p.native().find('\0') != std::string::npos) return std::unexpected(a_.invalid(key, "the path holds a NUL character"));
    std::optional<uint64_t> base = TRY(a_.opt_u64(base_key, &options()));
    // Joining an absolute path to a base drops the base: "/data" / "/etc/x" is "/etc/x". The scope
    // therefore has to judge the joined result, not the parts.
    if (base) p = TRY(resolve_base_directory(call_.host, *base)) / p;
    // Measured after the join, since the base adds to the length. The limit counts the closing
    // NUL, so with a PATH_MAX of 4096 the longest path accepted is 4095 bytes.
    if (p.native().size() >= PATH_MAX)
      return std::unexpected(a_.invalid(
          key, fmt::format("the path is {} bytes long, longer than the system's limit of {}", p.native().size(), PATH_MAX - 1)));
    TRY(scope_.check(p));
    return p;
  }

  // The shared pointer keeps the descriptor open until the handler is done, even if the resource
  // table lets go of the file meanwhile.
  Result<std::shared_ptr<OpenFile>> file() {
    const uint32_t rid = TRY(a_.rid());
    std::shared_ptr<OpenFile> f = call_.host.resources().get<OpenFile>(rid);
    if (!f) return std::unexpected(fmt::format("no open file has the resource id {}", rid));
    return f;
  }

  Result<doc::Node> exists() {
    const fs::path p = TRY(path());
    struct stat st {};
    // lstat does not follow a link in the last place, so a link whose target is gone still exists.
    // Any failure, a folder that may not be searched included, answers false.
    return doc::Node::boolean(::lstat(p.c_str(), &st) == 0);
  }

  Result<doc::Node> mkdir() {
    const fs::path p = TRY(path());
    const bool recursive = TRY(a_.opt_bool("recursive", &options())).value_or(false);
    const mode_t mode = static_cast<mode_t>(TRY(a_.opt_u64("mode", &options())).value_or(0777));
    if (recursive) {
      std::error_code ec;
      // Takes no mode, so the mode is put on the last folder afterwards, less the umask: 0777
      // under a umask of 022 gives 0755. A folder that is already there is no error here, whereas
      // the plain ::mkdir below fails with EEXIST.
      fs::create_directories(p, ec);
      if (ec) return std::unexpected(fmt::format("failed to create directory at path: {} with error: {}", p.string(), ec.message()));
      ::chmod(p.c_str(), mode & ~current_umask());
    } else if (::mkdir(p.c_str(), mode) != 0) {
      return std::unexpected(fmt::format("failed to create directory at path: {} with error: {}", p.string(), os_error(errno)));
    }
    return doc::Node::null();
  }

  static mode_t current_umask() {
    // The mask can only be learnt by setting one, so it is swapped for 022 and then put back.
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
  }

  Result<doc::Node> read_dir() {
    const fs::path p = TRY(path());
    std::error_code ec;
    doc::Node out = doc::Node::seq();
    // The error_code forms keep the iterator from throwing. An error part way ends the loop and is
    // reported below, so a partial list is never answered as if it were whole.
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
      // Kept apart from ec, so that one entry that cannot be examined, such as a dangling link,
      // answers false to the questions and does not end the listing.
      std::error_code e2;
      const bool link = it->is_symlink(e2);
      doc::Node entry = doc::Node::map();
      entry.add("name", doc::Node::string(it->path().filename().string()));
      // This and isFile follow links while is_symlink does not: a link to a folder has both
      // isDirectory and isSymlink true.
      entry.add("isDirectory", doc::Node::boolean(it->is_directory(e2)));
      entry.add("isFile", doc::Node::boolean(it->is_regular_file(e2)));
      entry.add("isSymlink", doc::Node::boolean(link));
      out.push(std::move(entry));
    }
    if (ec) return std::unexpected(fmt::format("failed to read directory at path: {} with error: {}", p.string(), ec.message()));
    return out;
  }

  Result<doc::Node> remove() {
    const fs::path p = TRY(path());
    const bool recursive = TRY(a_.opt_bool("recursive", &options())).value_or(false);
    std::error_code ec;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
      return std::unexpected(fmt::format("failed to remove path: {} with error: {}", p.string(), os_error(errno)));
    // The type comes from lstat, so a link to a folder is not a folder here: it goes to unlink,
    // which takes the link and leaves the target alone. A real folder without "recursive" goes to
    // rmdir, which fails unless it is empty.
    if (recursive && S_ISDIR(st.st_mode)) {
      fs::remove_all(p, ec);
    } else if (S_ISDIR(st.st_mode) ? ::rmdir(p.c_str()) != 0 : ::unlink(p.c_str()) != 0) {
      return std::unexpected(fmt::format("failed to remove path: {} with error: {}", p.string(), os_error(errno)));
    }
    // Only remove_all sets ec; the other branch has already returned its own errno.
    if (ec) return std::unexpected(fmt::format("failed to remove path: {} with error: {}", p.string(), ec.message()));
    return doc::Node::null();
  }

  // Serves rename and copy_file. The keys are passed in so that an error names the argument at
  // fault. Both paths are checked before either file is touched.
  Result<doc::Node> two_paths(std::string_view from_key, std::string_view to_key, std::string_view from_base,
                              std::string_view to_base, bool rename) {
    const fs::path from = TRY(path(from_key, from_base));
    const fs::path to = TRY(path(to_key, to_base));
    if (rename) {
      // Replaces an existing file at the new path. It cannot move between file systems; that comes
      // back as an error, with no copy tried instead.
      if (::rename(from.c_str(), to.c_str()) != 0)
        return std::unexpected(fmt::format("failed to rename old path: {} to new path: {} with error: {}", from.string(), to.string(), os_error(errno)));
      return doc::Node::null();
    }
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(fmt::format("failed to copy file from path: {}, to path: {} with error: {}", from.string(), to.string(), ec.message()));
    return doc::Node::null();
  }

  Result<doc::Node> write_file() {
    const fs::path p = TRY(path());
    const std::string data = TRY(a_.bytes("data"));
    const doc::Node& o = options();
    const bool append = TRY(a_.opt_bool("append", &o)).value_or(false);
    const bool create = TRY(a_.opt_bool("create", &o)).value_or(true);
    const bool create_new = TRY(a_.opt_bool("createNew", &o)).value_or(false);
    const std::optional<uint64_t> mode = TRY(a_.opt_u64("mode", &o));
    auto failed = [&](std::string why) {
      return std::unexpected(fmt::format("failed to write file at path: {} with error: {}", p.string(), why));
    };
    struct stat st {};
    // stat follows links, so a link whose target is gone counts as missing.
    const bool present = ::stat(p.c_str(), &st) == 0;
    if (create_new && present) return failed(os_error(EEXIST));
    // "createNew" outranks "create": with create false and createNew true, a missing file is still
    // made.
    if (!create && !create_new && !present) return failed(os_error(ENOENT));
    if (!append) {
      // A new file gets "mode" (less the umask); a replaced one keeps its own.
      std::optional<unsigned> file_mode;
      // 07777 drops the file type bits: 0100644 becomes 0644. A new file with mode 0666 under a
      // umask of 022 also ends up 0644. With neither a present file nor a "mode", file_mode stays
      // unset.
      if (present) file_mode = st.st_mode & 07777;
      else if (mode) file_mode = static_cast<unsigned>(*mode) & ~current_umask() & 07777;
      Status<> w = replace_file_atomically(p, data, file_mode);
      if (!w) return failed(w.error());
      return doc::Node::null();
    }
    // O_CREAT can stay on even for create false, because a missing file was already refused above.
    // The mode counts only if the file is made here, and the system takes the umask off it.
    const int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_CREAT, static_cast<mode_t>(mode.value_or(0666)));
    if (fd < 0) return failed(os_error(errno));
    // Owns the descriptor from here, so it is closed on the early return of a failed write as
    // well.
    OpenFile f(fd, p);
    TRY(write_all(f.fd, data, p));
    return doc::Node::null();
  }

  static Status<> write_all(int fd, std::string_view data, const fs::path& p) {
    while (!data.empty()) {
      // One call may take only part of the data: if 4 of 10 bytes go, the loop comes round with
      // the other 6. An interrupted call is repeated with nothing removed.
      const ssize_t n = ::write(fd, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(fmt::format("failed to write file at path: {} with error: {}", p.string(), os_error(errno)));
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  Result<doc::Node> open() {
    const fs::path p = TRY(path());
    const doc::Node& o = options();
    bool read = TRY(a_.opt_bool("read", &o)).value_or(false);
    const bool write = TRY(a_.opt_bool("write", &o)).value_or(false);
    const bool append = TRY(a_.opt_bool("append", &o)).value_or(false);
    const bool truncate = TRY(a_.opt_bool("truncate", &o)).value_or(false);
    const bool create = TRY(a_.opt_bool("create", &o)).value_or(false);
    const bool create_new = TRY(a_.opt_bool("createNew", &o)).value_or(false);
    const mode_t mode = static_cast<mode_t>(TRY(a_.opt_u64("mode", &o)).value_or(0666));
    // With no access asked for, the file is opened for reading. "append" alone gives write-only
    // access, and with "read" it gives both.
    if (!read && !write && !append) read = true;
    int flags = O_CLOEXEC;
    flags |= (write || append) ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
    if (append) flags |= O_APPEND;
    if (truncate) flags |= O_TRUNC;
    // O_EXCL makes the system itself refuse an existing file, in the same step that would create
    // it; "create" adds nothing then.
    if (create_new) flags |= O_CREAT | O_EXCL;
    else if (create) flags |= O_CREAT;
    const int fd = ::open(p.c_str(), flags, mode);
    if (fd < 0) return std::unexpected(fmt::format("failed to open file at path: {} with error: {}", p.string(), os_error(errno)));
    // The OpenFile owns the descriptor from here on, and the page gets only the number of its
    // table entry.
    return doc::Node::u64(call_.host.resources().add(std::make_shared<OpenFile>(fd, p)));
  }

  Result<doc::Node> read() {
    std::shared_ptr<OpenFile> f = TRY(file());
    const uint64_t len = TRY(a_.u64("len"));
    // The buffer is allocated in full before the read, so the page's number is bounded first.
    if (len > (64u << 20)) return std::unexpected(a_.invalid("len", "at most 64 MiB per read"));
    std::string buf(len, '\0');
    ssize_t n;
    // Repeated only when interrupted. A short read is answered as it is, and a count of 0 for a
    // non-zero len means the end of the file.
    do n = ::read(f->fd, buf.data(), buf.size());
    while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(fmt::format("failed to read file at path: {} with error: {}", f->path.string(), os_error(errno)));
    buf.resize(static_cast<size_t>(n));
    doc::Node out = doc::Node::seq();
    if (call_.bytes != nullptr) {
      // The bytes go to the page as binary, in the answer's first place.
      *call_.bytes = AnswerBytes{std::move(buf), {0}};
      // Holds the place of the binary bytes, whose position 0 was noted above. The count below
      // comes from n, since buf has been moved from by then.
      out.push(doc::Node::null());
    } else {
      out.push(bytes_node(buf));
    }
    out.push(doc::Node::u64(static_cast<uint64_t>(n)));
    return out;
  }

  Result<doc::Node> write() {
    std::shared_ptr<OpenFile> f = TRY(file());
    const std::string data = TRY(a_.bytes("data"));
    TRY(write_all(f->fd, data, f->path));
    // write_all writes everything or fails, so the full size is the true count.
    return doc::Node::u64(data.size());
  }

  Result<doc::Node> seek() {
    std::shared_ptr<OpenFile> f = TRY(file());
    const int64_t offset = TRY(a_.i64("offset"));
    const uint64_t whence = TRY(a_.u64("whence"));
    // Without this check the choice below would take 3 or more for SEEK_END.
    if (whence > 2) return std::unexpected(a_.invalid("whence", "expected 0 (start), 1 (current) or 2 (end)"));
    // The offset may be negative: -1 from the end of a 5-byte file gives 4. A position before the
    // start fails.
    const off_t at = ::lseek(f->fd, offset, whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END);
    if (at < 0) return std::unexpected(fmt::format("failed to seek file at path: {} with error: {}", f->path.string(), os_error(errno)));
    return doc::Node::u64(static_cast<uint64_t>(at));
  }

  Result<doc::Node> fstat() {
    std::shared_ptr<OpenFile> f = TRY(file());
    struct stat st {};
    if (::fstat(f->fd, &st) != 0)
      return std::unexpected(fmt::format("failed to stat file at path: {} with error: {}", f->path.string(), os_error(errno)));
    // Whole milliseconds since the epoch: 5 s and 250,000,000 ns give 5250.
    auto ms = [](const timespec& t) {
      return doc::Node::i64(static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
    };
    doc::Node info = doc::Node::map();
    info.add("isFile", doc::Node::boolean(S_ISREG(st.st_mode)));
    info.add("isDirectory", doc::Node::boolean(S_ISDIR(st.st_mode)));
    // False for files from open(), which follows links and so holds the target.
    info.add("isSymlink", doc::Node::boolean(S_ISLNK(st.st_mode)));
    info.add("size", doc::Node::u64(static_cast<uint64_t>(st.st_size)));
    info.add("mtime", ms(st.st_mtim));
    info.add("atime", ms(st.st_atim));
    info.add("birthtime", doc::Node::null());
    // True only if no write bit is set for anyone: 0444 is readonly, 0644 is not. It does not tell
    // whether this process may write.
    info.add("readonly", doc::Node::boolean((st.st_mode & 0222) == 0));
    info.add("fileAttributes", doc::Node::null());
    info.add("dev", doc::Node::u64(st.st_dev));
    info.add("ino", doc::Node::u64(st.st_ino));
    info.add("mode", doc::Node::u64(st.st_mode));
    info.add("nlink", doc::Node::u64(st.st_nlink));
    info.add("uid", doc::Node::u64(st.st_uid));
    info.add("gid", doc::Node::u64(st.st_gid));
    info.add("rdev", doc::Node::u64(st.st_rdev));
    info.add("blksize", doc::Node::u64(static_cast<uint64_t>(st.st_blksize)));
    info.add("blocks", doc::Node::u64(static_cast<uint64_t>(st.st_blocks)));
    return info;
  }

  Result<doc::Node> ftruncate() {
    std::shared_ptr<OpenFile> f = TRY(file());
    // Read from the arguments themselves, not from "options". Left out, it empties the file;
    // beyond the end, it extends the file with zero bytes. The read and write position stays where
    // it was.
    const uint64_t len = TRY(a_.opt_u64("len")).value_or(0);
    if (::ftruncate(f->fd, static_cast<off_t>(len)) != 0)
      return std::unexpected(fmt::format("failed to truncate file at path: {} with error: {}", f->path.string(), os_error(errno)));
    return doc::Node::null();
  }

  const PluginCall& call_;
  Args a_;
  const FsScope& scope_;
};

}  // namespace

std::optional<Result<doc::Node>> FsPlugin::invoke(const PluginCall& call) {
  static constexpr std::string_view kCommands[] = {"copy_file", "exists", "fstat", "ftruncate", "mkdir", "open", "read",
                                                    "read_dir", "remove", "rename", "seek", "write", "write_file"};
  // An empty optional says the command is unknown, which differs from a known command that failed.
  // The list must match the branches in Commands::run().
  if (std::find(std::begin(kCommands), std::end(kCommands), call.command) == std::end(kCommands)) return std::nullopt;
  return Commands(call, scope_).run();
}

}  // namespace zr::shell::plugins
