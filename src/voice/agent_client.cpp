/*
 * Runs one voice conversation: start() asks for a signed socket address, open() connects to it or
 * to the public one, sendOpening() sends the first messages, and onMessage() then hands speech and
 * transcripts to the listener and tool calls to onToolCall(). start() and stop() raise attempt_,
 * and a callback that carries an older number leaves the present call alone. The connection sits
 * in an atomic pointer because sendMicFrame() reads it from the microphone's thread, while
 * attempt_ and the stored texts belong to the main thread.
 */
#include "voice/agent_client.h"

#include <any>
#include <cctype>

#include "core/graphemes.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/text_limits.h"
#include "core/text.h"
#include "platform/http.h"
#include "platform/web_socket.h"
#include "voice/agent_greeting.h"
#include "voice/agent_messages.h"

namespace tavix {
namespace {

using nlohmann::json;

// Everything but the unreserved characters percent-encoded.
std::string queryValue(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // unsigned char keeps bytes above 127 valid as isalnum() arguments and as hex indices. A space
  // is 0x20, so "agent 1" becomes "agent%201".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  return out;
}

// A missing key and a value of another type both give the fallback, so a number or null from the
// model does not throw.
std::string textOr(const json& object, const char* key, const std::string& otherwise) {
  const auto value = object.find(key);
  return value != object.end() && value->is_string() ? value->get<std::string>() : otherwise;
}

// The tool's parameters for the log; with private to-dos every text is hidden.
// The longest text of a tool's parameters written to the log, and of the
// whole description.
constexpr std::size_t kLoggedTextChars = 200;
constexpr std::size_t kLoggedParametersChars = 1000;

std::string describe(const json& parameters, bool hideTexts) {
  // A copy, since the caller still runs the tool with the real texts.
  json shown = parameters;
  for (auto& [key, value] : shown.items()) {
    if (value.is_string()) {
      value = hideTexts ? "(hidden)" : Graphemes::clipped(value.get_ref<const std::string&>(), kLoggedTextChars);
    }
  }
  // By default dump() throws on invalid UTF-8; replace keeps a log line from ending the call. The
  // second limit is needed because many short texts can still add up.
  return Graphemes::clipped(shown.dump(-1, ' ', false, json::error_handler_t::replace), kLoggedParametersChars);
}

// Goes back as the tool's result before the assistant has answered, so it has to tell the model to
// wait.
constexpr const char* dispatchedSentence =
    "Dispatched to assistant backend. If you have not yet spoken a waiting line, say ONLY ONE short waiting line "
    "(under 10 words) and then stop speaking and wait silently; if you already said a waiting line, say nothing "
    "further. The result will be spoken automatically when ready.";

}  // namespace

AgentClient::AgentClient(Options options, Http& http, WebSocketClient& sockets, GreetingPicker& greetings,
                         AgentListener& listener, AgentTools tools, std::function<std::string()> buildContext)
    : options_(std::move(options)),
      http_(http),
      sockets_(sockets),
      greetings_(greetings),
      listener_(listener),
      tools_(std::move(tools)),
      buildContext_(std::move(buildContext)),
      alive_(std::make_shared<bool>(true)) {}

AgentClient::~AgentClient() { stop(); }

std::string AgentClient::signedUrlRequest() const {
  return "https://" + options_.apiHost + "/v1/convai/conversation/get_signed_url?agent_id=" +
         queryValue(options_.agentId);
}

std::string AgentClient::publicUrl() const {
  return "wss://" + options_.apiHost + "/v1/convai/conversation?agent_id=" + queryValue(options_.agentId);
}

std::string AgentClient::addressFrom(const std::string& answerBody) const {
  const auto answer = JsonText::parseObject(answerBody);
  const std::string signedUrl = answer ? textOr(*answer, "signed_url", "") : "";
  if (signedUrl.empty()) return publicUrl();
  // Only a secure socket on the service's own host is opened as received.
  const auto parts = HttpRules::parse(signedUrl);
  // The parsed host comes in lower case, so the configured one is lowered to match. The whole host
  // is compared: xapi.voice.test is not api.voice.test.
  std::string host = options_.apiHost;
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!parts || parts->scheme != "wss" || parts->host != host) return publicUrl();
  return signedUrl;
}

void AgentClient::start(const std::string& apiKey, const std::string& voiceId, const std::string& callAs) {
  stop();
  // Read after stop(), which has just raised it; a number taken earlier would make the answer look
  // outdated and nothing would open.
  const std::uint64_t attempt = attempt_;
  // Kept for sendOpening(), which runs once the socket is open. The key goes into the request's
  // header and is not stored in the client.
  voiceId_ = voiceId;
  callAs_ = callAs;
  HttpRequest request;
  request.url = signedUrlRequest();
  request.headers = {{"xi-api-key", apiKey}};
  request.timeoutSeconds = 10;
  std::weak_ptr<bool> alive = alive_;
  http_.send(std::move(request), [this, alive, attempt](const HttpResponse& response) {
    // alive is tested first, because attempt_ must not be read once the client is gone.
    if (alive.expired() || attempt != attempt_) return;
    // Any failure (transport, status, body) opens the public address instead.
    open(addressFrom(response.body), attempt);
  });
}

void AgentClient::stop() {
  // Raised before the close, so a close callback finds its number outdated and the listener hears
  // no agentEnded(). This also cancels an address request that has no connection yet. A second
  // stop() finds a null pointer and closes nothing.
  ++attempt_;
  if (auto connection = connection_.exchange(nullptr)) connection->close(WebSocketCode::goingAway);
}

bool AgentClient::isOpen() const {
  const auto connection = connection_.load();
  return connection && connection->isOpen();
}

void AgentClient::sendMicFrame(std::span<const std::int16_t> samples) {
  // One load serves the check and the send: the local shared pointer keeps the connection alive
  // even if the main thread clears connection_ in between. Frames that come too early are dropped,
  // not queued.
  const auto connection = connection_.load();
  if (!connection || !connection->isOpen()) return;
  std::string message = AgentMessages::micAudio(samples);
  if (!message.empty()) connection->sendText(std::move(message));
}

void AgentClient::sendText(const std::string& text) {
  if (const auto connection = connection_.load()) connection->sendText(text);
}

void AgentClient::open(const std::string& url, std::uint64_t attempt) {
  WebSocketHandlers handlers;
  handlers.onOpen = [this, attempt] {
    if (attempt != attempt_) return;
    sendOpening();
    listener_.agentConnected();
  };
  // Read on the connection's thread: the agent's speech comes in large
  // messages, and decoding them is most of a call's work. A binary message
  // is read as UTF-8 text like a text one.
  handlers.read = [](bool, const std::string& text) { return std::any(AgentMessages::parse(text)); };
  // The cast must name the type that read returned, or it throws std::bad_any_cast. read captures
  // nothing, so the connection's thread touches no client state.
  handlers.onRead = [this, attempt](const std::any& read) {
    if (attempt == attempt_) onMessage(std::any_cast<const AgentMessages::Incoming&>(read));
  };
  handlers.onClosed = [this, attempt](int code, const std::string& reason) {
    if (attempt == attempt_) ended(code, reason);
  };
  // sendOpening() sends through connection_, so onOpen has to run after this store; with a null
  // pointer both opening messages would be lost.
  connection_.store(sockets_.connect(url, std::move(handlers)));
}

void AgentClient::sendOpening() {
  // Built once, so that the initiation and the update carry the same context.
  const std::string context = buildContext_ ? buildContext_() : "";
  const std::string greeting = greetings_.next(callAs_, GreetingPicker::localHour());
  if (auto message = AgentMessages::initiation(greeting, voiceId_, callAs_, context)) sendText(*message);
  if (auto message = AgentMessages::contextUpdate(context)) sendText(*message);
  log("voice: sent ConvAI initiation + contextual_update (" + std::to_string(Graphemes::count(context)) +
      " chars, voiceId=" + voiceId_ + ", format=" + std::string(AgentMessages::outputFormat) + ")");
}

void AgentClient::onMessage(const AgentMessages::Incoming& message) {
  using Kind = AgentMessages::Incoming::Kind;
  switch (message.kind) {
    case Kind::Ping:
      if (auto pong = AgentMessages::pong(message.eventId)) sendText(*pong);
      break;
    case Kind::Audio:
      listener_.agentAudio(message.audio);
      break;
    case Kind::AgentResponse:
      listener_.agentReply(message.text);
      break;
    case Kind::UserTranscript:
      listener_.userSaid(message.text);
      break;
    case Kind::Interruption:
      listener_.agentInterrupted();
      break;
    case Kind::ToolCall:
      onToolCall(message.toolCall);
      break;
    case Kind::Ignored:
      break;
  }
}

void AgentClient::onToolCall(const json& call) {
  const std::string name = textOr(call, "tool_name", "");
  const std::string id = textOr(call, "tool_call_id", "");
  const auto found = call.find("parameters");
  // Anything but an object counts as no parameters, so a call with "parameters":"none" still runs,
  // on the fallback values.
  const json parameters = found != call.end() && found->is_object() ? *found : json::object();
  // Asked once, so that the line below and the one after the write hide or show the text alike.
  const bool hidden = tools_.todosPrivate && tools_.todosPrivate();
  log("voice: ConvAI client_tool_call '" + name + "' id=" + id + " params=" + describe(parameters, hidden));

  if (!TextLimits::fits(parameters)) {
    // The same limits as the page's commands: the model's words never fill
    // the data folder or the assistant's webhook.
    log("voice: ConvAI client_tool_call '" + name + "' refused: a text is longer than " +
        std::to_string(TextLimits::maxTextBytes) + " bytes");
    answerTool(id, name == "add_todo" ? "Failed to add to-do." : "That request is too long.", true);
  } else if (name == "add_todo") {
    const std::string text = Text::trim(textOr(parameters, "text", ""));
    const std::string category = Text::trim(textOr(parameters, "category", "OPS"));
    const auto urgentValue = parameters.find("urgent");
    // Only a JSON true counts; the text "yes" gives false.
    const bool urgent = urgentValue != parameters.end() && urgentValue->is_boolean() && urgentValue->get<bool>();
    if (text.empty()) {
      answerTool(id, "Failed to add to-do.", true);
      return;
    }
    // The to-do is written off the main thread; the agent hears of it once
    // it is, on the connection that asked.
    auto done = [this, alive = std::weak_ptr<bool>(alive_), attempt = attempt_, id, text, category, urgent,
                 hidden](bool ok) {
      if (alive.expired()) return;
      // Logged even when the call has ended, because the write was tried all the same; only the
      // answer depends on the connection.
      log("voice: local addTodo('" + (hidden ? std::string("(hidden)") : Graphemes::clipped(text, kLoggedTextChars)) +
          "', venture='" + Graphemes::clipped(category, kLoggedTextChars) + "', urgent=" + (urgent ? "true" : "false") +
          ") -> ok=" + (ok ? "true" : "false"));
      if (attempt != attempt_) return;  // the call that asked has ended
      answerTool(id, ok ? "Added to-do '" + text + "' under " + category + " on the Tavix HUD." : "Failed to add to-do.",
                 !ok);
    };
    if (tools_.addTodo) {
      tools_.addTodo(text, category, urgent, std::move(done));
    } else {
      // Without a store the same callback reports the failure, so the agent still gets an answer.
      done(false);
    }
  } else if (name == "ask_vector_backend") {
    const std::string request =
        Text::trim(textOr(parameters, "request", tools_.lastTranscript ? tools_.lastTranscript() : ""));
    if (tools_.askAssistant) tools_.askAssistant(request);
    answerTool(id, dispatchedSentence, false);
  } else {
    // A tool with an unknown name is answered as done and not as an error.
    answerTool(id, "Done.", false);
  }
}

void AgentClient::answerTool(const std::string& id, const std::string& result, bool isError) {
  if (id.empty()) return;
  if (auto message = AgentMessages::toolResult(id, result, isError)) sendText(*message);
}

void AgentClient::ended(int code, const std::string& reason) {
  // Cleared before the listener is told, so isOpen() already answers false there and further
  // microphone frames are dropped.
  connection_.store(nullptr);
  const std::string why = reason.empty() ? "closed with code " + std::to_string(code)
                                         : reason + " (code " + std::to_string(code) + ")";
  log("voice: ConvAI WebSocket closed/error: " + why);
  listener_.agentEnded(code != WebSocketCode::normal);
}

}  // namespace tavix
