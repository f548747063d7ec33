// File: shell/plugins/http/url_scope.h
//
// UrlScope is the HTTP plug-in's bound: the granted "url" patterns
// ("http://**", "https://**": any host and path of those schemes). An
// address of another scheme, or one that is not an absolute address with
// a host, is refused with "url not allowed on the configured scope: {}".
//
// Example:
//   TRY(UrlScope::granted().check("ftp://example.org/f"));  // refused
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace zr::shell::plugins {

class UrlScope {
 public:
  // Patterns "<scheme>://**"; nothing else is needed by the grant table.
  explicit UrlScope(const std::vector<std::string>& patterns);
  static const UrlScope& granted();

  Status<> check(std::string_view url) const;

 private:
  std::vector<std::string> schemes_;
};

// url_scheme()
//
// The scheme of an absolute address, lower-cased ("" when there is none).
std::string url_scheme(std::string_view url);

}  // namespace zr::shell::plugins
