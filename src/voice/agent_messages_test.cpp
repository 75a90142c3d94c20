/*
 * Checks the message builders and the parser without a network. Most built messages are parsed
 * again and compared as JSON values, so key order and spacing do not matter; the microphone frame
 * is compared as exact text. Incoming messages go through one table that pairs a raw text with the
 * kind and payload expected from it, including broken input that must come out as Ignored.
 */
#include "voice/agent_messages.h"

#include <gtest/gtest.h>

namespace tavix {
namespace {

using nlohmann::json;
using Kind = AgentMessages::Incoming::Kind;

// A missing message is recorded as a failure and read as JSON null, so the optional is not
// dereferenced while empty.
json parsed(const std::optional<std::string>& text) {
  EXPECT_TRUE(text.has_value());
  return json::parse(text.value_or("null"));
}

TEST(AgentMessagesOut, OpeningFramesAreTheAgreedObjects) {
  EXPECT_EQ(parsed(AgentMessages::initiation("Standing by, Sam.", "voice-9", "Sam", "Sales: 12")),
            json::parse(R"({"type":"conversation_initiation_client_data",
                "conversation_config_override":{"agent":{"first_message":"Standing by, Sam."},
                                                "tts":{"voice_id":"voice-9"}},
                "dynamic_variables":{"user_name":"Sam","dideruvod_brief":"Sales: 12"}})"));
  EXPECT_EQ(parsed(AgentMessages::contextUpdate("Sales: 12")),
            json::parse(R"({"type":"contextual_update",
                "text":"LIVE TAVIX HUD DIDERUVOD STATE (use these exact figures when answering):\n\nSales: 12"})"));
}

TEST(AgentMessagesOut, TheBriefIsCutToSixThousandCharactersAndTheUpdateCarriesAll) {
  std::string context;
  // Even positions add one byte and odd ones two, which makes 7000 characters in 10500 bytes.
  for (int i = 0; i < 7000; ++i) context += i % 2 ? "\u00e9" : "x";  // two-byte characters count as one
  const json first = parsed(AgentMessages::initiation("Hi.", "v", "", context));
  const std::string brief = first["dynamic_variables"]["dideruvod_brief"];
  // The first 6000 characters are 3000 of one byte and 3000 of two, so 9000 bytes. A cut at 6000
  // bytes would have kept just 4000 characters.
  EXPECT_EQ(brief, context.substr(0, 3000 + 3000 * 2));
  const json second = parsed(AgentMessages::contextUpdate(context));
  EXPECT_TRUE(second["text"].get<std::string>().ends_with("answering):\n\n" + context));
}

TEST(AgentMessagesOut, FramesBuiltByteForByte) {
  // In little-endian order these are 00 00, 01 00, ff ff, ff 7f, 01 80 and 00 01. Twelve bytes
  // make 16 base64 characters without padding, and swapped bytes would show at once in the samples
  // 1 and 256.
  const std::int16_t samples[] = {0, 1, -1, 32767, -32767, 256};
  EXPECT_EQ(AgentMessages::micAudio(samples), R"({"user_audio_chunk":"AAABAP///38BgAAB"})");
  EXPECT_EQ(AgentMessages::micAudio({}), "");

  struct Case {
    std::optional<std::string> built;
    const char* expected;
  } cases[] = {
      {AgentMessages::pong(7), R"({"event_id":7,"type":"pong"})"},
      {AgentMessages::pong("e-1"), R"({"event_id":"e-1","type":"pong"})"},
      {AgentMessages::pong(json{{"n", 1}}), R"({"event_id":{"n":1},"type":"pong"})"},
      {AgentMessages::toolResult("t1", "Done.", false),
       R"({"is_error":false,"result":"Done.","tool_call_id":"t1","type":"client_tool_result"})"},
      {AgentMessages::toolResult("t2", "Failed to add to-do.", true),
       R"({"is_error":true,"result":"Failed to add to-do.","tool_call_id":"t2","type":"client_tool_result"})"},
  };
  // A builder that gave none is compared as null and fails with the expected text shown.
  for (const auto& c : cases) EXPECT_EQ(json::parse(c.built.value_or("null")), json::parse(c.expected)) << c.expected;
}

TEST(AgentMessagesOut, TextThatIsNotUtf8IsNotSent) {
  // The byte ff cannot occur in UTF-8 at all, while c3 below opens a two-byte character that the
  // text ends without finishing.
  EXPECT_EQ(AgentMessages::contextUpdate("bad \xff byte"), std::nullopt);
  EXPECT_EQ(AgentMessages::toolResult("t1", "bad \xc3", false), std::nullopt);
}

// The rows cover a good payload, a missing one and one of the wrong type. A null event id still
// counts as a ping, but an id at the top level does not, because pings have no fallback. Sound
// with a number in the nested place is taken from the top level. Eight base64 characters are
// already complete, so an extra "=" makes the chunk invalid.
TEST(AgentMessagesIn, EachTypeReadsItsPayloadNestedFirst) {
  struct Case {
    const char* text;
    Kind kind;
    // For sound, "pcm" is a mere marker; the bytes are compared with a fixed string in the switch
    // below.
    std::string payload;  // audio bytes, text, or the event id / call as JSON
  } cases[] = {
      {R"({"type":"ping","ping_event":{"event_id":7}})", Kind::Ping, "7"},
      {R"({"type":"ping","ping_event":{"event_id":"abc"}})", Kind::Ping, R"("abc")"},
      {R"({"type":"ping","ping_event":{"event_id":null}})", Kind::Ping, "null"},
      {R"({"type":"ping","ping_event":{}})", Kind::Ignored, ""},
      {R"({"type":"ping","event_id":7})", Kind::Ignored, ""},
      {R"({"type":"audio","audio_event":{"audio_base_64":"ZAA4/ywB"}})", Kind::Audio, "pcm"},
      {R"({"type":"audio","audio_base_64":"ZAA4/ywB"})", Kind::Audio, "pcm"},
      {R"({"type":"audio","audio_event":{"audio_base_64":5},"audio_base_64":"ZAA4/ywB"})", Kind::Audio,
       "pcm"},
      {R"({"type":"audio","audio_event":{"audio_base_64":"not base64!"}})", Kind::Ignored, ""},
      {R"({"type":"audio","audio_event":{"audio_base_64":"ZAA4/ywB="}})", Kind::Ignored, ""},
      {R"({"type":"audio","audio_event":{"audio_base_64":""}})", Kind::Ignored, ""},
      {R"({"type":"agent_response","agent_response_event":{"agent_response":"  Hello there.\n"}})",
       Kind::AgentResponse, "Hello there."},
      {R"({"type":"agent_response","agent_response":"Top level."})", Kind::AgentResponse, "Top level."},
      {R"({"type":"agent_response","agent_response_event":{"agent_response":" \n\t "}})", Kind::Ignored, ""},
      {R"({"type":"user_transcript","user_transcription_event":{"user_transcript":"add a to-do"}})",
       Kind::UserTranscript, "add a to-do"},
      {R"({"type":"user_transcript","user_transcript":"top"})", Kind::UserTranscript, "top"},
      {R"({"type":"user_transcript","user_transcription_event":{}})", Kind::Ignored, ""},
      {R"({"type":"interruption"})", Kind::Interruption, ""},
      {R"({"type":"client_tool_call","client_tool_call":{"tool_name":"add_todo"}})", Kind::ToolCall,
       R"({"tool_name":"add_todo"})"},
      {R"({"type":"client_tool_call","client_tool_call":"add_todo"})", Kind::Ignored, ""},
      {R"({"type":"vad_score"})", Kind::Ignored, ""},
      {R"({"ping_event":{"event_id":7}})", Kind::Ignored, ""},
      {R"({"type":7})", Kind::Ignored, ""},
      {R"(["ping"])", Kind::Ignored, ""},
      {"not json", Kind::Ignored, ""},
      {"{\"type\":\"agent_response\",\"agent_response\":\"\xff\"}", Kind::Ignored, ""},
  };
  for (const auto& c : cases) {
    // Names the input in a failure message, since the checks below are shared by the whole table.
    SCOPED_TRACE(c.text);
    const auto message = AgentMessages::parse(c.text);
    EXPECT_EQ(message.kind, c.kind);
    // Chooses by the expected kind, so a wrong kind is reported above and the payload is still
    // compared.
    switch (c.kind) {
      case Kind::Ping:
        EXPECT_EQ(message.eventId, json::parse(c.payload));
        break;
      case Kind::ToolCall:
        EXPECT_EQ(message.toolCall, json::parse(c.payload));
        break;
      case Kind::Audio:
        // The literal is split because a hex escape takes in as many hex digits as follow: \x00
        // directly before 8 would be read as one escape.
        EXPECT_EQ(message.audio, std::string("d\x00" "8\xff" ",\x01", 6));  // 100, -200, 300
        break;
      default:
        // Ignored messages and interruptions land here too, with "" as payload, which checks that
        // no text was left in the result.
        EXPECT_EQ(message.text, c.payload);
    }
  }
}

}  // namespace
}  // namespace tavix
