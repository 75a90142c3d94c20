// The voice session on fakes: the service answers as the test says, the
// player plays in the test's time, the clock is virtual.

#include "voice/voice_session.h"

#include <gtest/gtest.h>

#include <thread>

#include "audio/orb_audio.h"
#include "core/keychain.h"
#include "core/settings.h"
#include "platform/fake_audio_player.h"
#include "platform/fake_scheduler.h"
#include "platform/fake_secret_store.h"
#include "platform/http_fake.h"
#include "platform/main_thread.h"
#include "tests/log_tail.h"
#include "tests/main_loop.h"
#include "tests/mp3_fixture.h"
#include "voice/dideruvod_context.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::LogTail;

class VoiceSessionTest : public ::testing::Test {
 protected:
  VoiceSessionTest() {
    Keychain::useStoreForTesting(&secrets);
    Http::useForTesting(&http);
    Settings::setCurrent({{"elevenLabsEnabled", true}});
    Keychain::set("elevenlabs-key", " sk-test \n");
    voice.useOrb(&orb);
    voice.onStateChange = [this](const json& s) { states.push_back(s); };
    voice.onUsageUpdate = [this](const json& u) { usages.push_back(u); };
    voice.onSessionEnd = [this](const VoiceSessionManager::SessionEnd& e) { ends.push_back(e); };
  }
  ~VoiceSessionTest() override {
    Http::useForTesting(nullptr);
    Keychain::useStoreForTesting(nullptr);
    Settings::setCurrent(json::object());
  }


  FakeSecretStore secrets;
  FakeHttp http;
  FakeScheduler scheduler;
  FakeAudioPlayer player;
  OrbAudio orb;
  VoiceSessionManager voice{{&scheduler, &player, "https://voice.test"}};
  std::vector<json> states, usages;
  std::vector<VoiceSessionManager::SessionEnd> ends;
  LogTail log;
};

TEST_F(VoiceSessionTest, StartIsRefusedWithASentence) {
  const struct {
    json enabled;
    std::optional<std::string> key;
    std::string error;
  } cases[] = {
      {nullptr, "k", "Turn on the voice integration in Settings › Voice first."},
      {"true", "k", "Turn on the voice integration in Settings › Voice first."},
      {false, "k", "Turn on the voice integration in Settings › Voice first."},
      {true, std::nullopt, "Add your ElevenLabs API key in Settings › Voice."},
      {true, " \t\n", "Add your ElevenLabs API key in Settings › Voice."},
  };
  for (const auto& c : cases) {
    json settings = json::object();
    if (!c.enabled.is_null()) settings["elevenLabsEnabled"] = c.enabled;
    Settings::setCurrent(settings);
    Keychain::remove("elevenlabs-key");
    if (c.key) Keychain::set("elevenlabs-key", *c.key);
    voice.startSession();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back()["phase"], "error") << c.enabled;
    EXPECT_EQ(states.back()["error"], c.error) << c.enabled;
    EXPECT_EQ(states.back()["active"], false);
    EXPECT_EQ(states.back()["hasKey"], c.key.has_value());
  }
  EXPECT_TRUE(log.lines("voice: ").empty());
}

TEST_F(VoiceSessionTest, StartingTwiceLeavesOneSessionAndOneRecordedEnd) {
  voice.startSession();
  const std::string first = voice.sessionId();
  EXPECT_EQ(first.size(), 36u);
  EXPECT_EQ(voice.phase(), "listening");
  scheduler.advance(1.6);
  voice.startSession();
  EXPECT_TRUE(voice.isActive());
  EXPECT_NE(voice.sessionId(), first);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].sessionId, first);
  EXPECT_EQ(ends[0].durationSeconds, 2);
  EXPECT_EQ(http.requestsTo("/v1/user/subscription").size(), 1u);
  EXPECT_EQ(log.lines("voice: session stopped").size(), 1u);
  EXPECT_EQ(log.lines("voice: session started (id=").size(), 2u);
  EXPECT_EQ(log.lines("voice: session started").back(),
            "voice: session started (id=" + voice.sessionId() +
                ", Two-Tier T.O.V.R.I.N. ConvAI WebSocket + Assistant Webhook Hybrid, "
                "agent=agent_k3r9vq2wbx7tz4mn8hd1cs6yfp0j, voiceId=onwK4e9ZLuTAKqWW03F9, model=eleven_turbo_v2_5)");
  EXPECT_EQ(states.back()["phase"], "listening");
  EXPECT_EQ(states.back()["sessionId"], voice.sessionId());

  voice.toggleSession();
  EXPECT_FALSE(voice.isActive());
  EXPECT_EQ(states.back()["phase"], "idle");
  EXPECT_EQ(ends.size(), 2u);
  EXPECT_EQ(http.requestsTo("/v1/user/subscription").size(), 2u);
}

TEST_F(VoiceSessionTest, StoppingWhenIdleRecordsNoEnd) {
  voice.stopSession(false);
  EXPECT_TRUE(states.empty());
  EXPECT_TRUE(ends.empty());
  EXPECT_TRUE(http.requests().empty());
  EXPECT_EQ(log.lines("voice: "), std::vector<std::string>{"voice: session stopped"});
}

TEST_F(VoiceSessionTest, StatePushedFromAnotherThreadArrivesOnTheMainThread) {
  bool onMain = false;
  voice.onStateChange = [&](const json&) { onMain = MainThread::isCurrent(); };
  std::thread([this] { voice.pushState(); }).join();
  EXPECT_FALSE(onMain);
  EXPECT_TRUE(MainThread::runUntil([&] { return onMain; }, std::chrono::seconds(5)));
}

TEST_F(VoiceSessionTest, DurationsAreWholeSecondsAndAtLeastOne) {
  using std::chrono::milliseconds;
  const std::pair<int, long> cases[] = {{0, 1}, {400, 1}, {1400, 1}, {1600, 2}, {2500, 3}, {61499, 61}};
  for (const auto& [ms, seconds] : cases) {
    EXPECT_EQ(VoiceSessionManager::durationSeconds(milliseconds(ms)), seconds) << ms;
  }
}

TEST_F(VoiceSessionTest, SettingsResolveAsTheSnapshotShowsThem) {
  const struct {
    json settings;
    std::string model, engine, callAs;
    bool bargeIn;
  } cases[] = {
      {json::object(), "eleven_turbo_v2_5", "auto", "", true},
      {{{"elevenLabsModelId", "  "}, {"elevenLabsSttEngine", " Whisper "}, {"elevenLabsBargeIn", false}},
       "eleven_turbo_v2_5", "whisper", "", false},
      {{{"elevenLabsModelId", " m2 "}, {"elevenLabsSttEngine", 5}, {"callAs", "Sam or boss or captain"}}, "m2",
       "auto", "captain", true},
      {{{"elevenLabsSttEngine", "siri"}, {"name", "Alex"}, {"elevenLabsBargeIn", "no"}}, "eleven_turbo_v2_5", "auto",
       "Alex", true},
  };
  for (const auto& c : cases) {
    Settings::setCurrent(c.settings);
    const json s = voice.stateSnapshot();
    EXPECT_EQ(s.size(), 12u);
    EXPECT_EQ(s["modelId"], c.model) << c.settings;
    EXPECT_EQ(s["sttEngine"], c.engine) << c.settings;
    EXPECT_EQ(s["bargeIn"], c.bargeIn) << c.settings;
    EXPECT_EQ(formOfAddress(c.settings), c.callAs) << c.settings;
  }
}

TEST_F(VoiceSessionTest, UsageAnswersReachThePage) {
  http.responder = [](const HttpRequest& r) -> HttpResponse {
    if (r.headers.at(0).second != "sk-test") return {401, {}, "{}", r.url, ""};
    return {200, {}, R"({"character_count":250,"character_limit":1000,"tier":"creator"})", r.url, ""};
  };
  int completions = 0;
  voice.fetchSubscriptionUsage([&] { ++completions; });
  MainThread::runUntil([&] { return completions == 1; }, std::chrono::seconds(5));
  ASSERT_EQ(usages.size(), 1u);
  EXPECT_EQ(usages[0]["remaining"], 750);
  EXPECT_EQ(voice.lastUsage(), usages[0]);
  EXPECT_EQ(http.requestsTo("/v1/user/subscription").at(0).url, "https://voice.test/v1/user/subscription");
  EXPECT_EQ(log.lines("voice: ElevenLabs usage ").at(0),
            "voice: ElevenLabs usage 750 / 1000 credits remaining (75.0%, tier=Creator, resets=)");

  // A failure is shown but keeps the last good figures.
  Keychain::set("elevenlabs-key", "other");
  voice.fetchSubscriptionUsage([&] { ++completions; });
  MainThread::runUntil([&] { return completions == 2; }, std::chrono::seconds(5));
  EXPECT_EQ(usages.back(), json({{"hasKey", true}, {"error", "Unable to load usage (HTTP 401)"}}));
  EXPECT_EQ(voice.lastUsage()["remaining"], 750);
  EXPECT_EQ(log.lines("voice: fetchSubscriptionUsage failed (HTTP 401)").size(), 1u);

  Keychain::set("elevenlabs-key", "   ");
  voice.fetchSubscriptionUsage([&] { ++completions; });
  EXPECT_EQ(completions, 3);
  EXPECT_EQ(voice.lastUsage(), json({{"hasKey", false}}));
  EXPECT_EQ(http.requests().size(), 2u);
}

TEST_F(VoiceSessionTest, SpokenReplyPlaysMovesTheOrbAndEnds) {
  const std::string mp3 = testing::mp3Tone(1.0, 440, 0.5f, 2);
  std::vector<std::pair<bool, std::optional<std::string>>> done;
  voice.speak("  **Sales** £0.5, ROAS 2.0x  ", std::nullopt, " ", [&](bool ok, auto error) {
    done.emplace_back(ok, error);
  });
  EXPECT_EQ(voice.phase(), "speaking");
  EXPECT_EQ(states.back()["reply"], "**Sales** £0.5, ROAS 2.0x");
  const auto sent = http.requestsTo("/v1/text-to-speech/");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url,
            "https://voice.test/v1/text-to-speech/onwK4e9ZLuTAKqWW03F9/stream?output_format=mp3_44100_128");
  EXPECT_EQ(json::parse(sent[0].body),
            json({{"text", "Sales 50 pence, return on ad spend 2.0 times"},
                  {"model_id", "eleven_turbo_v2_5"},
                  {"apply_text_normalization", "on"},
                  {"voice_settings",
                   {{"stability", 0.45}, {"similarity_boost", 0.8}, {"style", 0.0}, {"use_speaker_boost", true}}}}));
  EXPECT_EQ(sent[0].headers.at(0), (std::pair<std::string, std::string>{"xi-api-key", "sk-test"}));

  http.answerNext({200, {}, mp3, sent[0].url, ""});
  MainThread::runUntil([&] { return !done.empty(); }, std::chrono::seconds(5));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0].first);
  ASSERT_EQ(player.plays, 1);
  EXPECT_EQ(player.last.channels, 2u);
  EXPECT_EQ(player.last.sampleRate, 44100);
  EXPECT_NEAR(static_cast<double>(player.last.frames()) / 44100, 1.0, 0.1);

  for (int i = 1; i <= 30; ++i) {
    player.position = i / 60.0;
    scheduler.advance(1.0 / 60);
  }
  EXPECT_GT(orb.bands().size, 0.1f);
  EXPECT_GT(orb.bands().glow, 0.0f);

  player.finish();
  EXPECT_EQ(voice.phase(), "idle");
  EXPECT_EQ(states.back()["phase"], "idle");
  EXPECT_EQ(orb.bands().size, 0.0f);
}

TEST_F(VoiceSessionTest, ASecondSpeakCancelsTheFirst) {
  const std::string mp3 = testing::mp3Tone(0.5, 440, 0.5f);
  int firstDone = 0, secondDone = 0;
  voice.speak("first", std::nullopt, std::nullopt, [&](bool, auto) { ++firstDone; });
  voice.speak("second", "other voice", "m2", [&](bool ok, auto) { secondDone += ok; });
  const auto sent = http.requestsTo("/v1/text-to-speech/");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[1].url.find("/text-to-speech/other%20voice/stream"), std::string::npos);
  EXPECT_EQ(json::parse(sent[1].body)["model_id"], "m2");
  http.answerNext({200, {}, mp3, "", ""});
  testing::pumpMain();
  EXPECT_EQ(player.plays, 0);
  http.answerNext({200, {}, mp3, "", ""});
  MainThread::runUntil([&] { return secondDone == 1; }, std::chrono::seconds(5));
  EXPECT_EQ(firstDone, 0);
  EXPECT_EQ(player.plays, 1);
  EXPECT_EQ(states.back()["reply"], "second");

  // A third while the second plays stops it; the second's end is not told.
  voice.speak("third", std::nullopt, std::nullopt, {});
  EXPECT_FALSE(player.isPlaying());
  EXPECT_EQ(player.stops, 1);
}

TEST_F(VoiceSessionTest, SpeechFailuresAreSentences) {
  const struct {
    HttpResponse answer;
    std::string sentence;
  } cases[] = {
      {{401, {}, R"({"detail":{"status":"invalid_api_key","message":"Invalid API key"}})", "", ""},
       "ElevenLabs TTS returned HTTP 401. Invalid API key"},
      {{500, {}, R"({"detail":"boom"})", "", ""}, "ElevenLabs TTS returned HTTP 500."},
      {{0, {}, "", "", "Connection refused"}, "ElevenLabs TTS returned HTTP 0."},
      {{200, {}, "", "", ""}, "ElevenLabs TTS returned HTTP 200."},
      {{200, {}, "not an mp3 at all", "", ""}, "Couldn't play ElevenLabs audio: the audio could not be decoded"},
  };
  for (const auto& c : cases) {
    std::optional<std::string> error;
    bool called = false;
    voice.speak("hello", std::nullopt, std::nullopt, [&](bool ok, auto e) {
      called = true;
      EXPECT_FALSE(ok);
      error = e;
    });
    http.answerNext(c.answer);
    MainThread::runUntil([&] { return called; }, std::chrono::seconds(5));
    EXPECT_EQ(error, c.sentence);
    EXPECT_EQ(states.back()["error"], c.sentence);
    EXPECT_EQ(states.back()["phase"], "idle");
  }
  EXPECT_EQ(log.lines("voice: TTS error 401").at(0), "voice: TTS error 401  Invalid API key");
  EXPECT_EQ(player.plays, 0);

  // Refused before any request.
  std::vector<std::optional<std::string>> refusals;
  const auto record = [&](bool, std::optional<std::string> e) { refusals.push_back(e); };
  const std::size_t pushed = states.size();
  voice.speak(" \n ", std::nullopt, std::nullopt, record);
  EXPECT_EQ(states.size(), pushed);  // the state is left alone
  Keychain::set("elevenlabs-key", "  ");
  voice.speak("hello", std::nullopt, std::nullopt, record);
  EXPECT_EQ(refusals, (std::vector<std::optional<std::string>>{"Nothing to speak.",
                                                               "ElevenLabs API key not found in the keyring."}));
  EXPECT_EQ(states.back()["error"], "ElevenLabs API key not found in the keyring.");
}

TEST_F(VoiceSessionTest, AReplyEndingInASessionGoesBackToListening) {
  voice.startSession();
  voice.speak("hi", std::nullopt, std::nullopt, {});
  http.answerNext({200, {}, testing::mp3Tone(0.2, 300, 0.4f), "", ""});
  MainThread::runUntil([&] { return player.plays == 1; }, std::chrono::seconds(5));
  EXPECT_EQ(voice.phase(), "speaking");
  player.finish();
  EXPECT_EQ(voice.phase(), "listening");
  // Stopping the session stops a reply on its way.
  voice.speak("again", std::nullopt, std::nullopt, {});
  voice.stopSession(true);
  http.answerNext({200, {}, testing::mp3Tone(0.2, 300, 0.4f), "", ""});
  testing::pumpMain();
  EXPECT_EQ(player.plays, 1);
  EXPECT_EQ(voice.phase(), "idle");
}

}  // namespace
}  // namespace tavix
