#include "core/atomic_file.h"
#include "procedure/commands/file_commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/unicode.h"
#include "process/fd.h"
#include "procedure/commands/commands.h"
#include "procedure/commands/user_file.h"

namespace zr::procedure::commands {
namespace {

error::CommandError io_error(std::string message) { return {error::ErrorCode::IoError, std::move(message)}; }

std::unexpected<error::CommandError> read_dir_error(int err) {
  return std::unexpected(io_error(fmt::format("Failed to read directory: {}", process::os_error_text(err))));
}

bool can_inspect(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Dir: an open directory stream, closed when dropped.
class Dir {
 public:
  explicit Dir(DIR* d) : d_(d) {}
  ~Dir() {
    if (d_) ::closedir(d_);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  DIR* get() const { return d_; }

 private:
  DIR* d_;
};

bool is_dot_entry(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// Removes the entry `name` of the folder open as `parent` and, when it is a
// folder, everything below it first. Every step goes through descriptors
// opened without following links, so a link met anywhere (or put in place
// of a folder meanwhile) is removed itself and never entered. Returns 0 or
// the errno of the first step that failed.
int remove_tree_at(int parent, const char* name) {
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOTDIR && errno != ELOOP) return errno;
    return ::unlinkat(parent, name, 0) == 0 ? 0 : errno;
  }
  Dir dir(::fdopendir(fd));
  if (!dir.get()) {
    int err = errno;
    ::close(fd);
    return err;
  }
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(dir.get());
    if (!e) {
      if (errno != 0) return errno;
      break;
    }
    if (is_dot_entry(e->d_name)) continue;
    int err = e->d_type == DT_DIR || e->d_type == DT_UNKNOWN ? remove_tree_at(::dirfd(dir.get()), e->d_name)
              : ::unlinkat(::dirfd(dir.get()), e->d_name, 0) == 0 ? 0
                                                                   : errno;
    if (err != 0) return err;
  }
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace

CommandResult<std::string> read_procedure_file(const std::string& procedure_file) {
  auto text = read_user_text(procedure_file);
  if (!text) return std::unexpected(io_error(fmt::format("Failed to read {}: {}", procedure_file, text.error())));
  return std::move(*text);
}

CommandResult<void> write_procedure_file(const std::string& procedure_file, const std::string& content) {
  auto written = replace_file_atomically(procedure_file, content);
  if (!written) return std::unexpected(io_error(fmt::format("Failed to write {}: {}", procedure_file, written.error())));
  return {};
}

bool file_exists(const std::string& path) { return can_inspect(path); }

CommandResult<void> create_directory(const std::string& path) {
  auto created = create_folder_with_parents(path);
  if (!created) return std::unexpected(io_error(fmt::format("Failed to create directory {}: {}", path, created.error())));
  return {};
}

CommandResult<void> delete_directory(const std::string& path) {
  if (!can_inspect(path)) return {};
  // "link/" names the link too: a trailing "/" would make the system follow
  // it and the removal empty the folder it points to.
  std::string entry = path;
  while (entry.size() > 1 && entry.ends_with('/')) entry.pop_back();
  int err = 0;
  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0) {
    err = errno;
  } else if (S_ISLNK(st.st_mode)) {
    err = ::unlink(entry.c_str()) == 0 ? 0 : errno;
  } else if (!S_ISDIR(st.st_mode)) {
    err = ENOTDIR;
  } else {
    err = remove_tree_at(AT_FDCWD, entry.c_str());
  }
  if (err != 0)
    return std::unexpected(io_error(fmt::format("Failed to delete directory {}: {}", path, process::os_error_text(err))));
  return {};
}

CommandResult<std::vector<std::string>> list_yaml_files(const std::string& directory) {
  std::vector<std::string> files;
  if (!can_inspect(directory)) return files;
  TRY(collect_yaml_files(directory, directory, files));
  std::stable_sort(files.begin(), files.end());
  return files;
}

CommandResult<std::vector<std::string>> list_subdirectories(const std::string& directory) {
  std::vector<std::string> folders;
  if (!can_inspect(directory)) return folders;
  Dir dir(::opendir(directory.c_str()));
  if (!dir.get()) return read_dir_error(errno);
  const std::string prefix = directory.ends_with('/') ? directory : directory + "/";
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(dir.get());
    if (!e) break;  // the end, or an entry that cannot be read: what was listed stays
    if (is_dot_entry(e->d_name)) continue;
    std::string full = prefix + e->d_name;
    struct stat st {};
    if (::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(unicode::to_lossy_utf8(full));
  }
  std::stable_sort(folders.begin(), folders.end());
  return folders;
}

}  // namespace zr::procedure::commands
