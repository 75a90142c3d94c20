/*
 * These tests drive the store's to-do edits against a real file in a temporary folder. A test
 * writes a document, calls an edit and parses what is then on disk, so what is checked is the
 * saved result rather than the store's memory. An edit answers nullopt when it succeeds and
 * otherwise a sentence that is compared word for word. Adding, ticking and arranging differ in how
 * they treat odd input and whether they set "updatedBy", and the groups below pin those
 * differences. For an encrypted file, the store needs its key before an edit can succeed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "core/hud_crypto.h"
#include "core/json_text.h"
#include "core/log.h"
#include "platform/file_stamp.h"
#include "store/data_store.h"
#include "tests/log_tail.h"
#include "tests/test_key.h"
#include "tests/assistant_write.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::TempDir;

constexpr const char* kGone = "That job isn't in the file any more.";
constexpr const char* kChanged = "The list changed a moment ago. Try again.";
constexpr const char* kPath = "todos/todos.json";

using testing::testKey;

using testing::logText;

// Epoch milliseconds, the unit of "createdAt", so a reading before and one after a call bracket
// the time the store wrote.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Accepts whole seconds with a Z, such as 2020-01-01T00:00:00Z; a fraction or an offset fails. The
// type test comes first because get<std::string>() throws on a value that is not a string.
bool isIsoUtc(const json& value) {
  static const std::regex iso(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$)");
  return value.is_string() && std::regex_match(value.get<std::string>(), iso);
}

// A to-do file in a temporary data folder and a store on it.
class Todos : public ::testing::Test {
 protected:
  void write(const json& document) { dir.write(kPath, document.dump()); }
  void write(const std::string& text) { dir.write(kPath, text); }
  json document() const { return json::parse(dir.read(kPath)); }
  // For a document without "items" this is null, since operator[] on the non-const temporary adds
  // the key there; the file is not affected.
  json items() const { return document()["items"]; }
  // The first item with the id, or null. Ids are compared as JSON values, so a missing or numeric
  // id just doesn't match instead of throwing.
  json item(const std::string& id) const {
    for (const auto& i : items()) {
      if (i.value("id", json()) == id) return i;
    }
    return nullptr;
  }
  // The ids in file order, with "?" for an item that has none. An id that is not a string throws
  // here.
  std::vector<std::string> order() const {
    std::vector<std::string> out;
    for (const auto& i : items()) out.push_back(i.value("id", std::string("?")));
    return out;
  }
  // Tests compare a stamp taken before a call with one taken after it to show that the call left
  // the file alone.
  FileStamp stamp() const { return FileStamp::ofPath(dir / kPath).value(); }

  // Must stay above the store: members are built in this order and the store's initializer uses
  // dir.path(). Destruction runs the other way, so the store goes before its folder.
  TempDir dir;
  DataStore store{dir.path()};
};

// Repeated ids are kept as separate items, which the tests of shared ids depend on. {"A"} gives
// [{"id":"A","text":"job A"}].
json itemsWithIds(std::initializer_list<const char*> ids) {
  json items = json::array();
  for (const char* id : ids) items.push_back({{"id", id}, {"text", std::string("job ") + id}});
  return items;
}

// ---- adding ----

TEST_F(Todos, AddAppendsANewItemAndKeepsTheRest) {
  write(json::parse(R"({"items":[{"id":"a1","text":"old","custom":[1]}],"other":"keep","updatedBy":"assistant"})"));
  // Takes in the file as it is before the add, so that the refresh at the end has the add to
  // report.
  store.refresh(false);
  const auto before = nowMs();
  ASSERT_EQ(store.addTodo("Call Ann", "about the quote", "Shop", true, "park", "Sam"), std::nullopt);
  const auto after = nowMs();

  const json doc = document();
  ASSERT_EQ(doc["items"].size(), 2u);
  EXPECT_EQ(doc["items"][0], json::parse(R"({"id":"a1","text":"old","custom":[1]})"));
  EXPECT_EQ(doc["other"], "keep");
  EXPECT_EQ(doc["updatedBy"], "assistant") << "adding does not claim the file";
  EXPECT_TRUE(isIsoUtc(doc["updated"])) << doc["updated"];

  json added = doc["items"][1];
  const std::int64_t created = added["createdAt"].get<std::int64_t>();
  EXPECT_TRUE(added["createdAt"].is_number_integer());
  EXPECT_GE(created, before);
  EXPECT_LE(created, after);
  std::smatch m;
  const std::string id = added["id"].get<std::string>();
  // The middle number has to be the item's own "createdAt". Four digits alone would also allow
  // 0042, hence the separate check for at least 1000.
  ASSERT_TRUE(std::regex_match(id, m, std::regex(R"(^vdb-(\d+)-(\d{4})$)"))) << id;
  EXPECT_EQ(m[1].str(), std::to_string(created));
  EXPECT_GE(std::stoi(m[2].str()), 1000);
  EXPECT_EQ(added["urgentAt"], added["createdAt"]);
  // The members that depend on the clock are checked above and then removed, so the rest can be
  // compared as a whole and an unexpected extra member fails the test.
  added.erase("id");
  added.erase("createdAt");
  added.erase("urgentAt");
  EXPECT_EQ(added, json::parse(R"({"text":"Call Ann","status":"open","urgent":true,"source":"dideruvod",
                                   "notes":"about the quote","venture":"Shop","box":"park","owner":"Sam"})"));

  EXPECT_NE(logText().find("todo: added " + id + " to todos.json"), std::string::npos);
  EXPECT_EQ(store.refresh(false), std::vector<std::string>{"todos"}) << "the add forgets the remembered stamp";
}

TEST_F(Todos, AddLeavesOutEmptyAndUnknownFields) {
  write(json::parse(R"({"title":"mine"})"));  // no "items" yet
  // Box names are case-sensitive: "Park" is not "park". An add drops an unknown box and still
  // succeeds, whereas moveTodo refuses one.
  for (const char* box : {"", "Park", "inbox"}) {
    ASSERT_EQ(store.addTodo("Plain", "", "", false, box, ""), std::nullopt);
  }
  const json doc = document();
  EXPECT_EQ(doc["title"], "mine");
  ASSERT_EQ(doc["items"].size(), 3u);
  for (const auto& item : doc["items"]) {
    // "urgent" is written even when false; just its time stamp is left out.
    EXPECT_EQ(item["urgent"], false);
    for (const char* absent : {"urgentAt", "notes", "venture", "owner", "box"})
      EXPECT_FALSE(item.contains(absent)) << absent;
  }
}

// The add edits the file's text, not a tree of it: what it writes is what
// appending to the parsed document and writing it out would write, whatever
// the file's keys, their order, repeats, escapes, or text that looks like
// the list inside strings.
TEST_F(Todos, AnAddWritesWhatEditingTheWholeDocumentWould) {
  // In order: an empty list; a list between other keys, with a second "items" nested deeper; a
  // repeated "items" key and names close to "updated"; no top-level "items" but lookalikes inside
  // strings and escaped keys; and multi-byte text in an indented file. Of repeated keys the parser
  // keeps the last, so in the third file the list holding "b" is the one that grows.
  const char* const files[] = {
      R"({"items":[]})",
      R"({"zz":1,"items":[{"id":"a","text":"x"}],"aa":{"items":[]},"updatedBy":"assistant","updated":"then"})",
      R"({"items":[{"id":"a"}],"items":[{"id":"b","n":[1.5e3,-0,{"k":"]"}]}],"update":0,"updatez":0})",
      R"({"title":"say \"items\":[{}], {\"updated\": 1}","it\"ems":[1],"ítems":"ü","\u00e9":null})",
      "{\n  \"items\": [\n    {\"id\": \"a\", \"text\": \"日本 😀\"}\n  ]\n}\n",
  };
  for (const char* file : files) {
    write(std::string(file));
    ASSERT_EQ(store.addTodo("Call Ann", "", "Shop", false, "", ""), std::nullopt) << file;
    const std::string written = dir.read(kPath);
    const json now = json::parse(written);
    // The expected document is the original plus the two things that vary from run to run, the new
    // item and the "updated" time, both taken from the output.
    json expected = json::parse(file);
    if (!expected.contains("items")) expected["items"] = json::array();
    expected["items"].push_back(now["items"].back());
    expected["updated"] = now["updated"];
    EXPECT_EQ(now, expected) << file;
    // Stricter than the comparison of parsed values: key order, spacing and escapes have to match
    // too.
    EXPECT_EQ(written, JsonText::pretty(expected)) << file;
    // The expected item was copied from the output, so its content needs a check of its own.
    EXPECT_EQ(now["items"].back()["text"], "Call Ann");
  }
}

TEST_F(Todos, AddRefusals) {
  EXPECT_EQ(store.addTodo("x", "", "", false, "", ""), "No to-do file in the data folder.");
  // A missing "items" is accepted by an add, but one that is null, an object or holds a non-object
  // item is refused, as is a root that is not an object. Text that doesn't parse takes another
  // path, with the save message and a log line.
  const std::pair<const char*, const char*> cases[] = {
      {"[1]", "Couldn't read the to-do file."},
      {R"({"items":[{"id":"a"},"stray"]})", "Couldn't read the to-do file."},
      {R"({"items":{"id":"a"}})", "Couldn't read the to-do file."},
      {R"({"items":null})", "Couldn't read the to-do file."},
      {"{oops", "Couldn't save the new to-do."},
  };
  for (const auto& [text, answer] : cases) {
    write(std::string(text));
    EXPECT_EQ(store.addTodo("x", "", "", false, "", ""), answer) << text;
    EXPECT_EQ(dir.read(kPath), text) << "nothing is written";
  }
  EXPECT_NE(logText().find("todo: add failed: "), std::string::npos);
}

// ---- ticking ----

TEST_F(Todos, TickTransitions) {
  write(json::parse(R"({"updatedBy":"assistant","items":[
    {"id":"w","status":"Waiting","urgent":true,"urgentAt":5,"x":1},
    {"id":"d","status":"done","prevStatus":"blocked","doneAt":1},
    {"id":"u","urgent":true,"urgentAt":7},
    {"id":"n","urgent":"yes"},
    {"id":"p","status":"Done"},
    {"id":"dup","text":"first"},{"id":"dup","text":"second"}]})"));

  // The old status is kept in lower case, "Waiting" becoming "waiting", so that a later tick can
  // restore it. Finishing an item also ends its urgency and drops "urgentAt".
  ASSERT_EQ(store.applyTodo("w", "done"), std::nullopt);
  json w = item("w");
  EXPECT_EQ(w["status"], "done");
  EXPECT_EQ(w["prevStatus"], "waiting");
  EXPECT_TRUE(w["doneAt"].is_number_integer());
  EXPECT_EQ(w["urgent"], false);
  EXPECT_FALSE(w.contains("urgentAt"));
  EXPECT_EQ(w["x"], 1);
  EXPECT_NE(logText().find("todo: done w saved to todos.json"), std::string::npos);

  // The same action on a done item undoes it: "prevStatus" moves back into "status", and
  // "prevStatus" and "doneAt" are removed.
  ASSERT_EQ(store.applyTodo("w", "done"), std::nullopt);
  EXPECT_EQ(item("w"), json::parse(R"({"id":"w","status":"waiting","urgent":false,"x":1})"))
      << "reopened with its earlier status, and not urgent again";

  // Marking a done item urgent reopens it as well: the status returns to "blocked" and "doneAt"
  // goes. Unlike a reopening tick, this leaves "prevStatus" in place.
  ASSERT_EQ(store.applyTodo("d", "urgent"), std::nullopt);
  json d = item("d");
  EXPECT_TRUE(d["urgentAt"].is_number_integer());
  d.erase("urgentAt");
  EXPECT_EQ(d, json::parse(R"({"id":"d","status":"blocked","prevStatus":"blocked","urgent":true})"));

  // "urgent" is a toggle. Switching it off removes the stamp and adds no status to an item that
  // had none.
  ASSERT_EQ(store.applyTodo("u", "urgent"), std::nullopt);
  EXPECT_EQ(item("u"), json::parse(R"({"id":"u","urgent":false})"));

  // The string "yes" is not a boolean true, so the item counts as not urgent and the toggle
  // switches it on.
  ASSERT_EQ(store.applyTodo("n", "urgent"), std::nullopt);
  EXPECT_EQ(item("n")["urgent"], true);
  EXPECT_TRUE(item("n")["urgentAt"].is_number_integer());

  // With no "prevStatus" to return to, a reopened item becomes "open".
  ASSERT_EQ(store.applyTodo("p", "done"), std::nullopt);
  EXPECT_EQ(item("p"), json::parse(R"({"id":"p","status":"open"})")) << "\"Done\" counts as done";

  ASSERT_EQ(store.applyTodo("dup", "done"), std::nullopt);
  EXPECT_EQ(items()[5]["status"], "done");
  EXPECT_FALSE(items()[6].contains("status")) << "only the first item with the id";

  EXPECT_TRUE(isIsoUtc(document()["updated"]));
  // A tick renews "updated" but, like an add, leaves "updatedBy" as it was; the editing and
  // arranging calls set it to "user".
  EXPECT_EQ(document()["updatedBy"], "assistant");
}

TEST_F(Todos, TickRefusals) {
  EXPECT_EQ(store.applyTodo("a", "done"), "No to-do file in the data folder.");
  const std::string file = R"({"items":[{"id":"a"},{"id":5}]})";
  write(file);
  const auto before = stamp();
  // Action names are case-sensitive, although the stored status is not. The item is looked up
  // before the action is judged, so an unknown id with an unknown action answers kGone.
  EXPECT_EQ(store.applyTodo("a", "archive"), "Unknown action.");
  EXPECT_EQ(store.applyTodo("a", "Done"), "Unknown action.");
  EXPECT_EQ(store.applyTodo("b", "archive"), kGone);
  EXPECT_EQ(store.applyTodo("5", "done"), kGone) << "a numeric id is never found";
  EXPECT_EQ(store.applyTodo("A", "done"), kGone);
  EXPECT_EQ(stamp(), before);
  EXPECT_EQ(dir.read(kPath), file);

  // Where an add reports an unreadable file, a tick answers kGone. In the last text that holds
  // even though "a" is in the list, because of the stray 1 beside it.
  for (const char* text : {"[]", R"({"title":"no items"})", R"({"items":[{"id":"a"},1]})"}) {
    write(std::string(text));
    EXPECT_EQ(store.applyTodo("a", "done"), kGone) << text;
  }
  write(std::string("{oops"));
  EXPECT_EQ(store.applyTodo("a", "done"), "Couldn't save the change.");
  EXPECT_NE(logText().find("todo: save failed: "), std::string::npos);
}

TEST_F(Todos, AddingAndTickingKeepAnEncryptedFileEncrypted) {
  // Only the sealed file exists at this point, so without the key both edits have to be refused as
  // locked.
  dir.write("todos/todos.json.enc", HudCrypto::seal(R"({"items":[{"id":"a","text":"x"}]})", testKey()));
  EXPECT_EQ(store.addTodo("Secret job", "", "", false, "", ""), "Locked. Enter the password in Settings.");
  EXPECT_EQ(store.applyTodo("a", "done"), "Locked. Enter the password in Settings.");

  store.setKey(testKey());
  // Takes in the file before the two edits, so the refresh near the end has their changes to
  // report.
  store.refresh(false);
  ASSERT_EQ(store.addTodo("Secret job", "", "", false, "", ""), std::nullopt);
  ASSERT_EQ(store.applyTodo("a", "done"), std::nullopt);
  EXPECT_NE(logText().find("to todos.json.enc"), std::string::npos);

  const std::string raw = dir.read("todos/todos.json.enc");
  EXPECT_EQ(raw.find("Secret job"), std::string::npos);
  // Opening the file with the same key shows that both edits landed in one sealed document, the
  // tick on the old item and the add behind it.
  const json doc = json::parse(HudCrypto::open(raw, testKey()));
  EXPECT_EQ(doc["items"][0]["status"], "done");
  EXPECT_EQ(doc["items"][1]["text"], "Secret job");
  EXPECT_FALSE(dir.exists(kPath)) << "never a plain copy beside it";

  EXPECT_EQ(store.refresh(false), std::vector<std::string>{"todos"});
  EXPECT_EQ(store.snapshot()["todos"], doc);
}

// An assistant in another process rewrites the file once during each add or
// tick. Every edit lands on what it read or is refused, and no assistant
// item is ever lost.
TEST_F(Todos, AddAndTickNeverLoseAnAssistantWrite) {
  const std::string path = dir.write(kPath, R"({"items":[{"id":"t0","text":"tick me"}]})");
  // The assistant's items are numbered a0, a1 and so on, which lets the end of the test name any
  // that went missing.
  testing::AssistantInStep assistant(path, "/items", [](int n) {
    return json{{"id", "a" + std::to_string(n)}, {"text", "assistant"}};
  });
  constexpr int kRounds = 200;
  int landed = 0, refused = 0;
  for (int n = 0; n < kRounds; ++n) {
    const auto answer = assistant.during([&] {
      // Even rounds add an item and odd rounds tick "t0", which switches between done and
      // reopened, so both kinds of edit meet the assistant's write.
      return n % 2 ? store.applyTodo("t0", "done") : store.addTodo("s" + std::to_string(n), "", "", false, "", "");
    });
    if (!answer) {
      ++landed;
    } else {
      // A clash may give this one refusal and no other; any different answer ends the test.
      ASSERT_EQ(*answer, kChanged);
      ++refused;
    }
  }
  // The list is examined only after the assistant has finished without an error; otherwise a
  // missing item could be its own failure rather than a lost write.
  ASSERT_EQ(assistant.finish(), 0) << "the assistant failed";

  std::set<std::string> ids;
  for (const auto& i : items()) ids.insert(i["id"].get<std::string>());
  for (int n = 0; n < kRounds; ++n) EXPECT_TRUE(ids.count("a" + std::to_string(n))) << "lost a" << n;
  EXPECT_TRUE(ids.count("t0"));
  // Both outcomes must occur. If no edit landed, or none was refused, the run would say nothing
  // about how the two writers interleave.
  EXPECT_GT(landed, 0);
  EXPECT_GT(refused, 0) << "no assistant write fell between a read and its write";
  RecordProperty("editMicros", static_cast<int>(assistant.meanMicros()));
  RecordProperty("landed", landed);
  RecordProperty("refused", refused);
}

// ---- editing and arranging ----

TEST_F(Todos, EditChangesOnlyWhatItIsGiven) {
  write(json::parse(R"({"items":[{"id":"e","text":"old","notes":"n","venture":"v","box":"park","owner":"Sam",
                                  "status":"waiting","urgent":true,"urgentAt":3,"extra":{"k":1}}]})"));
  using Opt = std::optional<std::string>;
  // Text, notes and venture are applied as given, and empty notes or an empty venture remove the
  // member. Box and owner are optional: nullopt leaves them alone. The unknown box "Park" is
  // ignored rather than refused, so "park" stays.
  ASSERT_EQ(store.editTodo("e", "new", "", "Shop", Opt("Park"), std::nullopt), std::nullopt);
  json e = item("e");
  EXPECT_TRUE(e["editedAt"].is_number_integer());
  e.erase("editedAt");
  EXPECT_EQ(e, json::parse(R"({"id":"e","text":"new","venture":"Shop","box":"park","owner":"Sam",
                               "status":"waiting","urgent":true,"urgentAt":3,"extra":{"k":1}})"));
  EXPECT_TRUE(isIsoUtc(document()["updated"]));
  EXPECT_EQ(document()["updatedBy"], "user");

  ASSERT_EQ(store.editTodo("e", "new", "notes", "", Opt("delegate"), Opt("")), std::nullopt);
  e = item("e");
  EXPECT_EQ(e["box"], "delegate");
  EXPECT_EQ(e["notes"], "notes");
  EXPECT_FALSE(e.contains("venture"));
  EXPECT_FALSE(e.contains("owner")) << "an empty owner removes it";
  ASSERT_EQ(store.editTodo("e", "new", "", "", std::nullopt, Opt("Kim")), std::nullopt);
  EXPECT_EQ(item("e")["owner"], "Kim");
  EXPECT_EQ(item("e")["box"], "delegate") << "no box: unchanged";

  EXPECT_EQ(store.editTodo("gone", "x", "", "", std::nullopt, std::nullopt), kGone);
}

TEST_F(Todos, MoveAndSwap) {
  // Box names are checked before the file is touched, so no file is needed.
  EXPECT_EQ(store.moveTodo("a", "Do-first"), "Unknown box.");
  // Swapping an item with itself succeeds before the file is looked at, even when there is none.
  EXPECT_EQ(store.swapTodos("a", "a"), std::nullopt);

  json items = itemsWithIds({"a", "b", "c"});
  // Puts "a" in "park" beforehand, so the move below asks for the box it already has.
  items[0]["box"] = "park";
  write(json{{"items", items}});
  const auto before = stamp();
  EXPECT_EQ(store.moveTodo("a", "Do-first"), "Unknown box.");
  EXPECT_EQ(store.swapTodos("b", "b"), std::nullopt);
  EXPECT_EQ(stamp(), before) << "neither wrote the file";

  ASSERT_EQ(store.moveTodo("a", "park"), std::nullopt);
  EXPECT_TRUE(item("a")["editedAt"].is_number_integer()) << "written even in the same box";
  EXPECT_EQ(document()["updatedBy"], "user");
  ASSERT_EQ(store.moveTodo("b", "delegate"), std::nullopt);
  EXPECT_EQ(item("b")["box"], "delegate");
  EXPECT_EQ(store.moveTodo("zz", "park"), kGone);

  // A swap exchanges places in the list and nothing else: a, b, c becomes c, b, a, with no
  // "editedAt" added to "c".
  const json c = item("c");
  ASSERT_EQ(store.swapTodos("c", "a"), std::nullopt);
  EXPECT_EQ(order(), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(item("c"), c) << "no member of a swapped item changes";
  EXPECT_EQ(store.swapTodos("a", "zz"), kGone);
}

TEST_F(Todos, PlaceOrdersTheListedItemsInTheirOwnSlots) {
  struct Case {
    std::vector<std::string> ids;
    std::vector<std::string> order;
  };
  // The listed items share out the slots they already hold. For D, B those are slots 1 and 3, so D
  // takes 1 and B takes 3 while A, C and E stay put. Unknown ids and repeats after the first are
  // skipped, which makes the second case equal to the first.
  const Case cases[] = {
      {{"D", "B"}, {"A", "D", "C", "B", "E"}},
      {{"x", "D", "D", "zz", "B", "D"}, {"A", "D", "C", "B", "E"}},
      {{"E", "C", "A"}, {"E", "B", "C", "D", "A"}},
      {{"D"}, {"A", "B", "C", "D", "E"}},
      {{}, {"A", "B", "C", "D", "E"}},
  };
  for (const auto& c : cases) {
    write(json{{"items", itemsWithIds({"A", "B", "C", "D", "E"})}});
    // An empty box name means the box is not to change, so "B" gets no "editedAt" even where its
    // place does.
    ASSERT_EQ(store.placeTodo("B", "", c.ids), std::nullopt);
    EXPECT_EQ(order(), c.order) << ::testing::PrintToString(c.ids);
    EXPECT_EQ(document()["updatedBy"], "user") << "written even when nothing moved";
    EXPECT_FALSE(item("B").contains("editedAt"));
  }

  write(json{{"items", itemsWithIds({"A", "B", "C"})}});
  // Box and order change in one call: C and A hold slots 0 and 2, so C goes first, A last, and B
  // keeps the middle.
  ASSERT_EQ(store.placeTodo("A", "park", {"C", "A"}), std::nullopt);
  EXPECT_EQ(order(), (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_EQ(item("A")["box"], "park");
  EXPECT_TRUE(item("A").contains("editedAt"));
  const json a = item("A");
  // Differs from moveTodo, which stamps "editedAt" even when the box is the same.
  ASSERT_EQ(store.placeTodo("A", "park", {}), std::nullopt);
  EXPECT_EQ(item("A"), a) << "the same box leaves the item untouched";

  // Two items sharing a listed id: the order stays.
  json shared = itemsWithIds({"A", "B", "A", "C"});
  write(json{{"items", shared}});
  ASSERT_EQ(store.placeTodo("C", "", {"C", "A"}), std::nullopt);
  EXPECT_EQ(items(), shared);

  const auto before = stamp();
  // A box name that editTodo would ignore is refused here, and nothing is written.
  EXPECT_EQ(store.placeTodo("A", "Park", {"A", "B"}), "Unknown box.");
  EXPECT_EQ(stamp(), before);
  EXPECT_EQ(store.placeTodo("zz", "", {"A", "B"}), kGone);
}

TEST_F(Todos, ReorderRedealsUrgencyStamps) {
  write(json::parse(R"({"items":[{"id":"X","urgent":true,"urgentAt":100},{"id":"o"},
                                  {"id":"Y","urgent":true,"urgentAt":300},{"id":"Z","urgent":true,"urgentAt":200}]})"));
  // The three stamps are sorted from high to low, 300, 200, 100, and dealt out in the new order:
  // Z, X, Y. The item "o" is not listed and keeps slot 1.
  ASSERT_EQ(store.reorderTodos({"Z", "X", "Y"}), std::nullopt);
  EXPECT_EQ(order(), (std::vector<std::string>{"Z", "o", "X", "Y"}));
  EXPECT_EQ(item("Z")["urgentAt"], 300);
  EXPECT_EQ(item("X")["urgentAt"], 200);
  EXPECT_EQ(item("Y")["urgentAt"], 100);
  EXPECT_EQ(document()["updatedBy"], "user");

  // A stamp that is missing, not a number or out of range counts as 0.
  write(json::parse(R"({"items":[{"id":"A","urgent":true,"urgentAt":1e300},{"id":"B","urgent":true,"urgentAt":"9"},
                                  {"id":"C","urgent":true,"urgentAt":7.9}]})"));
  // The stamps count as 0, 0 and 7, the 7.9 being truncated. Sorted from high to low, 7 goes to A
  // and 0 to the others, written as integers. The order was already right, yet the stamps are
  // still dealt again.
  ASSERT_EQ(store.reorderTodos({"A", "B", "C"}), std::nullopt);
  EXPECT_EQ(item("A")["urgentAt"], 7);
  EXPECT_EQ(item("B")["urgentAt"], 0);
  EXPECT_EQ(item("C")["urgentAt"], 0);
  EXPECT_TRUE(item("A")["urgentAt"].is_number_integer());

  // One of them not urgent: the order changes, the stamps do not.
  write(json::parse(R"({"items":[{"id":"X","urgent":true,"urgentAt":100},{"id":"Y","urgentAt":300}]})"));
  // Each stamp travels with its item here, even the one on "Y", which is not urgent.
  ASSERT_EQ(store.reorderTodos({"Y", "X"}), std::nullopt);
  EXPECT_EQ(items(), json::parse(R"([{"id":"Y","urgentAt":300},{"id":"X","urgent":true,"urgentAt":100}])"));
}

TEST_F(Todos, ReorderThatChangesNothing) {
  const json doc = {{"items", itemsWithIds({"A", "B", "A", "C"})}, {"updated", "2020-01-01T00:00:00Z"}};
  // Nothing to do because, in order: one item is listed; one listed id is known; the ids are in
  // order once the repeat is dropped; "A" is shared by two items. The old "updated" time would
  // give away a write, which placeTodo does make when nothing moves.
  const std::vector<std::string> nothingToDo[] = {{"B"}, {"B", "zz"}, {"B", "C", "B"}, {"C", "A"}};
  for (const auto& ids : nothingToDo) {
    write(doc);
    ASSERT_EQ(store.reorderTodos(ids), std::nullopt) << ::testing::PrintToString(ids);
    EXPECT_EQ(document(), doc) << ::testing::PrintToString(ids);
  }
  // Unlike an add, a reorder refuses a file without "items" instead of creating the list.
  for (const char* text : {R"({})", R"({"title":"no items"})", R"({"items":[{"id":"A"},"B"]})"}) {
    write(std::string(text));
    EXPECT_EQ(store.reorderTodos({"A", "B"}), "Couldn't read the to-do file.") << text;
  }
}

TEST_F(Todos, ArrangingAnswersThroughTheSharedProtocol) {
  EXPECT_EQ(store.moveTodo("a", "park"), "No todos file in the data folder.");
  dir.write("todos/todos.json.enc", HudCrypto::seal(R"({"items":[{"id":"a"},{"id":"b"}]})", testKey()));
  EXPECT_EQ(store.swapTodos("a", "b"), "Locked. Enter the password in Settings.");
  store.setKey(testKey());
  // Setting the key is enough for the swap; no refresh comes between them.
  ASSERT_EQ(store.swapTodos("a", "b"), std::nullopt);
  const json doc = json::parse(HudCrypto::open(dir.read("todos/todos.json.enc"), testKey()));
  EXPECT_EQ(doc["items"][0]["id"], "b");
  EXPECT_NE(logText().find("todos: saved to todos.json.enc"), std::string::npos);
}

}  // namespace
}  // namespace tavix
