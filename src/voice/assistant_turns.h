#pragma once
// The text rules of turns handed to the user's assistant: repairs of words
// speech recognition mishears, the phrases that make an utterance a
// background task, the webhook bodies, and reading a reply file.

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavix::AssistantTurns {

inline constexpr double backgroundDuplicateSeconds = 8;
inline constexpr double triggerCheckDelaySeconds = 2.5;
inline constexpr double triggerQuietSeconds = 6;
inline constexpr double replyPollSeconds = 0.25;
inline constexpr double replyWatchSeconds = 0.4;
inline constexpr double spokenDuplicateSeconds = 60;
// The largest reply file read; a larger one is left unread.
inline constexpr std::size_t maxReplyFileBytes = 256 * 1024;

// A fresh random UUID in upper-case text form.
std::string newTurnId();

// Trimmed, then the mishearing repairs; "" for blank text.
std::string normalizeUserTranscript(const std::string& text);
// The first trigger phrase the utterance contains (any case), or none.
std::optional<std::string> triggerPhrase(const std::string& utterance);

struct TurnFields {
  std::string sessionId, turnId, text, voiceId, modelId, dataFolder, context, timestamp;
};
// The "voice-turn" event; history (the last 10 entries) only for a typed turn.
nlohmann::json voiceTurnBody(const TurnFields& fields, const std::vector<nlohmann::json>* history);
// The "voice-call-ended" event.
nlohmann::json callEndedBody(const std::string& sessionId, long durationSeconds, const std::vector<nlohmann::json>& turns,
                             const std::string& timestamp);

// A reply for the typed turn waiting on it.
struct TurnReply {
  std::string text;
  std::optional<std::string> voiceId, modelId;
};
// Reads a reply file's content for the turn `turnId`; none while it is not
// (yet) an answer to that turn. A JSON object naming another turn never is;
// one naming none is. Plain text (not starting with "{") is the reply.
std::optional<TurnReply> replyForTurn(const std::string& content, const std::string& turnId);
// The turn a reply file names ("" for none).
std::string turnIdOf(const std::string& content);

// A reply found by the session's watcher.
struct BackgroundReply {
  std::string text;
  long long seq = 0;  // 0: none
};
std::optional<BackgroundReply> backgroundReply(const std::string& content);

// The reply file and the copies the typed turn also accepts, in the order looked at.
inline constexpr const char* replyFile = "voice-reply.json";
const std::vector<std::string>& replyFileNames();

}  // namespace tavix::AssistantTurns
