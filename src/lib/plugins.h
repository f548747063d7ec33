// File: lib/plugins.h
//
// The shell plug-ins of the desktop application, registered in order:
// logging (lib/run.cc installs its targets), store, shell (open), fs, http,
// upload, dialog, updater, process, single instance, deep links. The window
// adds its own event, resources and app plug-ins (lib/builtin_plugins.h).
#pragma once

#include "lib/app.h"

namespace zr::lib {

void register_plugins(DesktopApp& app);

}  // namespace zr::lib
