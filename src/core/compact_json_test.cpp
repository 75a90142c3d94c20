#include "core/compact_json.h"

#include <gtest/gtest.h>

#include <map>

#include "core/json_text.h"

namespace tavix {
namespace {

using nlohmann::json;

// Documents whose compact text holds what a scanner of it can trip on:
// brackets, quotes, colons and commas inside strings and keys, escapes,
// empty containers, numbers of every form, text beyond ASCII.
const char* const kDocuments[] = {
    R"({})",
    R"([])",
    R"("just text")",
    R"(12.5)",
    R"({"a":{},"b":[],"c":[[],{}],"d":[{"e":[]}]})",
    R"({"items":[{"id":"a","text":"say \"items\":[1,2], {x: y}"}],"updated":"2026-01-01T00:00:00Z"})",
    R"({"k\"ey":"v\\","t\tab":"\u0001","z":[-0,1e300,-12,18446744073709551615,0.1,true,false,null]})",
    R"({"über":"straße","ítems":["日本","😀"],"\u00e9":1})",
    R"([{"a":[1,[2,[3,{"b":"]}"}]]]},"[","{",":",","])",
};

TEST(CompactJson, PrettyWritesWhatTheTreeWrites) {
  for (const char* text : kDocuments) {
    const json value = json::parse(text);
    EXPECT_EQ(CompactJson::pretty(JsonText::compact(value)), JsonText::pretty(value)) << text;
  }
}

TEST(CompactJson, SetGivesTheMembersTheirValuesInKeyOrder) {
  struct Case {
    const char* object;
    std::map<std::string, std::string> values;  // compact
  };
  const Case cases[] = {
      {R"({})", {{"updated", R"("now")"}}},                                  // into an empty object
      {R"({})", {{"items", "[1]"}, {"updated", R"("now")"}}},               // two there
      {R"({"a":1,"z":2})", {{"m", R"([1,{"x":"}"}])"}, {"n", "0"}}},        // two between two
      {R"({"b":1})", {{"a", "true"}, {"c", "null"}}},                       // before all, after all
      {R"({"items":[1],"updated":"then","x":"\"updated\":"})", {{"updated", R"("now")"}}},  // replaced
      {R"({"updatedBy":"me","updated\"":1,"update":{}})", {{"updated", "2"}, {"update", "3"}}},  // near keys
      {R"({"é":1,"z":2})", {{"ü", "3"}}},                                   // by bytes, as the tree sorts
      {R"({"a\"b":{"k":"v"},"c":[]})", {{"a\"b", R"("replaced")"}}},      // an escaped key
  };
  for (const Case& c : cases) {
    json expected = json::parse(c.object);
    for (const auto& [key, value] : c.values) expected[key] = json::parse(value);
    const std::string text = JsonText::compact(json::parse(c.object));
    EXPECT_EQ(CompactJson::pretty(text, CompactJson::set(text, c.values)), JsonText::pretty(expected)) << c.object;
  }
}

TEST(CompactJson, MembersAndElementsAreFoundWhereverTheirTextLies) {
  const std::string text = JsonText::compact(json::parse(R"({"a":"],\"b\":[","b":[{"c":"}"},[],"x,y",2],"d":3})"));
  const auto members = CompactJson::members(text);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "a");
  EXPECT_EQ(members[1].key, "b");
  EXPECT_EQ(text.substr(members[2].value.begin, members[2].value.end - members[2].value.begin), "3");
  std::vector<std::string> elements;
  for (const auto& e : CompactJson::elements(text, members[1].value)) {
    elements.push_back(text.substr(e.begin, e.end - e.begin));
  }
  EXPECT_EQ(elements, (std::vector<std::string>{R"({"c":"}"})", "[]", R"("x,y")", "2"}));
  EXPECT_TRUE(CompactJson::members("[1]").empty());
}

}  // namespace
}  // namespace tavix
