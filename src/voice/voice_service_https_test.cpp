// The voice session against a loopback stand-in of the voice service, over
// the real HTTPS client.

#include <gtest/gtest.h>

#include "core/keychain.h"
#include "core/settings.h"
#include "platform/fake_audio_player.h"
#include "platform/fake_scheduler.h"
#include "platform/fake_secret_store.h"
#include "platform/http_curl.h"
#include "platform/main_thread.h"
#include "tests/https_server.h"
#include "tests/mp3_fixture.h"
#include "voice/voice_session.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::HttpsServer;

class VoiceServiceHttps : public ::testing::Test {
 protected:
  VoiceServiceHttps() : http({server.caFile(), server.connectTo(), 5}) {
    Keychain::useStoreForTesting(&secrets);
    Keychain::set("elevenlabs-key", "sk-live");
    Http::useForTesting(&http);
    Settings::setCurrent({{"elevenLabsVoiceId", "voice one"}});
    voice.onUsageUpdate = [this](const json& u) { usages.push_back(u); };
  }
  ~VoiceServiceHttps() override {
    Http::useForTesting(nullptr);
    Keychain::useStoreForTesting(nullptr);
    Settings::setCurrent(json::object());
  }

  json usage() {
    const std::size_t before = usages.size();
    voice.fetchSubscriptionUsage();
    MainThread::runUntil([&] { return usages.size() > before; }, std::chrono::seconds(10));
    return usages.size() > before ? usages.back() : json();
  }

  HttpsServer server{{"api.elevenlabs.io"}};
  FakeSecretStore secrets;
  CurlHttp http;
  FakeScheduler scheduler;
  FakeAudioPlayer player;
  VoiceSessionManager voice{{&scheduler, &player}};  // the real service's address
  std::vector<json> usages;
};

TEST_F(VoiceServiceHttps, UsageAnswers) {
  const struct {
    HttpsServer::Reply reply;
    json expected;  // keys to check
  } cases[] = {
      {{200, {}, R"({"character_count":12345,"character_limit":100000,"tier":"creator_pro","status":"active"})"},
       {{"remaining", 87655}, {"percentUsed", 12.3}, {"tier", "Creator Pro"}, {"status", "Active"}}},
      {{200, {}, R"({"character_count":5,"character_limit":0})"}, {{"remaining", 0}, {"percentRemaining", 0.0}}},
      {{401, {}, R"({"detail":{"message":"Invalid API key"}})"}, {{"error", "Unable to load usage (HTTP 401)"}}},
      {{200, {}, "[1,2,3]"}, {{"error", "Unable to load usage (HTTP 200)"}}},
  };
  for (const auto& c : cases) {
    server.setHandler([&c](const HttpsServer::Request&) { return c.reply; });
    const json got = usage();
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(got[key], value) << key << " " << c.reply.body;
  }
  const auto asked = server.requests().at(0);
  EXPECT_EQ(asked.method, "GET");
  EXPECT_EQ(asked.path, "/v1/user/subscription");
  EXPECT_EQ(asked.header("xi-api-key"), "sk-live");
}

TEST_F(VoiceServiceHttps, SpeechArrivesAsMp3AndPlays) {
  const std::string mp3 = testing::mp3Tone(0.6, 330, 0.5f);
  server.setHandler([&mp3](const HttpsServer::Request& r) {
    if (json::parse(r.body, nullptr, false).value("text", "") == "refused") {
      return HttpsServer::Reply{401, {}, R"({"detail":{"status":"invalid_api_key","message":"Invalid API key"}})"};
    }
    return HttpsServer::Reply{200, {}, mp3, "audio/mpeg"};
  });
  std::optional<std::pair<bool, std::optional<std::string>>> result;
  const auto record = [&](bool ok, std::optional<std::string> error) { result.emplace(ok, error); };

  voice.speak("Hello £12.5", std::nullopt, std::nullopt, record);
  ASSERT_TRUE(MainThread::runUntil([&] { return result.has_value(); }, std::chrono::seconds(10)));
  EXPECT_EQ(*result, (std::pair<bool, std::optional<std::string>>{true, std::nullopt}));
  EXPECT_EQ(player.plays, 1);
  EXPECT_EQ(player.last.sampleRate, 44100);
  const auto asked = server.requests().at(0);
  EXPECT_EQ(asked.method, "POST");
  // The server reads the path decoded; the client sent "voice%20one".
  EXPECT_EQ(asked.path, "/v1/text-to-speech/voice one/stream?output_format=mp3_44100_128");
  EXPECT_EQ(asked.header("accept"), "audio/mpeg");
  EXPECT_EQ(asked.header("content-type"), "application/json");
  EXPECT_EQ(json::parse(asked.body)["text"], "Hello 12 pounds 50");

  result.reset();
  voice.speak("refused", std::nullopt, std::nullopt, record);
  ASSERT_TRUE(MainThread::runUntil([&] { return result.has_value(); }, std::chrono::seconds(10)));
  EXPECT_EQ(*result, (std::pair<bool, std::optional<std::string>>{
                         false, "ElevenLabs TTS returned HTTP 401. Invalid API key"}));
  EXPECT_EQ(voice.stateSnapshot()["error"], "ElevenLabs TTS returned HTTP 401. Invalid API key");
}

}  // namespace
}  // namespace tavix
