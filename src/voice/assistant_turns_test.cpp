#include "voice/assistant_turns.h"

#include <gtest/gtest.h>

namespace tavix {
namespace {

using nlohmann::json;
using namespace AssistantTurns;

TEST(AssistantTurns, MisheardWordsAreRepaired) {
  const struct {
    const char* heard;
    const char* meant;
  } cases[] = {
      {"  Tell me about tavis  ", "Tell me about Tavix"},
      {"check 11 labs", "check ElevenLabs"},
      {"eleven  labs usage", "ElevenLabs usage"},
      {"FEN DRILL", "Vendrel"},
      {"ask vend rail", "ask Vendrel"},
      {"pollar sales", "Polar sales"},
      {"open iselva and yselva", "open Tavix and Tavix"},
      {"tavis", "tavis"},
      {"news from   TAVIS today", "news from Tavix today"},
      {"pollarbear", "pollarbear"},
      {" \n ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeUserTranscript(c.heard), c.meant) << c.heard;
}

TEST(AssistantTurns, TriggerPhrasesMatchAnywhereInAnyCase) {
  EXPECT_EQ(triggerPhrase("Could you Check My Email please"), "check my email");
  EXPECT_EQ(triggerPhrase("what's in drive and google drive"), "google drive");
  EXPECT_EQ(triggerPhrase("REFRESH BRIEF"), "refresh brief");
  EXPECT_EQ(triggerPhrase("checking my emails"), std::nullopt);
  EXPECT_EQ(triggerPhrase(""), std::nullopt);
}

TEST(AssistantTurns, ATypedTurnSendsItsLastTenHistoryEntries) {
  std::vector<json> history;
  for (int i = 0; i < 12; ++i) history.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", std::to_string(i)}});
  const TurnFields f{"S", "T", "hi", "v", "m", "/data", "ctx", "2026-01-01T00:00:00Z"};
  const json typed = voiceTurnBody(f, &history);
  ASSERT_EQ(typed["history"].size(), 10u);
  EXPECT_EQ(typed["history"][0]["content"], "2");
  EXPECT_EQ(typed["transcript"], "hi");
  EXPECT_EQ(typed["text"], "hi");
  EXPECT_FALSE(voiceTurnBody(f, nullptr).contains("history"));
}

TEST(AssistantTurns, TheCallSummaryLeavesBlankTurnsOutOfTheTranscript) {
  const std::vector<json> turns = {
      {{"role", "user"}, {"text", " Hi "}},
      {{"role", "assistant"}, {"text", "  "}},
      {{"text", "Hello."}},
  };
  const json body = callEndedBody("S", 12, turns, "2026-01-01T00:00:00Z");
  EXPECT_EQ(body["transcript"], "User: Hi\nT.O.V.R.I.N.: Hello.");
  EXPECT_EQ(body["turns"].size(), 3u);
  EXPECT_EQ(body["durationSeconds"], 12);
}

TEST(AssistantTurns, ReplyFilesForATypedTurn) {
  const struct {
    const char* name;
    const char* content;
    std::optional<std::string> reply;
    std::optional<std::string> voice;
  } cases[] = {
      {"this turn", R"({"turnId":"T","reply":" Hi "})", "Hi", std::nullopt},
      {"no turn named", R"({"reply":"Hi"})", "Hi", std::nullopt},
      {"blank turn", R"({"turnId":"  ","reply":"Hi"})", "Hi", std::nullopt},
      {"another turn", R"({"turnId":"OTHER","reply":"Hi"})", std::nullopt, std::nullopt},
      {"first text wins", R"({"reply":42,"text":"Hi"})", "Hi", std::nullopt},
      {"response", R"({"response":"Hi"})", "Hi", std::nullopt},
      {"blank reply is taken", R"({"reply":" ","text":"Hi"})", std::nullopt, std::nullopt},
      {"voice override", R"({"reply":"Hi","voiceId":"v9"})", "Hi", "v9"},
      {"plain text", "All set.\n", "All set.", std::nullopt},
      {"half written", R"({"reply": "Hi")", std::nullopt, std::nullopt},
      {"blank", "  ", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = replyForTurn(c.content, "T");
    EXPECT_EQ(reply ? std::optional<std::string>(reply->text) : std::nullopt, c.reply);
    if (reply) {
      EXPECT_EQ(reply->voiceId, c.voice);
    }
  }
}

TEST(AssistantTurns, ReplyFilesForTheSessionWatcher) {
  EXPECT_EQ(backgroundReply(R"({"reply":"Hi","seq":3})")->seq, 3);
  EXPECT_EQ(backgroundReply(R"({"message":"Hi","seq":-2})")->seq, 0);
  EXPECT_EQ(backgroundReply(R"({"response":"Hi"})"), std::nullopt);
  EXPECT_EQ(backgroundReply("All set."), std::nullopt);
}

}  // namespace
}  // namespace tavix
