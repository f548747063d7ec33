// File: core/atomic_file.h
//
// The one writer of files that hold the user's data (a run's report.json, a
// procedure's Python files, pyproject.toml): replace_file_atomically() writes
// so that a crash or a failed write never leaves a file truncated. The text
// goes into a fresh temporary file in the same folder, is flushed to disk,
// takes the mode of the file it replaces, and is then renamed over it.
// Readers see the old content or the new, never a mix.
//
// A symbolic link is written through: its target (followed to the end of a
// chain, created when missing) is replaced and the link stays a link.
//
// One write at a time per file within the process: every write takes the
// file's UserFileLock (keyed by the target's absolute path). A caller that
// reads, changes and writes a file back holds that lock across all three
// steps, so two such updates never lose one another's change; the lock is
// recursive, so replace_file_atomically() may be called while holding it.
//
// Blocking file-system calls on the caller's thread; safe on any thread.
//
// Example:
//   UserFileLock lock = UserFileLock::acquire(dir / "report.json");
//   std::string text = TRY(read_file_bytes(dir / "report.json"));
//   TRY(replace_file_atomically(dir / "report.json", change(text)));
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace zr {

// UserFileLock
//
// Holds the process-wide lock of one file for as long as it lives. Two
// paths that lead to one file through symbolic links share the lock; two
// hard links to one file do not. Recursive on one thread. Move-only.
class UserFileLock {
 public:
  static UserFileLock acquire(const std::filesystem::path& path);

  UserFileLock(UserFileLock&&) noexcept = default;
  UserFileLock& operator=(UserFileLock&&) = delete;
  ~UserFileLock();

  struct Entry;

 private:
  explicit UserFileLock(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
  std::shared_ptr<Entry> entry_;
};

// write_target()
//
// The file a write of `path` replaces: `path` itself, or the end of the
// chain of symbolic links that starts there (relative links taken from the
// link's folder; a chain longer than 40 links stops at the 40th).
std::filesystem::path write_target(const std::filesystem::path& path);

// replace_file_atomically()
//
// Creates or replaces `path` (its write_target()) with `content`, under its
// UserFileLock. A new file gets the usual mode (0666 less the process's
// umask); a replaced file keeps its mode. On failure nothing at `path` has
// changed and the temporary file is removed; the error is the failing step
// and the system's text ("cannot create a temporary file in /r: Permission
// denied"). With `mode`, the file gets exactly that mode (new or replaced;
// the temporary file has it from its creation), for files that hold
// credentials (0600).
Status<> replace_file_atomically(const std::filesystem::path& path, std::string_view content,
                                 std::optional<unsigned> mode = std::nullopt);

// OpenFolder
//
// A folder held by its descriptor (opened O_DIRECTORY | O_NOFOLLOW, so
// never through a link). Files written through it (create_file_at,
// replace_file_atomically_at) land in this very folder whatever is later
// renamed, swapped or linked along its path, and never follow a link in
// it. `path()` is the name it was opened by, for messages. Move-only;
// closes the descriptor when destroyed.
//
// Example:
//   OpenFolder run = TRY(OpenFolder::open_own(reports / name));
//   TRY(replace_file_atomically_at(run, "report.json", text));
class OpenFolder {
 public:
  // OpenFolder::open_own()
  //
  // Opens `path`; refuses a link or a non-folder ("{path}: Not a
  // directory", "{path}: Too many levels of symbolic links") and a folder
  // whose owner is not this process's user ("{path} is not a folder of
  // this user").
  static Result<OpenFolder> open_own(const std::filesystem::path& path);

  OpenFolder(OpenFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
  OpenFolder& operator=(OpenFolder&&) = delete;
  ~OpenFolder();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  OpenFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
};

// replace_file_atomically_at()
//
// replace_file_atomically() for the file `name` (one name, no "/") in
// `folder`: the temporary file and the rename stay in that folder, and an
// entry of that name that is a link is replaced itself, never followed. A
// replaced regular file keeps its mode. Errors name the file and give the
// system's text ("cannot write /r/run/report.json: No space left on
// device"); on failure no temporary file is left.
Status<> replace_file_atomically_at(const OpenFolder& folder, std::string_view name, std::string_view content);

// create_file_at()
//
// Writes `content` to a new file `name` in `folder` (O_EXCL: an entry of
// that name, a link included, is never reused). On failure the file is
// removed again, so no partial file is left. The error is the system's
// text alone ("File exists", "No space left on device").
Status<> create_file_at(const OpenFolder& folder, std::string_view name, std::string_view content);

// copy_file_at()
//
// create_file_at() with the bytes of the file `source`, copied in pieces
// (never read whole). The error is the system's text alone.
Status<> copy_file_at(const OpenFolder& folder, std::string_view name, const std::filesystem::path& source);

// read_file_bytes()
//
// The whole file's bytes; the error is the system's text alone ("No such
// file or directory", "Is a directory").
Result<std::string> read_file_bytes(const std::filesystem::path& path);

// read_file_bytes_at()
//
// read_file_bytes() of the file `name` (one name, no "/") in `folder`,
// never through a link: one is "Too many levels of symbolic links".
Result<std::string> read_file_bytes_at(const OpenFolder& folder, std::string_view name);

}  // namespace zr
