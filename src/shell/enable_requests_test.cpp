#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/settings.h"
#include "platform/prefs.h"
#include "shell/app_delegate.h"
#include "tests/shell_harness.h"
#include "tests/log_tail.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::LogTail;
using testing::ShellHarness;
using testing::TempDir;
using Lines = std::vector<std::string>;

// Writes a file from another process, as the assistant would.
void writeFromChild(const std::string& path, const std::string& content) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("sh", "sh", "-c", "printf '%s' \"$1\" > \"$2\"", "sh", content.c_str(), path.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Makes a file impossible to delete (even for root); false when the file
// system or the process may not do that.
bool setImmutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

class PanelEnableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Config::prefs().remove(AppDelegate::enableHandledKey);
    Settings::setCurrent({{"setupDone", true}, {"dataFolder", dir.path()}, {"panels", {{"todos", true}}}});
    h.app->store().setFolder(dir.path());
    h.setPageReady(true);
    dir.write("panels/cash.json", R"({"id": "cash", "type": "stats", "title": "Cash"})");
    dir.write("panels/sales.json", R"({"id": "sales", "type": "stats", "title": "Sales", "data": "shop-sales"})");
  }

  void check() {
    h.app->checkPanelEnableRequests();
    h.settle();
  }

  // A request file written `age` seconds ago (by the virtual clock).
  std::string request(const std::string& name, const std::string& content, double age) {
    const std::string path = dir.write("panels/" + name, content);
    testing::setMtime(path, static_cast<long long>(now() - age));
    return path;
  }

  double now() const { return std::chrono::duration<double>(h.scheduler.now().time_since_epoch()).count(); }

  nlohmann::json marks() const {
    return Config::prefs().get(AppDelegate::enableHandledKey).value_or(nlohmann::json());
  }

  TempDir dir;
  ShellHarness h;
  LogTail log;
};

TEST_F(PanelEnableTest, RequestFromTheAssistantSwitchesPanelsOnAndTellsThePage) {
  h.app->watch().watch(dir.path());
  writeFromChild(dir / "panels/enable-request.json",
                 R"({"enable": ["cash", "sales"], "requestedBy": "assistant"})");
  // The folder watch's tick runs the check.
  h.files.emit(dir / "panels", FileEvent{FileEvent::Kind::created, dir / "panels/enable-request.json", ""});
  h.scheduler.advance(0.25);
  h.settle();

  EXPECT_FALSE(dir.exists("panels/enable-request.json"));
  const nlohmann::json panels = {{"todos", true}, {"cash", true}, {"sales", true}};
  EXPECT_EQ(Settings::current()["panels"], panels);
  EXPECT_TRUE(dir.exists("dideruvod-profile.json"));
  EXPECT_EQ(log.lines("panels: "), Lines{"panels: switched on cash, sales from an enable request (asked by assistant)"});

  // After the tick's own reload, the switch: in this order.
  auto types = h.types();
  const auto from = std::find(types.begin(), types.end(), "settings");
  ASSERT_NE(from, types.end());
  EXPECT_EQ(Lines(from, types.end()),
            (Lines{"settings", "panelDefs", "data", "boardRestored", "boardRestored", "toast"}));

  const auto settings = h.last("settings");
  EXPECT_EQ(settings["panels"], panels);
  EXPECT_EQ(settings["hasPassword"], false);
  EXPECT_EQ(settings["hasBotKey"], false);
  EXPECT_EQ(settings["hasSignature"], false);
  EXPECT_EQ(settings["driveAvailable"], false);
  EXPECT_EQ(settings["version"], AppDelegate::version());
  EXPECT_FALSE(settings.contains("hasElevenLabsKey"));
  EXPECT_EQ(h.last("panelDefs").size(), 2u);
  EXPECT_TRUE(h.last("data").contains("shop-sales"));

  std::vector<nlohmann::json> restored;
  for (const auto& m : h.messages()) {
    if (m["type"] == "boardRestored") restored.push_back(m["data"]);
  }
  EXPECT_THAT(restored, ElementsAre(nlohmann::json{{"id", "cash"}, {"settings", {{"panels", panels}}}},
                                    nlohmann::json{{"id", "sales"}, {"settings", {{"panels", panels}}}}));
  EXPECT_EQ(h.last("toast"), (nlohmann::json{{"text", "Switched on Cash, Sales."}}));
}

TEST_F(PanelEnableTest, RequestForAnUnknownPanelIsLoggedAndNothingReachesThePage) {
  request("enable-request.json", R"({"enable": "ghost", "requestedBy": "assistant"})", 10);
  check();
  EXPECT_TRUE(dir.exists("panels/enable-request.json"));  // the definition may still come
  EXPECT_THAT(log.lines("panels: "), IsEmpty());

  request("enable-request.json", R"({"enable": "ghost", "requestedBy": "assistant"})", 121);
  check();
  EXPECT_FALSE(dir.exists("panels/enable-request.json"));
  EXPECT_EQ(log.lines("panels: "),
            (Lines{"panels: enable request names no panel: ghost (asked by assistant)",
                   "panels: enable request handled, nothing to switch on (asked by assistant)"}));
  EXPECT_THAT(h.types(), IsEmpty());
  EXPECT_EQ(Settings::current()["panels"], (nlohmann::json{{"todos", true}}));
}

TEST_F(PanelEnableTest, RequestsWaitUntilSetupIsDone) {
  Settings::setCurrent({{"setupDone", false}});
  request("enable-request.json", R"({"enable": "cash"})", 500);
  check();
  EXPECT_TRUE(dir.exists("panels/enable-request.json"));
  EXPECT_THAT(h.types(), IsEmpty());
}

TEST_F(PanelEnableTest, UndeletableRequestIsCarriedOutOnceAndForgottenWhenRemoved) {
  const std::string path = request("enable-request.json", R"({"enable": "cash", "requestedBy": "assistant"})", 5);
  if (!setImmutable(path, true)) GTEST_SKIP() << "cannot make a file undeletable here";
  struct Unlock {
    std::string path;
    ~Unlock() { setImmutable(path, false); }
  } unlock{path};

  check();
  EXPECT_EQ(log.lines("panels: "),
            (Lines{"panels: couldn't delete enable-request.json; remembered as handled",
                   "panels: switched on cash from an enable request (asked by assistant)"}));
  EXPECT_EQ(marks(), (nlohmann::json{{"enable-request.json", now() - 5}}));
  EXPECT_EQ(h.count("toast"), 1);

  // Unchanged, it is skipped on every later check.
  log.mark();
  h.clearScripts();
  check();
  check();
  EXPECT_THAT(log.lines(), IsEmpty());
  EXPECT_THAT(h.types(), IsEmpty());

  // Removed by hand: the next upkeep drops its mark.
  setImmutable(path, false);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  check();
  EXPECT_EQ(marks(), nlohmann::json::object());
}

TEST_F(PanelEnableTest, UpkeepKeepsOnlyMarksOfFilesStillThere) {
  dir.write("panels/keep.txt", "x");
  Config::prefs().set(AppDelegate::enableHandledKey, {{"keep.txt", 2.0}, {"gone.json", 1.0}});
  check();
  EXPECT_EQ(marks(), (nlohmann::json{{"keep.txt", 2.0}}));

  // Marks of another shape read as none.
  Config::prefs().set(AppDelegate::enableHandledKey, {{"keep.txt", "2"}});
  check();
  EXPECT_EQ(marks(), (nlohmann::json{{"keep.txt", "2"}}));  // no marks: no upkeep
}

}  // namespace
}  // namespace tavix
