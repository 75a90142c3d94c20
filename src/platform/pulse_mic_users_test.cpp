// PulseMicUsers against the PulseAudio server of tests/services.sh, which
// has a null source "fakemic" and a null sink "dummy" (whose monitor,
// "dummy.monitor", is a source too). Outside tests/services.sh every test
// here skips.

#include "platform/pulse_mic_users.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/xdg_paths.h"
#include "tests/recorder.h"

namespace tavix {
namespace {

using testing::InProcessRecorder;
using testing::Recorder;

#define SKIP_WITHOUT_PULSE()                                                      \
  if (!std::getenv("TAVIX_SERVICES_DIR") || !std::getenv("PULSE_SERVER")) \
  GTEST_SKIP() << "no test sound server: run under tests/services.sh"

// An id no other test process uses.
std::string unique(const std::string& name) { return "zz.test" + std::to_string(::getpid()) + "." + name; }

bool waitUntil(const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

class PulseMicUsersTest : public ::testing::Test {
 protected:
  bool has(const std::string& id) const { return users.current().contains(id); }

  PulseMicUsers users{{"tavix-test", "org.tavix.test"}};
};

TEST_F(PulseMicUsersTest, SeesARecordingOnTheMicrophoneUntilItStops) {
  SKIP_WITHOUT_PULSE();
  const std::string id = unique("recorder");
  Recorder recorder("fakemic", "application.id=" + id);
  ASSERT_TRUE(recorder.started());
  EXPECT_TRUE(waitUntil([&] { return has(id); }));
  recorder.stop();
  EXPECT_TRUE(waitUntil([&] { return !has(id); }));
}

TEST_F(PulseMicUsersTest, MonitorRecordingsAndOwnStreamsNeverCount) {
  SKIP_WITHOUT_PULSE();
  const std::string monitorId = unique("monitor");
  const std::string ownId = unique("own");
  const std::string markerId = unique("marker");
  Recorder monitor("dummy.monitor", "application.id=" + monitorId);
  InProcessRecorder own("fakemic", ownId);
  ASSERT_TRUE(own.started());
  // The server reports streams in order: once the last one is seen, the
  // earlier ones have been looked at.
  Recorder marker("fakemic", "application.id=" + markerId);
  ASSERT_TRUE(waitUntil([&] { return has(markerId); }));
  EXPECT_FALSE(has(monitorId));
  EXPECT_FALSE(has(ownId));
}

TEST_F(PulseMicUsersTest, FlatpakIdComesBeforeTheApplicationId) {
  SKIP_WITHOUT_PULSE();
  const std::string flatpak = unique("Flat");
  Recorder recorder("fakemic", "pipewire.access.portal.app_id=" + flatpak + " application.id=" + unique("app"));
  EXPECT_TRUE(waitUntil([&] { return has(flatpak); }));
  EXPECT_FALSE(has(unique("app")));
}

TEST_F(PulseMicUsersTest, WithoutAnIdTheDesktopFileOfTheProgramNamesIt) {
  SKIP_WITHOUT_PULSE();
  // parecord runs as pacat; this test's private data folder holds the only
  // desktop file for it.
  const std::string desktopId = unique("Recorder");
  const std::string dir = XdgPaths::join(XdgPaths::dataHome(), "applications");
  std::filesystem::create_directories(dir);
  std::ofstream(XdgPaths::join(dir, desktopId + ".desktop"))
      << "[Desktop Entry]\nType=Application\nName=Test Recorder\nExec=pacat --record %f\n";
  Recorder recorder("fakemic", "");
  EXPECT_TRUE(waitUntil([&] { return has(desktopId); }));
}

}  // namespace
}  // namespace tavix
