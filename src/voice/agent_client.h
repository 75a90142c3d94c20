#pragma once
// The conversation with the voice agent over one WebSocket: the signed
// address first (the public one when that fails), the opening messages, the
// agent's messages one after the other, its client tools, and the
// microphone's frames upwards. Everything but sendMicFrame() runs on the
// main thread; what the agent says and does goes to an AgentListener.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "voice/agent_messages.h"

namespace tavix {

class GreetingPicker;
class Http;
class WebSocketClient;
class WebSocketConnection;

// What the session does with the agent's messages (main thread).
class AgentListener {
 public:
  virtual ~AgentListener() = default;
  // The socket is open and the opening messages are sent: start the microphone.
  virtual void agentConnected() = 0;
  // A chunk of the agent's speech: 16-bit little-endian mono PCM at 22050 Hz.
  virtual void agentAudio(const std::string& pcm16) = 0;
  // What the agent said, trimmed, never empty.
  virtual void agentReply(const std::string& text) = 0;
  // What the user said, as the service heard it (not yet normalised).
  virtual void userSaid(const std::string& text) = 0;
  // The service reports that the user interrupted the agent.
  virtual void agentInterrupted() = 0;
  // The socket has ended, by the service or a failure; `lost` unless the
  // service closed it normally (1000). Not called after stop().
  virtual void agentEnded(bool lost) = 0;
};

// The client tools, as the session carries them out (main thread).
struct AgentTools {
  // add_todo: calls done (main thread) with true once the to-do was written,
  // with false when it was not.
  std::function<void(const std::string& text, const std::string& category, bool urgent,
                     std::function<void(bool added)> done)>
      addTodo;
  // ask_vector_backend: hands the request to the user's assistant.
  std::function<void(const std::string& request)> askAssistant;
  // The user's last words, for a request that names none.
  std::function<std::string()> lastTranscript;
  // True when the to-do file is encrypted: to-do text then stays out of the log.
  std::function<bool()> todosPrivate;
};

class AgentClient {
 public:
  static constexpr const char* lostSentence = "The voice connection was lost. Try again.";

  struct Options {
    std::string apiHost = "api.elevenlabs.io";  // the voice service's host
    std::string agentId;
  };

  // The references must outlive the client. buildContext gives the
  // dashboard context at every opening.
  AgentClient(Options options, Http& http, WebSocketClient& sockets, GreetingPicker& greetings,
              AgentListener& listener, AgentTools tools, std::function<std::string()> buildContext);
  ~AgentClient();

  AgentClient(const AgentClient&) = delete;
  AgentClient& operator=(const AgentClient&) = delete;

  // Asks for the signed address and opens the socket; a running connection
  // is stopped first.
  void start(const std::string& apiKey, const std::string& voiceId, const std::string& callAs);
  // Closes the socket (1001); nothing more reaches the listener.
  void stop();
  // One microphone frame, from any thread; dropped unless the socket is open.
  void sendMicFrame(std::span<const std::int16_t> samples);
  bool isOpen() const;
  // One text message, when the socket is open.
  void sendText(const std::string& text);

  // The addresses of the service (exposed for tests).
  std::string signedUrlRequest() const;
  std::string publicUrl() const;
  // The answer's "signed_url" when it is a wss:// address on the service's host.
  std::string addressFrom(const std::string& answerBody) const;

 private:
  void open(const std::string& url, std::uint64_t attempt);
  void sendOpening();
  void onMessage(const AgentMessages::Incoming& message);
  void onToolCall(const nlohmann::json& call);
  // The tool's result to the agent; nothing for a call without an id.
  void answerTool(const std::string& id, const std::string& result, bool isError);
  void ended(int code, const std::string& reason);

  Options options_;
  Http& http_;
  WebSocketClient& sockets_;
  GreetingPicker& greetings_;
  AgentListener& listener_;
  AgentTools tools_;
  std::function<std::string()> buildContext_;

  std::shared_ptr<bool> alive_;  // answers that arrive after the client is gone find it expired
  std::uint64_t attempt_ = 0;  // a new one for every start() and stop()
  std::string voiceId_;
  std::string callAs_;
  // Read by the microphone thread.
  std::atomic<std::shared_ptr<WebSocketConnection>> connection_;
};

}  // namespace tavix
