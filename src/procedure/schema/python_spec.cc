#include "procedure/schema/python_spec.h"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "contract/describe.h"
#include "core/unicode.h"
#include "python/identifier.h"

namespace zr::procedure::schema {
namespace {

namespace fs = std::filesystem;

// SplitSpec
//
// A trimmed reference split into its path text and optional callable text.
// `too_many` marks three or more pieces that are not a drive-letter reference;
// `path` and `callable` then hold the first two pieces.
struct SplitSpec {
  std::string path;
  std::optional<std::string> callable;
  bool too_many = false;
};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string trimmed(std::string_view text) { return std::string(unicode::trim(text)); }

SplitSpec split_spec(std::string_view reference) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t colon = reference.find(':', start);
    if (colon == std::string_view::npos) {
      pieces.push_back(reference.substr(start));
      break;
    }
    pieces.push_back(reference.substr(start, colon - start));
    start = colon + 1;
  }

  SplitSpec split;
  if (pieces.size() == 1) {
    split.path = trimmed(pieces[0]);
  } else if (pieces.size() == 2) {
    split.path = trimmed(pieces[0]);
    split.callable = trimmed(pieces[1]);
  } else if (pieces.size() == 3 && pieces[0].size() == 1 && is_ascii_letter(pieces[0][0])) {
    split.path = std::string(pieces[0]) + ":" + trimmed(pieces[1]);  // a drive letter
    split.callable = trimmed(pieces[2]);
  } else {
    split.path = trimmed(pieces[0]);
    split.callable = trimmed(pieces[1]);
    split.too_many = true;
  }
  return split;
}

bool is_file_form(std::string_view path_text) {
  return path_text.find_first_of("/\\") != std::string_view::npos;
}

// The user's home directory: $HOME when set and not empty, else the password
// database entry of the current user.
std::optional<fs::path> home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return fs::path(home);
  }
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int rc;
  while ((rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (size_t{1} << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return fs::path(found->pw_dir);
}

// `p` with the extension "py": kept when it is exactly ".py", else replaced
// or added. Trailing separators are dropped first so "a/b/" names b; a path
// without a final name ("/", "..") is left as it is.
fs::path with_py_extension(fs::path p) {
  while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  const fs::path name = p.filename();
  if (name.empty() || name == "." || name == "..") return p;
  if (p.extension() != ".py") p.replace_extension("py");
  return p;
}

// The final name of `file` without its extension, when it has a usable one.
std::optional<std::string> file_stem(const fs::path& file) {
  const fs::path name = file.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::string stem = file.stem().string();
  if (stem.empty() || !unicode::is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

std::unexpected<std::string> fail(std::string message) {
  return std::unexpected(std::move(message));
}

}  // namespace

Result<ResolvedPythonSpec> PythonSpec::parse(const fs::path& procedure_dir) const {
  const std::string_view reference = unicode::trim(text);
  if (reference.empty()) return fail("Python spec cannot be empty");

  const SplitSpec split = split_spec(reference);
  if (split.too_many) {
    return fail(fmt::format("Invalid spec format '{}': too many ':' separators", reference));
  }
  if (split.path.empty()) return fail("Path cannot be empty");

  fs::path file;
  if (is_file_form(split.path)) {
    fs::path joined;
    if (split.path.front() == '~') {
      const std::optional<fs::path> home = home_directory();
      if (!home) return fail("Cannot expand ~ - home directory not found");
      const size_t rest = split.path.find_first_not_of('/', 1);
      joined = *home / (rest == std::string::npos ? std::string() : split.path.substr(rest));
    } else {
      joined = procedure_dir / split.path;  // an absolute path replaces the directory
    }
    std::error_code ec;
    fs::path canonical = fs::canonical(joined, ec);
    file = with_py_extension(ec ? joined : std::move(canonical));
  } else {
    if (split.path.find("..") != std::string::npos) {
      return fail(fmt::format(
          "Parent directory traversal not allowed in module paths. Use file path syntax "
          "instead: '{}'",
          split.path));
    }
    std::string relative = split.path;
    std::replace(relative.begin(), relative.end(), '.', '/');
    // A leading "." must not make the module path absolute: a module always
    // lives under the procedure directory.
    relative.erase(0, relative.find_first_not_of('/'));
    file = with_py_extension(procedure_dir / relative);
  }

  std::string callable;
  if (split.callable) {
    if (split.callable->empty()) return fail("Callable name cannot be empty after ':'");
    callable = *split.callable;
  } else {
    callable = file_stem(file).value_or(split.path);
  }

  std::error_code ec;
  if (!fs::exists(file, ec) || ec) return fail(fmt::format("Python file not found: {}", file.string()));
  if (!python::identifier::is_valid_python_identifier(callable)) {
    return fail(fmt::format("Invalid Python identifier: '{}'", callable));
  }
  return ResolvedPythonSpec{std::move(file), std::move(callable)};
}

std::string PythonSpec::get_module() const {
  const std::string_view reference = unicode::trim(text);
  if (reference.empty()) return {};
  return split_spec(reference).path;
}

std::string PythonSpec::get_callable_name() const {
  const std::string_view reference = unicode::trim(text);
  if (reference.empty()) return {};
  SplitSpec split = split_spec(reference);
  if (split.callable) return std::move(*split.callable);

  const std::string& path = split.path;
  if (is_file_form(path)) {
    std::string name = path.substr(path.find_last_of("/\\") + 1);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
    return name;
  }
  const size_t dot = path.rfind('.');
  return dot == std::string::npos ? path : path.substr(dot + 1);
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(PythonSpec, "procedure::schema", "PythonSpec",
            ZR_DOC("Python specification: \"path/to/file:callable_name\" or \"path.to.file:callable_name\"", "",
                   "Examples:", "- \"phases/test_voltage\" \u2192 phases/test_voltage.py::test_voltage()",
                   "- \"phases.calibration:setup\" \u2192 phases/calibration.py::setup()",
                   "- \"plugs.python.ethercat:EtherCATManager\" \u2192 plugs/python/ethercat.py::EtherCATManager"),
            return alias(text());)

}  // namespace zr::procedure::schema
