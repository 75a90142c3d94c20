/*
 * Drives an AgentClient through a fake HTTP service and a fake socket, and compares what it sent,
 * what its listener heard and what its tools were given. In the Agent fixture, connect() starts
 * the client and turns the main loop until a socket has been asked for; open() also lets that
 * socket open. The test then plays the service by delivering messages or closing. The client
 * reacts inside those calls, so results are compared right after them, while the address request
 * needs the main loop.
 */
#include "voice/agent_client.h"

#include <gtest/gtest.h>

#include "core/text_limits.h"
#include "platform/fake_mic_capture.h"
#include "platform/fake_web_socket.h"
#include "platform/http_fake.h"
#include "platform/main_thread.h"
#include "platform/prefs.h"
#include "tests/log_tail.h"
#include "tests/temp_dir.h"
#include "voice/agent_audio.h"
#include "voice/agent_greeting.h"

namespace tavix {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Notes the callbacks as lines in arrival order, so one comparison covers what was heard, in which
// sequence, and that nothing else came. Audio is noted by its byte count alone.
struct Heard final : AgentListener {
  std::vector<std::string> events;
  void agentConnected() override { events.push_back("connected"); }
  void agentAudio(const std::string& pcm) override { events.push_back("audio " + std::to_string(pcm.size())); }
  void agentReply(const std::string& text) override { events.push_back("reply " + text); }
  void userSaid(const std::string& text) override { events.push_back("user " + text); }
  void agentInterrupted() override { events.push_back("interrupted"); }
  void agentEnded(bool lost) override { events.push_back(lost ? "lost" : "ended"); }
};

struct Todo {
  std::string text, category;
  bool urgent;
  bool operator==(const Todo&) const = default;
};

// The client with a fake service: the signed-address request is answered
// with `answer`, and the socket is played by the test.
struct Agent {
  testing::TempDir dir;
  Prefs prefs{dir / "prefs.json"};
  // The chooser returns index 0 each time, which makes the greeting predictable: "At your service,
  // Sam." for the name Sam.
  GreetingPicker greetings{prefs, [](std::size_t) { return std::size_t{0}; }};
  FakeHttp http;
  FakeWebSocketClient sockets;
  Heard heard;
  std::vector<Todo> todos;
  bool todoWrites = true;
  bool todosPrivate = false;
  std::vector<std::string> asked;
  std::string lastTranscript = "what did I sell today";
  // Declared last because it keeps references to members above. They exist before it is built and
  // outlive its destructor, which still calls stop() and may close a socket. The space in "agent
  // 1" makes the encoding in the address visible.
  AgentClient client{{"api.voice.test", "agent 1"},
                     http,
                     sockets,
                     greetings,
                     heard,
                     {[this](const std::string& t, const std::string& c, bool u, std::function<void(bool)> done) {
                        // Recorded before the outcome is reported, so a refused to-do is in the
                        // list too. done runs inside the call, which means the answer has gone out
                        // when receiveText() returns.
                        todos.push_back({t, c, u});
                        done(todoWrites);
                      },
                      [this](const std::string& r) { asked.push_back(r); }, [this] { return lastTranscript; },
                      [this] { return todosPrivate; }},
                     [] { return std::string("Sales: 12"); }};

  FakeWebSocket* connect(HttpResponse answer = {200, {}, R"({"signed_url":"wss://api.voice.test/s?token=abc"})"}) {
    http.responder = [answer](const HttpRequest&) { return answer; };
    const auto before = sockets.connections().size();
    client.start("key-1", "voice-9", "Sam");
    // The count must exceed the one taken before start(), so a second connect() waits for its own
    // socket and does not take the earlier one. After 20 s the wait gives up and the result is
    // null.
    MainThread::runUntil([&] { return sockets.connections().size() > before; }, 20s);
    return sockets.connections().size() > before ? sockets.last() : nullptr;
  }

  // An open socket whose opening frames have been sent and forgotten.
  FakeWebSocket* open() {
    FakeWebSocket* ws = connect();
    ws->open();
    return ws;
  }

  static std::vector<json> sentAfterOpening(const FakeWebSocket& ws) {
    std::vector<json> out;
    const auto texts = ws.sentTexts();
    // Texts 0 and 1 are the initiation and the context update; leaving them out lets a test name
    // just what its own messages caused. With two texts or fewer the result is empty.
    for (std::size_t i = 2; i < texts.size(); ++i) out.push_back(json::parse(texts[i]));
    return out;
  }
};

TEST(AgentClient, AsksForTheSignedAddressWithTheKey) {
  Agent a;
  a.connect();
  const auto requests = a.http.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].url, "https://api.voice.test/v1/convai/conversation/get_signed_url?agent_id=agent%201");
  EXPECT_EQ(requests[0].headers, (HttpHeaders{{"xi-api-key", "key-1"}}));
  EXPECT_EQ(requests[0].timeoutSeconds, 10.0);
}

// An answer is used when its scheme is wss and its whole host equals the configured one, whatever
// the capitals, and it is then opened letter for letter. The other rows must lead to the public
// address and not to a missing call, even after status 401 or no answer. The xapi row would pass a
// comparison that looked at the host's ending alone.
TEST(AgentClient, OpensTheSignedAddressOnlyWhenItIsASecureSocketOnTheServicesHost) {
  const std::string publicUrl = "wss://api.voice.test/v1/convai/conversation?agent_id=agent%201";
  struct Case {
    const char* name;
    HttpResponse answer;
    std::string opened;
  } cases[] = {
      {"signed", {200, {}, R"({"signed_url":"wss://api.voice.test/s?token=abc"})"}, "wss://api.voice.test/s?token=abc"},
      {"host in capitals", {200, {}, R"({"signed_url":"wss://API.voice.test/s"})"}, "wss://API.voice.test/s"},
      {"refused", {401, {}, R"({"detail":{"message":"bad key"}})"}, publicUrl},
      {"no answer", {0, {}, "", "", "Could not connect."}, publicUrl},
      {"not JSON", {200, {}, "<html>"}, publicUrl},
      {"empty", {200, {}, R"({"signed_url":""})"}, publicUrl},
      {"not a text", {200, {}, R"({"signed_url":7})"}, publicUrl},
      {"plain ws", {200, {}, R"({"signed_url":"ws://api.voice.test/s"})"}, publicUrl},
      {"another host", {200, {}, R"({"signed_url":"wss://evil.test/s"})"}, publicUrl},
      {"a host that only ends the same", {200, {}, R"({"signed_url":"wss://xapi.voice.test/s"})"}, publicUrl},
      {"https", {200, {}, R"({"signed_url":"https://api.voice.test/s"})"}, publicUrl},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Agent a;
    FakeWebSocket* ws = a.connect(c.answer);
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(ws->url(), c.opened);
  }
}

TEST(AgentClient, OpensWithTheGreetingAndTheContextThenStartsTheMicrophone) {
  Agent a;
  testing::LogTail log;
  FakeWebSocket* ws = a.connect();
  EXPECT_TRUE(ws->sent().empty());
  EXPECT_TRUE(a.heard.events.empty());
  ws->open();
  const auto texts = ws->sentTexts();
  ASSERT_EQ(texts.size(), 2u);
  // The greeting comes from index 0 and the name, the voice from start(), and the brief from the
  // fixture's context function. Parsing both sides makes the order of keys irrelevant.
  EXPECT_EQ(json::parse(texts[0]),
            json::parse(R"({"type":"conversation_initiation_client_data",
                "conversation_config_override":{"agent":{"first_message":"At your service, Sam."},
                                                "tts":{"voice_id":"voice-9"}},
                "dynamic_variables":{"user_name":"Sam","dideruvod_brief":"Sales: 12"}})"));
  EXPECT_EQ(json::parse(texts[1])["type"], "contextual_update");
  EXPECT_EQ(a.heard.events, std::vector<std::string>{"connected"});
  // The index of the greeting just used is remembered in the preferences.
  EXPECT_EQ(a.prefs.get(AgentGreeting::prefsKey), json(0));
  EXPECT_EQ(log.lines("voice: sent"),
            std::vector<std::string>{
                "voice: sent ConvAI initiation + contextual_update (9 chars, voiceId=voice-9, format=pcm_22050)"});
}

TEST(AgentClient, ActsOnTheAgentsMessagesInOrder) {
  Agent a;
  FakeWebSocket* ws = a.open();
  // Of the two pings the first alone has an id to send back, so a single pong is expected at the
  // end.
  ws->receiveText(R"({"type":"ping","ping_event":{"event_id":7}})");
  ws->receiveText(R"({"type":"ping","ping_event":{}})");
  // Eight base64 characters without padding are 6 bytes, and the four in the next message are 3.
  // That message is binary and has its audio at the top level, and it is accepted as well. "%%%"
  // is not base64 and leaves no event.
  ws->receiveText(R"({"type":"audio","audio_event":{"audio_base_64":"ZAA4/ywB"}})");
  ws->receiveBinary(R"({"type":"audio","audio_base_64":"AAAA"})");
  ws->receiveText(R"({"type":"audio","audio_event":{"audio_base_64":"%%%"}})");
  ws->receiveText(R"({"type":"agent_response","agent_response_event":{"agent_response":" Sales are up. "}})");
  // Replies are trimmed first, so one made of blanks is empty and is not passed on.
  ws->receiveText(R"({"type":"agent_response","agent_response_event":{"agent_response":"  "}})");
  ws->receiveBinary(R"({"type":"user_transcript","user_transcription_event":{"user_transcript":"thanks"}})");
  // Neither these bytes nor the JSON array further down end the conversation: the interruption
  // between them is still heard.
  ws->receiveBinary("\xff\xfe not text");
  ws->receiveText(R"({"type":"interruption","interruption_event":{"event_id":3}})");
  ws->receiveText("[1,2]");
  EXPECT_EQ(a.heard.events, (std::vector<std::string>{"connected", "audio 6", "audio 3", "reply Sales are up.",
                                                       "user thanks", "interrupted"}));
  EXPECT_EQ(Agent::sentAfterOpening(*ws), std::vector<json>{json::parse(R"({"type":"pong","event_id":7})")});
}

TEST(AgentClient, ClientToolsRunAndAnswerWithTheirResults) {
  struct Case {
    const char* name;
    const char* call;
    bool writes = true;
    std::vector<Todo> todos;
    std::vector<std::string> asked;
    const char* result;  // none: nothing is sent
  } cases[] = {
      {"to-do",
       R"({"tool_name":"add_todo","tool_call_id":"t1","parameters":{"text":" Call Ann ","category":"SALES","urgent":true}})",
       true,
       {{"Call Ann", "SALES", true}},
       {},
       R"({"type":"client_tool_result","tool_call_id":"t1","is_error":false,
           "result":"Added to-do 'Call Ann' under SALES on the Tavix HUD."})"},
      {"to-do without a category or urgency",
       R"({"tool_name":"add_todo","tool_call_id":"t2","parameters":{"text":"Ship it","urgent":"yes"}})",
       true,
       {{"Ship it", "OPS", false}},
       {},
       R"({"type":"client_tool_result","tool_call_id":"t2","is_error":false,
           "result":"Added to-do 'Ship it' under OPS on the Tavix HUD."})"},
      {"blank to-do", R"({"tool_name":"add_todo","tool_call_id":"t3","parameters":{"text":"  "}})", true, {}, {},
       R"({"type":"client_tool_result","tool_call_id":"t3","is_error":true,"result":"Failed to add to-do."})"},
      {"to-do the store refuses", R"({"tool_name":"add_todo","tool_call_id":"t4","parameters":{"text":"x"}})", false,
       {{"x", "OPS", false}}, {},
       R"({"type":"client_tool_result","tool_call_id":"t4","is_error":true,"result":"Failed to add to-do."})"},
      {"to-do without an id", R"({"tool_name":"add_todo","parameters":{"text":"quiet"}})", true,
       {{"quiet", "OPS", false}}, {}, nullptr},
      {"assistant", R"({"tool_name":"ask_vector_backend","tool_call_id":"a1","parameters":{"request":" Plan Q3 "}})",
       true, {}, {"Plan Q3"},
       R"({"type":"client_tool_result","tool_call_id":"a1","is_error":false,
           "result":"Dispatched to assistant backend. If you have not yet spoken a waiting line, say ONLY ONE short waiting line (under 10 words) and then stop speaking and wait silently; if you already said a waiting line, say nothing further. The result will be spoken automatically when ready."})"},
      {"assistant with the last words", R"({"tool_name":"ask_vector_backend","parameters":"none"})", true, {},
       {"what did I sell today"}, nullptr},
      {"unknown tool", R"({"tool_name":"dance","tool_call_id":"d1"})", true, {}, {},
       R"({"type":"client_tool_result","tool_call_id":"d1","is_error":false,"result":"Done."})"},
      {"id that is not a text", R"({"tool_name":"dance","tool_call_id":5})", true, {}, {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Agent a;
    a.todoWrites = c.writes;
    FakeWebSocket* ws = a.open();
    ws->receiveText(json{{"type", "client_tool_call"}, {"client_tool_call", json::parse(c.call)}}.dump());
    EXPECT_EQ(a.todos, c.todos);
    EXPECT_EQ(a.asked, c.asked);
    const auto sent = Agent::sentAfterOpening(*ws);
    if (c.result) {
      EXPECT_EQ(sent, std::vector<json>{json::parse(c.result)});
    } else {
      EXPECT_TRUE(sent.empty());
    }
  }
}

TEST(AgentClient, ToDoTextStaysOutOfTheLogWhenTheListIsEncrypted) {
  for (bool hidden : {false, true}) {
    Agent a;
    a.todosPrivate = hidden;
    FakeWebSocket* ws = a.open();
    // Started after open(), so the line about the opening messages is not among those compared.
    testing::LogTail log;
    ws->receiveText(
        R"({"type":"client_tool_call","client_tool_call":{"tool_name":"add_todo","tool_call_id":"t1",
            "parameters":{"text":"Secret plan","category":"OPS","urgent":false}}})");
    const std::string shown = hidden ? "(hidden)" : "Secret plan";
    // One line for the request as it came in, one for the outcome of the write. nlohmann::json
    // keeps object keys sorted, hence category before text although the message has them the other
    // way round.
    EXPECT_EQ(log.lines("voice: "),
              (std::vector<std::string>{
                  "voice: ConvAI client_tool_call 'add_todo' id=t1 params={\"category\":\"" +
                      std::string(hidden ? "(hidden)" : "OPS") + "\",\"text\":\"" + shown + "\",\"urgent\":false}",
                  "voice: local addTodo('" + shown + "', venture='OPS', urgent=false) -> ok=true"}));
  }
}

// The model's words are held to the page's text limits, and the log gets
// them shortened, however long they are.
TEST(AgentClient, ToolTextsAreBoundedAndLoggedShortened) {
  // One byte over the limit, the shortest text that must be refused.
  const std::string tooLong(TextLimits::maxTextBytes + 1, 'w');
  // Far longer than the 200 characters shown in the log, yet within the limit: the to-do and the
  // answer keep all 5000.
  const std::string longButFine(5000, 'f');
  struct Case {
    const char* name;
    json call;
    std::vector<Todo> todos;
    std::vector<std::string> asked;
    json result;
  } cases[] = {
      {"a to-do over the limit",
       {{"tool_name", "add_todo"}, {"tool_call_id", "t1"}, {"parameters", {{"text", tooLong}}}},
       {},
       {},
       {{"type", "client_tool_result"}, {"tool_call_id", "t1"}, {"is_error", true}, {"result", "Failed to add to-do."}}},
      {"a category over the limit",
       {{"tool_name", "add_todo"}, {"tool_call_id", "t2"}, {"parameters", {{"text", "ok"}, {"category", tooLong}}}},
       {},
       {},
       {{"type", "client_tool_result"}, {"tool_call_id", "t2"}, {"is_error", true}, {"result", "Failed to add to-do."}}},
      {"a request for the assistant over the limit",
       {{"tool_name", "ask_vector_backend"}, {"tool_call_id", "a1"}, {"parameters", {{"request", tooLong}}}},
       {},
       {},
       {{"type", "client_tool_result"}, {"tool_call_id", "a1"}, {"is_error", true}, {"result", "That request is too long."}}},
      {"a long to-do within the limit",
       {{"tool_name", "add_todo"}, {"tool_call_id", "t3"}, {"parameters", {{"text", longButFine}}}},
       {{longButFine, "OPS", false}},
       {},
       {{"type", "client_tool_result"}, {"tool_call_id", "t3"}, {"is_error", false},
        {"result", "Added to-do '" + longButFine + "' under OPS on the Tavix HUD."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Agent a;
    FakeWebSocket* ws = a.open();
    testing::LogTail log;
    ws->receiveText(json{{"type", "client_tool_call"}, {"client_tool_call", c.call}}.dump());
    // The limits are checked before a tool runs, so a refused row leaves both lists empty, even
    // where the text is fine and the category alone is too long.
    EXPECT_EQ(a.todos, c.todos);
    EXPECT_EQ(a.asked, c.asked);
    EXPECT_EQ(Agent::sentAfterOpening(*ws), std::vector<json>{c.result});
    const auto lines = log.lines("voice: ");
    ASSERT_FALSE(lines.empty());
    // The parameters are cut at 1000 characters, here one byte each, which leaves room for the
    // words around them. A text logged whole would have at least 5000.
    for (const auto& line : lines) EXPECT_LT(line.size(), 1200u) << line.substr(0, 100);
  }
}

TEST(AgentClient, AnyCloseButNormalIsALostConnectionAndNoAudioFollows) {
  // A 1001 from the service counts as a loss, although stop() closes with the same code when the
  // client leaves.
  struct Case {
    int code;
    const char* event;
  } cases[] = {{1000, "ended"}, {1001, "lost"}, {4000, "lost"}, {1006, "lost"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Agent a;
    FakeWebSocket* ws = a.open();
    // As little-endian bytes 01 00 02 00 03 00, in base64 AQACAAMA. It is sent before and after
    // the close, and one chunk is expected.
    const std::int16_t frame[] = {1, 2, 3};
    a.client.sendMicFrame(frame);
    ws->closeFromPeer(c.code, "gone");
    a.client.sendMicFrame(frame);
    EXPECT_FALSE(a.client.isOpen());
    EXPECT_EQ(a.heard.events, (std::vector<std::string>{"connected", c.event}));
    EXPECT_EQ(Agent::sentAfterOpening(*ws), std::vector<json>{json::parse(R"({"user_audio_chunk":"AQACAAMA"})")});
  }
}

TEST(AgentClient, TheMicrophoneGoesUpThroughTheEchoGateOnlyWhileTheSocketIsOpen) {
  Agent a;
  PlaybackState playback;
  playback.sessionActive = true;
  // The uplink decides between sound and silence, and the client behind it then drops the frame
  // unless its socket is open. Both rules are seen in what reaches the socket.
  MicUplink uplink(playback, {[] { return AgentAudio::BargeSettings{}; },
                              [&a](std::span<const std::int16_t> f) { a.client.sendMicFrame(f); }, [] {},
                              [] { return 0.0; }});
  // Declared after the uplink its callback refers to, and so destroyed before it.
  FakeMicCapture mic;
  ASSERT_EQ(mic.start(MicCapture::Format::Float32, [&uplink](const MicBuffer& b) { uplink.onBuffer(b); }),
            std::nullopt);
  // Six samples at 48 kHz become two of 16383, bytes ff 3f ff 3f or "/z//Pw==" in base64. Two zero
  // samples give "AAAAAA==".
  const std::vector<float> loud(6, 0.5f);
  FakeWebSocket* ws = a.connect();
  mic.deliver(loud, 48000);  // not open yet
  ws->open();
  mic.deliver(loud, 48000);
  playback.agentSpeaking = true;
  mic.deliver(loud, 48000);  // the agent is heard: silence goes up
  ws->closeFromPeer(4000);
  mic.deliver(loud, 48000);
  // Four deliveries leave two chunks, because the first and the last met a socket that was not
  // open. The third is loud, but it is a first hit and sound passes from the fourth.
  EXPECT_EQ(Agent::sentAfterOpening(*ws),
            (std::vector<json>{json{{"user_audio_chunk", "/z//Pw=="}}, json{{"user_audio_chunk", "AAAAAA=="}}}));
}

TEST(AgentClient, ASocketThatNeverOpensIsLost) {
  Agent a;
  FakeWebSocket* ws = a.connect();
  a.client.sendMicFrame(std::vector<std::int16_t>{1, 2});
  ws->closeFromPeer(WebSocketCode::abnormal, "TLS handshake failed");
  // No "connected" comes before it: a failed handshake reaches the listener through the same
  // agentEnded(true) as a call that breaks off.
  EXPECT_EQ(a.heard.events, std::vector<std::string>{"lost"});
  EXPECT_TRUE(ws->sent().empty());
}

TEST(AgentClient, StoppingClosesAsGoingAwayAndSilencesTheSocket) {
  Agent a;
  FakeWebSocket* ws = a.open();
  a.client.stop();
  EXPECT_EQ(ws->closedWith(), WebSocketCode::goingAway);
  // The fake still delivers after the close. Both callbacks carry the number from before stop(),
  // so neither the interruption nor the loss is reported.
  ws->receiveText(R"({"type":"interruption"})");
  ws->closeFromPeer(4000);
  EXPECT_EQ(a.heard.events, std::vector<std::string>{"connected"});
}

TEST(AgentClient, AnAddressAnsweredAfterStopOpensNothing) {
  Agent a;
  // The stop() inside start() makes this attempt 1 and the next stop() raises the number to 2, so
  // the answer finds 1 != 2 and is ignored.
  a.client.start("key-1", "voice-9", "Sam");  // the fake answers only when told
  a.client.stop();
  a.http.answerNext({200, {}, R"({"signed_url":"wss://api.voice.test/s"})"});
  // The condition stays false, so the loop simply runs for 50 ms. Without that time the check
  // below could pass before a wrong connection had a chance to appear.
  MainThread::runUntil([] { return false; }, 50ms);
  EXPECT_TRUE(a.sockets.connections().empty());

  a.client.start("key-1", "voice-9", "Sam");
  // The two starts are attempts 3 and 4. The first answer carries 3 and is dropped; the second
  // carries 4 and opens its address.
  a.client.start("key-1", "voice-9", "Sam");  // a second start supersedes the first
  a.http.answerNext({200, {}, R"({"signed_url":"wss://api.voice.test/first"})"});
  a.http.answerNext({200, {}, R"({"signed_url":"wss://api.voice.test/second"})"});
  MainThread::runUntil([&] { return !a.sockets.connections().empty(); }, 20s);
  // Runs on after the first socket, so that a second one opened by mistake would be counted.
  MainThread::runUntil([] { return false; }, 50ms);
  ASSERT_EQ(a.sockets.connections().size(), 1u);
  EXPECT_EQ(a.sockets.last()->url(), "wss://api.voice.test/second");
}

}  // namespace
}  // namespace tavix
