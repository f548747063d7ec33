/*
 * Checks the two refusals that need no real module: an empty image, stopped before a file is made,
 * and bytes that the loader rejects.
 */
#include "lib/desktop_module.h"

#include <gtest/gtest.h>

#include <vector>

namespace zr::lib {
namespace {

TEST(DesktopModule, ImagesThatCannotBeLoadedAreRefusedWithTheReason) {
  Result<DesktopEntry> none = load_desktop_module({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "cannot load the desktop module: this build carries no desktop module");

  const std::vector<unsigned char> junk(4096, 0x5a);
  Result<DesktopEntry> bad = load_desktop_module(junk);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("cannot load the desktop module: ")) << bad.error();
  // The loader's own text names the path it was given.
  EXPECT_NE(bad.error().find("/proc/self/fd/"), std::string::npos) << bad.error();
}

}  // namespace
}  // namespace zr::lib
