/*
 * Picks from a launch's arguments those with the wanted scheme, keeping their order and any
 * duplicates, and moves them as one list into a single event, so the page gets one event per
 * launch however many links it holds.
 */
#include "shell/plugins/single_instance/deep_links.h"

#include "shell/plugins/http/url_scope.h"

namespace zr::shell::plugins {

std::vector<std::string> deep_links_among(const std::vector<std::string>& args, std::string_view scheme) {
  std::vector<std::string> out;
  for (const std::string& a : args)
    if (url_scheme(a) == scheme) out.push_back(a);
  return out;
}

void forward_deep_links(AppHandle& app, const ForwardedLaunch& launch) {
  std::vector<std::string> links = deep_links_among(launch.args);
  if (links.empty()) return;
  doc::Node payload = doc::Node::seq();
  for (std::string& l : links) payload.push(doc::Node::string(std::move(l)));
  (void)app.emit(kDeepLinkEvent, std::move(payload));
}

}  // namespace zr::shell::plugins
