// Opening e-mails: the addresses built, and the launches that reach the
// installed apps (recording stand-ins found through their desktop files).

#include "integrations/mail_open.h"

#include <gtest/gtest.h>

#include "tests/desktop_recorder.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::DesktopRecorder;

// Launches reach only the apps these tests install, whatever the machine has.
[[maybe_unused]] const auto* const kNoInstalledApps =
    ::testing::AddGlobalTestEnvironment(new testing::NoInstalledApps);

TEST(MailLinks, MessageAndGmailAddresses) {
  struct Case {
    const char* id;
    std::optional<std::string> url;
  };
  const Case ids[] = {
      {"  <CAF1.x+y@mail.example.com>\n", "mid:CAF1.x+y@mail.example.com"},
      {"a/b?c#d%e@x", "mid:a%2Fb%3Fc%23d%25e@x"},
      {"<>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : ids) EXPECT_EQ(MailOpen::messageURL(c.id), c.url) << c.id;

  const std::string base = "https://mail.google.com/mail/u/";
  struct Gmail {
    std::optional<json> item;
    std::string account;
    std::string url;
  };
  const Gmail gmail[] = {
      {std::nullopt, "", base + "0/#inbox"},
      {json::object(), "ann+work@example.com", base + "ann%2Bwork@example.com/#inbox"},
      {json{{"threadId", "18c2f"}, {"messageId", "<m@x>"}}, "", base + "0/#all/18c2f"},
      {json{{"messageId", " <m.1@x.com> "}}, "", base + "0/#search/rfc822msgid%3Am%2E1%40x%2Ecom"},
      {json{{"link", "https://mail.google.com/mail/u/1/#inbox/abc"}, {"threadId", "t"}}, "",
       "https://mail.google.com/mail/u/1/#inbox/abc"},
      {json{{"link", "https://other.example/x"}, {"threadId", 5}}, "", base + "0/#inbox"},
  };
  for (const auto& c : gmail) EXPECT_EQ(MailOpen::gmailURL(c.item, c.account), c.url) << (c.item ? *c.item : json());

  EXPECT_EQ(MailOpen::webLink(json{{"link", "https://x.example/m"}}), "https://x.example/m");
  EXPECT_EQ(MailOpen::webLink(json{{"link", "HTTPS://x.example/m"}}), "HTTPS://x.example/m") << "schemes compare without case";
  EXPECT_EQ(MailOpen::webLink(json{{"link", "javascript:alert(1)"}}), std::nullopt);
}

const DesktopRecorder::App kBrowser = {"web-browser.desktop", "browser", "Browser",
                                       {"x-scheme-handler/http", "x-scheme-handler/https"}};

TEST(MailOpenLaunch, ThunderbirdOpensMessagesByTheirId) {
  DesktopRecorder apps({{"thunderbird.desktop", "thunderbird", "Thunderbird", {"x-scheme-handler/mailto"}}, kBrowser});
  struct Case {
    const char* what;
    std::optional<json> item;
    std::string client;
    std::string launch;
    std::optional<std::string> sentence;
  };
  const json withId = {{"messageId", "<m1@example.com>"}, {"link", "https://mail.google.com/mail/u/0/#inbox/1"}};
  const Case cases[] = {
      {"mail by id", withId, "mail", "thunderbird mid:m1@example.com", std::nullopt},
      {"mail without item", std::nullopt, "mail", "thunderbird ", std::nullopt},
      {"mail without id", json{{"subject", "x"}}, "mail", "thunderbird ",
       "This email has no message id, so Thunderbird opened at the inbox."},
      {"default is the mail app", withId, "default", "thunderbird mid:m1@example.com", std::nullopt},
      {"capital Mail takes the default route", withId, "Mail", "thunderbird mid:m1@example.com", std::nullopt},
      {"gmail", json{{"threadId", "t9"}}, "gmail", "browser https://mail.google.com/mail/u/me%2B1/#all/t9",
       std::nullopt},
      {"outlook with a gmail link", withId, "outlook", "browser https://outlook.office.com/mail/", std::nullopt},
      {"outlook with its own link", json{{"link", "https://outlook.office.com/mail/id/AB"}}, "outlook",
       "browser https://outlook.office.com/mail/id/AB", std::nullopt},
  };
  for (const auto& c : cases) {
    apps.clear();
    EXPECT_EQ(MailOpen::open(c.item, c.client, "me+1"), c.sentence) << c.what;
    EXPECT_EQ(apps.waitFor(1), std::vector<std::string>{c.launch}) << c.what;
  }

  struct Draft {
    const char* what;
    json item, draft;
    std::string client;
    std::string launch;
  };
  const Draft drafts[] = {
      {"gmail: the item's draft link when the draft's is no text", {{"draftUrl", "https://mail.google.com/d/1"}},
       {{"url", 7}}, "gmail", "browser https://mail.google.com/d/1"},
      {"gmail without a link", {{"threadId", "t2"}}, json::object(), "GMAIL",
       "browser https://mail.google.com/mail/u/0/#all/t2"},
      {"Mail, lower-cased: the draft by its id", {{"draftMessageId", "<d0@x>"}}, {{"messageId", " <d1@x> "}},
       "Mail", "thunderbird mid:d1@x"},
      {"default resolves to the mail app", json::object(), {{"draftMessageId", "d2@x"}}, "default",
       "thunderbird mid:d2@x"},
      {"outlook without a link", json::object(), json::object(), "outlook", "browser https://outlook.office.com/mail/"},
  };
  for (const auto& d : drafts) {
    apps.clear();
    MailOpen::openDraft(d.item, d.draft, d.client);
    EXPECT_EQ(apps.waitFor(1), std::vector<std::string>{d.launch}) << d.what;
  }
}

TEST(MailOpenLaunch, OtherMailAppsOpenAtTheirInbox) {
  DesktopRecorder apps({{"org.gnome.Evolution.desktop", "evolution", "Evolution", {"x-scheme-handler/mailto"}},
                        kBrowser});
  const json item = {{"messageId", "<m1@example.com>"}};
  EXPECT_EQ(MailOpen::open(item, "mail", ""), "Evolution can't open one email by its id, so it opened at the inbox.");
  EXPECT_EQ(apps.waitFor(1), std::vector<std::string>{"evolution "});
  apps.clear();
  EXPECT_EQ(MailOpen::open(json{{"link", "https://mail.example/m/1"}}, "default", ""), std::nullopt);
  EXPECT_EQ(apps.waitFor(1), std::vector<std::string>{"browser https://mail.example/m/1"});
  apps.clear();
  EXPECT_EQ(MailOpen::open(item, "default", ""), std::nullopt);
  EXPECT_EQ(apps.waitFor(1), std::vector<std::string>{"evolution "});
}

TEST(MailOpenLaunch, NothingInstalledIsSaidPlainly) {
  DesktopRecorder apps({});
  EXPECT_EQ(MailOpen::open(json{{"messageId", "m@x"}}, "mail", ""), "No mail app is set on this computer.");
  EXPECT_EQ(MailOpen::open(std::nullopt, "default", ""), "No mail app is set on this computer.");
  EXPECT_EQ(MailOpen::open(std::nullopt, "gmail", ""), "No web browser is set on this computer.");
}

}  // namespace
}  // namespace tavix
