// The agent client against a loopback voice service: the signed address
// over HTTPS, the conversation over WSS, and the microphone's sound from a
// pipe source going up as frames.

#include <gtest/gtest.h>

#include <chrono>

#include "core/base64.h"
#include "platform/http_curl.h"
#include "platform/main_thread.h"
#include "platform/mic_capture_pulse.h"
#include "platform/prefs.h"
#include "platform/web_socket_soup.h"
#include "tests/https_server.h"
#include "tests/temp_dir.h"
#include "tests/tone_source.h"
#include "voice/agent_audio.h"
#include "voice/agent_client.h"
#include "voice/agent_greeting.h"

namespace tavix {
namespace {

using nlohmann::json;
using Step = testing::HttpsServer::Step;
using namespace std::chrono_literals;

// Records what the client reports, one string per event in order of arrival. Sound is kept apart
// in one running buffer, so a test can check its bytes but not where they fell between the events.
// The "connected" entry is stored before onConnected runs.
struct Heard final : AgentListener {
  std::function<void()> onConnected;
  std::vector<std::string> events;
  std::string audio;
  void agentConnected() override {
    events.push_back("connected");
    if (onConnected) onConnected();
  }
  void agentAudio(const std::string& pcm) override { audio += pcm; }
  void agentReply(const std::string& text) override { events.push_back("reply " + text); }
  void userSaid(const std::string& text) override { events.push_back("user " + text); }
  void agentInterrupted() override { events.push_back("interrupted"); }
  void agentEnded(bool lost) override { events.push_back(lost ? "lost" : "ended"); }
};

// Compares with the exact prefix that micAudio writes, without spaces, so telling the frames apart
// needs no JSON parsing.
bool isMicFrame(const testing::HttpsServer::Frame& f) { return f.data.starts_with("{\"user_audio_chunk\":\""); }

// The loudest sample of a microphone frame.
int peak(const std::string& frameText) {
  // A chunk that is not valid base64 becomes an empty string and so gives a peak of 0, which
  // counts as a quiet frame.
  const std::string encoded = json::parse(frameText)["user_audio_chunk"];
  const std::string bytes = Base64::decode(encoded).value_or("");
  int loudest = 0;
  // The bound i + 1 leaves out a lone last byte, which would be half a sample.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // The bytes go through unsigned char so that one of 0x80 or more does not spread its sign into
    // the other half. For example, 38 ff becomes 0x38 | 0xff00 = 0xff38, which is -200.
    const auto s = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8));
    // Widening to int first lets -32768 count as 32768, which 16 bits cannot hold.
    loudest = std::max(loudest, std::abs(static_cast<int>(s)));
  }
  return loudest;
}

TEST(AgentClientWss, AConversationWithTheLoopbackServiceEndToEnd) {
  testing::TempDir dir;
  testing::ToneSource tone(dir.path(), 440.0, 0.5);
  ASSERT_TRUE(tone.ready());

  testing::HttpsServer service({"api.voice.test"});
  // A wrong path or key gets 401 and no signed address. The query of the signed address is checked
  // further down against the socket request, which shows that the client used the address as
  // given.
  service.setHandler([](const testing::HttpsServer::Request& r) {
    testing::HttpsServer::Reply reply;
    if (r.path.starts_with("/v1/convai/conversation/get_signed_url") && r.header("xi-api-key") == "key-1") {
      reply.body = R"({"signed_url":"wss://api.voice.test/v1/convai/conversation?agent_id=a1&token=t0"})";
    } else {
      reply.status = 401;
    }
    return reply;
  });
  // The script holds back its messages until both opening frames are in, so frames 0 and 1 can be
  // checked by position. The binary step carries its sound at the top level, which covers both the
  // other frame type and the fallback of textPayload. The last wait keeps the socket open long
  // enough for the microphone to be heard before the service closes it with 4000.
  service.addWebSocketRoute(
      "/v1/convai/conversation",
      {Step::awaitFrames(2),  // the opening frames
       Step::text(R"({"type":"ping","ping_event":{"event_id":7}})"),
       Step::text(R"({"type":"audio","audio_event":{"audio_base_64":"ZAA4/ywB"}})"),
       Step::binary(R"({"type":"audio","audio_base_64":"AAAA"})"),
       Step::text(R"({"type":"agent_response","agent_response_event":{"agent_response":"Hello."}})"),
       Step::text(R"({"type":"user_transcript","user_transcription_event":{"user_transcript":"add milk"}})"),
       Step::text(R"({"type":"interruption"})"),
       Step::text(R"({"type":"client_tool_call","client_tool_call":{"tool_name":"add_todo","tool_call_id":"t1",
                      "parameters":{"text":"Buy milk"}}})"),
       Step::awaitFrames(30),  // pong, tool result and microphone frames
       Step::close(4000, "agent crashed")});

  CurlHttp http({service.caFile(), service.connectTo()});
  SoupWebSocketClient sockets({service.caFile(), service.connectTo()});
  Prefs prefs(dir / "prefs.json");
  // The picker keeps a reference to prefs, so prefs has to be declared first and outlive it.
  GreetingPicker greetings(prefs);
  Heard heard;
  std::vector<std::string> todos;
  AgentClient client({"api.voice.test", "a1"}, http, sockets, greetings, heard,
                     {[&](const std::string& text, const std::string&, bool, std::function<void(bool)> done) {
                        todos.push_back(text);
                        // Success is reported at once, which leads to the tool result with
                        // is_error false that is expected below.
                        done(true);
                      },
                      {}, {}, {}},
                     [] { return std::string("Revenue today: 1,234"); });

  // The microphone goes up through the echo gate once the socket is open.
  PlaybackState playback;
  playback.sessionActive = true;
  MicUplink uplink(playback, {[] { return AgentAudio::BargeSettings{}; },
                              [&client](std::span<const std::int16_t> f) { client.sendMicFrame(f); },
                              [] {}, [] { return 0.0; }});
  // Declared after the uplink and the client, so it is destroyed before the objects its callback
  // feeds.
  PulseMicCapture mic({"Tavix test", "org.example.TavixTest", "", 2048});
  // Set before start() so that the connection cannot be reported without it. A failed ASSERT in
  // here leaves just this lambda; the test itself goes on waiting.
  heard.onConnected = [&] {
    ASSERT_EQ(mic.start(MicCapture::Format::Float32, [&uplink](const MicBuffer& b) { uplink.onBuffer(b); }),
              std::nullopt);
  };

  client.start("key-1", "voice-9", "Sam");
  // The check for an empty list must come first, as back() on an empty vector is undefined. A
  // plain "ended" does not satisfy the wait.
  ASSERT_TRUE(MainThread::runUntil([&] { return !heard.events.empty() && heard.events.back() == "lost"; }, 20s));
  mic.stop();
  EXPECT_FALSE(client.isOpen());

  EXPECT_EQ(heard.events,
            (std::vector<std::string>{"connected", "reply Hello.", "user add milk", "interrupted", "lost"}));
  // The first chunk decodes to 64 00 38 ff 2c 01 and the second to three zero bytes, nine in
  // total. The length is passed because a C string would stop at the first zero.
  EXPECT_EQ(heard.audio, std::string("d\x00" "8\xff" ",\x01" "\x00\x00\x00", 9));
  EXPECT_EQ(todos, std::vector<std::string>{"Buy milk"});

  const auto requests = service.requests();
  // One request fetches the signed address and one opens the socket. A further attempt after the
  // loss would make this three.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, "/v1/convai/conversation?agent_id=a1&token=t0");

  const auto frames = service.frames();
  ASSERT_GE(frames.size(), 30u);
  EXPECT_EQ(json::parse(frames[0].data)["type"], "conversation_initiation_client_data");
  EXPECT_EQ(json::parse(frames[0].data)["dynamic_variables"]["dideruvod_brief"], "Revenue today: 1,234");
  EXPECT_EQ(json::parse(frames[1].data)["type"], "contextual_update");
  std::vector<json> answers;
  int loudFrames = 0;
  // Microphone frames may fall anywhere between the two answers, so they are sorted out here and
  // just the order of the answers themselves is compared.
  for (std::size_t i = 2; i < frames.size(); ++i) {
    EXPECT_FALSE(frames[i].binary);
    if (isMicFrame(frames[i])) {
      if (peak(frames[i].data) > 8000) ++loudFrames;  // the tone is at half of full scale
    } else {
      answers.push_back(json::parse(frames[i].data));
    }
  }
  EXPECT_EQ(answers, (std::vector<json>{json::parse(R"({"type":"pong","event_id":7})"),
                                        json::parse(R"({"type":"client_tool_result","tool_call_id":"t1",
                                            "result":"Added to-do 'Buy milk' under OPS on the Tavix HUD.",
                                            "is_error":false})")}));
  // Of at least 30 frames, two are opening frames and two are answers, which leaves 26 or more
  // from the microphone. With exactly 26, up to five may be quiet.
  EXPECT_GT(loudFrames, 20);
}

}  // namespace
}  // namespace tavix
