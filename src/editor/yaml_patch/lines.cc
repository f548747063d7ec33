/*
 * Finds line bounds by searching for line feeds around an offset, and walks whole blocks one line
 * at a time.
 */
#include "editor/yaml_patch/lines.h"

namespace zr::editor::yaml_patch {

size_t line_start(std::string_view text, size_t at) {
  if (at == 0) return 0;
  // The search starts before `at`, so a line feed at `at` itself still belongs to the line it
  // ends.
  size_t nl = text.rfind('\n', at - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

size_t line_end(std::string_view text, size_t at) {
  if (at == 0 || at > text.size() || text[at - 1] == '\n') return at;
  size_t nl = text.find('\n', at);
  return nl == std::string_view::npos ? text.size() : nl + 1;
}

bool starts_line(std::string_view text, size_t at) {
  for (size_t i = line_start(text, at); i < at; ++i)
    if (text[i] != ' ') return false;
  return true;
}

size_t blank_lines(std::string_view leading) {
  size_t count = 0;
  for (size_t at = 0; at < leading.size();) {
    size_t nl = leading.find('\n', at);
    // A tail without a line feed is not counted, even when it is all spaces.
    if (nl == std::string_view::npos) break;  // the next piece's own line
    if (leading.substr(at, nl - at).find_first_not_of(" \t\r") == std::string_view::npos) ++count;
    at = nl + 1;
  }
  return count;
}

std::string indented(std::string_view block, size_t n) {
  std::string out;
  for (size_t at = 0; at < block.size();) {
    size_t nl = block.find('\n', at);
    size_t stop = nl == std::string_view::npos ? block.size() : nl + 1;
    // A lone "\n" gets no spaces, but a final one-character line without a line feed does.
    if (stop - at > 1 || block[at] != '\n') out.append(n, ' ');
    out.append(block.substr(at, stop - at));
    at = stop;
  }
  return out;
}

}  // namespace zr::editor::yaml_patch
