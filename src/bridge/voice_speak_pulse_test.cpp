// A spoken reply from end to end: the page asks, the stand-in voice service
// answers with MP3 over HTTPS, the reply plays into a null sink of the
// test's own (its monitor hears it), the orb moves, and the page learns
// the outcome.

#include <gtest/gtest.h>

#include "bridge/dispatcher.h"
#include "core/keychain.h"
#include "core/settings.h"
#include "platform/http_curl.h"
#include "platform/pulse_audio_player.h"
#include "tests/https_server.h"
#include "tests/mp3_fixture.h"
#include "tests/pulse_player.h"
#include "tests/shell_harness.h"
#include "voice/voice_session.h"

namespace tavix {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using testing::HttpsServer;

class VoiceSpeakPulse : public ::testing::Test {
 protected:
  void SetUp() override {
    TAVIX_SKIP_WITHOUT_PULSE();
    ASSERT_TRUE(sink.loaded());
    ASSERT_TRUE(monitor.started());
    server.setHandler([this](const HttpsServer::Request& r) {
      const std::string text = json::parse(r.body, nullptr, false).value("text", "");
      return HttpsServer::Reply{200, {}, text == "long" ? longReply : shortReply, "audio/mpeg"};
    });
    h = std::make_unique<testing::ShellHarness>(true, nullptr, nullptr, &voice);
    Http::useForTesting(&http);
    Keychain::set("elevenlabs-key", "sk-test");
    h->app->applicationDidFinishLaunching();
    h->settle();
    h->setPageReady(true);
    dispatcher = std::make_unique<Dispatcher>(*h->app);
  }
  void TearDown() override {
    dispatcher.reset();
    h.reset();
  }

  bool waitFor(const std::function<bool()>& pred, milliseconds limit = milliseconds(8000)) {
    return MainThread::runUntil(pred, limit);
  }
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& m : h->messages()) {
      if (m["type"] == "voiceState") out.push_back(m["data"]["phase"]);
    }
    return out;
  }

  const std::string sinkName = "speak_" + std::to_string(::getpid());
  testing::NullSink sink{sinkName};
  testing::MonitorLevel monitor{sinkName};
  const std::string shortReply = testing::mp3Tone(0.8, 300, 0.5f);
  const std::string longReply = testing::mp3Tone(20.0, 500, 0.5f);
  HttpsServer server{{"api.elevenlabs.io"}};
  CurlHttp http{{server.caFile(), server.connectTo(), 5}};
  std::shared_ptr<PulseConnection> pulse =
      std::make_shared<PulseConnection>(PulseConnection::Options{"Tavix test", "org.example.SpeakTest"});
  PulseAudioPlayer player{pulse, sinkName};
  GLibScheduler scheduler;
  VoiceSessionManager voice{{&scheduler, &player}};
  std::unique_ptr<testing::ShellHarness> h;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(VoiceSpeakPulse, PageAsksAndTheReplyIsHeardOnTheOrb) {
  dispatcher->handle({{"cmd", "voiceSpeak"}, {"text", "Sales are **up**"}});
  ASSERT_TRUE(server.waitForRequests(1));
  EXPECT_EQ(json::parse(server.requests()[0].body)["text"], "Sales are up");
  float orbPeak = 0;
  EXPECT_TRUE(waitFor([&] {
    orbPeak = std::max(orbPeak, h->app->audio().bands().size);
    return orbPeak > 0.05f && monitor.peak() > 0.1f;
  })) << "orb " << orbPeak << ", sink " << monitor.peak();
  EXPECT_TRUE(waitFor([&] { return !phases().empty() && phases().back() == "idle"; }));
  EXPECT_EQ(phases().front(), "speaking");
  EXPECT_EQ(h->last("voiceState")["reply"], "Sales are **up**");
  EXPECT_TRUE(waitFor([&] { return h->app->audio().bands().size == 0; }));
}

TEST_F(VoiceSpeakPulse, ASecondSpeakCutsTheFirstOff) {
  dispatcher->handle({{"cmd", "voiceSpeak"}, {"text", "long"}});
  dispatcher->handle({{"cmd", "testElevenLabsVoice"}, {"text", "short"}});
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(waitFor([&] { return !h->last("elevenLabsTestResult").is_null(); }));
  EXPECT_EQ(h->last("elevenLabsTestResult"), json({{"ok", true}, {"error", ""}}));
  EXPECT_TRUE(waitFor([&] { return monitor.peak() > 0.1f; }));
  EXPECT_TRUE(waitFor([&] { return phases().back() == "idle"; }));
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(h->last("voiceState")["reply"], "short");
  // The twenty-second reply was never played: the sink falls silent long before.
  EXPECT_TRUE(waitFor([&] { return monitor.last() < 0.01f; }));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(12));
}

}  // namespace
}  // namespace tavix
