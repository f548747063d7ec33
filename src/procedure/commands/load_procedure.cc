#include "procedure/commands/load_procedure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "core/log.h"
#include "core/unicode.h"
#include "doc/yaml.h"
#include "validation/validation.h"

namespace zr::procedure::commands {
namespace {

namespace fs = std::filesystem;
using error::CommandError;
using error::ErrorCode;

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// The whole file as UTF-8 text, read no further than one byte past the YAML
// reader's size limit (the reader then reports the size). Opened without
// blocking, so a pipe without a writer reads as empty instead of waiting.
Result<std::string> read_text(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  std::string out;
  const size_t cap = doc::YamlLimits{}.max_bytes + 1;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, cap - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(os_error_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() >= cap) break;
  }
  ::close(fd);
  if (out.size() < cap && !unicode::is_valid_utf8(out))
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return out;
}

}  // namespace

Result<LoadProcedureResponse, CommandError> load_procedure(std::string_view procedure_file, shell::AppHandle* app,
                                                           std::stop_token stop,
                                                           const validation::PlugInferenceLimits& limits) {
  const fs::path path(procedure_file);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(CommandError{ErrorCode::FileNotFound, fmt::format("File not found: {}", procedure_file)});
  if (!path.has_relative_path())
    return std::unexpected(CommandError{ErrorCode::IoError, "Cannot determine procedure directory"});
  const fs::path parent = path.parent_path();
  std::string procedure_dir = unicode::to_lossy_utf8(parent.string());

  Result<std::string> text = read_text(path);
  if (!text)
    return std::unexpected(
        CommandError{ErrorCode::IoError, fmt::format("Failed to read {}: {}", procedure_file, text.error())});

  ZR_LOG(Info, kCommandsLogTarget, "[LOAD_PROCEDURE] Loading: {}", procedure_file);
  // A bare file name has no folder part (""): paths resolve against the current folder.
  auto [config, validation] = validation::load_and_validate(*text, parent, app, std::move(stop), limits);
  ZR_LOG(Info, kCommandsLogTarget, "[LOAD_PROCEDURE] Returning validation: valid={}, diagnostics={}",
         validation.is_valid, validation.diagnostics.size());
  return LoadProcedureResponse{std::move(procedure_dir), std::move(config), std::move(validation)};
}

}  // namespace zr::procedure::commands
