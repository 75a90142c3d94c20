#include "platform/web_root.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/temp_dir.h"

namespace tavix {
namespace {

using testing::TempDir;

TEST(WebRoot, OverrideThenBesideTheProgramThenInstalled) {
  TempDir dir;
  dir.write("bin/web/index.html", "");
  dir.write("share/tavix/web/index.html", "");
  dir.write("bare/tavix", "");
  const std::string installed = dir / "share/tavix/web";

  EXPECT_EQ(WebRoot::choose("/elsewhere/web", dir / "bin", installed), "/elsewhere/web");
  EXPECT_EQ(WebRoot::choose("", dir / "bin", installed), dir / "bin/web");
  EXPECT_EQ(WebRoot::choose(nullptr, dir / "bare", installed), installed);
  EXPECT_EQ(WebRoot::choose(nullptr, "", installed), installed);
  EXPECT_EQ(WebRoot::choose(nullptr, dir / "bare", dir / "missing"), std::nullopt);
}

TEST(WebRoot, PathHonoursTheEnvironment) {
  ::setenv("TAVIX_WEB_ROOT", "/some/web", 1);
  EXPECT_EQ(WebRoot::path(), "/some/web");
}

}  // namespace
}  // namespace tavix
