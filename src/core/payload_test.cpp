#include "core/payload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tavix {
namespace {

using nlohmann::json;

// A message with "k" set to value, or without "k" when value is discarded.
json withK(const json& value) {
  json m = {{"cmd", "x"}};
  if (!value.is_discarded()) m["k"] = value;
  return m;
}

const json kAbsent = json(json::value_t::discarded);

TEST(Payload, StringsAndTrimming) {
  struct Case {
    json value;
    std::optional<std::string> string, trimmed;
  };
  const Case cases[] = {
      {"a b", "a b", "a b"},
      {" \t a b\r\n", " \t a b\r\n", "a b"},
      {"", "", std::nullopt},
      {" \n\u00a0", " \n\u00a0", std::nullopt},
      {5, std::nullopt, std::nullopt},
      {true, std::nullopt, std::nullopt},
      {nullptr, std::nullopt, std::nullopt},
      {json::array({"a"}), std::nullopt, std::nullopt},
      {kAbsent, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const json m = withK(c.value);
    const Payload p(m);
    EXPECT_EQ(p.string("k"), c.string) << m;
    EXPECT_EQ(p.trimmed("k"), c.trimmed) << m;
    EXPECT_EQ(p.required("k"), c.trimmed ? c.string : std::nullopt) << m;  // kept as it came
    EXPECT_EQ(p.text("k"), c.string.value_or("")) << m;
  }
}

TEST(Payload, BooleansAndIntegers) {
  struct Case {
    json value;
    std::optional<bool> boolean;
    std::optional<std::int64_t> integer;
  };
  const Case cases[] = {
      {true, true, std::nullopt},
      {false, false, std::nullopt},
      {"true", std::nullopt, std::nullopt},
      {"3", std::nullopt, std::nullopt},
      {1, std::nullopt, 1},
      {-3, std::nullopt, -3},
      {2.9, std::nullopt, 2},
      {-2.9, std::nullopt, -2},
      {1e300, std::nullopt, std::nullopt},
      {-1e19, std::nullopt, std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt, std::nullopt},
      {nullptr, std::nullopt, std::nullopt},
      {kAbsent, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const json m = withK(c.value);
    const Payload p(m);
    EXPECT_EQ(p.boolean("k"), c.boolean) << m;
    EXPECT_EQ(p.flag("k"), c.boolean.value_or(false)) << m;
    EXPECT_EQ(p.integer("k"), c.integer) << m;
  }
}

TEST(Payload, ObjectsArraysAndIds) {
  struct Case {
    json value;
    std::optional<json> object, objects;
    std::vector<std::string> ids;
  };
  const json obj = {{"a", 1}};
  const Case cases[] = {
      {obj, obj, std::nullopt, {}},
      {json::object(), json::object(), std::nullopt, {}},
      {json::array({obj, json::object()}), std::nullopt, json::array({obj, json::object()}), {}},
      {json::array(), std::nullopt, json::array(), {}},
      {json::array({obj, 2}), std::nullopt, std::nullopt, {}},
      {json::array({"a", 1, nullptr, "b", obj, "a"}), std::nullopt, std::nullopt, {"a", "b", "a"}},
      {"a", std::nullopt, std::nullopt, {}},
      {nullptr, std::nullopt, std::nullopt, {}},
      {kAbsent, std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    const json m = withK(c.value);
    const Payload p(m);
    EXPECT_EQ(p.object("k"), c.object) << m;
    EXPECT_EQ(p.objectOrEmpty("k"), c.object.value_or(json::object())) << m;
    EXPECT_EQ(p.objects("k"), c.objects) << m;
    EXPECT_EQ(p.ids("k"), c.ids) << m;
  }
}

TEST(Payload, AMessageThatIsNoObjectHasNoKeys) {
  for (const json& m : {json::array({"k"}), json("k"), json(nullptr)}) {
    const Payload p(m);
    EXPECT_FALSE(p.string("k")) << m;
    EXPECT_FALSE(p.boolean("k")) << m;
    EXPECT_FALSE(p.integer("k")) << m;
    EXPECT_TRUE(p.ids("k").empty()) << m;
    EXPECT_EQ(p.objectOrEmpty("k"), json::object()) << m;
  }
}

}  // namespace
}  // namespace tavix
