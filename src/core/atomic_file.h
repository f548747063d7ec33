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

// read_file_bytes()
//
// The whole file's bytes; the error is the system's text alone ("No such
// file or directory", "Is a directory").
Result<std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace zr
