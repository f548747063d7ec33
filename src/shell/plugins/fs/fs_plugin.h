// File: shell/plugins/fs/fs_plugin.h
//
// FsPlugin ("plugin:fs|…"): the thirteen file commands the front end uses:
// `copy_file`, `exists`, `fstat`, `ftruncate`, `mkdir`, `open`, `read`,
// `read_dir`, `remove`, `rename`, `seek`, `write`, `write_file`. Every path
// (after an optional "baseDir" folder number, path/base_directory.h) passes
// the plug-in's FsScope first, else "forbidden path: {}" and nothing is
// touched; a path that holds a NUL or is PATH_MAX bytes or longer is
// refused before that ("invalid args `path` for command `exists`: …"). `open` hands out a resource id for the file; `read` answers
// [bytes, count], the bytes as binary where the call has a place for them
// (PluginCall::bytes), else as a list of byte numbers; data comes in as
// lists of byte numbers (a text is taken as its UTF-8 bytes). `write_file` without "append" replaces the
// file atomically, keeping its mode ("mode" sets a new file's).
// The other file commands answer "Command {} not found".
//
// Thread-safe; every command blocks on the file system on the call's thread.
#pragma once

#include "shell/plugin.h"
#include "shell/plugins/fs/scope.h"

namespace zr::shell::plugins {

class FsPlugin final : public Plugin {
 public:
  explicit FsPlugin(FsScope scope) : scope_(std::move(scope)) {}

  std::string_view name() const override { return "fs"; }
  std::optional<Result<doc::Node>> invoke(const PluginCall& call) override;

  // The window admits what the user drops onto it here.
  FsScope& scope() { return scope_; }

 private:
  FsScope scope_;
};

}  // namespace zr::shell::plugins
