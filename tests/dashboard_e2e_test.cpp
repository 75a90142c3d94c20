// The real program in a real window under the test display: a probe page
// in place of the dashboard reports through the host's "log" command what
// reaches it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "tests/calendar_seed.h"
#include "tests/private_home.h"
#include "tests/pulse_player.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class Dashboard {
 public:
  // probe: the page's script (in tests/e2e_web); settings: further fields of
  // the settings record; env: variables set for the program over the test's
  // own ("NAME=value").
  explicit Dashboard(const testing::TempDir& dir, const std::string& probe = "probe.js",
                     const nlohmann::json& settings = nlohmann::json::object(),
                     const std::vector<std::string>& env = {})
      : dir_(dir) {
    fs::create_directories(dir / "web");
    for (const char* f : {"index.html", "inside.txt"}) {
      fs::copy_file(fs::path(TAVIX_SOURCE_DIR) / "tests/e2e_web" / f, dir / ("web/" + std::string(f)));
    }
    fs::copy_file(fs::path(TAVIX_SOURCE_DIR) / "tests/e2e_web" / probe, dir / "web/probe.js");
    dir.write("outside.txt", "SECRET");
    dir.write("data/todos/todos.json", R"({"items":[{"id":"t1","text":"first"}]})");
    nlohmann::json record = {{"setupDone", true}, {"openFullScreen", false}, {"dataFolder", dir / "data"}};
    record.update(settings);
    const testing::PrivateHome home{.home = dir / "home", .settings = record, .suite = "e2e", .web = dir / "web", .env = env};
    started_ = std::chrono::system_clock::now();
    pid_ = testing::spawn(home.command(std::string(TAVIX_BUILD_DIR) + "/tavix"));
  }
  ~Dashboard() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  std::string log() const { return dir_.read("home/.local/state/Vendrel Dideruvod.log"); }

  // Waits until the log holds the text; false on time-out.
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::chrono::system_clock::time_point started() const { return started_; }

  // Whether the program still runs; how it ended otherwise, in *how.
  bool running(std::string* how = nullptr) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    if (how) {
      *how = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                 : "exit " + std::to_string(WEXITSTATUS(status));
    }
    pid_ = -1;
    return false;
  }

 private:
  const testing::TempDir& dir_;
  pid_t pid_ = -1;
  std::chrono::system_clock::time_point started_;
};

// A session bus of its own that starts no services: no accessibility bus,
// no keyring, no calendar.
class BareSessionBus {
 public:
  explicit BareSessionBus(const testing::TempDir& dir) {
    const std::string config = dir.write("bus.conf",
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
        "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
        "<busconfig><type>session</type><listen>unix:dir=" + dir.path() + "</listen>"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
    const std::string cmd = "dbus-daemon --config-file='" + config + "' --fork --print-address=1 --print-pid=1";
    FILE* out = popen(cmd.c_str(), "r");
    char line[512] = {};
    if (out && fgets(line, sizeof line, out)) address_ = std::string(line, strcspn(line, "\n"));
    if (out && fgets(line, sizeof line, out)) pid_ = std::atoi(line);
    if (out) pclose(out);
  }
  ~BareSessionBus() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = -1;
};

TEST(DashboardEndToEnd, StartsWithAccessibilityOffOnASessionWithoutItsBus) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs the test display (tests/services.sh)";
  testing::TempDir dir, busDir;
  BareSessionBus bus(busDir);
  ASSERT_FALSE(bus.address().empty());
  Dashboard app(dir, "probe.js", nlohmann::json::object(), {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
  std::string how;
  const bool pageUp = app.waitFor("page: probe first-data at ");
  ASSERT_TRUE(app.running(&how)) << how << "\n" << app.log();
  ASSERT_TRUE(pageUp) << bus.address() << "\n" << app.log();
  const std::string log = app.log();
  EXPECT_NE(log.find("accessibility: off (no accessibility bus: "), std::string::npos) << log;
  EXPECT_NE(log.find("launch: accessibility trusted=false"), std::string::npos) << log;
}

TEST(DashboardEndToEnd, PageGetsStateChangesAndNothingElseGetsIn) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs the test display (tests/services.sh)";
  testing::TempDir dir;
  Dashboard app(dir);

  for (const char* type : {"settings", "data", "clock", "stats", "eula", "host", "micDefaults"}) {
    EXPECT_TRUE(app.waitFor(std::string("page: probe got ") + type + "\n")) << type << "\n" << app.log();
  }
  ASSERT_TRUE(app.waitFor("page: probe first-data at "));
  {
    const std::string log = app.log();
    const auto at = log.find("page: probe first-data at ") + std::string("page: probe first-data at ").size();
    const long long ms = std::stoll(log.substr(at));
    const auto startMs = std::chrono::duration_cast<std::chrono::milliseconds>(app.started().time_since_epoch()).count();
    RecordProperty("start_to_first_data_ms", static_cast<int>(ms - startMs));
    std::cout << "start to first data: " << (ms - startMs) << " ms\n";
  }

  // An outside process rewrites a data file the way editors do.
  const auto before = Clock::now();
  const int rc = std::system(("sh -c 'printf %s \"{\\\"items\\\":[{\\\"id\\\":\\\"t2\\\",\\\"text\\\":\\\"from outside\\\"}]}\" > \"" +
                              (dir / "data/todos/.t.tmp") + "\" && mv \"" + (dir / "data/todos/.t.tmp") + "\" \"" +
                              (dir / "data/todos/todos.json") + "\"'").c_str());
  ASSERT_EQ(rc, 0);
  ASSERT_TRUE(app.waitFor("from outside")) << app.log();
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count();
  RecordProperty("outside_write_to_page_ms", static_cast<int>(latency));
  // The watcher reloads a quarter second after a change: ten seconds mean it is stuck.
  EXPECT_LT(latency, 10000) << "the outside write reached the page after " << latency << " ms";
  EXPECT_NE(app.log().find("page: probe got dataPatch {\"status\":{\"todos\":\"ok\"},\"todos\":{\"items\":[{\"id\":\"t2\""),
            std::string::npos)
      << app.log();

  ASSERT_TRUE(app.waitFor("page: probe dotdot refused")) << app.log();
  ASSERT_TRUE(app.waitFor("page: probe inside read inside-ok")) << app.log();
  // Give the frame and the navigation attempt time to act.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const std::string log = app.log();
  EXPECT_EQ(log.find("EVIL"), std::string::npos) << log;
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
}

// The orb follows a chosen app playing into a null sink, and rests when it
// stops.
TEST(DashboardEndToEnd, OrbMovesWithTheChosenAppAndRestsAfterIt) {
  if (!getenv("DISPLAY") || !getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test services (tests/services.sh)";
  const std::string id = "zz.orbtest" + std::to_string(::getpid());
  testing::NullSink sink("orb_e2e_" + std::to_string(::getpid()));
  ASSERT_TRUE(sink.loaded());
  testing::TempDir dir;
  Dashboard app(dir, "orb_probe.js", {{"orbVoiceApps", nlohmann::json::array({nlohmann::json{{"id", id}}})}});
  ASSERT_TRUE(app.waitFor("page: probe orb ready")) << app.log();
  {
    testing::TonePlayer player(sink.name(), id, 1500, 0.3f);
    ASSERT_TRUE(player.started());
    EXPECT_TRUE(app.waitFor("page: probe orb moving after ")) << app.log();
  }
  EXPECT_TRUE(app.waitFor("page: probe orb rests")) << app.log();
}

TEST(DashboardEndToEnd, CalendarAndWeatherReachTheWindow) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs the test display (tests/services.sh)";
  testing::CalendarSeed seed("Window calendar", "#c061cb");
  ASSERT_TRUE(seed.ok());
  const auto start = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now() + std::chrono::hours(1));
  const std::time_t t = std::chrono::system_clock::to_time_t(start);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char when[32];
  std::strftime(when, sizeof when, "%Y%m%dT%H%M%SZ", &utc);
  ASSERT_TRUE(seed.add(std::string("BEGIN:VEVENT\r\nUID:window-1\r\nDTSTAMP:") + when + "\r\nDTSTART:" + when +
                       "\r\nDURATION:PT30M\r\nSUMMARY:Launch review\r\nEND:VEVENT\r\n"));
  testing::TempDir dir;
  // A weather record fetched a minute ago: the window shows it at once.
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
  dir.write("home/.local/share/Vendrel Dideruvod/weather.json",
            std::string(R"({"city":"Brighton","temp":12,"code":3,"isDay":1,"fetchedAt":")") + when +
                R"(","days":[],"hourly":[],"source":"settings"})");
  Dashboard app(dir);
  EXPECT_TRUE(app.waitFor("page: probe weather record")) << app.log();
  EXPECT_TRUE(app.waitFor("Launch review")) << app.log();
  EXPECT_NE(app.log().find("page: probe calendar granted"), std::string::npos) << app.log();
}

}  // namespace
}  // namespace tavix
