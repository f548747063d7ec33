/*
 * Compiles a pattern with one shared set of options and turns the outcome into an optional error
 * text.
 */
#include "procedure/schema/pattern.h"

namespace zr::procedure::schema {

re2::RE2::Options pattern_options() {
  re2::RE2::Options options;
  options.set_log_errors(false);
  return options;
}

std::optional<std::string> pattern_error(std::string_view pattern) {
  // Passing the length means `pattern` needs no terminating null.
  const re2::RE2 re(re2::StringPiece(pattern.data(), pattern.size()), pattern_options());
  if (re.ok()) return std::nullopt;
  return re.error();
}

}  // namespace zr::procedure::schema
