#pragma once
// Installed applications for tests of launches: desktop files in the test's
// private XDG folders whose programs record how they were started, one line
// per start ("<name> <arguments>"), and the defaults that choose them.
// A program whose tests must not see the machine's own applications adds
//   ::testing::AddGlobalTestEnvironment(new tavix::testing::NoInstalledApps);

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop_apps.h"
#include "platform/main_thread.h"

namespace tavix::testing {

// Points the system's data folders at an empty one before the program's
// first test, so GIO knows no application but the recorders' ones.
class NoInstalledApps : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string none = std::string(getenv("HOME")) + "/.no-system-data";
    setenv("XDG_DATA_DIRS", none.c_str(), 1);
  }
};

class DesktopRecorder {
 public:
  struct App {
    std::string desktopId;          // "thunderbird.desktop"
    std::string name;               // what its line starts with
    std::string displayName;        // Name= of the desktop file
    std::vector<std::string> types; // the content types it is the default for
    std::string exec = "%u";        // what follows the program on its Exec line
    // The program ends with an error when its first argument is not this
    // (as flatpak does for an option of the app), or when any argument is
    // `refuses`.
    std::string needsFirst = "";
    std::string refuses = "";
  };

  explicit DesktopRecorder(const std::vector<App>& apps) {
    const std::string data = std::string(getenv("XDG_DATA_HOME"));
    const std::string config = std::string(getenv("XDG_CONFIG_HOME"));
    std::filesystem::create_directories(data + "/applications");
    std::filesystem::create_directories(config);
    log_ = data + "/launches.log";
    std::ofstream mime(config + "/mimeapps.list");
    mime << "[Default Applications]\n";
    for (const auto& app : apps) {
      const std::string script = data + "/rec-" + app.name + ".sh";
      std::ofstream out(script);
      out << "#!/bin/sh\nprintf '%s\\n' \"" << app.name << " $*\" >> '" << log_ << "'\n";
      if (!app.needsFirst.empty()) out << "[ \"$1\" = '" << app.needsFirst << "' ] || exit 1\n";
      if (!app.refuses.empty()) out << "for a in \"$@\"; do [ \"$a\" = '" << app.refuses << "' ] && exit 1; done\n";
      out << "exit 0\n";
      out.close();
      std::filesystem::permissions(script, std::filesystem::perms::owner_all);
      std::ofstream desktop(data + "/applications/" + app.desktopId);
      desktop << "[Desktop Entry]\nType=Application\nName=" << app.displayName << "\nExec=" << script << " "
              << app.exec << "\nMimeType=";
      for (const auto& t : app.types) desktop << t << ";";
      desktop << "\n";
      for (const auto& t : app.types) mime << t << "=" << app.desktopId << "\n";
    }
    mime.close();
    waitUntilSeen(apps);
  }

  // The recorded starts so far.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // Waits for n starts in all (pumping the main loop, where launches finish).
  std::vector<std::string> waitFor(std::size_t n) const {
    MainThread::runUntil([&] { return lines().size() >= n; }, std::chrono::seconds(10));
    return lines();
  }

  void clear() const { std::filesystem::remove(log_); }

 private:
  // GIO learns of changed desktop files a moment later, from a file monitor:
  // waits until it knows these apps, as the defaults, and none that an
  // earlier recorder of this process wrote.
  static void waitUntilSeen(const std::vector<App>& apps) {
    static std::set<std::string> written;
    std::set<std::string> now;
    for (const auto& app : apps) now.insert(app.desktopId);
    written.insert(now.begin(), now.end());
    const bool seen = MainThread::runUntil(
        [&] {
          for (const auto& id : written) {
            if (DesktopApps::installed(id) != (now.count(id) > 0)) return false;
          }
          for (const auto& app : apps) {
            for (const auto& t : app.types) {
              if (DesktopApps::defaultFor(t) != app.desktopId) return false;
            }
          }
          return true;
        },
        std::chrono::seconds(30));
    if (!seen) ADD_FAILURE() << "GIO did not take up the test's applications";
  }

  std::string log_;
};

}  // namespace tavix::testing
