#include "voice/voice_usage.h"

#include <gtest/gtest.h>

namespace tavix {
namespace {

using nlohmann::json;

TEST(VoiceUsage, FiguresFromTheAnswer) {
  const auto now = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours(9);
  const struct {
    json answer;
    json expected;  // the keys to check
  } cases[] = {
      {{{"character_count", 12345}, {"character_limit", 100000}, {"tier", "creator_pro"}},
       {{"remaining", 87655}, {"percentUsed", 12.3}, {"percentRemaining", 87.7}, {"estimatedMinutesRemaining", 88},
        {"tier", "Creator Pro"}, {"status", "Active"}, {"characterCount", 12345}, {"character_count", 12345},
        {"characterLimit", 100000}, {"character_limit", 100000}}},
      {{{"character_count", 10}, {"character_limit", 0}},
       {{"remaining", 0}, {"percentUsed", 0.0}, {"percentRemaining", 0.0}, {"tier", "Standard"}}},
      {{{"character_count", 150.9}, {"character_limit", 100.2}, {"status", "  past_due "}, {"tier", " "}},
       {{"remaining", 0}, {"characterCount", 150}, {"percentUsed", 150.0}, {"status", "Past Due"},
        {"tier", "Standard"}}},
      {{{"character_count", "12"}, {"character_limit", true}}, {{"characterCount", 0}, {"characterLimit", 0}}},
      {{{"next_character_count_reset_unix", 1741176000.7}, {"voice_limit", 30}, {"voice_slots_used", 4.0}},
       {{"nextResetUnix", 1741176000}, {"next_character_count_reset_unix", 1741176000}, {"nextResetDate", "5 Mar 2025"},
        {"voiceLimit", 30}, {"voice_limit", 30}, {"voiceSlotsUsed", 4}, {"voice_slots_used", 4}}},
      {{{"next_character_count_reset_unix", 0}}, {{"nextResetUnix", 0}, {"nextResetDate", ""}}},
      {json::object(), {{"hasKey", true}, {"fetchedAt", "2026-03-01T09:00:00Z"}, {"estimatedMinutesRemaining", 0}}},
  };
  for (const auto& c : cases) {
    const json usage = VoiceUsage::parse(c.answer, now);
    EXPECT_EQ(usage.size(), 19u) << c.answer;
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(usage[key], value) << key << " of " << c.answer;
  }
}

TEST(VoiceUsage, AnswersThatGiveNoUsage) {
  const struct {
    HttpResponse response;
    std::optional<std::string> problem;
  } cases[] = {
      {{401, {}, R"({"detail":{"message":"bad key"}})", "", ""}, "HTTP 401"},
      {{200, {}, "[1,2]", "", ""}, "HTTP 200"},
      {{200, {}, "", "", ""}, "HTTP 200"},
      {{200, {}, "not json", "", ""}, "HTTP 200"},
      {{0, {}, "", "", "Could not resolve host"}, "Could not resolve host"},
      {{204, {}, "{}", "", ""}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(VoiceUsage::problem(c.response), c.problem) << c.response.body;
  EXPECT_EQ(VoiceUsage::failure("HTTP 401"), json({{"hasKey", true}, {"error", "Unable to load usage (HTTP 401)"}}));
  EXPECT_EQ(VoiceUsage::noKey(), json({{"hasKey", false}}));
}

TEST(VoiceUsage, LogLineWritesThePercentWithAFraction) {
  const auto now = std::chrono::system_clock::now();
  EXPECT_EQ(VoiceUsage::logLine(VoiceUsage::parse({{"character_count", 0}, {"character_limit", 5000}}, now)),
            "voice: ElevenLabs usage 5000 / 5000 credits remaining (100.0%, tier=Standard, resets=)");
  EXPECT_EQ(VoiceUsage::logLine(VoiceUsage::parse({{"character_count", 575}, {"character_limit", 1000}}, now)),
            "voice: ElevenLabs usage 425 / 1000 credits remaining (42.5%, tier=Standard, resets=)");
}

}  // namespace
}  // namespace tavix
