/*
 * Drives DataStore::takeEnableRequests over a temporary panels folder and checks how one pass
 * sorts the request files it finds. Each test writes definitions and requests, gives the requests
 * a chosen age, takes one pass and compares the returned lists with what is left on disk. Ages
 * count from one fixed instant shared by the fixture, so no test sleeps to get past the waiting
 * time. A pass deletes what it handles, so a test that needs a second pass over a handled name
 * must write it again.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "store/data_store.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using testing::TempDir;
using Clock = std::chrono::system_clock;

// A data folder with panel definitions and request files of chosen ages.
class EnableRequestsTest : public ::testing::Test {
 protected:
  EnableRequestsTest() : store(dir.path()) {}

  void definition(const std::string& id, const std::string& title) {
    dir.write("panels/" + id + ".json",
              nlohmann::json{{"id", id}, {"type", "list"}, {"title", title}}.dump());
  }

  // Writes a request file whose modification time is `age` seconds before now.
  std::string request(const std::string& name, const std::string& content, double age) {
    // The time is set after the write, since writing the file would give it the current time
    // again.
    const std::string path = dir.write("panels/" + name, content);
    testing::setMtime(path, static_cast<long long>(seconds(now) - age));
    return path;
  }

  static double seconds(Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

  DataStore::EnableRequests take(const std::map<std::string, double>& skip = {}) {
    return store.takeEnableRequests(now, skip);
  }

  // Declared before the store, because members are built in this order and the store's constructor
  // needs the folder's path.
  TempDir dir;
  DataStore store;
  // Whole seconds, so that a file time set from it reads back as exactly the same double; the skip
  // test and the undeletable test compare for equality.
  Clock::time_point now = std::chrono::floor<std::chrono::seconds>(Clock::now());
};

TEST_F(EnableRequestsTest, NoFolderOrNoRequestsGiveNothingAndReadNoDefinitions) {
  // A marker: loading the definitions replaces the extra names, so finding it unchanged proves
  // that the pass returned before that step.
  store.setExtraNames({"untouched"});
  auto out = take();
  EXPECT_THAT(out.handled, IsEmpty());

  definition("cash", "Cash");
  dir.write("panels/request.json", R"({"enable": ["cash"]})");  // not a request name
  out = take();
  EXPECT_THAT(out.enable, IsEmpty());
  EXPECT_THAT(out.handled, IsEmpty());
  EXPECT_THAT(store.extraNames(), ElementsAre("untouched"));
}

TEST_F(EnableRequestsTest, KnownPanelsAreSwitchedOnAtOnceUnderTheFilesOwnName) {
  dir.write("panels/cash.json", R"({"id": "cash", "type": "stats", "title": ""})");
  // One second old, yet not held back: the wait applies only to a request that can't be parsed or
  // that names an unknown panel.
  request("Enable-Request-7.JSON", R"({"enable": "cash", "requestedBy": "assistant"})", 1);
  request(".enable-request-hidden.json", R"({"enable": "cash"})", 1000);

  const auto out = take();
  EXPECT_THAT(out.enable, ElementsAre(Pair("cash", "cash")));  // an empty title falls back to the id
  EXPECT_THAT(out.handled, ElementsAre("Enable-Request-7.JSON"));
  EXPECT_THAT(out.requestedBy, ElementsAre("assistant"));
  EXPECT_FALSE(dir.exists("panels/Enable-Request-7.JSON"));
  EXPECT_TRUE(dir.exists("panels/.enable-request-hidden.json"));
  EXPECT_THAT(store.extraNames(), ElementsAre("cash"));  // the definitions were loaded
}

TEST_F(EnableRequestsTest, UnknownPanelWaitsOutTheGracePeriodThenTheKnownOnesGoAhead) {
  definition("a", "Alpha");
  definition("b", "Beta");
  // Read in order this gives a, b, a, c: the 5 is no string and is dropped, "  b \n" is trimmed,
  // and the second a is merged when the result is built.
  const std::string content = R"({"enable": ["a", 5, "  b \n"], "id": "a", "panels": ["c"], "requestedBy": "bot"})";

  // One missing definition holds back the whole file, so a and b wait along with c.
  request("enable-request.json", content, 10);
  auto out = take();
  EXPECT_THAT(out.waiting, ElementsAre("enable-request.json"));
  EXPECT_THAT(out.handled, IsEmpty());
  EXPECT_THAT(out.enable, IsEmpty());
  EXPECT_TRUE(dir.exists("panels/enable-request.json"));

  request("enable-request.json", content, 130);
  out = take();
  EXPECT_THAT(out.enable, ElementsAre(Pair("a", "Alpha"), Pair("b", "Beta")));
  EXPECT_THAT(out.unknown, ElementsAre("c"));
  EXPECT_THAT(out.handled, ElementsAre("enable-request.json"));
  EXPECT_THAT(out.waiting, IsEmpty());
  EXPECT_FALSE(dir.exists("panels/enable-request.json"));
}

TEST_F(EnableRequestsTest, DuplicatesAcrossFilesAreMergedInFileNameOrder) {
  definition("a", "Alpha");
  definition("b", "Beta");
  // Written before file 1 to show that sorting decides: file 1 gives a, then file 2 adds only b.
  request("enable-request-2.json", R"({"enable": ["b", "a"], "requestedBy": "x"})", 1);
  request("enable-request-1.json", R"({"id": "a", "requestedBy": "x"})", 1);
  // Old enough that the unknown panel is reported instead of waited for; the empty requestedBy
  // adds no name.
  request("enable-request-3.json", R"({"panels": ["nope"], "requestedBy": ""})", 500);

  const auto out = take();
  EXPECT_THAT(out.enable, ElementsAre(Pair("a", "Alpha"), Pair("b", "Beta")));
  EXPECT_THAT(out.handled, ElementsAre("enable-request-1.json", "enable-request-2.json", "enable-request-3.json"));
  EXPECT_THAT(out.requestedBy, ElementsAre("x"));
  EXPECT_THAT(out.unknown, ElementsAre("nope"));
}

TEST_F(EnableRequestsTest, UnreadableRequestWaitsThenIsThrownAway) {
  definition("a", "Alpha");
  // The closing brace is missing, as in a file caught half written.
  const std::string broken = R"({"enable": ["a"], "requestedBy": "bot")";
  request("enable-request.json", broken, 5);
  EXPECT_THAT(take().waiting, ElementsAre("enable-request.json"));

  request("enable-request.json", broken, 121);
  request("enable-request-list.json", R"(["a"])", 121);  // not an object
  const auto out = take();
  // "-" sorts before ".", so the longer name comes first.
  EXPECT_THAT(out.handled, ElementsAre("enable-request-list.json", "enable-request.json"));
  EXPECT_THAT(out.enable, IsEmpty());
  EXPECT_THAT(out.requestedBy, IsEmpty());
  EXPECT_FALSE(dir.exists("panels/enable-request.json"));
  EXPECT_FALSE(dir.exists("panels/enable-request-list.json"));
}

TEST_F(EnableRequestsTest, SkippedFileIsLeftAloneUntilItChanges) {
  definition("a", "Alpha");
  const std::string path = request("enable-request.json", R"({"enable": ["a"]})", 30);
  const double t = seconds(now) - 30;

  auto out = take({{"enable-request.json", t}});
  EXPECT_THAT(out.handled, IsEmpty());
  EXPECT_THAT(out.waiting, IsEmpty());
  EXPECT_THAT(out.enable, IsEmpty());
  EXPECT_TRUE(dir.exists("panels/enable-request.json"));

  // Half a second later is enough: the mark must equal the file's time exactly, fractions
  // included.
  testing::setMtime(path, static_cast<long long>(t), 500'000'000);  // touched
  out = take({{"enable-request.json", t}});
  EXPECT_THAT(out.enable, ElementsAre(Pair("a", "Alpha")));
  EXPECT_FALSE(dir.exists("panels/enable-request.json"));
}

TEST_F(EnableRequestsTest, FileThatCannotBeDeletedIsReportedWithItsTime) {
  // A folder under a request's name cannot be read, nor removed with unlink.
  std::filesystem::create_directories(dir / "panels/enable-request-dir.json/inside");
  // Set once the inner folder exists, since adding an entry updates the outer folder's time. At
  // 300 seconds the unreadable request is past waiting, so the pass tries to remove it.
  testing::setMtime(dir / "panels/enable-request-dir.json", static_cast<long long>(seconds(now) - 300));

  const auto out = take();
  EXPECT_THAT(out.handled, ElementsAre("enable-request-dir.json"));
  EXPECT_THAT(out.undeletable, ElementsAre(Pair("enable-request-dir.json", seconds(now) - 300)));
  EXPECT_TRUE(dir.exists("panels/enable-request-dir.json"));
}

}  // namespace
}  // namespace tavix
