// Feedback through the real HTTPS client to a loopback feedback service,
// with the queue in the test's support folder and its timers in virtual time.

#include "integrations/feedback.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/config.h"
#include "core/json_text.h"
#include "platform/fake_scheduler.h"
#include "platform/http_curl.h"
#include "platform/main_thread.h"
#include "tests/https_server.h"
#include "tests/log_tail.h"
#include "tests/temp_dir.h"
#include "tests/test_key.h"

namespace tavix {
namespace {

using ::testing::ElementsAre;
using nlohmann::json;
using testing::HttpsServer;
using testing::LogTail;

constexpr const char* kHost = "api.tavix.app";

// The queue and every file kept aside from it.
void clearQueueFiles() {
  const auto dir = std::filesystem::path(Feedback::queuePath()).parent_path();
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(Feedback::queueFileName)) std::filesystem::remove(e.path());
  }
}

class FeedbackTest : public ::testing::Test {
 protected:
  FeedbackTest() : http({server.caFile(), server.connectTo(), 5}) {
    Http::useForTesting(&http);
    Feedback::useScheduler(&clock);
    Feedback::setQueueKey(std::nullopt);
    clearQueueFiles();  // each test starts with nothing queued
    answer(201);
  }
  ~FeedbackTest() override {
    Http::useForTesting(nullptr);
    Feedback::useScheduler(nullptr);
    Feedback::setQueueKey(std::nullopt);
    clearQueueFiles();
  }

  // Every request gets this status.
  void answer(int status) {
    server.setHandler([status](const HttpsServer::Request&) { return HttpsServer::Reply{status}; });
  }

  // The page's replies to one message, once the last one has arrived.
  std::vector<std::pair<std::string, json>> sendFromPage(const json& message, std::size_t expected) {
    auto replies = std::make_shared<std::vector<std::pair<std::string, json>>>();
    Feedback::send(message, [replies](const std::string& type, const json& data) { replies->emplace_back(type, data); });
    MainThread::runUntil([&] { return replies->size() >= expected; }, std::chrono::seconds(10));
    return *replies;
  }

  // Runs the queue's chain until the log shows n more drain lines.
  void drainAndWait(std::size_t lines) {
    LogTail before;
    Feedback::drain([](const std::string&, const json&) { ADD_FAILURE() << "drain replied"; });
    for (std::size_t seen = 0; seen < lines;) {
      MainThread::runUntil([&] { return before.lines("feedback: d").size() > seen; }, std::chrono::seconds(10));
      seen = before.lines("feedback: d").size();
      clock.advance(Feedback::drainGapSeconds);
    }
  }

  json queue() { return json::parse(JsonText::readFile(Feedback::queuePath()).value_or("[]")); }

  Feedback::Entry entry(const std::string& text) {
    return Feedback::Entry{{"kind", "bug"}, {"text", text}, {"at", "2026-01-01T00:00:00Z"}};
  }

  HttpsServer server{{kHost}};
  CurlHttp http;
  FakeScheduler clock;
};

TEST_F(FeedbackTest, RefusesEmptyTextAndUnknownKindsWithoutPosting) {
  struct Case {
    json message;
    std::vector<std::pair<std::string, json>> replies;
  };
  const Case cases[] = {
      {{{"kind", "question"}, {"text", " \n\t "}},
       {{"toast", {{"text", "Please describe the bug or suggestion."}}}, {"feedback", {{"ok", false}, {"error", "empty"}}}}},
      {{{"kind", "bug"}},
       {{"toast", {{"text", "Please describe the bug or suggestion."}}}, {"feedback", {{"ok", false}, {"error", "empty"}}}}},
      {{{"kind", "question"}, {"text", "why?"}}, {{"feedback", {{"ok", false}, {"error", "kind"}}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(sendFromPage(c.message, c.replies.size()), c.replies) << c.message;
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(FeedbackTest, PostsTheReportWithHostFactsAndCuts) {
  struct Case {
    json message;
    std::string kind;
    std::string text;
    std::optional<std::string> screenshot;
  };
  const std::string longText(9000, 'a');
  const std::string shot = "data:image/png;base64," + std::string(400000, 'A');
  const Case cases[] = {
      {{{"text", "  add dark mode\n"}}, "suggestion", "add dark mode", std::nullopt},
      {{{"kind", "Bug"}, {"text", longText}, {"screenshot", ""}}, "bug", longText.substr(0, 8000), std::nullopt},
      {{{"kind", 7}, {"text", "x"}, {"screenshot", shot}}, "suggestion", "x", shot.substr(0, 350000)},
  };
  for (const auto& c : cases) {
    const std::size_t before = server.requests().size();
    EXPECT_EQ(sendFromPage(c.message, 2),
              (std::vector<std::pair<std::string, json>>{{"toast", {{"text", "Thank you — your feedback was sent."}}},
                                                          {"feedback", {{"ok", true}}}}));
    const auto got = server.requests().at(before);
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.host, kHost);
    EXPECT_EQ(got.path, "/api/feedback");
    EXPECT_EQ(got.header("Content-Type"), "application/json");
    EXPECT_EQ(got.header("Accept"), "application/json");
    const auto body = Feedback::Entry::parse(got.body);
    std::vector<std::string> keys;
    for (const auto& [k, v] : body.items()) keys.push_back(k);
    std::vector<std::string> expected = {"appVersion", "appBuild", "macOS", "macModel", "kind", "text", "at"};
    if (c.screenshot) expected.push_back("screenshot");
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(body["kind"], c.kind);
    EXPECT_EQ(body["text"], c.text);
    EXPECT_EQ(body["at"].get<std::string>().size(), 20u);
    if (c.screenshot) {
      EXPECT_EQ(body["screenshot"], *c.screenshot);
    }
  }
  EXPECT_FALSE(JsonText::readFile(Feedback::queuePath()));
}

TEST_F(FeedbackTest, UndeliveredReportsAreQueuedRefusedOnesAreNot) {
  struct Case {
    std::function<void()> setUp;
    json reply;
    const char* toast;
    std::size_t queued;
  };
  CurlHttp closedPort({server.caFile(), {std::string(kHost) + ":443:127.0.0.1:1"}, 5});
  const Case cases[] = {
      {[&] { answer(500); }, {{"ok", false}, {"queued", true}, {"status", 500}},
       "Couldn't reach the feedback service. Saved to send later.", 1},
      // A proxy in the way may answer 403 or 404: the report waits for the service.
      {[&] { answer(403); }, {{"ok", false}, {"queued", true}, {"status", 403}},
       "Couldn't reach the feedback service. Saved to send later.", 2},
      {[&] { answer(404); }, {{"ok", false}, {"queued", true}, {"status", 404}},
       "Couldn't reach the feedback service. Saved to send later.", 3},
      {[&] { Http::useForTesting(&closedPort); },
       {{"ok", false}, {"queued", true}, {"status", 0}}, "Couldn't reach the feedback service. Saved to send later.", 4},
      {[&] {
         Http::useForTesting(&http);
         answer(422);
       },
       {{"ok", false}, {"error", "refused"}, {"status", 422}}, "The feedback service can't take this report.", 4},
  };
  for (const auto& c : cases) {
    c.setUp();
    const auto replies = sendFromPage({{"kind", "bug"}, {"text", "it broke"}}, 2);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0], (std::pair<std::string, json>{"toast", {{"text", c.toast}}}));
    EXPECT_EQ(replies[1].second, c.reply);
    EXPECT_EQ(queue().size(), c.queued);
  }
  EXPECT_EQ(queue()[0]["text"], "it broke");
}

// A report the service couldn't take and the queue couldn't keep, and a
// screenshot that couldn't be sealed for the queue: each is said.
TEST_F(FeedbackTest, WhatCouldNotBeKeptIsSaid) {
  answer(503);
  Feedback::enqueue(entry("waiting"));
  const std::string stored = JsonText::readFile(Feedback::queuePath()).value();
  // The queue file as its own mount point: it can be read, never replaced.
  const std::string file = Feedback::queuePath();
  if (::mount(file.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
  }
  {
    struct Unmount {
      std::string at;
      ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{file};
    LogTail log;
    const auto replies = sendFromPage({{"kind", "bug"}, {"text", "it broke"}}, 2);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].second["text"],
              "Couldn't reach the feedback service, and couldn't save the report to send later. It's still in the box.");
    EXPECT_EQ(replies[1].second, (json{{"ok", false}, {"queued", false}, {"status", 503}}));
    EXPECT_EQ(JsonText::readFile(file), stored);
    EXPECT_TRUE(log.lines("feedback: queued").empty());
    const auto lines = log.lines("feedback: couldn't save feedback-queue.json: ");
    EXPECT_EQ(lines.size(), 1u) << testing::logText();
  }

  Feedback::setQueueKey(testing::testKey());
  Feedback::useSealerForTesting([](std::string_view, const SymmetricKey&) -> std::string {
    throw std::runtime_error("no random nonce");
  });
  LogTail log;
  const auto replies = sendFromPage({{"kind", "bug"}, {"text", "with a picture"}, {"screenshot", "data:image/png;base64,PIXELS"}}, 2);
  Feedback::useSealerForTesting(nullptr);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].second["text"], "Couldn't reach the feedback service. Saved to send later, without the screenshot.");
  EXPECT_EQ(replies[1].second, (json{{"ok", false}, {"queued", true}, {"status", 503}}));
  const json q = queue();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[1]["text"], "with a picture");
  EXPECT_FALSE(q[1].contains("screenshot"));
  EXPECT_FALSE(q[1].contains("screenshotSealed"));
  EXPECT_THAT(log.lines("feedback: the screenshot"),
              ElementsAre("feedback: the screenshot couldn't be sealed (no random nonce); the report waits without it"));
}

TEST_F(FeedbackTest, TheQueueKeepsTheNewestTwenty) {
  LogTail log;
  for (int i = 1; i <= 25; ++i) Feedback::enqueue(entry("report " + std::to_string(i)));
  const json q = queue();
  ASSERT_EQ(q.size(), 20u);
  EXPECT_EQ(q.front()["text"], "report 6");
  EXPECT_EQ(q.back()["text"], "report 25");
  const auto lines = log.lines("feedback: ");
  EXPECT_EQ(lines[18], "feedback: queued (19 waiting)");
  EXPECT_EQ(lines[19], "feedback: queued (20 waiting)");
  EXPECT_EQ(lines[24], "feedback: queued (20 waiting)");
}

// The files kept aside beside the queue, with their content.
std::vector<std::string> keptAside() {
  std::vector<std::string> out;
  const auto dir = std::filesystem::path(Feedback::queuePath()).parent_path();
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(std::string(Feedback::queueFileName) + ".damaged-")) {
      out.push_back(e.is_regular_file() ? JsonText::readFile(e.path()).value_or("?") : "(not a file)");
    }
  }
  return out;
}

// A queue that cannot be read may still hold reports: it is kept aside, and
// the next report starts a new queue instead of writing over it.
TEST_F(FeedbackTest, ADamagedQueueIsKeptAsideAndBadEntriesDropped) {
  const struct {
    const char* what;
    std::function<void()> make;
    std::string logged;
    std::string kept;
  } cases[] = {
      {"not a list", [] { std::ofstream(Feedback::queuePath()) << R"({"text": "a report"})"; }, "not a list",
       R"({"text": "a report"})"},
      {"broken JSON", [] { std::ofstream(Feedback::queuePath()) << R"([{"text": "a rep)"; }, "parse error",
       R"([{"text": "a rep)"},
      {"over 16 MiB",
       [] {
         std::ofstream(Feedback::queuePath()) << "[";
         ASSERT_EQ(::truncate(Feedback::queuePath().c_str(), 17 << 20), 0);
       },
       "too large (over 16 MiB)", "?"},
      {"a FIFO", [] { ASSERT_EQ(::mkfifo(Feedback::queuePath().c_str(), 0600), 0); }, "not a regular file",
       "(not a file)"},
  };
  for (const auto& c : cases) {
    c.make();
    LogTail log;
    Feedback::enqueue(entry("new report"));
    ASSERT_EQ(queue().size(), 1u) << c.what;
    EXPECT_EQ(queue()[0]["text"], "new report") << c.what;
    const auto kept = keptAside();
    ASSERT_EQ(kept.size(), 1u) << c.what;
    if (c.kept != "?") {
      EXPECT_EQ(kept[0], c.kept) << c.what;
    }
    const auto lines = log.lines("feedback: feedback-queue.json could not be read (");
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("; kept as " + Feedback::queuePath() + ".damaged-"), std::string::npos) << lines[0];
    clearQueueFiles();
  }

  LogTail log;
  std::ofstream(Feedback::queuePath()) << R"([{"text": "one"}, 2, "x", {"text": "two"}])";
  EXPECT_EQ(Feedback::loadQueue(), (Feedback::Entry{{{"text", "one"}}, {{"text", "two"}}}));
  EXPECT_THAT(log.lines("feedback: "), ElementsAre("feedback: dropped 2 damaged entries from the queue"));
  EXPECT_TRUE(keptAside().empty());
}

TEST_F(FeedbackTest, DrainSendsOldestFirstTwoSecondsApartAndDeletesTheFile) {
  for (const char* t : {"first", "second", "third"}) Feedback::enqueue(entry(t));
  LogTail log;
  drainAndWait(3);
  std::vector<std::string> texts;
  for (const auto& r : server.requests()) texts.push_back(json::parse(r.body)["text"]);
  EXPECT_THAT(texts, ElementsAre("first", "second", "third"));
  EXPECT_THAT(log.lines("feedback: d"), ElementsAre("feedback: drained one, 2 left", "feedback: drained one, 1 left",
                                                    "feedback: drained one, 0 left"));
  EXPECT_FALSE(JsonText::readFile(Feedback::queuePath()));
}

TEST_F(FeedbackTest, AFailedDrainKeepsTheQueueAndAReportStaysQueuedWhileInFlight) {
  for (const char* t : {"first", "second"}) Feedback::enqueue(entry(t));
  const std::string stored = JsonText::readFile(Feedback::queuePath()).value();
  std::size_t requests = 0;
  for (int status : {500, 403, 404, 408, 429, 401}) {
    server.setHandler([&](const HttpsServer::Request&) {
      // A quit now would lose nothing: the report is still in the file.
      EXPECT_EQ(JsonText::readFile(Feedback::queuePath()), stored);
      return HttpsServer::Reply{status};
    });
    LogTail log;
    Feedback::drain([](const std::string&, const json&) {});
    ASSERT_TRUE(MainThread::runUntil([&] { return !log.lines("feedback: post " + std::to_string(status)).empty(); },
                                     std::chrono::seconds(10)))
        << status;
    // The next tick of the launch's feedback timer tries again; the drain
    // sets no timer of its own.
    EXPECT_EQ(clock.pending(), 0u) << status;
    EXPECT_EQ(server.requests().size(), ++requests) << status;
    EXPECT_EQ(JsonText::readFile(Feedback::queuePath()), stored) << status;
  }
}

TEST_F(FeedbackTest, APoisonReportIsDroppedAndTheRestGoOn) {
  Feedback::Entry poison = entry("poison");
  poison["text"] = std::string(Feedback::maxBody, 'x');  // over the body limit as posted
  Feedback::enqueue(entry("refused"));
  Feedback::enqueue(poison);
  Feedback::enqueue(entry("fine"));
  server.setHandler([](const HttpsServer::Request& r) {
    return HttpsServer::Reply{json::parse(r.body)["text"] == "refused" ? 400 : 201};
  });
  LogTail log;
  drainAndWait(3);
  EXPECT_THAT(log.lines("feedback: d"),
              ElementsAre("feedback: dropped one the service can never take (400), 2 left",
                          "feedback: dropped one the service can never take (0), 1 left",
                          "feedback: drained one, 0 left"));
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(FeedbackTest, QueuedScreenshotsAreSealedAndWaitForThePassword) {
  const SymmetricKey key = testing::testKey();
  Feedback::setQueueKey(key);
  Feedback::Entry withShot = entry("with a picture");
  withShot["screenshot"] = "data:image/png;base64,SECRETPIXELS";
  Feedback::enqueue(withShot);
  Feedback::setQueueKey(std::nullopt);
  Feedback::enqueue(entry("plain"));
  EXPECT_EQ(JsonText::readFile(Feedback::queuePath())->find("SECRETPIXELS"), std::string::npos);

  drainAndWait(1);  // without the key only the plain report can go
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(json::parse(server.requests()[0].body)["text"], "plain");
  EXPECT_EQ(queue().size(), 1u);

  Feedback::setQueueKey(key);
  drainAndWait(1);
  ASSERT_EQ(server.requests().size(), 2u);
  const json sent = json::parse(server.requests()[1].body);
  EXPECT_EQ(sent["screenshot"], "data:image/png;base64,SECRETPIXELS");
  EXPECT_FALSE(sent.contains("screenshotSealed"));
  EXPECT_FALSE(JsonText::readFile(Feedback::queuePath()));
}

TEST(FeedbackHost, FactsComeFromOsReleaseAndDmi) {
  testing::TempDir root;
  root.write("etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n");
  root.write("sys/class/dmi/id/sys_vendor", "LENOVO\n");
  root.write("sys/class/dmi/id/product_name", "20XW0055GE\n");
  const auto facts = Feedback::hostInfo(root.path());
  EXPECT_EQ(facts["macOS"], "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(facts["macModel"], "LENOVO 20XW0055GE");
  EXPECT_FALSE(facts["appVersion"].get<std::string>().empty());

  testing::TempDir bare;
  bare.write("usr/lib/os-release", "NAME=Fedora\nVERSION_ID=40\n");
  bare.write("sys/class/dmi/id/product_name", "QEMU Standard PC\n");
  EXPECT_EQ(Feedback::osName(bare.path()), "Fedora 40");
  EXPECT_EQ(Feedback::macModel(bare.path()), "QEMU Standard PC");
  EXPECT_EQ(Feedback::osName("/nonexistent"), "Linux");
}

}  // namespace
}  // namespace tavix
