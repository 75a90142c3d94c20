/*
 * Runs deleteSupplier and restoreSupplier on a suppliers file written into a temporary folder,
 * then reads the file back, so both the answer and the stored result are checked. An answer pairs
 * the supplier's name with the refusal; success shows only in the empty second half, because a
 * supplier may have no usable name. Where a test makes several calls, each works on the file the
 * previous one left, so their order matters. Refused calls are expected to leave the stored
 * content as it was.
 */
#include <gtest/gtest.h>

#include "core/hud_crypto.h"
#include "store/data_store.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::TempDir;

using Answer = std::pair<std::optional<std::string>, Refusal>;

// Parses the file anew on each call, so a document read earlier stays a snapshot to compare with.
// Text that isn't JSON throws and fails the test.
json readSuppliers(const TempDir& dir) { return json::parse(dir.read("suppliers/suppliers.json")); }

// Reduces a list to its ids in order, so an expected order can be written as ["a", "x", "b"]. An
// object without an id becomes null and other elements are kept as they are, so neither drops out
// of the comparison unnoticed.
json ids(const json& list) {
  json out = json::array();
  for (const auto& s : list) out.push_back(s.is_object() ? s.value("id", json()) : s);
  return out;
}

TEST(Suppliers, DeleteKeepsAnUndoEntryAndRestorePutsItBack) {
  TempDir dir;
  dir.write("suppliers/suppliers.json",
            R"({"suppliers": [{"id": "s1", "name": "Acme", "stages": {"nda": {"state": "done"}}}], "other": 1})");
  DataStore store(dir.path());

  EXPECT_EQ(store.deleteSupplier("s1"), Answer("Acme", std::nullopt));
  json doc = readSuppliers(dir);
  // The emptied list stays as an empty array, unlike "deleted", which is dropped with its last
  // entry.
  EXPECT_EQ(doc["suppliers"], json::array());
  ASSERT_EQ(doc["deleted"].size(), 1u);
  // Refers into doc, so it must not be used after doc is assigned again further down.
  const json& undo = doc["deleted"][0];
  EXPECT_EQ(undo["supplier"], json::parse(R"({"id": "s1", "name": "Acme", "stages": {"nda": {"state": "done"}}})"));
  EXPECT_EQ(undo["index"], 0);
  EXPECT_EQ(undo["deletedBy"], "user");
  // One time is taken per edit and used for both fields, so they can be compared without knowing
  // the clock.
  EXPECT_EQ(undo["deletedAt"], doc["updated"]);
  EXPECT_EQ(doc["updatedBy"], "user");
  EXPECT_EQ(
      doc["changeLog"],
      json::array({{{"at", doc["updated"]}, {"by", "user"}, {"action", "deleted"}, {"id", "s1"}, {"name", "Acme"}}}));
  EXPECT_EQ(doc["other"], 1);

  EXPECT_EQ(store.deleteSupplier("s1"), Answer(std::nullopt, "That supplier isn't in the list any more."));
  // The refusal added no log entry and no new "updated".
  EXPECT_EQ(readSuppliers(dir), doc);

  EXPECT_EQ(store.restoreSupplier("s1"), Answer("Acme", std::nullopt));
  doc = readSuppliers(dir);
  EXPECT_EQ(ids(doc["suppliers"]), json::array({"s1"}));
  EXPECT_EQ(doc["suppliers"][0]["stages"]["nda"]["state"], "done");
  // Restoring the only undo entry removes the key itself, not just its content.
  EXPECT_FALSE(doc.contains("deleted"));
  // An undo is logged as a second entry; the note of the deletion stays.
  ASSERT_EQ(doc["changeLog"].size(), 2u);
  EXPECT_EQ(doc["changeLog"][1]["action"], "restored");

  // The first restore used up the entry, and that is checked before the list is searched for the
  // id, hence this answer and not "already back".
  EXPECT_EQ(store.restoreSupplier("s1"), Answer(std::nullopt, "Nothing to undo."));
}

TEST(Suppliers, ASupplierWithoutNameIsLoggedByItsId) {
  TempDir dir;
  dir.write("suppliers/suppliers.json", R"({"suppliers": [{"id": "a"}, {"id": "s2", "name": 7}]})");
  DataStore store(dir.path());
  // Both halves empty is a success without a name: 7 isn't a string, so no name is returned and
  // the log falls back to the id.
  EXPECT_EQ(store.deleteSupplier("s2"), Answer(std::nullopt, std::nullopt));
  const json doc = readSuppliers(dir);
  EXPECT_EQ(doc["changeLog"][0]["name"], "s2");
  EXPECT_EQ(doc["deleted"][0]["index"], 1);
}

TEST(Suppliers, RestoreReturnsToTheOldPlaceWhenItStillExists) {
  struct Case {
    json index;
    std::string list;  // ids now in the file
    json expected;
  };
  // The index is clamped to the list as it is now: 5 in a list of one becomes 1, -3 becomes 0, and
  // 1.9 loses its fraction. Text, a missing index and numbers too large for 64 bits mean the end,
  // which is why -1e300 lands last while -3 lands first.
  const Case cases[] = {
      {1, R"([{"id": "a"}, {"id": "b"}])", json::array({"a", "x", "b"})},
      {5, R"([{"id": "a"}])", json::array({"a", "x"})},
      {-3, R"([{"id": "a"}])", json::array({"x", "a"})},
      {1.9, R"([{"id": "a"}, {"id": "b"}])", json::array({"a", "x", "b"})},
      {"1", R"([{"id": "a"}, {"id": "b"}])", json::array({"a", "b", "x"})},
      {1e300, R"([{"id": "a"}])", json::array({"a", "x"})},
      {-1e300, R"([{"id": "a"}])", json::array({"a", "x"})},
      {nullptr, R"([{"id": "a"}])", json::array({"a", "x"})},
  };
  for (const auto& c : cases) {
    TempDir dir;
    json doc{{"suppliers", json::parse(c.list)}, {"deleted", json::array({{{"supplier", {{"id", "x"}}}}})}};
    // A null case leaves the key out, so it stands for an entry without an index.
    if (!c.index.is_null()) doc["deleted"][0]["index"] = c.index;
    dir.write("suppliers/suppliers.json", doc.dump());
    DataStore store(dir.path());
    ASSERT_EQ(store.restoreSupplier("x").second, std::nullopt) << c.index;
    EXPECT_EQ(ids(readSuppliers(dir)["suppliers"]), c.expected) << c.index;
  }
}

TEST(Suppliers, RestoreTakesTheLatestEntryAndKeepsEverythingElse) {
  TempDir dir;
  // Two entries hold a supplier object with the id x, at positions 1 and 3. The search runs to the
  // end and keeps the last match, so "New" is restored; {"supplier": "x"} doesn't match, since its
  // supplier is text.
  dir.write("suppliers/suppliers.json", R"({
    "suppliers": [{"id": "b"}],
    "deleted": ["note by the assistant", {"supplier": {"id": "x", "name": "Old"}, "index": 0},
                {"supplier": "x"}, {"supplier": {"id": "x", "name": "New"}, "index": 0}, {"reason": "kept"}],
    "changeLog": ["free text", 3]
  })");
  DataStore store(dir.path());
  EXPECT_EQ(store.restoreSupplier("x"), Answer("New", std::nullopt));
  const json doc = readSuppliers(dir);
  EXPECT_EQ(doc["suppliers"][0], (json{{"id", "x"}, {"name", "New"}}));
  EXPECT_EQ(doc["deleted"],
            json::parse(R"(["note by the assistant", {"supplier": {"id": "x", "name": "Old"}, "index": 0},
                                            {"supplier": "x"}, {"reason": "kept"}])"));
  EXPECT_EQ(doc["changeLog"][0], "free text");
  EXPECT_EQ(doc["changeLog"][1], 3);
  EXPECT_EQ(doc["changeLog"][2]["action"], "restored");

  // The assistant put it back meanwhile: nothing changes.
  dir.write("suppliers/suppliers.json", R"({"suppliers": [{"id": "x"}], "deleted": [{"supplier": {"id": "x"}}]})");
  // Kept as raw text, so a rewrite in another layout would show as well.
  const std::string before = dir.read("suppliers/suppliers.json");
  EXPECT_EQ(store.restoreSupplier("x"), Answer(std::nullopt, "That supplier is already back in the list."));
  EXPECT_EQ(dir.read("suppliers/suppliers.json"), before);
}

TEST(Suppliers, ListsOfAnotherShapeAreNeverOverwritten) {
  const std::string refused = "This quote list can't be edited here.";
  struct Case {
    std::string file;
    std::string onDelete, onRestore;
  };
  // The two calls check "suppliers" differently: deleting needs a list of objects only, restoring
  // accepts any list or none. So "stray" stops the delete at once, while the restore gets as far
  // as finding x already there.
  const Case cases[] = {
      {R"({"suppliers": [{"id": "x"}], "deleted": {"x": 1}})", refused, refused},
      {R"({"suppliers": [{"id": "x"}], "changeLog": "kept by hand"})", refused, refused},
      {R"({"suppliers": {"x": {}}, "deleted": [{"supplier": {"id": "x"}}]})", refused, refused},
      {R"({"deleted": [{"supplier": {"id": "x"}}], "changeLog": 5})", refused, refused},
      {R"({"suppliers": [{"id": "x"}, "stray"], "deleted": [{"supplier": {"id": "x"}}]})", refused,
       "That supplier is already back in the list."},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("suppliers/suppliers.json", c.file);
    DataStore store(dir.path());
    EXPECT_EQ(store.deleteSupplier("x").second, c.onDelete) << c.file;
    EXPECT_EQ(store.restoreSupplier("x").second, c.onRestore) << c.file;
    EXPECT_EQ(dir.read("suppliers/suppliers.json"), c.file);
  }
}

TEST(Suppliers, AnEncryptedListStaysEncrypted) {
  TempDir dir;
  SymmetricKey key{};
  key[0] = 1;
  dir.write("suppliers/suppliers.json.enc", HudCrypto::seal(R"({"suppliers": [{"id": "x", "name": "Hidden"}]})", key));
  DataStore store(dir.path());
  // Without a key the list can't be read, so the answer carries no name.
  EXPECT_EQ(store.deleteSupplier("x"), Answer(std::nullopt, "Locked. Enter the password in Settings."));
  store.setKey(key);
  EXPECT_EQ(store.deleteSupplier("x"), Answer("Hidden", std::nullopt));
  // The name must not be readable in the stored bytes, must come back when opened with the same
  // key, and no plain file may appear beside the encrypted one.
  const std::string raw = dir.read("suppliers/suppliers.json.enc");
  EXPECT_EQ(raw.find("Hidden"), std::string::npos);
  EXPECT_EQ(json::parse(HudCrypto::open(raw, key))["deleted"][0]["supplier"]["name"], "Hidden");
  EXPECT_FALSE(dir.exists("suppliers/suppliers.json"));
}

}  // namespace
}  // namespace tavix
