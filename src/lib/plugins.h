// File: lib/plugins.h
//
// The shell plug-ins of the desktop application, registered in order:
// logging (lib/run.cc installs its targets), store, shell (open), fs, http,
// upload, dialog, updater, process, single instance, deep links. The window
// adds its own event, resources and app plug-ins (lib/builtin_plugins.h).
#pragma once

#include <cstdio>

#include "core/log.h"
#include "lib/app.h"

namespace zr::lib {

// install_desktop_logger()
//
// The logging plug-in's two targets, in this order: `out` (standard output),
// then the page's console through the event queue; records of level debug
// and above (trace is dropped), as the message alone. Returns the sink it
// replaced.
log::Sink install_desktop_logger(EventHub& events, std::FILE* out);

void register_plugins(DesktopApp& app);

}  // namespace zr::lib
