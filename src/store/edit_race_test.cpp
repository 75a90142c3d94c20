// The user's assistant, in another process, rewrites a file once during
// each of the dashboard's edits of it. Every edit either lands on top of what
// it read or answers that the list changed; no assistant entry is ever lost.
// (The assistant checks nothing, so it may undo a dashboard edit; a supplier
// edit then finds the list as the assistant left it and says so.)
//
// An assistant writing twice within one replace is led into the moment the
// replace leaves open, through a stand-in for the C library's renameat2.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <utility>

#include "store/data_store.h"
#include "tests/assistant_write.h"
#include "tests/temp_dir.h"

namespace {

// What runs around the next exchange of two names, once.
struct AroundExchange {
  std::function<void()> before, after;
};
AroundExchange* gAroundExchange = nullptr;

}  // namespace

// The C library's renameat2 for this test program: the same system call,
// with the moves of an outside writer just before and just after the next
// exchange when a test asks for them.
extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) noexcept {
  AroundExchange* around = (flags & RENAME_EXCHANGE) ? std::exchange(gAroundExchange, nullptr) : nullptr;
  if (around) around->before();
  const int rc = static_cast<int>(::syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
  const int saved = errno;
  if (around) around->after();
  errno = saved;
  return rc;
}

namespace tavix {
namespace {

using nlohmann::json;
using testing::TempDir;

const std::string kChanged = "The list changed a moment ago. Try again.";

struct Kind {
  const char* what;
  std::string file;
  std::string document;
  std::string assistantList;  // where the assistant appends {"id": "a<n>"}
  // One dashboard edit, chosen by the state the file shows.
  std::function<Refusal(DataStore&, bool state)> edit;
  std::function<bool(const json&)> stateIn;
  std::set<std::string> allowed;  // answers besides success
};

TEST(EditRace, NoAssistantWriteIsLostAndNoEditLandsOnStaleContent) {
  const Kind kinds[] = {
      {"suppliers",
       "suppliers/suppliers.json",
       R"({"suppliers": [{"id": "keep", "name": "Keep"}]})",
       "/suppliers",
       [](DataStore& s, bool present) {
         return present ? s.deleteSupplier("keep").second : s.restoreSupplier("keep").second;
       },
       [](const json& doc) {
         for (const auto& s : doc["suppliers"]) {
           if (s["id"] == "keep") return true;
         }
         return false;
       },
       {kChanged, "That supplier isn't in the list any more.", "That supplier is already back in the list.",
        "Nothing to undo."}},
      {"checklist",
       "checklist/kp-checklist.json",
       R"({"groups": [{"items": [{"heading": "Keep", "status": "todo"}]}, {"items": []}]})",
       "/groups/1/items",
       [](DataStore& s, bool done) { return s.tickProject("kp-checklist", "", "", "", 0, 0, "Keep", !done); },
       [](const json& doc) { return doc["groups"][0]["items"][0]["status"] == "done"; },
       {kChanged}},
      {"board ticks",
       "projects/projects.json",
       R"({"projects": [{"id": "p", "categories": [{"id": "c", "tasks": [{"id": "keep", "status": "todo"}]}]}]})",
       "/projects/0/categories/0/tasks",
       [](DataStore& s, bool done) { return s.tickProject("projects", "p", "c", "keep", -1, -1, "", !done); },
       [](const json& doc) { return doc["projects"][0]["categories"][0]["tasks"][0]["status"] == "done"; },
       {kChanged}},
  };
  constexpr int kRounds = 150;
  for (const auto& kind : kinds) {
    TempDir dir;
    const std::string path = dir.write(kind.file, kind.document);
    DataStore store(dir.path());
    testing::AssistantInStep assistant(path, kind.assistantList, [](int n) {
      return json{{"id", "a" + std::to_string(n)}};
    });
    int landed = 0, refused = 0;
    for (int n = 0; n < kRounds; ++n) {
      const bool state = kind.stateIn(json::parse(dir.read(kind.file)));
      const auto answer = assistant.during([&] { return kind.edit(store, state); });
      if (!answer) {
        ++landed;
      } else {
        ASSERT_TRUE(kind.allowed.contains(*answer)) << kind.what << ": " << *answer;
        refused += *answer == kChanged;
      }
    }
    ASSERT_EQ(assistant.finish(), 0) << kind.what << ": the assistant failed";

    const json doc = json::parse(dir.read(kind.file));
    std::set<std::string> ids;
    for (const auto& entry : doc.at(json::json_pointer(kind.assistantList))) ids.insert(entry.value("id", ""));
    for (int n = 0; n < kRounds; ++n) {
      EXPECT_TRUE(ids.count("a" + std::to_string(n))) << kind.what << " lost a" << n;
    }
    EXPECT_GT(landed, 0) << kind.what;
    EXPECT_GT(refused, 0) << kind.what << ": no assistant write fell between a read and its write";
  }
}

// The moment the replace cannot close: the assistant writes just before the
// store's exchange and, back to back, again while the store's new content
// stands in place. The answer says what the file holds afterwards, so the
// user's retry after "changed" adds the to-do once. When the second write
// read the store's content, the edit stays and the assistant's first write
// is gone (it wrote on a file without it); that loss is the gap's.
TEST(EditRace, AnAssistantWritingBackToBackIntoTheExchangeGetsTheTruth) {
  enum class Second { none, readsBeforeTheExchange, readsTheStoresContent };
  struct Case {
    const char* what;
    Second second;
    Refusal answer;
    std::set<std::string> assistantIds;
  };
  const Case cases[] = {
      {"its second write builds on the edit", Second::readsTheStoresContent, std::nullopt, {"a2"}},
      {"its second write builds on its first", Second::readsBeforeTheExchange, kChanged, {"a1", "a2"}},
      {"it writes once, just before the exchange", Second::none, kChanged, {"a1"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.write("todos/todos.json", R"({"items": [{"id": "t0", "text": "first"}]})");
    DataStore store(dir.path());
    std::function<bool()> secondRename = [] { return true; };
    AroundExchange around{
        [&] {
          EXPECT_TRUE(testing::assistantAppends(path, "/items", {{"id", "a1"}})) << c.what;
          if (c.second == Second::readsBeforeTheExchange) {
            secondRename = testing::assistantPrepares(path, "/items", {{"id", "a2"}});
          }
        },
        [&] {
          if (c.second == Second::readsTheStoresContent) {
            EXPECT_TRUE(testing::assistantAppends(path, "/items", {{"id", "a2"}})) << c.what;
          }
          EXPECT_TRUE(secondRename()) << c.what;
        }};
    gAroundExchange = &around;
    const auto answer = store.addTodo("Ring the bank", "", "", false, "", "");
    const bool exchanged = !gAroundExchange;
    gAroundExchange = nullptr;
    ASSERT_TRUE(exchanged) << c.what << ": the store made no exchange";
    EXPECT_EQ(answer, c.answer) << c.what;

    const json doc = json::parse(dir.read("todos/todos.json"));
    std::set<std::string> assistantIds;
    for (const auto& item : doc["items"]) {
      if (item["id"].get<std::string>().starts_with("a")) assistantIds.insert(item["id"].get<std::string>());
    }
    EXPECT_EQ(assistantIds, c.assistantIds) << c.what;
    // The user tries again after "changed".
    if (answer) {
      EXPECT_EQ(store.addTodo("Ring the bank", "", "", false, "", ""), std::nullopt) << c.what;
    }
    const json items = json::parse(dir.read("todos/todos.json"))["items"];
    // The assistant's items have no text: a missing key reads as "".
    const auto rings = [](const json& i) { return i.value("text", "") == "Ring the bank"; };
    EXPECT_EQ(std::count_if(items.begin(), items.end(), rings), 1) << c.what << ": " << items;
  }
}

// The same gap when the assistant removes a supplier: the store tells
// whether the file holds the user's edit by the suppliers' ids, so an entry
// removed before others moves none of them.
TEST(EditRace, ASupplierRemovedAroundTheExchangeMovesNoOtherInTheAnswer) {
  using Change = std::function<void(json&)>;
  const auto removes = [](const std::string& id) -> Change {
    return [id](json& doc) {
      auto& list = doc["suppliers"];
      list.erase(std::remove_if(list.begin(), list.end(), [&](const json& s) { return s["id"] == id; }), list.end());
      doc["updated"] = "later";
      doc["updatedBy"] = "assistant";
    };
  };
  const auto appends = [](const std::string& id) -> Change {
    return [id](json& doc) {
      doc["suppliers"].push_back({{"id", id}, {"name", id}});
      doc["updated"] = "later";
      doc["updatedBy"] = "assistant";
    };
  };
  const auto suppliers = [](std::initializer_list<const char*> ids) {
    json list = json::array();
    for (const char* id : ids) list.push_back({{"id", id}, {"name", id}});
    return list;
  };
  struct Case {
    const char* what;
    json file;
    bool deletes;  // the user deletes s1, else restores it
    Change first;  // written just before the exchange
    Change second;
    bool secondReadsTheStoresContent;  // else it builds on the first
    Refusal answer;
    std::vector<std::string> ids;  // the suppliers the file holds at the end
  };
  const Case cases[] = {
      {"a delete, the assistant beside it removing the next supplier and writing again",
       {{"suppliers", suppliers({"s1", "s2", "s3", "s4", "s5", "s6"})}}, true, removes("s2"), appends("a2"), false,
       kChanged, {"s1", "s3", "s4", "s5", "s6", "a2"}},
      {"a restore, the assistant removing a later supplier on top of it",
       {{"suppliers", suppliers({"s2", "s3", "s4", "s5", "s6"})},
        {"deleted", json::array({{{"supplier", {{"id", "s1"}, {"name", "s1"}}}, {"index", 0}}})}},
       false, appends("a1"), removes("s3"), true, std::nullopt, {"s1", "s2", "s4", "s5", "s6"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.write("suppliers/suppliers.json", c.file.dump());
    DataStore store(dir.path());
    std::function<bool()> secondRename;
    AroundExchange around{
        [&] {
          EXPECT_TRUE(testing::assistantChanges(path, c.first)) << c.what;
          if (!c.secondReadsTheStoresContent) secondRename = testing::assistantPreparesChange(path, c.second);
        },
        [&] {
          if (c.secondReadsTheStoresContent) secondRename = testing::assistantPreparesChange(path, c.second);
          EXPECT_TRUE(secondRename()) << c.what;
        }};
    gAroundExchange = &around;
    const auto answer = c.deletes ? store.deleteSupplier("s1").second : store.restoreSupplier("s1").second;
    const bool exchanged = !gAroundExchange;
    gAroundExchange = nullptr;
    ASSERT_TRUE(exchanged) << c.what << ": the store made no exchange";
    EXPECT_EQ(answer, c.answer) << c.what;
    std::vector<std::string> ids;
    const json doc = json::parse(dir.read("suppliers/suppliers.json"));
    for (const auto& s : doc["suppliers"]) ids.push_back(s["id"]);
    EXPECT_EQ(ids, c.ids) << c.what;
  }
}

}  // namespace
}  // namespace tavix
