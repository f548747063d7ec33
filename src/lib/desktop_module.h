// File: lib/desktop_module.h
//
// The desktop window lives in a module (zintrover-studio-desktop.so) whose
// image the executable carries; it is loaded only when the window is asked
// for, so the window's libraries (GTK, WebKitGTK, libsoup, libcurl) are
// linked at that moment instead of at every start of the executable. The
// module's references to the rest of the program resolve against the
// executable, so there is one copy of every piece of state, and the
// executable stays one file: an update replaces both at once.
//
// run_desktop_module() copies the image into an anonymous in-memory file
// (never a path another process could change), loads it from there and runs
// the desktop application (lib/run.h). It returns only when the module
// cannot be loaded, with exit status 1 after one line on standard error
// that says why.
#pragma once

#include <span>
#include <string>

#include "core/result.h"

namespace zr::lib {

// The module's entry point: zr::lib::run, which never returns.
inline constexpr const char* kDesktopEntry = "zr_desktop_main";

using DesktopEntry = void (*)(int argc, char** argv);

// load_desktop_module()
//
// The loaded module's entry point. Errors: "cannot load the desktop module:
// {}" (the in-memory file could not be made or written, or the loader
// refused the image, with its reason) and "the desktop module has no entry
// point zr_desktop_main".
[[nodiscard]] Result<DesktopEntry> load_desktop_module(std::span<const unsigned char> image);

int run_desktop_module(std::span<const unsigned char> image, int argc, char** argv);

}  // namespace zr::lib
