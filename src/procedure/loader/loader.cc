#include "procedure/loader/loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/unicode.h"
#include "doc/yaml.h"
#include "procedure/schema/ui.h"

namespace zr::procedure::loader {
namespace {

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// Reads the whole file, refusing anything that is not a regular file's
// UTF-8 text. Files past the YAML reader's size limit are read only far
// enough to let the reader report the size.
Result<std::string> read_text(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  std::string out;
  const size_t cap = doc::YamlLimits{}.max_bytes + 1;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(os_error_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() >= cap) break;
  }
  ::close(fd);
  if (!unicode::is_valid_utf8(out) && out.size() < cap)
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return out;
}

}  // namespace

Result<schema::ProcedureDefinition> load_procedure_definition(const std::filesystem::path& path) {
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  if (ec) return std::unexpected(fmt::format("File not found: {}", path.string()));

  std::string ext = path.filename().extension().string();
  if (ext.empty() || !unicode::is_valid_utf8(ext)) return std::unexpected(std::string("File has no extension"));
  ext.erase(0, 1);
  if (ext != "yaml" && ext != "yml")
    return std::unexpected(std::string("File must be a YAML file (.yaml or .yml)"));

  auto text = read_text(path);
  if (!text) return std::unexpected(fmt::format("Failed to read {}: {}", path.string(), text.error()));

  auto yaml = schema::read_procedure_yaml(*text);
  if (!yaml) return std::unexpected(fmt::format("Failed to parse YAML: {}", yaml.error()));
  auto def = schema::ProcedureDefinition::from(std::move(*yaml));

  if (auto errors = def.validate()) return std::unexpected("Validation failed: " + errors->to_text());
  if (def.unit) {
    auto auto_ok = def.unit->validate_auto_identify();
    if (!auto_ok) return std::unexpected("Validation failed: " + auto_ok.error());
  }
  for (const auto* list : {&def.setup, &def.main, &def.teardown}) {
    for (const auto& phase : *list) {
      if (phase.python && phase.executable)
        return std::unexpected(fmt::format(
            "Phase '{}' has both python and executable runtimes defined (only one allowed)", phase.name));
      if (phase.ui && phase.ui->components) {
        for (const auto& component : *phase.ui->components)
          if (auto message = schema::load_time_check(component)) return std::unexpected(std::move(*message));
      }
    }
  }
  return def;
}

}  // namespace zr::procedure::loader
