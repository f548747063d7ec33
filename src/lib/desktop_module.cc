/*
 * Turns a library image held in memory into a callable function: the bytes go into an anonymous
 * file, the dynamic loader opens that file through its /proc path, and the entry symbol is looked
 * up by name. A failed step comes back as text, which the running function prints before it
 * returns 1. The module of a returned entry stays open, since the pointer is valid only while it
 * is loaded.
 */
#include "lib/desktop_module.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "process/fd.h"

namespace zr::lib {

namespace {

std::unexpected<std::string> cannot_load(std::string_view why) {
  return std::unexpected(fmt::format("cannot load the desktop module: {}", why));
}

}  // namespace

Result<DesktopEntry> load_desktop_module(std::span<const unsigned char> image) {
  if (image.empty()) return cannot_load("this build carries no desktop module");
  // Close-on-exec: no child ever sees the descriptor.
  const int fd = ::memfd_create("zintrover-studio-desktop", MFD_CLOEXEC);
  if (fd < 0) return cannot_load(fmt::format("memfd_create: {}", process::os_error_text(errno)));
  size_t written = 0;
  // One write may take only part of the image, so each pass goes on from the bytes already
  // written.
  while (written < image.size()) {
    const ssize_t n = ::write(fd, image.data() + written, image.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved before close(), which may change errno. A write of zero bytes sets no errno and is
      // reported as EIO.
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return cannot_load(fmt::format("writing the image: {}", process::os_error_text(err)));
    }
    written += static_cast<size_t>(n);
  }
  // The loader maps the file; the descriptor is not needed afterwards.
  const std::string path = fmt::format("/proc/self/fd/{}", fd);
  // RTLD_NOW resolves the module's symbols here, so a missing one fails the load and not a later
  // call.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ::close(fd);
  if (module == nullptr) {
    const char* why = ::dlerror();
    return cannot_load(why ? why : "unknown error");
  }
  auto entry = reinterpret_cast<DesktopEntry>(::dlsym(module, kDesktopEntry));
  if (entry == nullptr) return std::unexpected(fmt::format("the desktop module has no entry point {}", kDesktopEntry));
  return entry;
}

int run_desktop_module(std::span<const unsigned char> image, int argc, char** argv) {
  Result<DesktopEntry> entry = load_desktop_module(image);
  if (!entry) {
    std::fprintf(stderr, "zintrover-studio: %s\n", entry.error().c_str());
    return 1;
  }
  (*entry)(argc, argv);
  return 0;  // not reached: the desktop application ends the process
}

}  // namespace zr::lib
