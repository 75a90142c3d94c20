// A live call from end to end over real HTTPS, WSS and PulseAudio: the
// page starts the session, the microphone (a pipe source carrying a tone)
// reaches the loopback voice service, the agent speaks into a stream on a null sink of the test's own,
// the service interrupts it, adds a to-do, hands a deep task to the
// assistant webhook whose reply file is fetched as speech, and finally drops
// the call with an error. A typed turn without a call is heard on the sink.

#include <gtest/gtest.h>

#include <cmath>

#include "bridge/dispatcher.h"
#include "core/base64.h"
#include "core/keychain.h"
#include "core/settings.h"
#include "platform/http_curl.h"
#include "platform/mic_capture_pulse.h"
#include "platform/prefs.h"
#include "platform/pulse_audio_player.h"
#include "platform/pulse_stream_player.h"
#include "platform/web_socket_soup.h"
#include "tests/https_server.h"
#include "tests/log_tail.h"
#include "tests/mp3_fixture.h"
#include "tests/pcm_tone.h"
#include "tests/pulse_player.h"
#include "tests/shell_harness.h"
#include "tests/temp_dir.h"
#include "tests/tone_source.h"
#include "voice/voice_session.h"

namespace tavix {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using testing::HttpsServer;
using Step = HttpsServer::Step;

std::string toolCall(const std::string& name, const std::string& id, const json& parameters) {
  return json{{"type", "client_tool_call"},
              {"client_tool_call", {{"tool_name", name}, {"tool_call_id", id}, {"parameters", parameters}}}}
      .dump();
}

int loudest(const std::string& micFrame) {
  const std::string bytes = Base64::decode(json::parse(micFrame)["user_audio_chunk"].get<std::string>()).value_or("");
  int peak = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto s = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8));
    peak = std::max(peak, std::abs(static_cast<int>(s)));
  }
  return peak;
}

class VoiceAgentLive : public ::testing::Test {
 protected:
  void SetUp() override {
    TAVIX_SKIP_WITHOUT_PULSE();
    ASSERT_TRUE(sink.loaded());
    ASSERT_TRUE(monitor.started());
    ASSERT_TRUE(tone.ready());
    service.setHandler([this](const HttpsServer::Request& r) {
      HttpsServer::Reply reply;
      if (r.path.starts_with("/v1/convai/conversation/get_signed_url")) {
        reply.body = R"({"signed_url":"wss://api.elevenlabs.io/v1/convai/conversation?token=t0"})";
      } else if (r.path == "/turn") {
        // The assistant answers the deep task a moment later through brief/.
        const json body = json::parse(r.body, nullptr, false);
        if (body.value("event", "") == "voice-turn") {
          dir.write("brief/voice-reply.json", json{{"reply", "You have three invoices."}, {"seq", 1}}.dump());
        }
      } else if (r.path.find("output_format=pcm_22050") != std::string::npos) {
        reply.body = testing::pcmTone(0.8, 0.5);
        reply.contentType = "application/octet-stream";
      } else if (r.path.find("output_format=mp3") != std::string::npos) {
        reply.body = testing::mp3Tone(0.8, 300, 0.5f);
        reply.contentType = "audio/mpeg";
      } else {
        reply.status = 404;
      }
      return reply;
    });
    h = std::make_unique<testing::ShellHarness>(true, nullptr, nullptr, &voice);
    Http::useForTesting(&http);
    Keychain::set("elevenlabs-key", "sk-test");
    Keychain::set("bot-key", "hook-secret");
    dir.write("todos/todos.json", R"({"items":[]})");
    h->app->store().setFolder(dir.path());
    Settings::setCurrent({{"elevenLabsEnabled", true},
                          {"elevenLabsBargeIn", false},
                          {"dataFolder", dir.path()},
                          {"botWebhook", "https://hook.test/turn"}});
    h->app->applicationDidFinishLaunching();
    h->settle();
    h->setPageReady(true);
    dispatcher = std::make_unique<Dispatcher>(*h->app);
  }
  void TearDown() override {
    dispatcher.reset();
    h.reset();
  }

  static bool waitFor(const std::function<bool()>& pred, milliseconds limit = milliseconds(10000)) {
    return MainThread::runUntil(pred, limit);
  }
  std::string phase() const {
    const json s = h->last("voiceState");
    return s.is_object() ? s.value("phase", "") : "";
  }
  std::vector<HttpsServer::Request> requestsTo(const std::string& part) const {
    std::vector<HttpsServer::Request> out;
    for (const auto& r : service.requests()) {
      if (r.path.find(part) != std::string::npos) out.push_back(r);
    }
    return out;
  }

  testing::TempDir dir;
  testing::ToneSource tone{dir.path(), 440.0, 0.5};  // the default input while the test runs
  const std::string sinkName = "agent_" + std::to_string(::getpid());
  testing::NullSink sink{sinkName};
  testing::MonitorLevel monitor{sinkName};
  HttpsServer service{{"api.elevenlabs.io", "hook.test"}};
  CurlHttp http{{service.caFile(), service.connectTo(), 5}};
  SoupWebSocketClient sockets{{service.caFile(), service.connectTo()}};
  std::shared_ptr<PulseConnection> pulse =
      std::make_shared<PulseConnection>(PulseConnection::Options{"Tavix test", "org.example.AgentTest"});
  PulseAudioPlayer player{pulse, sinkName};
  PulseStreamPlayer agentPlayer{pulse, sinkName};
  PulseMicCapture mic{{"Tavix test", "org.example.AgentTest", "", 2048}};
  Prefs prefs{dir / "prefs.json"};
  GLibScheduler scheduler;
  VoiceSessionManager voice{[this] {
    VoiceSessionManager::Options o{&scheduler, &player};
    o.sockets = &sockets;
    o.mic = &mic;
    o.agentPlayer = &agentPlayer;
    o.prefs = &prefs;
    return o;
  }()};
  std::unique_ptr<testing::ShellHarness> h;
  std::unique_ptr<Dispatcher> dispatcher;
  testing::LogTail log;

  std::string logged() const {
    std::string out;
    for (const auto& line : log.lines()) out += line + "\n";
    return out;
  }
};

TEST_F(VoiceAgentLive, ACallFromThePageToItsLostConnection) {
  std::vector<Step> script = {Step::awaitFrames(12)};  // the opening frames and ten of the microphone's
  for (int i = 0; i < 40; ++i) script.push_back(Step::text(testing::agentAudioMessage(testing::pcmTone(0.25, 0.5))));  // ten seconds
  script.push_back(Step::awaitCue(1));  // the test has heard it
  script.push_back(Step::text(R"({"type":"interruption","interruption_event":{"event_id":4}})"));
  script.push_back(Step::text(toolCall("add_todo", "t1", {{"text", "Call Ann"}, {"category", "SALES"}})));
  script.push_back(Step::pause(1500));
  script.push_back(Step::text(toolCall("ask_vector_backend", "t2", {{"request", "search my email for invoices"}})));
  script.push_back(Step::awaitCue(2));  // the test has heard the deep task's reply
  script.push_back(Step::close(4000, "agent crashed"));
  service.addWebSocketRoute("/v1/convai/conversation", std::move(script));

  dispatcher->handle({{"cmd", "voiceSessionStart"}});
  ASSERT_TRUE(waitFor([&] { return mic.isRunning(); }));
  // The agent is heard on the sink and moves the orb.
  float orbPeak = 0;
  ASSERT_TRUE(waitFor([&] {
    orbPeak = std::max(orbPeak, h->app->audio().bands().size);
    return orbPeak > 0.05f && monitor.peak() > 0.1f;
  })) << "orb " << orbPeak << ", sink " << monitor.peak() << "\n" << logged();
  const auto heard = Clock::now();
  EXPECT_EQ(phase(), "speaking");
  service.cue();

  // The interruption silences it long before its ten seconds are over.
  ASSERT_TRUE(waitFor([&] { return phase() == "listening" && monitor.last() < 0.01f; }));
  EXPECT_LT(Clock::now() - heard, milliseconds(6000));
  EXPECT_EQ(voice.playback().pendingBuffers, 0);

  // The to-do lands in the app's store, and reaches the page without waiting for the next look at the folder.
  EXPECT_TRUE(waitFor([&] { return dir.read("todos/todos.json").find("Call Ann") != std::string::npos; }));
  EXPECT_TRUE(waitFor([&] { return h->last("data").dump().find("Call Ann") != std::string::npos; }));

  // The deep task reaches the webhook with its authorization; its reply is spoken through the agent's audio.
  monitor.reset();
  ASSERT_TRUE(waitFor([&] { return !requestsTo("pcm_22050").empty(); }));
  EXPECT_TRUE(waitFor([&] { return monitor.peak() > 0.1f; })) << monitor.peak();
  const auto posts = requestsTo("/turn");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].header("Authorization"), "Bearer hook-secret");
  EXPECT_EQ(json::parse(posts[0].body)["text"], "search my email for invoices");
  EXPECT_EQ(json::parse(requestsTo("pcm_22050")[0].body)["text"], "You have three invoices.");
  EXPECT_FALSE(dir.exists("brief/voice-reply.json"));

  // The service drops the call: the page shows the error at once and the microphone stops.
  const auto dropped = Clock::now();
  service.cue();
  ASSERT_TRUE(waitFor([&] { return phase() == "error"; }));
  const auto shown = Clock::now();
  EXPECT_EQ(h->last("voiceState")["error"], "The voice connection was lost. Try again.");
  EXPECT_FALSE(mic.isRunning());
  EXPECT_FALSE(voice.isActive());

  const auto frames = service.frames();
  int loudFrames = 0;
  bool backgroundUpdate = false;
  for (const auto& f : frames) {
    if (f.data.starts_with("{\"user_audio_chunk\"")) {
      if (loudest(f.data) > 8000) ++loudFrames;
    } else if (f.data.find("BACKGROUND RESULT") != std::string::npos) {
      backgroundUpdate = true;
    }
  }
  EXPECT_GE(loudFrames, 10);
  EXPECT_TRUE(backgroundUpdate);
  // The error follows the close, not a later time-out.
  EXPECT_LT(shown - dropped, milliseconds(8000));
}

TEST_F(VoiceAgentLive, ATypedTurnWithoutACallIsAnsweredAndSpoken) {
  service.setHandler([this](const HttpsServer::Request& r) {
    HttpsServer::Reply reply;
    if (r.path == "/turn") {
      const json body = json::parse(r.body, nullptr, false);
      dir.write("brief/voice-reply.json",
                json{{"turnId", body.value("turnId", "")}, {"reply", "Polar says sales are up."}}.dump());
    } else if (r.path.find("output_format=mp3") != std::string::npos) {
      reply.body = testing::mp3Tone(0.8, 300, 0.5f);
      reply.contentType = "audio/mpeg";
    } else {
      reply.status = 404;
    }
    return reply;
  });
  dispatcher->handle({{"cmd", "voiceTurn"}, {"text", "what did pollar say"}});
  EXPECT_EQ(phase(), "thinking");
  ASSERT_TRUE(waitFor([&] { return monitor.peak() > 0.1f; })) << monitor.peak();
  EXPECT_EQ(json::parse(requestsTo("/turn").at(0).body)["text"], "what did Polar say");
  EXPECT_EQ(json::parse(requestsTo("output_format=mp3").at(0).body)["text"], "Polar says sales are up.");
  EXPECT_TRUE(waitFor([&] { return phase() == "idle"; }));
  EXPECT_EQ(h->last("voiceState")["reply"], "Polar says sales are up.");
}

}  // namespace
}  // namespace tavix
