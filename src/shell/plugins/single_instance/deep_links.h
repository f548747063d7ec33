// File: shell/plugins/single_instance/deep_links.h
//
// Deep links: the addresses of the application's scheme ("zintrover-studio")
// among a launch's arguments. A launch handed over by a second process
// reaches the page as the event "deep-link://new-url" with the list of its
// links (nothing is emitted when it has none); its other arguments and its
// working directory are dropped. The desktop entry that registers the
// scheme with the system is installed with the executable
// (packaging/zintrover-studio.desktop).
//
// Example:
//   forward_deep_links(app, launch);  // on the single-instance listener
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.h"
#include "shell/plugins/single_instance/single_instance.h"

namespace zr::shell::plugins {

inline constexpr std::string_view kDeepLinkScheme = "zintrover-studio";
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

std::vector<std::string> deep_links_among(const std::vector<std::string>& args, std::string_view scheme = kDeepLinkScheme);

// forward_deep_links()
//
// Emits the launch's deep links, if any; an emit that fails is ignored.
void forward_deep_links(AppHandle& app, const ForwardedLaunch& launch);

}  // namespace zr::shell::plugins
