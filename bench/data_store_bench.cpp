// Cost of keeping the snapshot current over a data folder with many names:
//   build/bench/data_store_bench
// Each add-on name has its own folder and one file, so a refresh lists one
// folder and stats one file per name; it reads and parses only changed files.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "store/data_store.h"
#include "tests/own_home.h"

namespace {

constexpr int kNames = 1000;

struct Folder {
  std::string root;
  std::vector<std::string> names;

  Folder() {
    char tmpl[] = "/tmp/tavix-bench-XXXXXX";
    root = mkdtemp(tmpl);
    for (int i = 0; i < kNames; ++i) {
      const std::string name = "panel" + std::to_string(i);
      names.push_back(name);
      std::filesystem::create_directories(root + "/" + name);
      std::ofstream(root + "/" + name + "/" + name + ".json")
          << R"({"rows":[{"label":"Revenue","value":1234.5},{"label":"Orders","value":17}],"updated":"2026-12-16T08:00:00Z"})";
    }
  }
  ~Folder() { std::filesystem::remove_all(root); }
};

Folder& folder() {
  static Folder f;
  return f;
}

void touch(const std::string& path, long long seconds) {
  timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void report(benchmark::State& state, const tavix::DataStore& store, std::uint64_t readsBefore) {
  const double n = static_cast<double>(state.iterations());
  state.counters["names"] = static_cast<double>(store.names().size());
  state.counters["reads/refresh"] = static_cast<double>(store.filesRead() - readsBefore) / n;
  state.counters["per_name"] = benchmark::Counter(n * static_cast<double>(store.names().size()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RefreshNothingChanged(benchmark::State& state) {
  tavix::DataStore store(folder().root);
  store.setExtraNames(folder().names);
  store.refresh(false);
  const auto before = store.filesRead();
  for (auto _ : state) benchmark::DoNotOptimize(store.refresh(false));
  report(state, store, before);
}
BENCHMARK(BM_RefreshNothingChanged)->Unit(benchmark::kMillisecond);

void BM_RefreshOneChanged(benchmark::State& state) {
  tavix::DataStore store(folder().root);
  store.setExtraNames(folder().names);
  store.refresh(false);
  const std::string path = folder().root + "/panel500/panel500.json";
  static long long t = 1700000000;  // never reuse a time across runs
  const auto before = store.filesRead();
  for (auto _ : state) {
    touch(path, ++t);
    auto changed = store.refresh(false);
    if (changed.size() != 1) {
      state.SkipWithError(("expected one changed name, got " + std::to_string(changed.size())).c_str());
      break;
    }
  }
  report(state, store, before);
}
BENCHMARK(BM_RefreshOneChanged)->Unit(benchmark::kMillisecond);

void BM_RefreshForced(benchmark::State& state) {
  tavix::DataStore store(folder().root);
  store.setExtraNames(folder().names);
  const auto before = store.filesRead();
  for (auto _ : state) benchmark::DoNotOptimize(store.refresh(true));
  report(state, store, before);
}
BENCHMARK(BM_RefreshForced)->Unit(benchmark::kMillisecond);

void BM_Snapshot(benchmark::State& state) {
  tavix::DataStore store(folder().root);
  store.setExtraNames(folder().names);
  store.refresh(false);
  for (auto _ : state) benchmark::DoNotOptimize(store.snapshot());
  state.counters["names"] = static_cast<double>(store.names().size());
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Private preferences, so the business list of the real settings stays out.
  const std::string home = tavix::testing::enterOwnHome("bench-home");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(home);
  return 0;
}
