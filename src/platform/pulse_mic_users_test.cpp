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

#include "platform/main_thread.h"
#include "platform/xdg_paths.h"
#include "tests/pulse_player.h"
#include "tests/recorder.h"

namespace tavix {
namespace {

using testing::InProcessRecorder;
using testing::Recorder;

using testing::waitUntil;

std::string unique(const std::string& name) { return testing::uniqueId(name); }

class PulseMicUsersTest : public ::testing::Test {
 protected:
  bool has(const std::string& id) const { return users.current().contains(id); }

  PulseMicUsers users{{"tavix-test", "org.tavix.test"}};
};

TEST_F(PulseMicUsersTest, SeesARecordingOnTheMicrophoneUntilItStops) {
  TAVIX_SKIP_WITHOUT_PULSE();
  const std::string id = unique("recorder");
  Recorder recorder("fakemic", "application.id=" + id);
  ASSERT_TRUE(recorder.started());
  EXPECT_TRUE(waitUntil([&] { return has(id); }));
  recorder.stop();
  EXPECT_TRUE(waitUntil([&] { return !has(id); }));
}

// A watcher sets no timer: it is told of each change, on the main thread,
// and what it then reads holds the change.
TEST_F(PulseMicUsersTest, TellsOnTheMainThreadWhenARecordingStartsAndStops) {
  TAVIX_SKIP_WITHOUT_PULSE();
  const std::string id = unique("told");
  std::vector<bool> seen;  // at each telling: whether the recording was among the users
  bool offMain = false;
  users.onChange([&] {
    offMain = offMain || !MainThread::isCurrent();
    seen.push_back(has(id));
  });
  auto told = [&](bool recording) {
    return MainThread::runUntil([&] { return !seen.empty() && seen.back() == recording; }, std::chrono::seconds(10));
  };
  Recorder recorder("fakemic", "application.id=" + id);
  ASSERT_TRUE(recorder.started());
  EXPECT_TRUE(told(true));
  recorder.stop();
  EXPECT_TRUE(told(false));
  EXPECT_FALSE(offMain);
  users.onChange({});
}

TEST_F(PulseMicUsersTest, MonitorRecordingsAndOwnStreamsNeverCount) {
  TAVIX_SKIP_WITHOUT_PULSE();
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
  TAVIX_SKIP_WITHOUT_PULSE();
  const std::string flatpak = unique("Flat");
  Recorder recorder("fakemic", "pipewire.access.portal.app_id=" + flatpak + " application.id=" + unique("app"));
  EXPECT_TRUE(waitUntil([&] { return has(flatpak); }));
  EXPECT_FALSE(has(unique("app")));
}

TEST_F(PulseMicUsersTest, WithoutAnIdTheDesktopFileOfTheProgramNamesIt) {
  TAVIX_SKIP_WITHOUT_PULSE();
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
