#include "voice/voice_service.h"

#include <gtest/gtest.h>

namespace tavix {
namespace {

using nlohmann::json;

TEST(VoiceService, SpeechAddressesKeepTheVoiceInOneSegment) {
  const VoiceService service;
  const struct {
    std::string voice;
    std::string format;
    std::string url;
  } cases[] = {
      {"onwK4e9ZLuTAKqWW03F9", "mp3_44100_128",
       "https://api.elevenlabs.io/v1/text-to-speech/onwK4e9ZLuTAKqWW03F9/stream?output_format=mp3_44100_128"},
      {"a/b", "pcm_22050", "https://api.elevenlabs.io/v1/text-to-speech/a%2Fb/stream?output_format=pcm_22050"},
      {"my voice", "mp3_44100_128",
       "https://api.elevenlabs.io/v1/text-to-speech/my%20voice/stream?output_format=mp3_44100_128"},
      {"../x?y#z", "mp3_44100_128",
       "https://api.elevenlabs.io/v1/text-to-speech/..%2Fx%3Fy%23z/stream?output_format=mp3_44100_128"},
      {"stimme-é", "mp3_44100_128",
       "https://api.elevenlabs.io/v1/text-to-speech/stimme-%C3%A9/stream?output_format=mp3_44100_128"},
  };
  for (const auto& c : cases) {
    const auto r = service.speech(c.voice, c.format, "k", {{"text", "hi"}});
    ASSERT_TRUE(r) << c.voice;
    EXPECT_EQ(r->url, c.url);
    EXPECT_EQ(r->method, "POST");
    EXPECT_EQ(r->timeoutSeconds, 30);
    EXPECT_EQ(r->body, R"({"text":"hi"})");
    const bool mp3 = c.format == VoiceService::mp3Format;
    HttpHeaders expected = {{"xi-api-key", "k"}, {"Content-Type", "application/json"}};
    if (mp3) expected.emplace_back("Accept", "audio/mpeg");
    EXPECT_EQ(r->headers, expected) << c.voice;
  }
  EXPECT_FALSE(service.speech("", VoiceService::mp3Format, "k", json::object()));
}

TEST(VoiceService, RequestsCarryTheKeyAndTheirTimeOuts) {
  const VoiceService service("https://voice.test/");
  const auto usage = service.subscription("k1");
  EXPECT_EQ(usage.url, "https://voice.test/v1/user/subscription");
  EXPECT_EQ(usage.method, "GET");
  EXPECT_EQ(usage.timeoutSeconds, 15);
  EXPECT_EQ(usage.headers, (HttpHeaders{{"xi-api-key", "k1"}}));
  const auto signed_ = service.signedUrl("k2");
  EXPECT_EQ(signed_.url, "https://voice.test/v1/convai/conversation/get_signed_url?agent_id=" +
                             std::string(VoiceService::agentId));
  EXPECT_EQ(signed_.timeoutSeconds, 10);
  EXPECT_EQ(service.conversationSocket(),
            "wss://voice.test/v1/convai/conversation?agent_id=agent_k3r9vq2wbx7tz4mn8hd1cs6yfp0j");
}

}  // namespace
}  // namespace tavix
