// File: shell/plugins/path/path_plugin.h
//
// PathPlugin ("plugin:path|…"): `join` (a list of parts, an absolute part
// starting over), `basename` (with an optional extension to cut),
// `dirname` and `resolve_directory` (a numbered folder, base_directory.h,
// with an optional relative path below it). Paths are plain text work; no
// file is touched. The other path commands answer "Command {} not found".
#pragma once

#include "shell/plugin.h"

namespace zr::shell::plugins {

class PathPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "path"; }
  std::optional<Result<doc::Node>> invoke(const PluginCall& call) override;
};

}  // namespace zr::shell::plugins
