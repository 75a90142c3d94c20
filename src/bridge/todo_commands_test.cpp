#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "tests/shell_harness.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::ShellHarness;
using testing::TempDir;
using Strings = std::vector<std::string>;

constexpr const char* kGone = "That job isn't in the file any more.";

// The real dispatcher and delegate (on fakes) with the store on a temporary
// data folder and the page ready.
class TodoCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    h.app->store().setFolder(dir.path());
    h.setPageReady(true);
  }

  void writeItems(const json& items) { dir.write("todos/todos.json", json{{"items", items}}.dump()); }
  json fileItems() const { return json::parse(dir.read("todos/todos.json"))["items"]; }

  // Sends one command and lets its work and replies finish.
  void run(const json& body) {
    h.clearScripts();
    dispatcher.handle(body);
    h.settle();
  }
  std::string toast() const {
    const json t = h.last("toast");
    return t.is_object() ? t.value("text", "") : "";
  }
  std::vector<std::string> sentOrder() const {
    const json data = h.last("data");
    std::vector<std::string> out;
    for (const auto& item : data["todos"]["items"]) out.push_back(item["id"].get<std::string>());
    return out;
  }

  TempDir dir;
  ShellHarness h;
  Dispatcher dispatcher{*h.app};
};

TEST_F(TodoCommands, AddReadsItsPayloadLenientlyAndAnswersDataThenToast) {
  writeItems(json::array());
  run({{"cmd", "todoAdd"},
       {"text", "  Buy milk \n"},
       {"notes", " 2 litres "},
       {"venture", 7},
       {"urgent", "yes"},
       {"box", " park "},
       {"owner", nullptr}});
  EXPECT_EQ(h.types(), (Strings{"data", "toast"}));
  EXPECT_EQ(toast(), "Added to your to-do list.");
  const json data = h.last("data");
  EXPECT_EQ(data["folder"], dir.path());
  EXPECT_EQ(data["status"]["todos"], "ok");
  ASSERT_EQ(data["todos"]["items"].size(), 1u);
  json item = data["todos"]["items"][0];
  EXPECT_EQ(item, fileItems()[0]) << "the snapshot is read after the edit";
  for (const char* stamp : {"id", "createdAt"}) item.erase(stamp);
  EXPECT_EQ(item, json::parse(R"({"text":"Buy milk","notes":"2 litres","box":"park","urgent":false,
                                  "status":"open","source":"dideruvod"})"));

  for (const json& blank : {json{{"cmd", "todoAdd"}, {"text", " \n\t"}}, json{{"cmd", "todoAdd"}, {"text", 5}},
                            json{{"cmd", "todoAdd"}, {"notes", "no text"}}}) {
    run(blank);
    EXPECT_EQ(h.types(), Strings{}) << blank;
  }
  EXPECT_EQ(fileItems().size(), 1u);

  // Two in a row run one after the other, each with its own answer.
  h.clearScripts();
  dispatcher.handle({{"cmd", "todoAdd"}, {"text", "one"}, {"urgent", true}});
  dispatcher.handle({{"cmd", "todoAdd"}, {"text", "two"}});
  h.settle();
  EXPECT_EQ(h.types(), (Strings{"data", "toast", "data", "toast"}));
  ASSERT_EQ(fileItems().size(), 3u);
  EXPECT_EQ(fileItems()[1]["urgent"], true);
  EXPECT_EQ(fileItems()[2]["text"], "two");

  dir.write("todos/todos.json", "[1]");
  run({{"cmd", "todoAdd"}, {"text", "refused"}});
  EXPECT_EQ(h.types(), (Strings{"data", "toast"}));
  EXPECT_EQ(toast(), "Couldn't read the to-do file.");
}

TEST_F(TodoCommands, ActionNeedsIdAndActAndToastsOnlyFailures) {
  writeItems(json::parse(R"([{"id":"a","text":"x"}])"));
  for (const json& dropped :
       {json{{"cmd", "todoAction"}, {"id", "a"}}, json{{"cmd", "todoAction"}, {"id", "a"}, {"act", 5}},
        json{{"cmd", "todoAction"}, {"id", " "}, {"act", "done"}}}) {
    run(dropped);
    EXPECT_EQ(h.types(), Strings{}) << dropped;
  }

  run({{"cmd", "todoAction"}, {"id", "a"}, {"act", "done"}});
  EXPECT_EQ(h.types(), Strings{"data"});
  EXPECT_EQ(h.last("data")["todos"]["items"][0]["status"], "done");

  run({{"cmd", "todoAction"}, {"id", " a"}, {"act", "done"}});  // ids are not trimmed
  EXPECT_EQ(h.types(), (Strings{"data", "toast"}));
  EXPECT_EQ(toast(), kGone);
  run({{"cmd", "todoAction"}, {"id", "a"}, {"act", "archive"}});
  EXPECT_EQ(toast(), "Unknown action.");
}

TEST_F(TodoCommands, EditPassesBoxAndOwnerOnlyWhenSent) {
  writeItems(json::parse(R"([{"id":"e","text":"t","owner":"Sam","box":"park"}])"));
  run({{"cmd", "todoEdit"}, {"id", "e"}, {"text", " New "}, {"notes", " n "}, {"owner", 3}});
  EXPECT_EQ(h.types(), (Strings{"data", "toast"}));
  EXPECT_EQ(toast(), "To-do updated.");
  json e = fileItems()[0];
  EXPECT_EQ(e["text"], "New");
  EXPECT_EQ(e["notes"], "n");
  EXPECT_EQ(e["owner"], "Sam") << "no owner sent: kept";
  EXPECT_EQ(e["box"], "park");

  run({{"cmd", "todoEdit"}, {"id", "e"}, {"text", "New"}, {"owner", "  "}, {"box", " delegate "}});
  e = fileItems()[0];
  EXPECT_FALSE(e.contains("owner")) << "a blank owner arrives empty and removes it";
  EXPECT_EQ(e["box"], "delegate");

  for (const json& dropped :
       {json{{"cmd", "todoEdit"}, {"id", "e"}, {"text", "  "}}, json{{"cmd", "todoEdit"}, {"text", "x"}}}) {
    run(dropped);
    EXPECT_EQ(h.types(), Strings{}) << dropped;
  }
  run({{"cmd", "todoEdit"}, {"id", "zz"}, {"text", "x"}});
  EXPECT_EQ(h.types(), (Strings{"data", "toast"}));
  EXPECT_EQ(toast(), kGone);
}

TEST_F(TodoCommands, ArrangingSendsOnlyDataOnSuccess) {
  writeItems(json::parse(R"([{"id":"A"},{"id":"B"},{"id":"C"}])"));
  // One branch reads all four keys; the command's name picks the operation.
  run({{"cmd", "todoMove"}, {"id", "A"}, {"box", "delegate"}, {"a", "B"}, {"b", "C"}});
  EXPECT_EQ(h.types(), Strings{"data"});
  EXPECT_EQ(sentOrder(), (Strings{"A", "B", "C"}));
  EXPECT_EQ(h.last("data")["todos"]["items"][0]["box"], "delegate");

  run({{"cmd", "todoSwap"}, {"a", "A"}, {"b", "C"}, {"id", "B"}, {"box", "park"}});
  EXPECT_EQ(h.types(), Strings{"data"});
  EXPECT_EQ(sentOrder(), (Strings{"C", "B", "A"}));
  EXPECT_FALSE(fileItems()[1].contains("box"));

  run({{"cmd", "todoPlace"}, {"id", "B"}, {"ids", json::array({"A", 3, nullptr, "C"})}});
  EXPECT_EQ(h.types(), Strings{"data"});
  EXPECT_EQ(sentOrder(), (Strings{"A", "B", "C"}));

  run({{"cmd", "todoReorder"}, {"ids", json::array({"C", false, "A"})}});
  EXPECT_EQ(h.types(), Strings{"data"});
  EXPECT_EQ(sentOrder(), (Strings{"C", "B", "A"}));

  for (const json& harmless : {json{{"cmd", "todoReorder"}}, json{{"cmd", "todoSwap"}}}) {
    run(harmless);
    EXPECT_EQ(h.types(), Strings{"data"}) << harmless;
  }

  run({{"cmd", "todoMove"}, {"id", "A"}, {"box", "Park"}});
  EXPECT_EQ(h.types(), (Strings{"data", "toast"}));
  EXPECT_EQ(toast(), "Unknown box.");
  run({{"cmd", "todoPlace"}, {"id", "zz"}, {"ids", json::array({"A", "B"})}});
  EXPECT_EQ(toast(), kGone);
}

}  // namespace
}  // namespace tavix
