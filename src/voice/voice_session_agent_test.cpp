// The voice session with the live agent on fakes: the service's socket is
// played by the test, the microphone and the speech output are fakes, the
// clock is virtual, the webhook answers as the test says.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include "audio/orb_audio.h"
#include "core/base64.h"
#include "core/json_text.h"
#include "core/keychain.h"
#include "core/settings.h"
#include "platform/fake_audio_player.h"
#include "platform/fake_mic_capture.h"
#include "platform/fake_scheduler.h"
#include "platform/fake_secret_store.h"
#include "platform/fake_stream_player.h"
#include "platform/fake_web_socket.h"
#include "platform/http_fake.h"
#include "platform/main_thread.h"
#include "platform/prefs.h"
#include "store/data_store.h"
#include "tests/log_tail.h"
#include "tests/main_loop.h"
#include "tests/mp3_fixture.h"
#include "tests/temp_dir.h"
#include "voice/speech_text.h"
#include "voice/voice_session.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::LogTail;

std::vector<float> tone(std::size_t n, double amplitude) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(amplitude * std::sin(i * 0.2));
  return out;
}

// 16-bit little-endian PCM of a tone.
std::string pcm(std::size_t frames, double amplitude) {
  std::string bytes;
  for (float s : tone(frames, amplitude)) {
    const auto v = static_cast<std::int16_t>(s * 32767);
    bytes += static_cast<char>(v & 0xFF);
    bytes += static_cast<char>((v >> 8) & 0xFF);
  }
  return bytes;
}

std::string audioMessage(const std::string& bytes) {
  return json{{"type", "audio"}, {"audio_event", {{"audio_base_64", Base64::encode(bytes)}}}}.dump();
}

class VoiceAgentSessionTest : public ::testing::Test {
 protected:
  VoiceAgentSessionTest() {
    Keychain::useStoreForTesting(&secrets);
    Http::useForTesting(&http);
    dir.write("todos.json", R"({"items":[]})");
    Settings::setCurrent({{"elevenLabsEnabled", true},
                          {"dataFolder", dir.path()},
                          {"botWebhook", "https://hook.test/turn"}});
    Keychain::set("elevenlabs-key", "sk-test");
    Keychain::set("bot-key", "hook-secret");
    http.responder = [this](const HttpRequest& r) -> HttpResponse {
      if (r.url.find("get_signed_url") != std::string::npos) {
        return {200, {}, R"({"signed_url":"wss://voice.test/s?token=abc"})"};
      }
      if (r.url.find("hook.test") != std::string::npos) return {hookStatus, {}, "{}"};
      if (r.url.find("text-to-speech") != std::string::npos) {
        return {200, {}, r.url.find("pcm_22050") != std::string::npos ? pcm(6000, 0.5) : mp3};
      }
      return {404, {}, ""};
    };
    voice.useOrb(&orb);
    voice.useDataStore(&store);
    voice.onStateChange = [this](const json& s) { states.push_back(s); };
  }
  ~VoiceAgentSessionTest() override {
    Http::useForTesting(nullptr);
    Keychain::useStoreForTesting(nullptr);
    Settings::setCurrent(json::object());
  }

  // Starts a session and lets the service open the socket.
  FakeWebSocket& call() {
    voice.startSession();
    testing::pumpMain();
    FakeWebSocket* ws = sockets.last();
    EXPECT_NE(ws, nullptr);
    ws->open();
    testing::pumpMain();
    return *ws;
  }
  std::vector<std::string> micFrames(const FakeWebSocket& ws) const {
    std::vector<std::string> out;
    for (const auto& t : ws.sentTexts()) {
      if (auto m = JsonText::parseObject(t); m && m->contains("user_audio_chunk")) {
        out.push_back(Base64::decode((*m)["user_audio_chunk"].get<std::string>()).value_or(""));
      }
    }
    return out;
  }
  static bool loud(const std::string& frame) {
    for (char c : frame) {
      if (c != 0) return true;
    }
    return false;
  }
  void writeReply(const json& reply) { dir.write("brief/voice-reply.json", reply.dump()); }

  testing::TempDir dir;
  DataStore store{dir.path()};
  Prefs prefs{dir / "prefs.json"};
  FakeSecretStore secrets;
  FakeHttp http;
  FakeScheduler scheduler;
  FakeAudioPlayer player;
  FakeStreamPlayer agentPlayer;
  FakeMicCapture mic;
  FakeWebSocketClient sockets;
  OrbAudio orb;
  std::string mp3 = testing::mp3Tone(0.3, 440, 0.5f, 1, 22050);
  int hookStatus = 200;
  VoiceSessionManager::Options options() {
    VoiceSessionManager::Options o{&scheduler, &player, "https://voice.test"};
    o.sockets = &sockets;
    o.mic = &mic;
    o.agentPlayer = &agentPlayer;
    o.prefs = &prefs;
    return o;
  }
  VoiceSessionManager voice{options()};
  std::vector<json> states;
  LogTail log;
};

TEST_F(VoiceAgentSessionTest, ACallCarriesTheMicrophoneUpAndTheAgentsSpeechDown) {
  FakeWebSocket& ws = call();
  EXPECT_EQ(ws.url(), "wss://voice.test/s?token=abc");
  ASSERT_TRUE(mic.isRunning());

  // The user talks: real audio goes up while the agent is silent.
  ASSERT_TRUE(mic.deliver(tone(2048, 0.5), 48000));
  auto frames = micFrames(ws);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].size(), 682u * 2);
  EXPECT_TRUE(loud(frames[0]));

  // The agent answers: it plays, the page sees "speaking", the orb moves.
  ws.receiveText(audioMessage(pcm(2205, 0.6)));
  ws.receiveText(audioMessage(pcm(2205, 0.6)));
  ASSERT_EQ(agentPlayer.queued.size(), 2u);
  EXPECT_EQ(agentPlayer.queued[0].samples.size(), 2205u);
  EXPECT_EQ(voice.phase(), "speaking");
  EXPECT_EQ(states.back()["phase"], "speaking");
  EXPECT_GT(orb.bands().size, 0.f);

  // While it is heard, quiet microphone audio goes up as silence.
  ASSERT_TRUE(mic.deliver(tone(2048, 0.01), 48000));
  frames = micFrames(ws);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_FALSE(loud(frames[1]));

  // Both chunks played: back to listening, the orb at rest.
  ASSERT_TRUE(agentPlayer.playOne());
  EXPECT_EQ(voice.phase(), "speaking");
  ASSERT_TRUE(agentPlayer.playOne());
  EXPECT_EQ(voice.phase(), "listening");
  EXPECT_EQ(orb.bands().size, 0.f);
}

TEST_F(VoiceAgentSessionTest, InterruptionsFlushWhatIsQueued) {
  FakeWebSocket& ws = call();
  const struct {
    const char* name;
    std::function<void()> interrupt;
  } cases[] = {
      {"the service reports it", [&] { ws.receiveText(R"({"type":"interruption","interruption_event":{}})"); }},
      {"the user talks over the agent", [&] {
         for (int i = 0; i < 6; ++i) mic.deliver(tone(2048, 0.9), 48000);
         testing::pumpMain();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ws.receiveText(audioMessage(pcm(4000, 0.5)));
    ws.receiveText(audioMessage(pcm(4000, 0.5)));
    ASSERT_EQ(voice.phase(), "speaking");
    const int flushes = agentPlayer.flushes;
    c.interrupt();
    EXPECT_EQ(agentPlayer.flushes, flushes + 1);
    EXPECT_TRUE(agentPlayer.queued.empty());
    EXPECT_EQ(voice.phase(), "listening");
    EXPECT_EQ(voice.playback().pendingBuffers, 0);
    EXPECT_EQ(orb.bands().size, 0.f);
  }
}

// The agent's to-do goes the way of the page's edits (the app runs them on
// its work queue): nothing is written while the socket's message is handled,
// and the agent is answered once the edit has run, on the call that asked.
TEST_F(VoiceAgentSessionTest, AddTodoIsWrittenAsADataEditAndAnsweredOnceItIs) {
  std::vector<std::pair<VoiceSession::DataEdit, std::function<void(const Refusal&)>>> edits;
  voice.editData = [&](VoiceSession::DataEdit edit, std::function<void(const Refusal&)> done) {
    edits.emplace_back(std::move(edit), std::move(done));
  };
  const auto items = [&] { return json::parse(dir.read("todos.json"))["items"]; };
  const auto answered = [](const FakeWebSocket& ws, const std::string& id) {
    int n = 0;
    for (const auto& t : ws.sentTexts()) n += t.find("\"tool_call_id\":\"" + id + "\"") != std::string::npos;
    return n;
  };
  const auto addTodo = [](const std::string& id, const std::string& text) {
    return json{{"type", "client_tool_call"},
                {"client_tool_call", {{"tool_name", "add_todo"}, {"tool_call_id", id}, {"parameters", {{"text", text}}}}}}
        .dump();
  };

  FakeWebSocket& ws = call();
  ws.receiveText(addTodo("t1", "Call Ann"));
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_TRUE(items().empty());
  EXPECT_EQ(answered(ws, "t1"), 0);
  edits[0].second(edits[0].first(store));
  ASSERT_EQ(items().size(), 1u);
  EXPECT_EQ(items()[0]["text"], "Call Ann");
  EXPECT_EQ(answered(ws, "t1"), 1);
  EXPECT_EQ(ws.sentTexts().back().find("\"is_error\":true"), std::string::npos);

  // A call started again meanwhile is not answered for the one before.
  ws.receiveText(addTodo("t2", "Book the van"));
  ASSERT_EQ(edits.size(), 2u);
  FakeWebSocket& again = call();
  edits[1].second(edits[1].first(store));
  EXPECT_EQ(items().size(), 2u);
  EXPECT_EQ(answered(again, "t2"), 0);
  EXPECT_EQ(answered(ws, "t2"), 0);

  // Without a way to edit the data there is no to-do, and the agent hears so.
  voice.editData = nullptr;
  again.receiveText(addTodo("t3", "Water the plants"));
  EXPECT_EQ(items().size(), 2u);
  EXPECT_NE(again.sentTexts().back().find("\"is_error\":true"), std::string::npos);
}

TEST_F(VoiceAgentSessionTest, HowTheCallEndsDecidesWhatThePageShows) {
  const struct {
    const char* name;
    int code;
    const char* phase;
    const char* error;
  } cases[] = {
      {"closed normally", 1000, "idle", ""},
      {"closed with an error", 4000, "error", "The voice connection was lost. Try again."},
      {"dropped", 1006, "error", "The voice connection was lost. Try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWebSocket& ws = call();
    ws.receiveText(R"({"type":"user_transcript","user_transcription_event":{"user_transcript":"hello"}})");
    states.clear();
    ws.closeFromPeer(c.code);
    EXPECT_FALSE(voice.isActive());
    EXPECT_FALSE(mic.isRunning());
    EXPECT_FALSE(agentPlayer.isOpen());
    ASSERT_FALSE(states.empty());
    for (const json& s : states) EXPECT_NE(s["phase"], "listening");
    EXPECT_EQ(states.back()["phase"], c.phase);
    EXPECT_EQ(states.back()["error"], c.error);
    // Nothing reaches the closed socket.
    const auto sent = ws.sent().size();
    EXPECT_FALSE(mic.deliver(tone(2048, 0.5), 48000));
    EXPECT_EQ(ws.sent().size(), sent);
  }
}

TEST_F(VoiceAgentSessionTest, TheTranscriptTakesBothSidesAndTheEndIsSummarised) {
  FakeWebSocket& ws = call();
  ws.receiveText(R"({"type":"user_transcript","user_transcription_event":{"user_transcript":" tell me about tavis "}})");
  EXPECT_EQ(states.back()["transcript"], "tell me about Tavix");
  ws.receiveText(R"({"type":"agent_response","agent_response_event":{"agent_response":"Sales are up."}})");
  EXPECT_EQ(states.back()["reply"], "Sales are up.");
  voice.stopSession(true);
  const auto posts = http.requestsTo("hook.test");
  ASSERT_EQ(posts.size(), 1u);
  const json body = json::parse(posts[0].body);
  EXPECT_EQ(body["event"], "voice-call-ended");
  EXPECT_EQ(body["transcript"], "User: tell me about Tavix\nT.O.V.R.I.N.: Sales are up.");
  EXPECT_EQ(body["turns"].size(), 2u);
  EXPECT_EQ(body["turns"][0]["speaker"], "User");
}

TEST_F(VoiceAgentSessionTest, DeepTasksGoToTheWebhookAndTheirRepliesAreSpokenByTheAgent) {
  FakeWebSocket& ws = call();
  ws.receiveText(R"({"type":"client_tool_call","client_tool_call":{"tool_name":"ask_vector_backend",
                     "tool_call_id":"t9","parameters":{"request":"search my email for invoices"}}})");
  // A second deep task within 8 s is a duplicate.
  scheduler.advance(5);
  voice.dispatchBackgroundTurnToAssistant("draft an email to Ann");
  auto posts = http.requestsTo("hook.test");
  ASSERT_EQ(posts.size(), 1u);
  const json body = json::parse(posts[0].body);
  EXPECT_EQ(body["event"], "voice-turn");
  EXPECT_EQ(body["text"], "search my email for invoices");
  EXPECT_FALSE(body.contains("history"));
  EXPECT_EQ(body["dataFolder"], dir.path());
  bool authorized = false;
  for (const auto& [name, value] : posts[0].headers) authorized |= name == "Authorization" && value == "Bearer hook-secret";
  EXPECT_TRUE(authorized);
  EXPECT_TRUE(!log.lines("voice: skipping duplicate background webhook dispatch within 8s ('draft an email to Ann')").empty());

  // The assistant answers through brief/: the agent is told, and the reply plays through its audio path.
  scheduler.advance(1);
  writeReply({{"reply", "You have **three** invoices."}, {"seq", 7}});
  scheduler.advance(0.4);
  testing::pumpMain();
  EXPECT_FALSE(dir.exists("brief/voice-reply.json"));
  EXPECT_NE(ws.sentTexts().back().find("BACKGROUND RESULT"), std::string::npos);
  ASSERT_EQ(http.requestsTo("pcm_22050").size(), 1u);
  EXPECT_EQ(json::parse(http.requestsTo("pcm_22050")[0].body)["text"], "You have three invoices.");
  EXPECT_EQ(agentPlayer.queued.size(), 3u);  // 12000 bytes in chunks of 4800
  EXPECT_EQ(voice.phase(), "speaking");

  // The same reply again within a minute is not spoken twice.
  writeReply({{"reply", "You have **three** invoices."}, {"seq", 8}});
  scheduler.advance(0.4);
  testing::pumpMain();
  EXPECT_EQ(http.requestsTo("pcm_22050").size(), 1u);
  EXPECT_TRUE(!log.lines("voice: ignoring duplicate voice-reply.json within 60s").empty());
}

// A spoken reply (mp3) and an assistant result spoken through the agent (PCM)
// never play over each other: the newer drops the older while it is fetched.
TEST_F(VoiceAgentSessionTest, ANewerReplyDropsAnOlderOneStillOnItsWay) {
  call();
  http.responder = nullptr;  // from here on the test answers each request

  // A result through the agent, then a spoken reply before its sound came.
  writeReply({{"reply", "You have three invoices."}});
  scheduler.advance(0.4);
  voice.speak("Sales are up.", std::nullopt, std::nullopt, {});
  ASSERT_TRUE(http.answerNext({200, {}, pcm(6000, 0.5)}));
  testing::pumpMain();
  EXPECT_TRUE(agentPlayer.queued.empty());
  ASSERT_TRUE(http.answerNext({200, {}, mp3}));
  testing::pumpMain();
  EXPECT_TRUE(player.isPlaying());
  player.finish();
  testing::pumpMain();
  EXPECT_EQ(voice.phase(), "listening");

  // A spoken reply, then a result through the agent before its sound came.
  voice.speak("Orders are in.", std::nullopt, std::nullopt, {});
  writeReply({{"reply", "Ann called twice."}});
  scheduler.advance(0.4);
  const int plays = player.plays;
  ASSERT_TRUE(http.answerNext({200, {}, mp3}));
  testing::pumpMain();
  EXPECT_EQ(player.plays, plays);
  ASSERT_TRUE(http.answerNext({200, {}, pcm(6000, 0.5)}));
  testing::pumpMain();
  EXPECT_EQ(agentPlayer.queued.size(), 3u);
  while (agentPlayer.playOne()) testing::pumpMain();
  EXPECT_EQ(voice.phase(), "listening");

  // And when the result's sound fails, the call does not stay "speaking".
  voice.speak("One more.", std::nullopt, std::nullopt, {});
  writeReply({{"reply", "Nothing new."}});
  scheduler.advance(0.4);
  ASSERT_TRUE(http.answerNext({200, {}, mp3}));
  ASSERT_TRUE(http.answerNext({500, {}, ""}));
  testing::pumpMain();
  EXPECT_EQ(voice.phase(), "listening");
}

TEST_F(VoiceAgentSessionTest, TriggerPhrasesBecomeDeepTasksAfterAPause) {
  FakeWebSocket& ws = call();
  ws.receiveText(
      R"({"type":"user_transcript","user_transcription_event":{"user_transcript":"Could you Check My Email please"}})");
  EXPECT_TRUE(http.requestsTo("hook.test").empty());
  scheduler.advance(2.5);
  const auto posts = http.requestsTo("hook.test");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(json::parse(posts[0].body)["text"], "Could you Check My Email please");
}

TEST_F(VoiceAgentSessionTest, ATypedTurnWithoutACallGetsItsReplySpoken) {
  voice.sendVoiceTurn("  what did pollar say ");
  EXPECT_EQ(voice.phase(), "thinking");
  testing::pumpMain();
  const auto posts = http.requestsTo("hook.test");
  ASSERT_EQ(posts.size(), 1u);
  const json body = json::parse(posts[0].body);
  EXPECT_EQ(body["text"], "what did Polar say");
  EXPECT_EQ(body["history"], json::array());
  const std::string turnId = body["turnId"];

  // A reply that names another turn is not this turn's.
  writeReply({{"turnId", "SOMEONE-ELSE"}, {"reply", "Wrong answer."}});
  scheduler.advance(0.5);
  EXPECT_TRUE(http.requestsTo("text-to-speech").empty());

  writeReply({{"turnId", turnId}, {"reply", "Polar says sales are up."}, {"voiceId", "v2"}});
  scheduler.advance(0.25);
  testing::pumpMain();
  const auto tts = http.requestsTo("text-to-speech");
  ASSERT_EQ(tts.size(), 1u);
  EXPECT_NE(tts[0].url.find("/v2"), std::string::npos);
  EXPECT_EQ(json::parse(tts[0].body)["text"], "Polar says sales are up.");
  EXPECT_TRUE(player.isPlaying());
  EXPECT_FALSE(dir.exists("brief/voice-reply.json"));

  // The next turn carries the exchange as history.
  player.finish();
  voice.sendVoiceTurn("and yesterday?");
  const json next = json::parse(http.requestsTo("hook.test").back().body);
  ASSERT_EQ(next["history"].size(), 2u);
  EXPECT_EQ(next["history"][1]["content"], "Polar says sales are up.");
}

// Reply files go on to the voice service: a FIFO, a link to a private file
// and a huge file are never read, and a long reply is cut for speech.
TEST_F(VoiceAgentSessionTest, HostileReplyFilesAreNotSpoken) {
  voice.sendVoiceTurn("what is new");
  testing::pumpMain();
  const std::string reply = dir / "brief/voice-reply.json";
  const std::string secret = dir.write("private/id_ed25519", "PRIVATE KEY");

  ASSERT_EQ(::mkfifo(reply.c_str(), 0600), 0);
  scheduler.advance(0.5);  // a FIFO without a writer must not block the tick
  std::filesystem::remove(reply);
  ASSERT_EQ(::symlink(secret.c_str(), reply.c_str()), 0);
  scheduler.advance(0.5);
  std::filesystem::remove(reply);
  ASSERT_EQ(::truncate(dir.write("brief/voice-reply.json", "").c_str(), 1LL << 30), 0);
  scheduler.advance(0.5);
  testing::pumpMain();
  EXPECT_TRUE(http.requestsTo("text-to-speech").empty());
  EXPECT_EQ(voice.phase(), "thinking");
  EXPECT_EQ(log.lines("voice: voice-reply.json not read: not a regular file").size(), 1u)
      << "logged once while it lasts, not at every look";
  EXPECT_EQ(log.lines("voice: voice-reply.json not read: too large").size(), 1u);

  std::string longReply;
  while (longReply.size() < 40000) longReply += "Orders came in from Leeds and York. ";
  std::filesystem::remove(reply);
  writeReply({{"reply", longReply}});
  scheduler.advance(0.25);
  testing::pumpMain();
  const auto tts = http.requestsTo("text-to-speech");
  ASSERT_EQ(tts.size(), 1u);
  const std::string spoken = json::parse(tts[0].body)["text"];
  EXPECT_LE(spoken.size(), maxSpokenChars);
  EXPECT_GT(spoken.size(), maxSpokenChars - 40);
  EXPECT_TRUE(spoken.ends_with("York.")) << spoken.substr(spoken.size() - 40);
  EXPECT_EQ(log.lines("voice: reply cut to ").size(), 1u);
}

TEST_F(VoiceAgentSessionTest, ANewTypedTurnCancelsTheRequestOfTheOneBefore) {
  http.responder = nullptr;
  voice.sendVoiceTurn("first");
  voice.sendVoiceTurn("second");
  ASSERT_TRUE(http.answerNext({500, {}, ""}));
  testing::pumpMain();
  EXPECT_TRUE(log.lines("voice: webhook POST status=").empty());
  EXPECT_EQ(voice.phase(), "thinking");
  ASSERT_TRUE(http.answerNext({200, {}, "{}"}));
  testing::pumpMain();
  EXPECT_EQ(log.lines("voice: webhook POST status=200 ").size(), 1u);
}

TEST_F(VoiceAgentSessionTest, ATypedTurnFailsWithASentence) {
  const struct {
    const char* name;
    json webhook;
    int status;
    double wait;
    const char* error;
  } cases[] = {
      {"no webhook", "", 200, 0, "Set your Vendrel webhook URL in Settings › Assistant › Webhook first."},
      {"plain http webhook", "http://hook.test/turn", 200, 0,
       "Set your Vendrel webhook URL in Settings › Assistant › Webhook first."},
      {"server error", "https://hook.test/turn", 500, 0, "Vendrel webhook returned HTTP 500."},
      {"no reply", "https://hook.test/turn", 200, 28, "Timed out waiting for Vendrel voice reply."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json settings = Settings::current();
    settings["botWebhook"] = c.webhook;
    Settings::setCurrent(settings);
    hookStatus = c.status;
    const auto before = http.requestsTo("hook.test").size();
    voice.sendVoiceTurn("hello");
    testing::pumpMain();
    scheduler.advance(c.wait);
    EXPECT_EQ(states.back()["error"], c.error);
    EXPECT_EQ(states.back()["phase"], "idle");
    EXPECT_LE(http.requestsTo("hook.test").size(), before + 1);
  }
}

// A typed turn whose answer cannot be spoken still ends: the answer shows,
// the phase settles, and the page says why it was not heard.
TEST_F(VoiceAgentSessionTest, ATypedTurnWhoseReplyCannotBeSpokenShowsItAndSettles) {
  const struct {
    const char* name;
    bool inCall;
    const char* phase;
  } cases[] = {{"without a call", false, "idle"}, {"during a call", true, "listening"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Keychain::set("elevenlabs-key", "sk-test");
    if (c.inCall) call();
    Keychain::remove("elevenlabs-key");
    voice.sendVoiceTurn("how are sales");
    testing::pumpMain();
    const std::string turnId = json::parse(http.requestsTo("hook.test").back().body)["turnId"];
    writeReply({{"turnId", turnId}, {"reply", " Sales are up 4%. "}});
    scheduler.advance(0.25);
    testing::pumpMain();
    EXPECT_TRUE(http.requestsTo("text-to-speech").empty());
    EXPECT_EQ(voice.phase(), c.phase);
    EXPECT_EQ(states.back()["phase"], c.phase);
    EXPECT_EQ(states.back()["reply"], "Sales are up 4%.");
    EXPECT_EQ(states.back()["error"], "ElevenLabs API key not found in the keyring.");
    // The turn is over: its time-out says nothing more.
    const auto pushed = states.size();
    scheduler.advance(30);
    EXPECT_EQ(states.size(), pushed);
    voice.stopSession(false);
  }
}

// The reply is looked for in the brief folder the turn's request named, even
// when the data folder is changed while it waits.
TEST_F(VoiceAgentSessionTest, ATypedTurnsReplyIsLookedForWhereTheTurnWasSent) {
  voice.sendVoiceTurn("what is new");
  testing::pumpMain();
  const std::string turnId = json::parse(http.requestsTo("hook.test").back().body)["turnId"];
  testing::TempDir elsewhere;
  json settings = Settings::current();
  settings["dataFolder"] = elsewhere.path();
  Settings::setCurrent(settings);
  writeReply({{"turnId", turnId}, {"reply", "Nothing new."}});
  scheduler.advance(0.25);
  testing::pumpMain();
  ASSERT_EQ(http.requestsTo("text-to-speech").size(), 1u);
  EXPECT_FALSE(dir.exists("brief/voice-reply.json"));
}

// The trigger-phrase check of a call that ended never runs in the next one.
TEST_F(VoiceAgentSessionTest, ATriggerPhraseCheckBelongsToItsOwnCall) {
  const auto voiceTurns = [this] {
    std::size_t n = 0;
    for (const auto& r : http.requestsTo("hook.test")) n += json::parse(r.body)["event"] == "voice-turn";
    return n;
  };
  FakeWebSocket& first = call();
  first.receiveText(R"({"type":"user_transcript","user_transcription_event":{"user_transcript":"check my email"}})");
  scheduler.advance(1);
  voice.stopSession(true);
  call();
  scheduler.advance(2);
  EXPECT_EQ(voiceTurns(), 0u);
}

// The agent's speech is played in real time: what would queue past two
// minutes is dropped, with one log line for the run of drops.
TEST_F(VoiceAgentSessionTest, TheAgentsPlaybackQueueHasABound) {
  call();
  const std::string mebibyte = pcm(512 * 1024, 0.3);  // 23.8 s of speech
  for (int i = 0; i < 8; ++i) voice.enqueueConvAIPCM16(mebibyte);
  EXPECT_EQ(agentPlayer.queued.size(), 5u);
  EXPECT_EQ(voice.playback().pendingBuffers, 5);
  EXPECT_EQ(log.lines("voice: agent audio queue full (").size(), 1u);

  // Once some has played there is room again.
  ASSERT_TRUE(agentPlayer.playOne());
  voice.enqueueConvAIPCM16(mebibyte);
  EXPECT_EQ(agentPlayer.queued.size(), 5u);
  while (agentPlayer.playOne()) {
  }
  EXPECT_EQ(voice.phase(), "listening");
  for (int i = 0; i < 5; ++i) voice.enqueueConvAIPCM16(mebibyte);
  EXPECT_EQ(agentPlayer.queued.size(), 5u);
}

// Barge-in follows the settings as saved, while the microphone's thread
// never reads the settings record itself: a save holds the record's lock
// through its file write, and the audio thread must not wait on that.
TEST_F(VoiceAgentSessionTest, BargeInFollowsTheSettingsWhenSaved) {
  call();
  const auto storeRecord = [](bool bargeIn) {
    json settings = Settings::current();
    settings["elevenLabsBargeIn"] = bargeIn;
    Settings::setCurrent(settings);
  };
  // Six loud buffers over the agent, from the microphone's own thread.
  const auto talkOver = [&] {
    voice.enqueueConvAIPCM16(pcm(4000, 0.1));
    const int flushes = agentPlayer.flushes;
    std::thread([&] {
      for (int i = 0; i < 6; ++i) mic.deliver(tone(2048, 0.9), 48000);
    }).join();
    testing::pumpMain();
    while (agentPlayer.playOne()) {
    }
    return agentPlayer.flushes > flushes;
  };
  for (const bool bargeIn : {false, true}) {
    SCOPED_TRACE(bargeIn);
    storeRecord(bargeIn);
    voice.settingsChanged();
    EXPECT_EQ(talkOver(), bargeIn);
  }
  // A save stores the record first and tells the session after: in between,
  // the microphone's thread still uses what the session took.
  storeRecord(false);
  EXPECT_TRUE(talkOver()) << "the microphone's thread read the settings record";
  voice.settingsChanged();
  EXPECT_FALSE(talkOver());
}

// What a session remembers of a refused reply file is its own: another
// session meeting the same refusal says so too.
TEST_F(VoiceAgentSessionTest, EachSessionSaysOnceThatAReplyFileIsRefused) {
  const std::string reply = dir / "brief/voice-reply.json";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    VoiceSessionManager session{options()};
    session.sendVoiceTurn("what is new");
    testing::pumpMain();
    ASSERT_EQ(::mkfifo(reply.c_str(), 0600), 0);
    scheduler.advance(0.5);  // two looks
    std::filesystem::remove(reply);
  }
  EXPECT_EQ(log.lines("voice: voice-reply.json not read: not a regular file").size(), 2u);
}

// One glow for barge-in, whichever voice is heard: a spoken reply's meter
// sets the glow the threshold follows, and stopping the reply resets it.
TEST_F(VoiceAgentSessionTest, ASpokenReplysGlowIsTheOneBargeInFollows) {
  call();
  voice.speak("Sales are up.", std::nullopt, std::nullopt, {});
  testing::pumpMain();
  ASSERT_TRUE(player.isPlaying());
  for (int i = 1; i <= 15; ++i) {
    player.position = i / 60.0;
    scheduler.advance(1.0 / 60);
  }
  const double glow = voice.playback().smoothGlow;
  EXPECT_GT(glow, 0.0);
  EXPECT_FLOAT_EQ(static_cast<float>(glow), orb.bands().glow);
  voice.stopPlayback();
  EXPECT_EQ(voice.playback().smoothGlow, 0.0);
}

// Once the orb is released (it is about to be destroyed), nothing of the
// session writes to it or to any other, from the main thread or the audio's.
TEST_F(VoiceAgentSessionTest, AReleasedOrbHearsNothingMore) {
  FakeWebSocket& ws = call();
  voice.releaseOrb();
  OrbAudio newest;  // now the most recent orb: not used either
  ws.receiveText(audioMessage(pcm(2205, 0.6)));
  agentPlayer.playOne();
  voice.speak("Sales are up.", std::nullopt, std::nullopt, {});
  testing::pumpMain();
  player.position = 0.1;
  scheduler.advance(0.1);
  EXPECT_EQ(orb.bands().size, 0.f);
  EXPECT_EQ(newest.bands().size, 0.f);
  voice.useOrb(&newest);
  ws.receiveText(audioMessage(pcm(2205, 0.6)));
  EXPECT_GT(newest.bands().size, 0.f);
  voice.releaseOrb();  // before `newest` goes
}

}  // namespace
}  // namespace tavix
