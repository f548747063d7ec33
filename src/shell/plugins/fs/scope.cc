#include "shell/plugins/fs/scope.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "shell/plugin.h"
#include "shell/plugins/path/base_directory.h"

namespace zr::shell::plugins {
namespace {

namespace fs = std::filesystem;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// The components of an absolute, lexically normal path, lower-cased (no
// empty ones; "/" has none).
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.push_back(lowered(path.substr(i, j - i)));
    i = j;
  }
  return out;
}

// A bracket set at pattern[p] ("[abc]", "[!a-z]"); advances p past it.
// False with p unchanged when the set is not closed (then "[" is literal).
bool bracket_matches(std::string_view pattern, size_t& p, char c, bool& matched) {
  size_t i = p + 1;
  bool negate = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negate = true;
    ++i;
  }
  bool any = false;
  bool first = true;
  while (i < pattern.size() && (first || pattern[i] != ']')) {
    first = false;
    char lo = pattern[i];
    char hi = lo;
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      hi = pattern[i + 2];
      i += 2;
    }
    if (lo <= c && c <= hi) any = true;
    ++i;
  }
  if (i >= pattern.size()) return false;
  p = i + 1;
  matched = any != negate;
  return true;
}

bool match_parts(const std::vector<std::string>& pat, size_t pi, const std::vector<std::string>& parts, size_t si) {
  while (pi < pat.size()) {
    if (pat[pi] == "**") {
      // Any number of components, none of them hidden.
      for (size_t k = si;; ++k) {
        if (match_parts(pat, pi + 1, parts, k)) return true;
        if (k == parts.size() || parts[k].starts_with('.')) return false;
      }
    }
    if (si == parts.size()) return false;
    if (parts[si].starts_with('.') && !pat[pi].starts_with('.')) return false;
    if (!glob_component_matches(pat[pi], parts[si])) return false;
    ++pi;
    ++si;
  }
  return si == parts.size();
}

}  // namespace

bool glob_component_matches(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0;
  size_t star_p = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char pc = pattern[p];
      if (pc == '*') {
        star_p = p++;
        star_t = t;
        continue;
      }
      if (pc == '?') {
        ++p;
        ++t;
        continue;
      }
      if (pc == '[') {
        size_t q = p;
        bool matched = false;
        if (bracket_matches(pattern, q, text[t], matched)) {
          if (matched) {
            p = q;
            ++t;
            continue;
          }
        } else if (text[t] == '[') {
          ++p;
          ++t;
          continue;
        }
      } else if (pc == text[t]) {
        ++p;
        ++t;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    p = star_p + 1;
    t = ++star_t;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

fs::path resolve_physically(const fs::path& path) {
  fs::path current = path.lexically_normal();
  std::vector<fs::path> tail;  // components below the part that resolves, innermost last
  for (int links = 0; links < 40;) {
    char buf[PATH_MAX];
    if (::realpath(current.c_str(), buf)) {
      fs::path out(buf);
      for (auto it = tail.rbegin(); it != tail.rend(); ++it) out /= *it;
      return out.lexically_normal();
    }
    struct stat st {};
    if (::lstat(current.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      // A dangling link: what a write through it would create.
      char target[PATH_MAX];
      const ssize_t n = ::readlink(current.c_str(), target, sizeof target - 1);
      if (n <= 0) break;
      fs::path t(std::string(target, static_cast<size_t>(n)));
      current = (t.is_absolute() ? t : current.parent_path() / t).lexically_normal();
      ++links;
      continue;
    }
    if (!current.has_relative_path()) break;
    tail.push_back(current.filename());
    current = current.parent_path();
  }
  fs::path out = current;
  for (auto it = tail.rbegin(); it != tail.rend(); ++it) out /= *it;
  return out.lexically_normal();
}

void FsScope::add(std::vector<Pattern>& to, std::string_view text, const Variables& vars) {
  std::vector<fs::path> bases;
  std::string_view rest = text;
  if (text.starts_with('$')) {
    const size_t end = text.find('/');
    const std::string_view name = text.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
    auto it = vars.find(name);
    if (it == vars.end() || it->second.empty()) return;
    bases.push_back(it->second);
    std::error_code ec;
    fs::path real = fs::canonical(it->second, ec);
    if (!ec && real != it->second) bases.push_back(real);
    rest = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  } else if (text.starts_with('/') || text.starts_with("**")) {
    bases.push_back("/");
    rest = text.starts_with('/') ? text.substr(1) : text;
  } else {
    auto it = vars.find("CWD");
    if (it == vars.end()) return;
    bases.push_back(it->second);
  }
  for (const fs::path& base : bases) {
    Pattern p{components(base.lexically_normal().string())};
    for (std::string& part : components(rest))
      if (part != ".") p.parts.push_back(std::move(part));
    to.push_back(std::move(p));
  }
}

FsScope::FsScope(const std::vector<std::string>& allowed, const std::vector<std::string>& denied, const Variables& vars) {
  for (const std::string& a : allowed) add(allowed_, a, vars);
  for (const std::string& d : denied) add(denied_, d, vars);
}

FsScope::FsScope(FsScope&& other) noexcept
    : allowed_(std::move(other.allowed_)), denied_(std::move(other.denied_)), dropped_(std::move(other.dropped_)) {}

const std::vector<std::string>& FsScope::granted_patterns() {
  static const std::vector<std::string> patterns = {
      "**", "/**",
      "/Users/**", "$HOME", "$HOME/**",
      "$DOCUMENT", "$DOCUMENT/**", "$HOME/Documents", "$HOME/Documents/**",
      "$HOME/Documents/ZintRover", "$HOME/Documents/ZintRover/**",
      "$DESKTOP", "$DESKTOP/**",
      "$HOME/**/.venv", "$HOME/**/.venv/**", "$HOME/**/venv", "$HOME/**/venv/**",
      ".", "./**",
      "$APPDATA", "$APPDATA/**",
      "$TEMP", "$TEMP/**",
  };
  return patterns;
}

FsScope FsScope::granted(PluginHost& host) {
  Variables vars;
  auto put = [&](const char* name, Result<fs::path> p) {
    if (p) vars[name] = *p;
  };
  put("HOME", home_dir());
  put("DOCUMENT", xdg_user_dir("DOCUMENTS", "Documents"));
  put("DESKTOP", xdg_user_dir("DESKTOP", "Desktop"));
  vars["APPDATA"] = host.data_dir();
  std::error_code ec;
  if (fs::path t = fs::temp_directory_path(ec); !ec) vars["TEMP"] = t;
  if (fs::path cwd = fs::current_path(ec); !ec) vars["CWD"] = cwd;
  return FsScope(granted_patterns(), {}, vars);
}

bool FsScope::matches_patterns(const std::vector<std::string>& parts) const {
  for (const Pattern& d : denied_)
    if (match_parts(d.parts, 0, parts, 0)) return false;
  for (const Pattern& a : allowed_)
    if (match_parts(a.parts, 0, parts, 0)) return true;
  return false;
}

bool FsScope::in_dropped(const fs::path& path) const {
  std::lock_guard lock(mu_);
  for (const fs::path& d : dropped_) {
    auto [end_d, end_p] = std::mismatch(d.begin(), d.end(), path.begin(), path.end());
    if (end_d == d.end()) return true;
  }
  return false;
}

void FsScope::admit_dropped(const fs::path& path) {
  const fs::path real = resolve_physically(path);
  std::lock_guard lock(mu_);
  dropped_.push_back(path.lexically_normal());
  if (real != dropped_.back()) dropped_.push_back(real);
}

Status<> FsScope::check(const fs::path& path) const {
  auto forbidden = [&] { return std::unexpected(fmt::format("forbidden path: {}", path.string())); };
  if (!path.is_absolute()) return forbidden();
  const fs::path lexical = path.lexically_normal();
  const fs::path physical = resolve_physically(path);
  for (const fs::path* p : {&lexical, &physical}) {
    if (in_dropped(*p)) continue;
    if (!matches_patterns(components(p->string()))) return forbidden();
  }
  return {};
}

}  // namespace zr::shell::plugins
