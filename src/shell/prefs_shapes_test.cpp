// Every key the program keeps in its preferences file, read the way the
// program reads it: a value of any other shape (a hand edit, another
// version's file) reads as if nothing were stored, and never throws.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/settings.h"
#include "platform/prefs.h"
#include "shell/app_delegate.h"
#include "shell/window_frame.h"
#include "voice/agent_greeting.h"

namespace tavix {
namespace {

using nlohmann::json;

// One value of each JSON shape, and those of them a reader does not take.
enum Shape { null, boolean, whole, fraction, text, list, object };
const json kOneOfEach[] = {nullptr, true, 7, 2.5, "wide", json::array({600}), json::object({{"width", 1}})};

std::vector<json> allBut(std::initializer_list<Shape> taken, std::vector<json> more = {}) {
  std::vector<json> out;
  for (int s = null; s <= object; ++s) {
    if (std::find(taken.begin(), taken.end(), static_cast<Shape>(s)) == taken.end()) out.push_back(kOneOfEach[s]);
  }
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

json orNull(const auto& value) { return value ? json(*value) : json(); }

TEST(StoredPreferences, AValueOfAnotherShapeReadsAsTheDefault) {
  Prefs& prefs = Config::prefs();
  struct Key {
    std::string key;
    std::function<json()> read;  // what the program takes from the stored value
    json right;                  // a value of the right shape, which it takes
    std::vector<json> wrong;
  };
  const auto numberAt = [&prefs](const char* key) {
    return [&prefs, key] { return json(prefs.getNumber(key).value_or(0)); };
  };
  const auto textAt = [&prefs](std::string key) { return [&prefs, key] { return orNull(prefs.getString(key)); }; };
  const Key keys[] = {
      {Settings::prefsKey, [] { return Settings::current(); }, R"({"orbSource": "image"})", allBut({text})},
      {AppDelegate::lastWakeBriefKey, numberAt(AppDelegate::lastWakeBriefKey), 1.7e9, allBut({whole, fraction})},
      {AppDelegate::briefRequestHandledKey, numberAt(AppDelegate::briefRequestHandledKey), 1.7e9,
       allBut({whole, fraction})},
      {AppDelegate::lastDisplayWakeDayKey, textAt(AppDelegate::lastDisplayWakeDayKey), "2026-01-02", allBut({text})},
      {"VendrelAgentID", textAt("VendrelAgentID"), "agent-1", allBut({text})},
      {"keychainMigrated0335." + Config::keychainService(),
       [&prefs] { return json(prefs.getBool("keychainMigrated0335." + Config::keychainService())); }, true,
       allBut({boolean})},
      {AppDelegate::enableHandledKey, [] { return json(AppDelegate::enableMarks()); },
       json::object({{"a.json", 2.0}}),
       allBut({object}, {json::object({{"a.json", "2"}}), json::object({{"a.json", 2.0}, {"b.json", nullptr}})})},
      {AgentGreeting::prefsKey,
       [&prefs] {
         // The greeting after the stored one: the first is ruled out only
         // when it was the last one said.
         return json(GreetingPicker(prefs, [](std::size_t) { return std::size_t{0}; }).next("Ada", 9));
       },
       0, allBut({whole})},
      {"windowFrame.VendrelDideruvodMain",
       [&prefs] {
         const auto frame = WindowFrame::stored(prefs, "windowFrame.VendrelDideruvodMain");
         return frame ? frame->record() : json();
       },
       json::object({{"width", 1200}, {"height", 800}, {"maximized", true}}),
       allBut({object}, {json::object({{"width", "wide"}, {"height", 600}}),
                         json::object({{"width", 1200}, {"height", nullptr}}),
                         json::object({{"width", 1200}, {"height", json::array({800})}}),
                         json::object({{"width", 1200}, {"height", 800}, {"maximized", "yes"}}),
                         json::object({{"width", 1200}, {"height", 800}, {"maximized", 1}})})},
  };
  for (const auto& k : keys) {
    prefs.remove(k.key);
    const json defaults = k.read();
    prefs.set(k.key, k.right);
    EXPECT_NE(k.read(), defaults) << k.key << ": the reader takes " << k.right;
    for (const auto& wrong : k.wrong) {
      prefs.set(k.key, wrong);
      json read;
      EXPECT_NO_THROW(read = k.read()) << k.key << " = " << wrong;
      EXPECT_EQ(read, defaults) << k.key << " = " << wrong;
    }
    prefs.remove(k.key);
  }
}

}  // namespace
}  // namespace tavix
