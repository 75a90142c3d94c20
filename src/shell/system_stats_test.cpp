#include "shell/system_stats.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/temp_dir.h"

namespace tavix {
namespace {

using testing::TempDir;

// A /proc/stat text whose aggregate line carries the given fields.
std::string statText(const std::string& fields) {
  return "cpu  " + fields + "\ncpu0 1 2 3 4 5 6 7 8 0 0\nintr 12345\nctxt 99\n";
}

struct Tree {
  TempDir dir;
  std::string proc() const { return dir / "proc"; }
  std::string sys() const { return dir / "sys"; }
  SystemStats stats() const { return SystemStats(proc(), sys(), dir.path()); }
  void stat(const std::string& fields) const { dir.write("proc/stat", statText(fields)); }
  void supply(const std::string& name, const std::string& file, const std::string& value) const {
    dir.write("sys/class/power_supply/" + name + "/" + file, value + "\n");
  }
};

TEST(SystemStatsCpu, FirstSampleIsZeroThenBusyShareOfTheTicksBetweenSamples) {
  Tree t;
  auto stats = t.stats();
  //        user nice system idle iowait irq softirq steal guest guest_nice
  t.stat("100 10 50 800 40 5 3 2 7 1");
  EXPECT_EQ(stats.cpu(), 0);
  // user +30, nice +10, system +20, idle +100, iowait +20, irq +4,
  // softirq +4, steal +2, guest +30 (already inside user, not counted twice).
  t.stat("130 20 70 900 60 9 7 4 37 1");
  // busy = 30 + 10 + (20 + 4 + 4 + 2) = 70; idle = 100 + 20 = 120.
  EXPECT_DOUBLE_EQ(stats.cpu(), 70.0 / 190.0);
  // Nothing moved: no ticks, no share.
  EXPECT_EQ(stats.cpu(), 0);
}

TEST(SystemStatsCpu, UnreadableCountersGiveZeroAndKeepThePreviousSample) {
  Tree t;
  auto stats = t.stats();
  t.stat("100 0 100 800");  // an old kernel: four fields only
  EXPECT_EQ(stats.cpu(), 0);
  for (const char* broken : {"", "cpu0 1 2 3 4\n", "cpu  1 2 x 4\n", "cpu  1 2 3\n"}) {
    t.dir.write("proc/stat", broken);
    EXPECT_EQ(stats.cpu(), 0) << broken;
  }
  std::filesystem::remove(t.dir / "proc/stat");
  EXPECT_EQ(stats.cpu(), 0);
  // Measured against the first sample, not against a failed read.
  t.stat("150 0 150 900");
  EXPECT_DOUBLE_EQ(stats.cpu(), 100.0 / 200.0);
}

TEST(SystemStatsCpu, CountersThatPassTwoToTheThirtyTwoStillGiveTheirStep) {
  Tree t;
  auto stats = t.stats();
  const std::uint64_t near = (1ull << 32) - 10;
  t.stat(std::to_string(near) + " 0 " + std::to_string(near) + " " + std::to_string(near));
  EXPECT_EQ(stats.cpu(), 0);
  // user and system step 30 each past the wrap, idle steps 40 without wrapping
  // in 64 bits but with its low 32 bits wrapping too.
  const std::uint64_t past = (1ull << 32) + 20;
  t.stat(std::to_string(past) + " 0 " + std::to_string(past) + " " + std::to_string(near + 40));
  const double share = stats.cpu();
  EXPECT_DOUBLE_EQ(share, 60.0 / 100.0);
}

TEST(SystemStatsMemory, UsedShareIsTotalLessAvailable) {
  struct Case {
    const char* meminfo;
    double expected;
  };
  const Case cases[] = {
      {"MemTotal:       1000 kB\nMemFree:         100 kB\nMemAvailable:    250 kB\nCached: 5 kB\n", 0.75},
      {"MemTotal: 1000 kB\nMemAvailable: 1000 kB\n", 0.0},
      {"MemTotal: 1000 kB\nMemAvailable: 1200 kB\n", 0.0},  // never below 0
      {"MemTotal: 1000 kB\nMemAvailable: 0 kB\n", 1.0},
      {"MemTotal: 1000 kB\nMemFree: 100 kB\n", 0.0},  // no MemAvailable
      {"MemTotal: 0 kB\nMemAvailable: 0 kB\n", 0.0},
      {"MemTotalX: 1000 kB\nMemAvailable: 10 kB\n", 0.0},
  };
  for (const auto& c : cases) {
    Tree t;
    t.dir.write("proc/meminfo", c.meminfo);
    EXPECT_DOUBLE_EQ(t.stats().memory(), c.expected) << c.meminfo;
  }
  Tree none;
  EXPECT_EQ(none.stats().memory(), 0);
}

TEST(SystemStatsDisk, UsedShareOfARealVolumeAndZeroWhenItCannotBeRead) {
  TempDir dir;
  const double used = SystemStats(dir / "proc", dir / "sys", dir.path()).disk();
  EXPECT_GT(used, 0);
  EXPECT_LE(used, 1);
  EXPECT_EQ(SystemStats(dir / "proc", dir / "sys", dir / "missing/folder").disk(), 0);
}

TEST(SystemStatsBattery, NoBatteryGivesNoneAndANullInTheSnapshot) {
  Tree t;
  EXPECT_FALSE(t.stats().battery());
  t.supply("AC", "type", "Mains");
  t.supply("AC", "online", "1");
  EXPECT_FALSE(t.stats().battery());

  t.stat("1 0 1 8");
  t.dir.write("proc/meminfo", "MemTotal: 100 kB\nMemAvailable: 50 kB\n");
  auto stats = t.stats();
  const auto snap = stats.snapshot();
  EXPECT_EQ(snap.size(), 4u);
  EXPECT_EQ(snap.at("cpu"), 0.0);
  EXPECT_EQ(snap.at("mem"), 0.5);
  EXPECT_TRUE(snap.at("disk").is_number());
  EXPECT_TRUE(snap.at("bat").is_null());
}

TEST(SystemStatsSnapshot, FiguresGoOutToTheHundredthSoAnUnseenChangeGivesTheSameSnapshot) {
  Tree t;
  t.stat("1 0 1 8");
  t.supply("BAT0", "type", "Battery");
  t.supply("BAT0", "charge_now", "4213");
  t.supply("BAT0", "charge_full", "4000");
  t.dir.write("proc/meminfo", "MemTotal: 300000 kB\nMemAvailable: 200000 kB\n");
  auto stats = t.stats();
  const auto first = stats.snapshot();
  EXPECT_EQ(first.at("mem"), 0.33);
  EXPECT_EQ(first.at("bat"), 1.05);  // a worn battery's charge stays above 1

  t.stat("2 0 2 1006");  // 2 busy ticks of 1000: 0.2 %
  t.dir.write("proc/meminfo", "MemTotal: 300000 kB\nMemAvailable: 199990 kB\n");
  auto second = stats.snapshot();
  EXPECT_EQ(second.at("cpu"), 0.0);
  auto unchanged = first;
  for (auto* snap : {&unchanged, &second}) snap->erase("disk");  // the real volume's, which others write to
  EXPECT_EQ(second, unchanged);

  t.stat("12 0 2 1006");  // 10 busy ticks of 10
  t.dir.write("proc/meminfo", "MemTotal: 300000 kB\nMemAvailable: 196000 kB\n");
  const auto third = stats.snapshot();
  EXPECT_EQ(third.at("cpu"), 1.0);
  EXPECT_EQ(third.at("mem"), 0.35);
}

TEST(SystemStatsBattery, FirstBatteryInNameOrderWithBothChargesCounts) {
  Tree t;
  // Skipped, each for its own reason.
  t.supply("BAT0", "type", "Battery");  // full charge below 1
  t.supply("BAT0", "charge_now", "10");
  t.supply("BAT0", "charge_full", "0");
  t.supply("BAT1", "type", "Battery");  // present charge not a whole number
  t.supply("BAT1", "charge_now", "1.5");
  t.supply("BAT1", "charge_full", "100");
  t.supply("BAT2", "type", "Battery");  // no full charge
  t.supply("BAT2", "energy_now", "40");
  t.supply("BAT3", "type", "UPS");
  t.supply("BAT3", "charge_now", "1");
  t.supply("BAT3", "charge_full", "4");
  t.supply("AAA-mouse", "type", "Battery");  // an attached device's battery
  t.supply("AAA-mouse", "scope", "Device");
  t.supply("AAA-mouse", "charge_now", "1");
  t.supply("AAA-mouse", "charge_full", "4");
  EXPECT_FALSE(t.stats().battery());

  // BAT5 comes before BAT6 whatever the order they were made in.
  t.supply("BAT6", "type", "Battery");
  t.supply("BAT6", "charge_now", "1");
  t.supply("BAT6", "charge_full", "2");
  t.supply("BAT5", "type", "Battery");
  t.supply("BAT5", "energy_now", "30000000");
  t.supply("BAT5", "energy_full", "40000000");
  EXPECT_DOUBLE_EQ(*t.stats().battery(), 0.75);

  // The charge pair is read before the energy pair; a worn battery may
  // report more than its full charge, and that is not clamped.
  t.supply("BAT5", "charge_now", "4200");
  t.supply("BAT5", "charge_full", "4000");
  EXPECT_DOUBLE_EQ(*t.stats().battery(), 1.05);
}

}  // namespace
}  // namespace tavix
