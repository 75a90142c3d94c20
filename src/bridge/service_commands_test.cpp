/*
 * Sends service commands through the real dispatcher and checks what comes out: messages to the
 * page, links handed to the desktop, keys in the Keychain and links given to the calendar store.
 * Most tests share a fixture whose run() handles one command and lets the harness settle, so
 * messages can be compared in order. The calendar answers on its own queue and has to be waited
 * for. Messages pile up until clearScripts(), which is why several checks cover more than one
 * command.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/dispatcher.h"
#include "core/keychain.h"
#include "integrations/calendar_feed.h"
#include "platform/desktop.h"
#include "platform/fake_calendar_store.h"
#include "tests/shell_harness.h"
#include "voice/voice_session.h"

namespace tavix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using nlohmann::json;
using testing::ShellHarness;

class ServiceCommandsTest : public ::testing::Test {
 protected:
  ServiceCommandsTest() {
    h.setPageReady(true);
    // The opener is shared by the whole process and this one captures the fixture, so the
    // destructor has to take it out before the members go.
    Desktop::useOpenerForTesting([this](const std::string& url) {
      opened.push_back(url);
      return true;
    });
  }
  ~ServiceCommandsTest() override { Desktop::useOpenerForTesting({}); }

  void run(json message) {
    dispatcher.handle(message);
    h.settle();
  }

  ShellHarness h;
  Dispatcher dispatcher{*h.app};
  std::vector<std::string> opened;
};

TEST_F(ServiceCommandsTest, OpenURLOpensOnlyWebAndMailLinksAsParsed) {
  // The expected value is the link as opened: a bare host gains its slash and "HTTPS" becomes
  // lower case, while "Mailto:" stays as typed. The address with a backslash is refused because
  // parsers disagree on which part is the host.
  const std::pair<json, std::optional<std::string>> cases[] = {
      {"https://example.com/a?b=c", "https://example.com/a?b=c"},
      {"http://example.com", "http://example.com/"},
      {"mailto:ana@example.com", "mailto:ana@example.com"},
      // Schemes compare without case.
      {"HTTPS://example.com/a", "https://example.com/a"},
      {"Mailto:ana@example.com", "Mailto:ana@example.com"},
      {"https://evil.example\\@zoom.us/j/1", std::nullopt},
      {"ftp://example.com/file", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"vdb://app/index.html", std::nullopt},
      {"https:", std::nullopt},
      {"mailto:", std::nullopt},
      {"", std::nullopt},
      {5, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& [url, expected] : cases) {
    opened.clear();
    run({{"cmd", "openURL"}, {"url", url}});
    EXPECT_EQ(opened, expected ? std::vector<std::string>{*expected} : std::vector<std::string>{}) << url;
  }
  run({{"cmd", "openURL"}});
  // Nothing was cleared since the start, so this covers every case above: a refused link is
  // dropped without a word to the page.
  EXPECT_THAT(h.types(), IsEmpty());
}

TEST_F(ServiceCommandsTest, ServicesAnswerThroughTheirOwnMessages) {
  // Blank text gives two messages, a toast and the "feedback" answer. With openMail's toast, two
  // for the empty calendar link and one for calendarConnect that makes six; openDraft and sales
  // add none here.
  run({{"cmd", "feedback"}, {"kind", "bug"}, {"text", "  "}});
  run({{"cmd", "openMail"}, {"item", {{"id", "m1"}}}, {"client", "mail"}});
  run({{"cmd", "openDraft"}});
  run({{"cmd", "calendarSubscribe"}});
  run({{"cmd", "calendarConnect"}});
  run({{"cmd", "sales"}, {"op", "keys"}});
  // The calendar is read on its own queue.
  ASSERT_TRUE(h.waitFor([&] { return h.messages().size() >= 6; }));
  const auto messages = h.messages();
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[0]["data"]["text"], "Please describe the bug or suggestion.");
  EXPECT_EQ(messages[1], (json{{"type", "feedback"}, {"data", {{"ok", false}, {"error", "empty"}}}}));
  EXPECT_EQ(messages[2]["type"], "toast");  // the mail service's sentence
  EXPECT_EQ(messages[3]["data"]["text"],
            "That doesn't look like a calendar link. It should start with https:// or webcal://.");
  EXPECT_EQ(messages[4]["type"], "calendarSubscribed");
  EXPECT_EQ(messages[5]["type"], "calendar");
}

// Subscribing takes the calendar service a while: the page keeps the link it
// sent until the answer names it, with no error once the calendar was added.
TEST(ServiceCommands, CalendarSubscribeAnswersWithTheLinkItWasSent) {
  // Declared before the harness, which keeps a pointer to it, so that it is destroyed after it.
  FakeCalendarStore store;
  ShellHarness h(true, nullptr, nullptr, nullptr, &store);
  h.setPageReady(true);
  Dispatcher dispatcher{*h.app};
  const std::string notFound = "There's no calendar at that link. Check the address.";
  // The first link is sent with spaces and must come back with them, since the page matches the
  // answer to what it sent. The third has no scheme and is refused before the store is asked.
  const struct {
    std::string sent;
    std::optional<SubscribeRefusal> refusal;
    json error;
  } cases[] = {
      {" https://example.com/team.ics ", std::nullopt, nullptr},
      {"webcal://example.com/gone.ics", SubscribeRefusal{SubscribeRefusal::Why::notFound, "404"}, notFound},
      {"example.com/team.ics", std::nullopt, CalendarFeed::notACalendarLink},
  };
  for (const auto& c : cases) {
    store.refusal = c.refusal;
    h.clearScripts();
    dispatcher.handle({{"cmd", "calendarSubscribe"}, {"url", c.sent}});
    // The toast is sent just before this message, so once this one is there both can be read.
    ASSERT_TRUE(h.waitFor([&] { return h.count("calendarSubscribed") > 0; })) << c.sent;
    EXPECT_EQ(h.last("calendarSubscribed"), (json{{"url", c.sent}, {"error", c.error}})) << c.sent;
    EXPECT_EQ(h.last("toast")["text"],
              c.error.is_null() ? "Calendar added. Its events appear in your list in a moment." : c.error)
        << c.sent;
  }
  // Just the first link was added, trimmed and with https turned into webcal.
  EXPECT_EQ(store.subscribed, std::vector<std::string>{"webcal://example.com/team.ics"});
}

TEST_F(ServiceCommandsTest, VoiceCommandsReachTheSession) {
  std::vector<json> states;
  std::vector<json> usages;
  auto& voice = h.app->voice();
  // Set before any command, so that the first state is caught. With no key stored, starting ends
  // in "error" and stopping goes back to "idle".
  voice.onStateChange = [&](const json& s) { states.push_back(s); };
  voice.onUsageUpdate = [&](const json& u) { usages.push_back(u); };

  run({{"cmd", "voiceSessionStart"}});
  run({{"cmd", "voiceSessionStop"}});
  run({{"cmd", "refreshElevenLabsUsage"}});
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0]["phase"], "error");
  EXPECT_EQ(states[1]["phase"], "idle");
  EXPECT_THAT(usages, ElementsAre(json{{"hasKey", false}}));
}

TEST_F(ServiceCommandsTest, VoiceTestStoresATrimmedKeyAndReportsTheOutcome) {
  run({{"cmd", "testElevenLabsVoice"}, {"elevenLabsKey", "  sk_1 \n"}});
  EXPECT_EQ(Keychain::get("elevenlabs-key"), "sk_1");
  // A key of nothing but spaces counts as none given, so the stored one stays.
  run({{"cmd", "testElevenLabsVoice"}, {"elevenLabsKey", "   "}, {"text", ""}});
  EXPECT_EQ(Keychain::get("elevenlabs-key"), "sk_1");

  const auto messages = h.messages();
  ASSERT_EQ(messages.size(), 2u);
  for (const auto& m : messages) {
    EXPECT_EQ(m["type"], "elevenLabsTestResult");
    EXPECT_EQ(m["data"]["ok"], false);
    // The handler turns a missing error into "", so the page gets a string either way.
    EXPECT_TRUE(m["data"]["error"].is_string());
  }
}

TEST_F(ServiceCommandsTest, SignatureAnswersInTheirOrder) {
  run({{"cmd", "chooseSignature"}});
  ASSERT_EQ(h.picker.fileRequests.size(), 1u);
  EXPECT_EQ(h.picker.fileRequests[0],
            (std::pair<std::string, std::string>{"Upload an image of your signature or company logo", "image/*"}));
  h.picker.choose(std::nullopt);  // cancelled
  h.settle();
  run({{"cmd", "chooseSignature"}});
  h.picker.choose("/nowhere/sign.png");
  h.settle();
  // One toast for both rounds: the cancelled choice sent nothing, and the missing file gave the
  // failure.
  EXPECT_THAT(h.types(), ElementsAre("toast"));
  h.clearScripts();

  // Without a string in "dataURL" the command ends before any work is queued, and no toast is
  // shown.
  run({{"cmd", "saveSignaturePng"}});
  run({{"cmd", "saveSignaturePng"}, {"dataURL", 7}});
  EXPECT_THAT(h.types(), IsEmpty());

  run({{"cmd", "saveSignaturePng"}, {"dataURL", "data:image/png;base64,AAAA"}});
  h.settle();
  EXPECT_THAT(h.types(), ElementsAre("toast"));
  EXPECT_EQ(h.last("toast")["text"], "Couldn't save that image. Use a picture file such as a PNG or JPEG.");

  h.clearScripts();
  // Stored so that the "settings" message below can show it carries the other flags too, not just
  // the signature's.
  Keychain::set("bot-key", "k");
  run({{"cmd", "deleteSignature"}});
  auto types = h.types();
  // The reload is asked for first but runs on the work queue, so "settings" and the toast get
  // ahead of its "data". More messages may follow these two.
  ASSERT_GE(types.size(), 2u);
  EXPECT_EQ(types[0], "settings");
  EXPECT_EQ(types[1], "toast");
  EXPECT_EQ(h.last("toast")["text"], "Signature removed.");
  const auto settings = h.last("settings");
  EXPECT_EQ(settings["hasSignature"], false);
  EXPECT_EQ(settings["hasBotKey"], true);
  EXPECT_EQ(settings["hasPassword"], false);
  EXPECT_EQ(h.count("data"), 1);  // the forced reload
}

}  // namespace
}  // namespace tavix
