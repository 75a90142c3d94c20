#include "platform/app_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/xdg_paths.h"

namespace tavix {
namespace {

TEST(AppIdentity, FirstKnownNameWins) {
  const auto lookup = [](const std::string& exe) -> std::optional<std::string> {
    if (exe == "browser-bin") return "org.example.Browser";
    return std::nullopt;
  };
  struct Case {
    AppIdentity::Process process;
    std::string id;
  };
  const Case cases[] = {
      {{"org.flat.App", "com.app.id", "browser-bin"}, "org.flat.App"},
      {{"", "com.app.id", "browser-bin"}, "com.app.id"},
      {{"", "", "/usr/lib/example-browser/browser-bin"}, "org.example.Browser"},
      {{"", "", "/usr/bin/recorder"}, "recorder"},
      {{"", "", ""}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(AppIdentity::of(c.process, lookup), c.id) << c.process.executable;
}

TEST(AppIdentity, InstalledDesktopFilesGiveIdsAndNames) {
  // A desktop file counts only when its program exists.
  const std::string program = XdgPaths::join(XdgPaths::home(), "talker/talker-bin");
  std::filesystem::create_directories(XdgPaths::join(XdgPaths::home(), "talker"));
  std::ofstream(program) << "#!/bin/sh\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const std::string dir = XdgPaths::join(XdgPaths::dataHome(), "applications");
  std::filesystem::create_directories(dir);
  std::ofstream(XdgPaths::join(dir, "org.example.Talker.desktop"))
      << "[Desktop Entry]\nType=Application\nName=Example Talker\nExec=" << program << " --x %U\n";

  EXPECT_EQ(AppIdentity::desktopIdOf("talker-bin"), "org.example.Talker");
  EXPECT_EQ(AppIdentity::desktopIdOf("/somewhere/else/talker-bin"), "org.example.Talker");
  EXPECT_EQ(AppIdentity::desktopIdOf("no-such-program-here"), std::nullopt);
  EXPECT_EQ(AppIdentity::displayName("org.example.Talker"), "Example Talker");
  EXPECT_EQ(AppIdentity::displayName("com.not.installed"), "com.not.installed");
}

}  // namespace
}  // namespace tavix
