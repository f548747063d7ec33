#include "procedure/loader/loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "core/unicode.h"
#include "doc/yaml.h"
#include "procedure/schema/ui.h"
#include "procedure/schema/validator_checks.h"

namespace zr::procedure::loader {
namespace {

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// What reading a procedure file gave: its text, or the size of a file over
// the YAML reader's size limit (which is then not read).
struct FileText {
  std::string text;
  std::optional<uint64_t> too_large;
};

// The refusal of an entry that is neither a regular file nor a folder.
std::optional<std::string> not_a_file(mode_t mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISDIR(mode)) return os_error_text(EISDIR);
  const char* kind = S_ISFIFO(mode) ? "a named pipe"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                                      : "another kind of entry";
  return fmt::format("not a regular file ({})", kind);
}

// Closes a descriptor on every way out.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads the whole file, refusing anything that is not a regular file's
// UTF-8 text. The open does not block (a named pipe or a device would hold
// it for ever), and the entry is checked on the open descriptor before a
// byte is read. A file over the size limit is refused by its size.
Result<FileText> read_text(const std::filesystem::path& path) {
  const size_t limit = doc::YamlLimits{}.max_bytes;
  struct stat st {};
  // Before the open too: a socket cannot be opened at all.
  if (::stat(path.c_str(), &st) == 0) {
    if (auto refused = not_a_file(st.st_mode)) return std::unexpected(std::move(*refused));
  }
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (f.fd < 0) return std::unexpected(os_error_text(errno));
  if (::fstat(f.fd, &st) != 0) return std::unexpected(os_error_text(errno));
  if (auto refused = not_a_file(st.st_mode)) return std::unexpected(std::move(*refused));
  if (static_cast<uint64_t>(st.st_size) > limit) return FileText{{}, static_cast<uint64_t>(st.st_size)};

  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > limit) {  // grew while being read
      uint64_t size = out.size();
      if (::fstat(f.fd, &st) == 0) size = std::max<uint64_t>(size, static_cast<uint64_t>(st.st_size));
      return FileText{{}, size};
    }
  }
  if (!unicode::is_valid_utf8(out)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return FileText{std::move(out), std::nullopt};
}

// The first declared validator that no reading can pass, as the editor
// words it, with the line and column of its mapping in `text` (which
// `def` was read from) in the YAML reader's form.
std::optional<std::string> first_validator_fault(const schema::ProcedureDefinition& def, std::string_view text) {
  std::vector<schema::ValidatorFault> faults = schema::check_validators(def);
  if (faults.empty()) return std::nullopt;
  std::string message = std::move(faults.front().message);
  Result<doc::Node> root = doc::parse_yaml(text);
  const doc::Node* at = root ? schema::find_node(*root, faults.front().path) : nullptr;
  if (at && at->mark.known()) message += fmt::format(" at line {} column {}", at->mark.line, at->mark.column);
  return message;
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

  auto file = read_text(path);
  if (!file) return std::unexpected(fmt::format("Failed to read {}: {}", path.string(), file.error()));
  if (file->too_large) {
    return std::unexpected(
        "Failed to parse YAML: " + doc::too_large_error(*file->too_large, doc::YamlLimits{}.max_bytes));
  }

  auto yaml = schema::read_procedure_yaml(file->text);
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
  if (auto refused = first_validator_fault(def, file->text)) return std::unexpected(std::move(*refused));
  return def;
}

}  // namespace zr::procedure::loader
