#include "platform/prefs.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/temp_dir.h"

namespace tavix {
namespace {

using testing::TempDir;

TEST(Prefs, KeepsValuesAcrossInstances) {
  TempDir dir;
  const std::string path = dir / "sub/prefs.json";
  {
    Prefs prefs(path);
    prefs.set("settings.v1", "{\"a\":1}");
    prefs.set("lastWakeBriefAt", 1700000000.5);
    prefs.set("flag", true);
    prefs.set("gone", 1);
    prefs.remove("gone");
  }
  Prefs again(path);
  EXPECT_EQ(again.getString("settings.v1"), "{\"a\":1}");
  EXPECT_EQ(again.getNumber("lastWakeBriefAt"), 1700000000.5);
  EXPECT_TRUE(again.getBool("flag"));
  EXPECT_FALSE(again.get("gone"));
  EXPECT_FALSE(again.getString("flag")) << "typed getters ignore other types";
}

TEST(Prefs, BrokenFileReadsEmpty) {
  TempDir dir;
  for (const char* content : {"{broken", "[1]", ""}) {
    Prefs prefs(dir.write("p.json", content));
    EXPECT_FALSE(prefs.get("x"));
    prefs.set("x", 1);
    EXPECT_EQ(Prefs(prefs.path()).getNumber("x"), 1.0);
  }
}

TEST(Prefs, ConcurrentWritersKeepEveryKey) {
  TempDir dir;
  Prefs prefs(dir / "p.json");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) prefs.set("k" + std::to_string(t) + "-" + std::to_string(i), i);
    });
  }
  for (auto& th : threads) th.join();
  Prefs reread(dir / "p.json");
  for (int t = 0; t < 4; ++t) EXPECT_EQ(reread.getNumber("k" + std::to_string(t) + "-49"), 49.0);
}

TEST(Prefs, SuiteNamesThatCannotBeFileNames) {
  EXPECT_TRUE(Prefs::suitePath("qa").value().ends_with("/Vendrel Dideruvod/prefs-qa.json"));
  for (const char* bad : {"", ".", "..", "a/b", "../x"}) EXPECT_FALSE(Prefs::suitePath(bad)) << bad;
}

}  // namespace
}  // namespace tavix
