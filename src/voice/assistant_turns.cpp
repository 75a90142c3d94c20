#include "voice/assistant_turns.h"

#include <array>
#include <cstdio>
#include <random>
#include <utility>

#include "core/iso_time.h"
#include "core/json_text.h"
#include "core/text.h"
#include "voice/regex_replace.h"

namespace tavix::AssistantTurns {
namespace {

using nlohmann::json;

constexpr std::array<const char*, 19> kTriggers = {
    "google drive",   "in drive",      "check drive",    "search drive",          "ask odelle",
    "ask vornet",     "ask skiel",     "ask marvu",      "ask tobek",             "check my email",
    "search my email", "draft an email", "send an email", "search the web",       "look up online",
    "previous call",  "earlier call",  "refresh the dashboard", "refresh brief",
};

struct Repair {
  RegexReplace pattern;
  const char* replacement;
};

const std::vector<Repair>& repairs() {
  static const std::vector<Repair> table = [] {
    std::vector<Repair> r;
    const std::pair<const char*, const char*> rules[] = {
        {"(?i)\\bfen\\s*drill\\b", "Vendrel"},
        {"(?i)\\bvend\\s*rail\\b", "Vendrel"},
        {"(?i)\\bvendrel\\b", "Vendrel"},
        {"(?i)\\b11\\s*labs\\b", "ElevenLabs"},
        {"(?i)\\beleven\\s*labs\\b", "ElevenLabs"},
        {"(?i)\\bpollar\\b", "Polar"},
        {"(?i)\\biselva\\b", "Tavix"},
        {"(?i)\\byselva\\b", "Tavix"},
        {"(?i)\\b(about|for|on|in|from)\\s+tavis\\b", "$1 Tavix"},
    };
    for (const auto& [pattern, replacement] : rules) r.push_back(Repair{RegexReplace(pattern), replacement});
    return r;
  }();
  return table;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The first of the keys that holds a text, trimmed; "" when none.
std::string firstText(const json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const auto it = object.find(key);
    if (it != object.end() && it->is_string()) return Text::trim(it->get<std::string>());
  }
  return "";
}

std::optional<std::string> textOf(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string normalizeUserTranscript(const std::string& text) {
  std::string out = Text::trim(text);
  if (out.empty()) return out;
  for (const auto& repair : repairs()) out = repair.pattern.apply(out, repair.replacement);
  return out;
}

std::optional<std::string> triggerPhrase(const std::string& utterance) {
  const std::string lowered = lower(utterance);
  for (const char* phrase : kTriggers) {
    if (lowered.find(phrase) != std::string::npos) return std::string(phrase);
  }
  return std::nullopt;
}

json voiceTurnBody(const TurnFields& f, const std::vector<json>* history) {
  json body = {
      {"event", "voice-turn"}, {"sessionId", f.sessionId}, {"turnId", f.turnId},         {"transcript", f.text},
      {"text", f.text},        {"voiceId", f.voiceId},     {"modelId", f.modelId},       {"dataFolder", f.dataFolder},
      {"context", f.context},  {"timestamp", f.timestamp},
  };
  if (history) {
    const std::size_t from = history->size() > 10 ? history->size() - 10 : 0;
    body["history"] = json::array();
    for (std::size_t i = from; i < history->size(); ++i) body["history"].push_back((*history)[i]);
  }
  return body;
}

json callEndedBody(const std::string& sessionId, long durationSeconds, const std::vector<json>& turns,
                   const std::string& timestamp) {
  std::string transcript;
  for (const json& turn : turns) {
    const std::string text = turn.is_object() ? firstText(turn, {"text"}) : "";
    if (text.empty()) continue;
    if (!transcript.empty()) transcript += "\n";
    transcript += (textOf(turn, "role") == std::optional<std::string>("user") ? "User: " : "T.O.V.R.I.N.: ") + text;
  }
  return {{"event", "voice-call-ended"}, {"sessionId", sessionId}, {"durationSeconds", durationSeconds},
          {"turns", turns},              {"transcript", transcript}, {"timestamp", timestamp}};
}

std::optional<TurnReply> replyForTurn(const std::string& content, const std::string& turnId) {
  TurnReply reply;
  if (const auto object = JsonText::parseObject(content)) {
    const std::string fileTurn = Text::trim(textOf(*object, "turnId").value_or(""));
    // A reply that names another turn is never this turn's.
    if (!fileTurn.empty() && fileTurn != turnId) return std::nullopt;
    reply.text = firstText(*object, {"reply", "text", "message", "response"});
    reply.voiceId = textOf(*object, "voiceId");
    reply.modelId = textOf(*object, "modelId");
  } else {
    const std::string text = Text::trim(content);
    if (!text.starts_with("{")) reply.text = text;
  }
  if (reply.text.empty()) return std::nullopt;
  return reply;
}

std::string turnIdOf(const std::string& content) {
  const auto object = JsonText::parseObject(content);
  return object ? Text::trim(textOf(*object, "turnId").value_or("")) : "";
}

std::optional<BackgroundReply> backgroundReply(const std::string& content) {
  const auto object = JsonText::parseObject(content);
  if (!object) return std::nullopt;
  BackgroundReply reply;
  reply.text = firstText(*object, {"reply", "text", "message"});
  if (reply.text.empty()) return std::nullopt;
  const auto seq = object->find("seq");
  if (seq != object->end() && seq->is_number_integer()) reply.seq = std::max<long long>(0, seq->get<long long>());
  return reply;
}

std::string newTurnId() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uint64_t hi = rng(), lo = rng();
  hi = (hi & ~0xF000ULL) | 0x4000ULL;                        // version 4
  lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // variant 1
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(hi >> 32),
                static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
  return buf;
}

const std::vector<std::string>& replyFileNames() {
  static const std::vector<std::string> names = {"voice-reply.json", "voice-reply (1).json", "voice-reply (2).json"};
  return names;
}

}  // namespace tavix::AssistantTurns
