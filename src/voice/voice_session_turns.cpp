// Turns handed to the user's assistant through its webhook, and the reply
// files it writes into brief/.
#include <filesystem>

#include "assistant/webhook_event.h"
#include "core/config.h"
#include "core/iso_time.h"
#include "core/log.h"
#include "core/payload.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/checked_json.h"
#include "platform/file_stamp.h"
#include "platform/http.h"
#include "voice/assistant_turns.h"
#include "voice/dideruvod_context.h"
#include "core/graphemes.h"
#include "voice/speech_text.h"
#include "voice/voice_session.h"

namespace tavix {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A reply file is our own and goes on to the voice service: a regular file,
// never read through a link, and within its size. A refusal is logged once
// for as long as it lasts, since the file is looked at again every tick;
// lastRefusal is the caller's memory of it.
std::optional<std::string> readReplyFile(const fs::path& path, std::string& lastRefusal) {
  try {
    auto content = CheckedJson::readOwnFileOrThrow(path.string(), AssistantTurns::maxReplyFileBytes);
    lastRefusal.clear();
    return content;
  } catch (const CheckedJson::Refused& e) {
    const std::string line = "voice: " + path.filename().string() + " not read: " + e.what();
    if (line != lastRefusal) log(line);
    lastRefusal = line;
    return std::nullopt;
  }
}

// The reply within what one speech request carries.
std::string spokenPart(const std::string& reply) {
  auto cut = cutForSpeech(reply);
  if (!cut) return reply;
  log("voice: reply cut to " + std::to_string(Graphemes::count(*cut)) + " of " +
      std::to_string(Graphemes::count(reply)) + " chars at a sentence end");
  return std::move(*cut);
}

void removeStaleVoiceReplyFiles(const fs::path& briefDir) {
  std::error_code ec;
  for (const auto& name : AssistantTurns::replyFileNames()) fs::remove(briefDir / name, ec);
}

std::int64_t mtimeOf(const fs::path& path) {
  const auto stamp = FileStamp::ofPath(path.string());
  return stamp ? stamp->mtimeNs : -1;
}

std::string chars(const std::string& text) { return std::to_string(Graphemes::count(text)); }

}  // namespace

std::string VoiceSessionManager::dataFolder(const json& settings) const {
  return Config::resolveFolder(Payload(settings).string("dataFolder"));
}

void VoiceSessionManager::cancelPendingTurn() {
  activeTurnId_.clear();
  ++webhookGen_;  // the request, if still running, is cancelled: its answer is not looked at
  if (options_.scheduler) {
    if (replyPollTimer_) options_.scheduler->cancel(*replyPollTimer_);
    if (replyTimeoutTimer_) options_.scheduler->cancel(*replyTimeoutTimer_);
  }
  replyPollTimer_.reset();
  replyTimeoutTimer_.reset();
}

// ---- a typed turn ----

void VoiceSessionManager::sendVoiceTurn(const std::string& text) {
  const std::string said = AssistantTurns::normalizeUserTranscript(text);
  if (said.empty()) return;
  cancelPendingTurn();
  lastTranscript_ = said;
  lastReply_.clear();  // the page never shows an older answer under this question
  lastError_.clear();
  phase_ = "thinking";
  pushState();

  const json settings = Settings::current();
  const std::string voice = resolvedVoiceId(settings);
  const std::string model = resolvedModelId(settings);
  const std::string folder = dataFolder(settings);
  const std::string turnId = AssistantTurns::newTurnId();
  const fs::path briefDir = fs::path(folder) / "brief";
  AssistantTurns::TurnFields fields{sessionId_, turnId, said, voice, model, folder, buildDideruvodContext(settings),
                                    iso8601(now())};
  auto request = WebhookEvent::request(settings, AssistantTurns::voiceTurnBody(fields, &chatHistory_));
  if (!request) {
    log("voice: no botWebhook configured");
    lastError_ = "Set your Vendrel webhook URL in Settings › Assistant › Webhook first.";
    settlePhase();
    pushState();
    return;
  }
  std::error_code ec;
  fs::create_directories(briefDir, ec);
  removeStaleVoiceReplyFiles(briefDir);
  activeTurnId_ = turnId;
  log("voice: POST voice-turn -> Vendrel webhook (turnId=" + turnId + ", " + chars(said) + " chars, voiceId=" + voice +
      ")");

  if (options_.scheduler) {
    const auto weak = std::weak_ptr<bool>(alive_);
    replyPollTimer_ = options_.scheduler->every(AssistantTurns::replyPollSeconds, [=, this] {
      if (!weak.expired()) checkVoiceReplyFile(briefDir.string(), turnId, said, voice, model);
    });
    replyTimeoutTimer_ = options_.scheduler->after(webhookReplyTimeoutSeconds, [=, this] {
      if (weak.expired() || activeTurnId_ != turnId) return;
      log("voice: timed out waiting 28s for brief/voice-reply.json (turnId=" + turnId + ")");
      replyTimeoutTimer_.reset();
      turnFailed(turnId, "Timed out waiting for Vendrel voice reply.");
    });
  }
  http().send(std::move(*request), [this, weak = std::weak_ptr<bool>(alive_), turnId,
                                    gen = webhookGen_](const HttpResponse& response) {
    if (weak.expired() || gen != webhookGen_) return;
    log("voice: webhook POST status=" + std::to_string(response.status) + " " + response.error);
    if (!response.error.empty()) {
      turnFailed(turnId, "Vendrel webhook failed: " + response.error);
    } else if (response.status < 200 || response.status > 299) {
      turnFailed(turnId, "Vendrel webhook returned HTTP " + std::to_string(response.status) + ".");
    }
  });
}

void VoiceSessionManager::turnFailed(const std::string& turnId, const std::string& sentence) {
  if (activeTurnId_ != turnId) return;
  cancelPendingTurn();
  lastError_ = sentence;
  settlePhase();
  pushState();
}

// One look at brief/ for the waiting turn's reply, inside a call or not.
// briefDir is the turn's own: the folder its request named, fixed when it was sent.
void VoiceSessionManager::checkVoiceReplyFile(const fs::path& briefDir, const std::string& turnId,
                                              const std::string& userText, const std::string& voiceId,
                                              const std::string& modelId) {
  if (activeTurnId_ != turnId) return;
  std::optional<std::string> content;
  for (const char* name : {"voice-reply.json", "voice-reply (1).json"}) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(briefDir / name, ec))) continue;
    content = readReplyFile(briefDir / name, lastReplyRefusal_);
    break;
  }
  if (!content || content->empty()) return;
  auto reply = AssistantTurns::replyForTurn(*content, turnId);
  if (!reply) return;
  reply->text = spokenPart(reply->text);
  removeStaleVoiceReplyFiles(briefDir);
  cancelPendingTurn();
  chatHistory_.push_back({{"role", "user"}, {"content", userText}});
  chatHistory_.push_back({{"role", "assistant"}, {"content", reply->text}});
  log("voice: received brief/voice-reply.json (" + chars(reply->text) + " chars) -> ElevenLabs TTS");
  // The answer shows even when it cannot be spoken (no key, a voice that
  // forms no address): the turn then ends on the failure's sentence.
  lastReply_ = Text::trim(reply->text);
  speak(reply->text, reply->voiceId ? reply->voiceId : std::optional<std::string>(voiceId),
        reply->modelId ? reply->modelId : std::optional<std::string>(modelId),
        [this, weak = std::weak_ptr<bool>(alive_)](bool ok, const std::optional<std::string>&) {
          if (ok || weak.expired() || phase_ != "thinking") return;
          settlePhase();
          pushState();
        });
}

// ---- background turns ----

void VoiceSessionManager::dispatchBackgroundTurnToAssistant(const std::string& text) {
  const std::string said = AssistantTurns::normalizeUserTranscript(text);
  if (said.empty()) return;
  const auto at = now();
  if (at - lastDispatchedWebhookTime_ < std::chrono::duration<double>(AssistantTurns::backgroundDuplicateSeconds)) {
    log("voice: skipping duplicate background webhook dispatch within 8s ('" + said + "')");
    return;
  }
  lastDispatchedWebhookTime_ = at;
  lastDispatchedWebhookText_ = said;
  const json settings = Settings::current();
  const std::string turnId = AssistantTurns::newTurnId();
  AssistantTurns::TurnFields fields{sessionId_,        turnId, said, resolvedVoiceId(settings), resolvedModelId(settings),
                                    dataFolder(settings), buildDideruvodContext(settings), iso8601(at)};
  auto request = WebhookEvent::request(settings, AssistantTurns::voiceTurnBody(fields, nullptr));
  if (!request) return;
  http().send(std::move(*request), [](const HttpResponse&) {});
  log("voice: dispatched background deep task to assistant botWebhook (turnId=" + turnId + ", text='" + said + "')");
}

void VoiceSessionManager::inspectUserTranscriptForBackgroundAction(const std::string& text) {
  if (AssistantTurns::triggerPhrase(text)) dispatchBackgroundTurnToAssistant(text);
}

// ---- the session's reply watcher ----

void VoiceSessionManager::startVoiceReplyWatcher() {
  stopVoiceReplyWatcher();
  const auto file = fs::path(dataFolder(Settings::current())) / "brief" / AssistantTurns::replyFile;
  const std::int64_t mtime = mtimeOf(file);
  lastVoiceReplyMtime_ = mtime >= 0 ? mtime : std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                  now().time_since_epoch()).count();
  if (!options_.scheduler) return;
  watcherTimer_ = options_.scheduler->every(AssistantTurns::replyWatchSeconds, [this, weak = std::weak_ptr<bool>(alive_)] {
    if (!weak.expired()) pollVoiceReplyFileForConvAI();
  });
}

void VoiceSessionManager::stopVoiceReplyWatcher() {
  if (watcherTimer_ && options_.scheduler) options_.scheduler->cancel(*watcherTimer_);
  watcherTimer_.reset();
}

void VoiceSessionManager::pollVoiceReplyFileForConvAI() {
  if (!active_) return;
  const auto file = fs::path(dataFolder(Settings::current())) / "brief" / AssistantTurns::replyFile;
  const std::int64_t mtime = mtimeOf(file);
  if (mtime < 0 || mtime <= lastVoiceReplyMtime_) return;
  const auto content = readReplyFile(file, lastReplyRefusal_);
  if (!content || content->empty()) return;
  // The answer to a typed turn still waiting is that turn's to speak.
  if (!activeTurnId_.empty() && AssistantTurns::turnIdOf(*content) == activeTurnId_) return;
  auto reply = AssistantTurns::backgroundReply(*content);
  if (!reply) return;
  reply->text = spokenPart(reply->text);
  if (reply->seq > 0 && reply->seq == lastVoiceReplySeq_) return;
  lastVoiceReplyMtime_ = mtime;
  if (reply->seq > 0) lastVoiceReplySeq_ = reply->seq;
  std::error_code ec;
  fs::remove(file, ec);

  const std::string spoken = sanitizeForSpeech(reply->text);
  const auto at = now();
  if (spoken == lastSpokenVoiceReplyText_ &&
      at - lastSpokenVoiceReplyTime_ < std::chrono::duration<double>(AssistantTurns::spokenDuplicateSeconds)) {
    log("voice: ignoring duplicate voice-reply.json within 60s (" + chars(spoken) + " chars)");
    return;
  }
  lastSpokenVoiceReplyText_ = spoken;
  lastSpokenVoiceReplyTime_ = at;
  log("voice: voice-reply.json detected during session (" + chars(spoken) +
      " chars) — speaking assistant backend result via PCM queue");
  addTranscriptTurn("assistant", reply->text);
  if (agent_) {
    const json update = {{"type", "contextual_update"},
                         {"text", "BACKGROUND RESULT (already being spoken aloud to the user right now — do NOT read "
                                  "this out or repeat it yourself; only keep it in memory in case the user asks a "
                                  "follow-up question): " + reply->text}};
    agent_->sendText(update.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  speakConvAIPCM(spoken);
}

// ---- the end of a call ----

void VoiceSessionManager::postVoiceCallEndedSummary(const SessionEnd& end) {
  if (end.turns.empty()) return;
  auto request = WebhookEvent::request(
      Settings::current(), AssistantTurns::callEndedBody(end.sessionId, end.durationSeconds, end.turns, iso8601(now())));
  if (!request) return;
  http().send(std::move(*request), [](const HttpResponse&) {});
  log("voice: posted voice-call-ended summary (" + std::to_string(end.turns.size()) + " turns) to assistant webhook");
}

}  // namespace tavix
