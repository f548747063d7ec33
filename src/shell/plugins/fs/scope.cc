#include "shell/plugins/fs/scope.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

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

// The components of a path (no empty ones; "/" has none), into `out`.
template <class Part>
void split_components(std::string_view path, std::vector<Part>& out) {
  out.clear();
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.emplace_back(path.substr(i, j - i));
    i = j;
  }
}

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  split_components(lowered(path), out);
  return out;
}

// "/a/./b/../c" -> "/a/c" (an absolute path; ".." at the root stays there).
std::string normalize_lexically(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    if (part == "..") {
      const size_t cut = out.rfind('/');
      out.resize(cut == std::string::npos ? 0 : cut);
    } else if (!part.empty() && part != ".") {
      out.push_back('/');
      out.insert(out.end(), part.begin(), part.end());
    }
    i = j;
  }
  if (out.empty()) out = "/";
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

bool match_parts(const std::vector<std::string>& pat, size_t pi, const std::vector<std::string_view>& parts, size_t si) {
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
        if (bracket_matches(pattern, q, lower(text[t]), matched)) {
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
      } else if (pc == lower(text[t])) {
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

namespace {

// resolve_physically() on text, one component at a time from the root
// (no recursion, so a path of any length costs no stack): `done` is the
// resolved part, free of links as far as it exists; a link met there is
// replaced by its target's components, at most kMaxLinks of them in all
// (the system's own bound). From a missing component, or a link past that
// bound, on, the rest is taken lexically; ".." steps back out of a missing
// part and, in the existing part, to the physical parent, as the system
// does. Nothing when the resolved form grows past the system's path limit,
// where the file system and this walk would no longer agree.
//
// Each step asks the system about one name in the folder reached so far
// (held open), never about the whole path again: the walk costs the
// system as much as the components it meets, not their square.
constexpr int kMaxLinks = 40;

// A descriptor that closes itself.
class Folder {
 public:
  explicit Folder(int fd = -1) : fd_(fd) {}
  Folder(const Folder&) = delete;
  Folder& operator=(Folder&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Folder() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  // The entry `name` of this folder, without following it.
  Folder open(const char* name) const { return Folder(::openat(fd_, name, O_PATH | O_NOFOLLOW | O_CLOEXEC)); }

 private:
  int fd_;
};

std::optional<std::string> resolve_text(std::string_view path) {
  std::string rest(path);  // what is still to walk, from `at` on
  size_t at = 0;
  std::string done;     // "" is the root
  size_t missing = 0;   // trailing components of `done` that do not exist
  int links_left = kMaxLinks;
  char target[PATH_MAX];
  // The existing part of `done`, open (the folder that holds the missing
  // part while there is one).
  Folder here(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (here.fd() < 0) return std::nullopt;
  while (true) {
    while (at < rest.size() && rest[at] == '/') ++at;
    if (at == rest.size()) break;
    const size_t end = std::min(rest.find('/', at), rest.size());
    const std::string name(rest.data() + at, end - at);
    at = end;
    if (name == ".") continue;
    if (name == "..") {
      const size_t cut = done.rfind('/');
      done.resize(cut == std::string::npos ? 0 : cut);
      if (missing > 0) {
        --missing;
      } else if (Folder up = here.open(".."); up.fd() >= 0) {
        here = std::move(up);
      }
      continue;
    }
    const size_t cut = done.size();
    done.push_back('/');
    done.append(name);
    if (done.size() >= PATH_MAX) return std::nullopt;
    if (missing > 0) {
      ++missing;
      continue;
    }
    // One call tells a link (its target), a plain entry (EINVAL) and a
    // missing one apart.
    const ssize_t n = ::readlinkat(here.fd(), name.c_str(), target, sizeof target);
    if (n < 0 && errno == EINVAL) {
      Folder next = here.open(name.c_str());
      if (next.fd() >= 0) here = std::move(next);
      else missing = 1;
      continue;
    }
    if (n <= 0 || n == static_cast<ssize_t>(sizeof target) || links_left == 0) {
      missing = 1;  // missing, or a link not followed: the rest as written
      continue;
    }
    --links_left;
    std::string next(target, static_cast<size_t>(n));
    if (next.front() == '/') {
      done.clear();
      Folder root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (root.fd() < 0) return std::nullopt;
      here = std::move(root);
    } else {
      done.resize(cut);  // the link's own folder, which `here` holds
    }
    next.push_back('/');
    next.append(rest, at);
    rest = std::move(next);
    at = 0;
  }
  if (done.empty()) done = "/";
  return done;
}

}  // namespace

std::optional<fs::path> resolve_physically(const fs::path& path) {
  std::optional<std::string> text = resolve_text(path.native());
  if (!text) return std::nullopt;
  return fs::path(std::move(*text));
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
    : allowed_(std::move(other.allowed_)), denied_(std::move(other.denied_)), dropped_(std::move(other.dropped_)),
      any_dropped_(other.any_dropped_.load()) {}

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

bool FsScope::matches_patterns(std::string_view path) const {
  thread_local std::vector<std::string_view> parts;
  split_components(path, parts);
  for (const Pattern& d : denied_)
    if (match_parts(d.parts, 0, parts, 0)) return false;
  for (const Pattern& a : allowed_)
    if (match_parts(a.parts, 0, parts, 0)) return true;
  return false;
}

bool FsScope::in_dropped(std::string_view path) const {
  if (!any_dropped_.load(std::memory_order_acquire)) return false;
  std::lock_guard lock(mu_);
  for (const std::string& d : dropped_)
    if (path == d || (path.starts_with(d) && (d == "/" || path[d.size()] == '/'))) return true;
  return false;
}

void FsScope::admit_dropped(const fs::path& path) {
  const std::string lexical = normalize_lexically(path.string());
  const std::optional<std::string> real = resolve_text(lexical);
  std::lock_guard lock(mu_);
  dropped_.push_back(lexical);
  if (real && *real != lexical) dropped_.push_back(*real);
  any_dropped_.store(true, std::memory_order_release);
}

Status<> FsScope::check(const fs::path& path) const {
  const std::string& text = path.native();
  auto forbidden = [&] { return std::unexpected(fmt::format("forbidden path: {}", text)); };
  if (text.empty() || text.front() != '/') return forbidden();
  // As written first (no system call), then as the file system resolves it.
  const std::string lexical = normalize_lexically(text);
  if (!in_dropped(lexical) && !matches_patterns(lexical)) return forbidden();
  const std::optional<std::string> physical = resolve_text(text);
  if (!physical) return forbidden();
  if (*physical != lexical && !in_dropped(*physical) && !matches_patterns(*physical)) return forbidden();
  return {};
}

}  // namespace zr::shell::plugins
