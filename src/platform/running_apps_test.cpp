#include "platform/running_apps.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/temp_dir.h"

namespace tavix {
namespace {

namespace fs = std::filesystem;

// A /proc of processes, each with the executable given.
struct Proc {
  testing::TempDir dir;
  void add(int pid, const std::string& exe) {
    fs::create_directories(dir / std::to_string(pid));
    fs::create_symlink(exe, dir / (std::to_string(pid) + "/exe"));
  }
};

TEST(RunningApps, FirstProcessRunningTheAppsProgramUnderItsIdentity) {
  Proc proc;
  proc.add(300, "/usr/bin/murn");
  proc.add(120, "/opt/murn/murn (deleted)");  // replaced by an update, still running
  proc.add(90, "/usr/bin/other");
  proc.add(static_cast<int>(getpid()), "/usr/bin/murn");  // never this process
  fs::create_directories(proc.dir / "self");
  const auto lookup = [](const std::string& exe) -> std::optional<std::string> {
    if (exe == "murn") return "com.vexilon.murn";
    if (exe == "other") return "org.other";
    return std::nullopt;
  };
  EXPECT_EQ(RunningApps::firstPidOf("com.vexilon.murn", proc.dir.path(), lookup, "murn"), 120);
  EXPECT_EQ(RunningApps::firstPidOf("com.vexilon.murn", proc.dir.path(), lookup, std::nullopt), std::nullopt)
      << "not installed and no program of that name";
  EXPECT_EQ(RunningApps::firstPidOf("org.other", proc.dir.path(), lookup, "murn"), std::nullopt)
      << "another application's program";
  proc.add(80, "/usr/bin/tool");
  EXPECT_EQ(RunningApps::firstPidOf("tool", proc.dir.path(), lookup, std::nullopt), 80) << "known by its name";
  EXPECT_EQ(RunningApps::executableOf(120, proc.dir.path()), "murn");
  EXPECT_EQ(RunningApps::executableOf(121, proc.dir.path()), "");
}

}  // namespace
}  // namespace tavix
