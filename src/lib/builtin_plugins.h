// File: lib/builtin_plugins.h
//
// The shell's own plug-ins that the window provides: "event" (listen,
// unlisten, emit, emit_to over the event queue), "resources" (close a
// resource id) and "app" (version). Every other granted command of theirs
// answers "Command {} not found".
#pragma once

#include <memory>

#include "lib/events.h"
#include "shell/plugin.h"

namespace zr::lib {

std::unique_ptr<shell::Plugin> make_event_plugin(EventHub& hub);
std::unique_ptr<shell::Plugin> make_resources_plugin();
std::unique_ptr<shell::Plugin> make_app_plugin();

// plugin_arg_error()
//
// "invalid args `{key}` for command `{command}`: {reason}", the plug-in
// commands' rejection of a missing or mistyped argument.
std::string plugin_arg_error(std::string_view plugin, std::string_view command, std::string_view key,
                             std::string_view reason);

}  // namespace zr::lib
