// The desktop module's entry point (see lib/desktop_module.h).
#include "lib/desktop_module.h"
#include "lib/run.h"

extern "C" [[noreturn]] __attribute__((visibility("default"))) void zr_desktop_main(int argc, char** argv) {
  zr::lib::run(argc, argv);
}
