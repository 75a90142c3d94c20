#include "store/holds_edit.h"

#include <gtest/gtest.h>

namespace tavix {
namespace {

using nlohmann::json;

// Each case: the file before the edit, as the edit left it, and as another
// writer left it afterwards.
TEST(HoldsEdit, TellsAFileBuiltOnTheEditFromOneBuiltBesideIt) {
  struct Case {
    const char* what;
    const char* before;
    const char* edited;
    const char* now;
    bool holds;
  };
  const Case cases[] = {
      {"an item added, then one more appended",
       R"({"items": [{"id": "a"}], "updated": "T1"})",
       R"({"items": [{"id": "a"}, {"id": "ours"}], "updated": "T2"})",
       R"({"items": [{"id": "a"}, {"id": "ours"}, {"id": "theirs"}], "updated": "T2"})", true},
      {"an item added, but the file was built on the one before",
       R"({"items": [{"id": "a"}], "updated": "T1"})",
       R"({"items": [{"id": "a"}, {"id": "ours"}], "updated": "T2"})",
       R"({"items": [{"id": "a"}, {"id": "theirs"}], "updated": "T1"})", false},
      {"a tick kept, the writer's own stamps over ours",
       R"({"tasks": [{"id": "t", "status": "todo"}], "updated": "T1", "updatedBy": "assistant"})",
       R"({"tasks": [{"id": "t", "status": "done", "doneBy": "user"}], "updated": "T2", "updatedBy": "user"})",
       R"({"tasks": [{"id": "t", "status": "done", "doneBy": "user"}], "updated": "T3", "updatedBy": "assistant"})",
       true},
      {"a tick the file never got",
       R"({"tasks": [{"id": "t", "status": "todo"}], "updated": "T1"})",
       R"({"tasks": [{"id": "t", "status": "done", "doneBy": "user"}], "updated": "T2"})",
       R"({"tasks": [{"id": "t", "status": "todo"}, {"id": "new"}], "updated": "T3"})", false},
      {"the first entry removed, the rest moved up, one appended",
       R"({"list": [{"id": "gone"}, {"id": "b"}, {"id": "c"}]})",
       R"({"list": [{"id": "b"}, {"id": "c"}]})",
       R"({"list": [{"id": "b"}, {"id": "c"}, {"id": "d"}]})", true},
      {"the first entry still there",
       R"({"list": [{"id": "gone"}, {"id": "b"}]})",
       R"({"list": [{"id": "b"}]})",
       R"({"list": [{"id": "gone"}, {"id": "b"}, {"id": "d"}]})", false},
      {"a member removed, and gone",
       R"({"item": {"doneAt": 5, "status": "done"}})",
       R"({"item": {"status": "open"}})",
       R"({"item": {"status": "open"}, "more": 1})", true},
      {"half of the edit undone",
       R"({"item": {"doneAt": 5, "status": "done"}})",
       R"({"item": {"status": "open"}})",
       R"({"item": {"doneAt": 5, "status": "open"}})", false},
      {"a file built beside the edit that also has the edit's stamp",
       R"({"item": {"status": "open"}, "updatedBy": "assistant"})",
       R"({"item": {"status": "done"}, "updatedBy": "user"})",
       R"({"item": {"status": "open"}, "updatedBy": "user"})", false},
      {"every changed place rewritten by the other writer",
       R"({"a": 1, "b": 1})",
       R"({"a": 2, "b": 2})",
       R"({"a": 3, "b": 3})", false},
      {"one entry deleted, the file built beside it with the next one deleted",
       R"({"suppliers": [{"id": "s1"}, {"id": "s2"}, {"id": "s3"}, {"id": "s4"}, {"id": "s5"}, {"id": "s6"}]})",
       R"({"suppliers": [{"id": "s2"}, {"id": "s3"}, {"id": "s4"}, {"id": "s5"}, {"id": "s6"}]})",
       R"({"suppliers": [{"id": "s1"}, {"id": "s3"}, {"id": "s4"}, {"id": "s5"}, {"id": "s6"}]})", false},
      {"a later entry ticked, the file built on it with the first one deleted",
       R"({"items": [{"id": "t1"}, {"id": "t2"}, {"id": "t3", "status": "open"}]})",
       R"({"items": [{"id": "t1"}, {"id": "t2"}, {"id": "t3", "status": "done", "doneAt": 5}]})",
       R"({"items": [{"id": "t2"}, {"id": "t3", "status": "done", "doneAt": 5}]})", true},
      {"an entry put back in front, the file built on it with a later one deleted",
       R"({"list": [{"id": "b"}, {"id": "c"}, {"id": "d"}]})",
       R"({"list": [{"id": "a"}, {"id": "b"}, {"id": "c"}, {"id": "d"}]})",
       R"({"list": [{"id": "a"}, {"id": "b"}, {"id": "d"}]})", true},
      {"two entries swapped, and kept so",
       R"({"list": [{"id": "a"}, {"id": "b"}, {"id": "c"}]})",
       R"({"list": [{"id": "b"}, {"id": "a"}, {"id": "c"}]})",
       R"({"list": [{"id": "b"}, {"id": "a"}, {"id": "c"}, {"id": "d"}]})", true},
      {"two entries swapped, the file in the old order",
       R"({"list": [{"id": "a"}, {"id": "b"}, {"id": "c"}]})",
       R"({"list": [{"id": "b"}, {"id": "a"}, {"id": "c"}]})",
       R"({"list": [{"id": "a"}, {"id": "b"}, {"id": "c"}, {"id": "d"}]})", false},
      {"a log whose entries share ids, taken by position",
       R"({"log": [{"id": "s1", "action": "deleted"}]})",
       R"({"log": [{"id": "s1", "action": "deleted"}, {"id": "s1", "action": "restored"}]})",
       R"({"log": [{"id": "s1", "action": "deleted"}, {"id": "s2", "action": "deleted"}]})", false},
      {"an edit that changed nothing",
       R"({"a": 1})",
       R"({"a": 1})",
       R"({"a": 7})", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(holdsEdit(json::parse(c.before), json::parse(c.edited), json::parse(c.now)), c.holds) << c.what;
  }
}

}  // namespace
}  // namespace tavix
