#include "shell/app_delegate.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "audio/orb_audio.h"
#include "core/base64.h"
#include "core/settings.h"
#include "integrations/signature_art.h"
#include "platform/fake_stream_player.h"
#include "platform/fake_web_socket.h"
#include "tests/child_peak.h"
#include "tests/image_fixtures.h"
#include "tests/shell_harness.h"
#include "tests/temp_dir.h"
#include "voice/voice_session.h"

namespace tavix {
namespace {

using testing::ShellHarness;
using testing::TempDir;
using Kind = FileEvent::Kind;

TEST(AppDelegateSend, DropsUntilReadyThenWrapsTheMessage) {
  ShellHarness h(/*withWindow=*/false);
  h.setPageReady(true);
  h.app->send("toast", {{"text", "no window yet"}});  // nowhere to go, and no crash

  h.app->buildWindow();
  ASSERT_NE(h.window, nullptr);
  EXPECT_EQ(h.window->loaded, std::vector<std::string>{"vdb://app/index.html"});
  h.setPageReady(false);
  h.app->send("toast", {{"text", "not ready"}});
  EXPECT_TRUE(h.window->scripts.empty());

  h.setPageReady(true);
  h.app->send("toast", {{"text", "Saved \"it\""}});
  h.app->send("toast", {{"text", std::string("report-\xff\xfe.json")}});  // not UTF-8: sent, bytes replaced
  h.app->send("hostWake", nlohmann::json::object());
  EXPECT_EQ(h.window->scripts,
            (std::vector<std::string>{
                R"(window.hud && hud.fromHost({"data":{"text":"Saved \"it\""},"type":"toast"}), Symbol())",
                "window.hud && hud.fromHost({\"data\":{\"text\":\"report-\ufffd\ufffd.json\"},"
                "\"type\":\"toast\"}), Symbol()",
                R"(window.hud && hud.fromHost({"data":{},"type":"hostWake"}), Symbol())"}));
}

TEST(AppDelegateSend, SilentOrbIsSentOnceAndNotBeforeReady) {
  ShellHarness h;
  h.app->orbTick();
  EXPECT_TRUE(h.window->scripts.empty());

  h.setPageReady(true);
  for (int i = 0; i < 3; ++i) h.app->orbTick();
  EXPECT_EQ(h.window->scripts, std::vector<std::string>{"window.hud && hud.bands(0.0000,0.0000,0.0000)"});
  EXPECT_EQ(h.window->levels.size(), 1u);  // a window that draws the orb hears the same
}

TEST(AppDelegateSend, TheClockGoesOutWhenItsTextChangesAndToEveryNewPage) {
  ShellHarness h;
  h.app->pushClock();
  EXPECT_EQ(h.count("clock"), 0) << "no page yet";
  h.setPageReady(true);
  for (int i = 0; i < 3; ++i) h.app->pushClock();
  EXPECT_EQ(h.count("clock"), 1);
  h.scheduler.setNow(h.scheduler.now() + std::chrono::minutes(1));
  h.app->pushClock();
  h.app->pushClock();
  EXPECT_EQ(h.count("clock"), 2);

  // A reloaded page has no clock until it is sent again.
  h.app->reloadPage();
  h.app->pushClock();
  EXPECT_EQ(h.count("clock"), 2);
  h.app->pageDidLoad();
  h.app->pushClock();
  EXPECT_EQ(h.count("clock"), 3);
}

TEST(AppDelegateSend, NavigationAndPageReloadClearReady) {
  ShellHarness h;
  nlohmann::json received;
  h.app->setPageMessageHandler([&](const nlohmann::json& body) { received = body; });
  h.callbacks.onMessage({{"cmd", "ready"}});
  EXPECT_EQ(received, (nlohmann::json{{"cmd", "ready"}}));

  h.setPageReady(true);
  h.callbacks.onNavigationStarted();
  EXPECT_FALSE(h.app->pageReady());

  h.setPageReady(true);
  h.app->reloadPage();
  EXPECT_FALSE(h.app->pageReady());
  EXPECT_EQ(h.window->reloads, 1);
  h.app->send("toast", {{"text", "lost"}});
  h.app->orbTick();
  EXPECT_TRUE(h.window->scripts.empty());
}

// The clock is pushed every second but reads the same for a minute; a figure
// that repeats what the page shows is not sent again, until a new page has
// loaded and shows nothing yet.
TEST(AppDelegateSend, AFigureIsSentAgainOnlyWhenItChangedOrThePageIsNew) {
  ShellHarness h;
  h.setPageReady(true);
  h.app->pushClock();
  h.app->pushClock();
  EXPECT_EQ(h.count("clock"), 1);
  h.scheduler.setNow(h.scheduler.now() + std::chrono::minutes(1));
  h.app->pushClock();
  EXPECT_EQ(h.count("clock"), 2);

  for (double cpu : {0.5, 0.5, 0.6, 0.5}) h.app->sendFigure("stats", {{"cpu", cpu}});
  h.app->sendFigure("storage", {{"cpu", 0.5}});  // each type remembers its own
  EXPECT_EQ(h.count("stats"), 3);
  EXPECT_EQ(h.count("storage"), 1);
  EXPECT_EQ(h.last("stats"), (nlohmann::json{{"cpu", 0.5}}));

  h.app->send("toast", {{"text", "Saved."}});  // other messages always go
  h.app->send("toast", {{"text", "Saved."}});
  EXPECT_EQ(h.count("toast"), 2);

  h.setPageReady(false);  // a page that is loading gets nothing
  h.app->sendFigure("storage", {{"cpu", 0.9}});
  h.clearScripts();
  h.app->pageDidLoad();
  EXPECT_EQ(h.count("clock"), 1);
  h.app->sendFigure("storage", {{"cpu", 0.5}});
  EXPECT_EQ(h.count("storage"), 1);
}

class ReloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("todos/todos.json", R"({"items":[]})");
    dir.write("suppliers/suppliers.json", R"({"suppliers":[]})");
    dir.write("panels/extra.json", R"({"id":"extra","type":"list","title":"Extra"})");
    h.app->store().setFolder(dir.path());
    h.setPageReady(true);
  }
  std::vector<std::string> reload(bool force) {
    h.clearScripts();
    h.app->reloadData(force);
    h.settle();
    return h.types();
  }

  TempDir dir;
  ShellHarness h;
};

TEST_F(ReloadTest, ForcedReloadSendsDefinitionsDataAndSignature) {
  using V = std::vector<std::string>;
  EXPECT_EQ(reload(true), (V{"panelDefs", "data", "signature"}));
  const auto data = h.last("data");
  EXPECT_EQ(data["todos"], (nlohmann::json{{"items", nlohmann::json::array()}}));
  EXPECT_EQ(data["extra"], nullptr);
  EXPECT_EQ(data["folder"], dir.path());
  EXPECT_EQ(data["locked"], true);
  EXPECT_EQ(h.last("signature"), (nlohmann::json{{"url", nullptr}}));
  EXPECT_EQ(h.last("panelDefs")[0]["id"], "extra");

  // The definitions are resent only when their text changes.
  EXPECT_EQ(reload(true), (V{"data", "signature"}));
  dir.write("panels/extra.json", R"({"id":"extra","type":"list","title":"Renamed"})");
  EXPECT_EQ(reload(false), (V{"panelDefs"}));
  EXPECT_EQ(h.last("panelDefs")[0]["title"], "Renamed");
}

// The signature's message is written around the picture at once (the
// picture is its bulk): it must still be the message the page reads.
TEST_F(ReloadTest, TheSignatureGoesAsADataURLWithItsTime) {
  const std::string image = dir.write("signature.png", testing::pngImage(12, 10));
  testing::setMtime(image, 1767225600, 123'000'000);
  reload(true);
  const auto png = SignatureArt::shownPNGData(image);
  ASSERT_TRUE(png);
  EXPECT_EQ(h.last("signature"),
            (nlohmann::json{{"url", "data:image/png;base64," + Base64::encode(*png)}, {"rev", 1767225600123}}));
}

TEST_F(ReloadTest, UnforcedReloadSendsOnlyWhatChanged) {
  using V = std::vector<std::string>;
  // The first one finds everything new, and the signature not yet sent.
  EXPECT_EQ(reload(false), (V{"panelDefs", "dataPatch", "signature"}));
  EXPECT_EQ(h.last("signature"), (nlohmann::json{{"url", nullptr}}));

  EXPECT_EQ(reload(false), V{});

  dir.write("suppliers/suppliers.json", R"({"suppliers":[{"id":"s1"}]})");
  EXPECT_EQ(reload(false), V{"dataPatch"});
  EXPECT_EQ(h.last("dataPatch"), (nlohmann::json{{"suppliers", {{"suppliers", {{{"id", "s1"}}}}}},
                                                 {"status", {{"suppliers", "ok"}}}}));
}

TEST_F(ReloadTest, FolderChangesGiveOneReloadPerTick) {
  h.app->watch().watch(dir.path());
  ASSERT_FALSE(h.files.watched().empty());
  reload(true);
  h.clearScripts();

  // Ten reports within 0.2 s, each after a rewrite of the file.
  for (int i = 0; i < 10; ++i) {
    dir.write("todos/todos.json", R"({"v":")" + std::string(i + 1, 'x') + R"("})");
    h.files.emit(dir / "todos", FileEvent{Kind::changed, dir / "todos/todos.json", ""});
    h.scheduler.advance(0.02);
  }
  h.scheduler.advance(0.04);  // 0.24 s
  h.settle();
  EXPECT_EQ(h.types(), std::vector<std::string>{});

  h.scheduler.advance(0.02);  // the tick at 0.25 s
  h.settle();
  ASSERT_EQ(h.types(), std::vector<std::string>{"dataPatch"});
  EXPECT_EQ(h.last("dataPatch")["todos"]["v"], std::string(10, 'x'));

  // The watcher reports the rest of the burst at 0.3 s: the first report
  // after the tick arms the next one.
  h.scheduler.advance(0.05);
  dir.write("todos/todos.json", R"({"v":"after"})");
  h.scheduler.advance(0.2);  // 0.5 s
  h.settle();
  EXPECT_EQ(h.count("dataPatch"), 1);
  h.scheduler.advance(0.06);  // 0.56 s
  h.settle();
  EXPECT_EQ(h.count("dataPatch"), 2);
  EXPECT_EQ(h.last("dataPatch")["todos"]["v"], "after");
}

TEST_F(ReloadTest, ReportsBeforeTheTickAreAbsorbedByIt) {
  TempDir other;
  h.app->watch().watch(dir.path());
  reload(true);
  h.clearScripts();

  h.files.emit(dir.path(), FileEvent{Kind::created, dir / "new.json", ""});
  h.scheduler.advance(0.1);
  // Another folder starts a fresh watch, whose first report comes at once.
  h.app->watch().watch(other.path());
  h.files.emit(other.path(), FileEvent{Kind::created, other / "new.json", ""});
  dir.write("todos/todos.json", R"({"v":"early"})");
  h.scheduler.advance(0.16);  // the tick at 0.25 s
  h.settle();
  ASSERT_EQ(h.types(), std::vector<std::string>{"dataPatch"});
  EXPECT_EQ(h.last("dataPatch")["todos"]["v"], "early");

  // No second tick follows for the second report.
  dir.write("todos/todos.json", R"({"v":"late"})");
  h.scheduler.advance(1.0);
  h.settle();
  EXPECT_EQ(h.count("dataPatch"), 1);
}

TEST(AppDelegateBringFront, CentresShowsThenGoesFullScreen) {
  {
    ShellHarness none(/*withWindow=*/false);
    none.app->bringFront();  // no window: nothing to do
    none.scheduler.advance(1);
  }

  ShellHarness h;
  auto& w = *h.window;
  w.minimized = true;
  h.app->bringFront();
  EXPECT_FALSE(w.minimized);
  EXPECT_EQ(w.recentres, 1);
  EXPECT_EQ(w.presents, 2);  // building the window presented it once
  h.scheduler.advance(0.24);
  EXPECT_EQ(w.fullScreenToggles, 0);
  h.scheduler.advance(0.01);
  EXPECT_EQ(w.fullScreenToggles, 1);
  EXPECT_TRUE(w.fullScreen);

  // Already in full screen: shown, neither moved nor toggled again.
  h.app->bringFront();
  h.scheduler.advance(1);
  EXPECT_EQ(w.recentres, 1);
  EXPECT_EQ(w.presents, 3);
  EXPECT_EQ(w.fullScreenToggles, 1);
  EXPECT_TRUE(w.fullScreen);

  // A window that went full screen on its own meanwhile is left there.
  w.fullScreen = false;
  h.app->bringFront();
  w.fullScreen = true;
  h.scheduler.advance(1);
  EXPECT_EQ(w.fullScreenToggles, 1);
  EXPECT_TRUE(w.fullScreen);
}

TEST(AppDelegateBringFront, OnlyABooleanFalseKeepsTheWindowed) {
  struct Case {
    nlohmann::json settings;
    int toggles;
  };
  const Case cases[] = {
      {nlohmann::json::object(), 1},
      {{{"openFullScreen", true}}, 1},
      {{{"openFullScreen", false}}, 0},
      {{{"openFullScreen", "false"}}, 1},
      {{{"openFullScreen", 0}}, 1},
  };
  for (const auto& c : cases) {
    ShellHarness h;
    Settings::setCurrent(c.settings);
    h.app->bringFront();
    h.scheduler.advance(1);
    EXPECT_EQ(h.window->recentres, 1) << c.settings;
    EXPECT_EQ(h.window->presents, 2) << c.settings;
    EXPECT_EQ(h.window->fullScreenToggles, c.toggles) << c.settings;
  }
}

TEST(AppDelegateObservers, WakesSendHostWakeTwentySecondsLater) {
  using E = PowerEvents::Event;
  struct Case {
    std::vector<E> events;
    int hostWakes;
    int weathers;  // the wake's own weather refreshes
  };
  const Case cases[] = {
      {{E::didWake, E::screensDidWake}, 2, 1},
      {{E::screensDidWake}, 1, 0},
      {{E::screensDidSleep, E::willSleep, E::sessionDidResignActive, E::sessionDidBecomeActive}, 0, 0},
  };
  for (const auto& c : cases) {
    ShellHarness h(/*withWindow=*/false);
    h.app->applicationDidFinishLaunching();
    h.setPageReady(true);
    h.settle();
    h.clearScripts();
    // The weather the offline refresh sends repeats what the page shows, so
    // the refreshes are counted by their requests.
    const auto weathers = [&] { return static_cast<int>(h.offline.requestsTo("geo.json").size()); };
    const int before = weathers();

    for (auto e : c.events) h.power.emit(e);
    h.scheduler.advance(19.9);
    h.settle();
    EXPECT_EQ(h.count("hostWake"), 0);
    EXPECT_EQ(weathers(), before);
    h.scheduler.advance(0.2);
    h.settle();
    EXPECT_EQ(h.count("hostWake"), c.hostWakes) << c.events.size();
    EXPECT_EQ(weathers() - before, c.weathers) << c.events.size();
  }
}

// The program destroys its voice session after the delegate and the orb the
// delegate owns: from then on the session, its audio threads included, must
// leave that orb alone (under AddressSanitizer, a write to it is a
// use-after-free).
TEST(AppDelegateTeardown, AVoiceSessionOutlivingTheDelegateLeavesItsOrbAlone) {
  FakeScheduler scheduler;
  FakeStreamPlayer agentPlayer;
  VoiceSessionManager::Options options{&scheduler};
  options.agentPlayer = &agentPlayer;
  VoiceSessionManager voice(options);
  {
    ShellHarness h(/*withWindow=*/true, nullptr, nullptr, &voice);
    h.app->applicationDidFinishLaunching();
    h.settle();
    voice.enqueueConvAIPCM16(std::string(4410, '\x40'));
    EXPECT_GT(h.app->audio().bands().size, 0.f);
  }
  // A chunk still playing at quit, then the session's own end.
  agentPlayer.playOne();
  voice.enqueueConvAIPCM16(std::string(4410, '\x40'));
  voice.stopSession(false);
}

// The voice agent's add_todo tool on the real store and work queue of a
// launched delegate, with the voice service played by the test.
struct AgentToDo {
  explicit AgentToDo(const std::string& folder) {
    Settings::setCurrent({{"setupDone", true}, {"elevenLabsEnabled", true}, {"dataFolder", folder}});
    Keychain::set("elevenlabs-key", "sk-test");
    h.app->applicationDidFinishLaunching();
    h.setPageReady(true);
    h.settle();
    voice.startSession();
    h.waitFor([&] { return sockets.last() != nullptr; });
    sockets.last()->open();
    h.settle();
  }
  ~AgentToDo() { voice.stopSession(false); }

  void ask(const std::string& id, const std::string& text) {
    sockets.last()->receiveText(nlohmann::json{{"type", "client_tool_call"},
                                               {"client_tool_call",
                                                {{"tool_name", "add_todo"},
                                                 {"tool_call_id", id},
                                                 {"parameters", {{"text", text}}}}}}
                                    .dump());
  }
  bool answered(const std::string& id) const {
    for (const auto& t : sockets.last()->sentTexts()) {
      const auto m = nlohmann::json::parse(t, nullptr, false);
      if (m.value("tool_call_id", "") == id && m.value("is_error", true) == false) return true;
    }
    return false;
  }

  FakeScheduler scheduler;
  FakeWebSocketClient sockets;
  VoiceSessionManager voice{[this] {
    VoiceSessionManager::Options options{&scheduler};
    options.sockets = &sockets;
    return options;
  }()};
  ShellHarness h{/*withWindow=*/true, nullptr, nullptr, &voice};
};

// The agent's to-do is added as the page's is: on the work queue, never on
// the main thread that reads the socket; the page then gets the data, and
// the agent its answer.
TEST(AppDelegateVoice, TheAgentsToDoIsAddedOnTheWorkQueue) {
  TempDir dir;
  dir.write("todos/todos.json", R"({"items":[]})");
  AgentToDo agent(dir.path());
  std::promise<void> release;
  agent.h.app->work().async([waiting = release.get_future().share()] { waiting.wait(); });

  agent.ask("t1", "Call Ann");
  EXPECT_EQ(dir.read("todos/todos.json"), R"({"items":[]})") << "written on the main thread";
  EXPECT_FALSE(agent.answered("t1"));

  agent.h.clearScripts();
  release.set_value();
  agent.h.settle();
  EXPECT_NE(dir.read("todos/todos.json").find("Call Ann"), std::string::npos);
  EXPECT_NE(agent.h.last("data").dump().find("Call Ann"), std::string::npos);
  EXPECT_TRUE(agent.answered("t1"));
}

// A to-do list of many items, about `bytes` long.
std::string largeTodoFile(std::size_t bytes) {
  std::string text = R"({"items":[)";
  for (int i = 0; text.size() < bytes; ++i) {
    text += std::string(i ? "," : "") + R"({"id":"a-)" + std::to_string(i) +
            R"(","text":"Call the harbour office about shipment )" + std::to_string(i) +
            R"(","notes":"Ask for the berth plan and the crane slots","owner":"Ana","status":"open","urgent":false})";
  }
  return text + "]}";
}

// The agent adding to-dos one after the other to a 10 MB list holds no more
// than one add's work at a time, and no add holds the list as a tree.
// Measured: 103 MiB; 147 MiB when each add parses the list into a tree.
TEST(AppDelegateVoice, TheAgentsToDosOnALargeListStayWithinTheirBound) {
  TempDir dir;
  dir.write("todos/todos.json", largeTodoFile(10'000'000));
  const testing::ChildPeak peak = testing::runInChild([&] {
    AgentToDo agent(dir.path());
    for (int i = 0; i < 4; ++i) agent.ask("t" + std::to_string(i), "Ring the printer " + std::to_string(i));
    agent.h.settle();
    return agent.h.waitFor([&] { return agent.answered("t3"); }) &&
           dir.read("todos/todos.json").find("Ring the printer 3") != std::string::npos;
  });
  ASSERT_TRUE(peak.ok) << peak.error;
  EXPECT_LT(peak.mib, testing::peakLimit(125))
      << "the adds held more than one add's work at once, or the list as a tree";
}

}  // namespace
}  // namespace tavix
