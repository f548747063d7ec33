/*
 * Reads a user's file whole as validated UTF-8 and creates folders with their parents, reporting
 * failures as the system's error text.
 */
#include "procedure/commands/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/unicode.h"
#include "process/fd.h"

namespace zr::procedure::commands {
namespace fs = std::filesystem;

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
  // Checked once at the end, since a character may be split between two reads.
  if (!unicode::is_valid_utf8(out)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return out;
}

Status<> create_folder_with_parents(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  // An entry that is no folder becomes file_exists; if is_directory itself fails, it sets ec and
  // that error is kept.
  if (!ec && !fs::is_directory(path, ec) && !ec) ec = std::make_error_code(std::errc::file_exists);
  if (ec) return std::unexpected(process::os_error_text(ec.value()));
  return {};
}

}  // namespace zr::procedure::commands
