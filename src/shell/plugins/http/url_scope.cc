/*
 * Reduces the granted patterns to a list of schemes and admits an address when its scheme is
 * listed and a host follows the two slashes. Patterns and addresses both pass through
 * url_scheme(), so letter case makes no difference.
 */
#include "shell/plugins/http/url_scope.h"

#include <algorithm>

#include <fmt/format.h>

namespace zr::shell::plugins {

std::string url_scheme(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return "";
  }
  return scheme;
}

UrlScope::UrlScope(const std::vector<std::string>& patterns) {
  for (const std::string& p : patterns)
    if (const size_t at = p.find("://"); at != std::string::npos) schemes_.push_back(url_scheme(p));
}

const UrlScope& UrlScope::granted() {
  static const UrlScope scope({"http://**", "https://**"});
  return scope;
}

Status<> UrlScope::check(std::string_view url) const {
  const std::string scheme = url_scheme(url);
  const std::string_view rest = scheme.empty() ? std::string_view() : url.substr(scheme.size() + 1);
  const bool has_host = rest.starts_with("//") && rest.size() > 2 && rest[2] != '/';
  if (!has_host || std::find(schemes_.begin(), schemes_.end(), scheme) == schemes_.end())
    return std::unexpected(fmt::format("url not allowed on the configured scope: {}", url));
  return {};
}

}  // namespace zr::shell::plugins
