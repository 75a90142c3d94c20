// The host with a 2 GiB sparse file and a 200 MB file in its data folder:
//   build/bench/hostile_files_bench [seconds]
// Runs the delegate's data reload (forced, so every file is tried each time)
// on its real work queue every half second while the main loop ticks every
// millisecond, and reports the process's peak memory and the longest gap
// between ticks, the time the window would have stood still.

#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/measure.h"
#include "tests/shell_harness.h"

namespace {

std::string tempDir(const char* tag) {
  std::string tmpl = std::string("/tmp/tavix-bench-") + tag + "-XXXXXX";
  return mkdtemp(tmpl.data());
}

void writeFiles(const std::string& data) {
  namespace fs = std::filesystem;
  for (const char* dir : {"todos", "suppliers", "projects", "panels"}) fs::create_directories(data + "/" + dir);
  std::ofstream(data + "/todos/todos.json") << R"({"items":[{"id":"t1","text":"Call the harbour office"}]})";
  // 2 GiB that take no blocks on disk.
  std::ofstream(data + "/suppliers/suppliers.json").close();
  fs::resize_file(data + "/suppliers/suppliers.json", 2ull << 30);
  // 200 MB of real JSON: a board with many projects.
  std::ofstream big(data + "/projects/projects.json");
  big << R"({"projects":[)";
  const std::string project = R"({"id":"p","name":"A project with a long enough name","categories":[]})";
  std::size_t written = 0;
  for (bool first = true; written < 200'000'000; first = false) {
    if (!first) big << ',';
    big << project;
    written += project.size() + 1;
  }
  big << "]}";
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const std::string home = tempDir("home");
  setenv("HOME", home.c_str(), 1);
  for (const auto& [var, sub] : {std::pair{"XDG_CONFIG_HOME", "/.config"}, {"XDG_DATA_HOME", "/.local/share"},
                                 {"XDG_STATE_HOME", "/.local/state"}, {"XDG_CACHE_HOME", "/.cache"}}) {
    setenv(var, (home + sub).c_str(), 1);
  }
  tavix::MainThread::adoptCurrentThread();
  const std::string data = home + "/Tavix";
  writeFiles(data);

  tavix::testing::ShellHarness h;
  h.setPageReady(true);
  h.app->store().setFolder(data);
  const double baseline = tavix::bench::peakMiB();

  // The reload every half second, on the real work queue, while the main loop ticks.
  int reloads = 0;
  struct Reload {
    tavix::testing::ShellHarness* h;
    int* count;
  } reload{&h, &reloads};
  const guint reloader = g_timeout_add(500, [](gpointer p) -> gboolean {
    auto* r = static_cast<Reload*>(p);
    r->h->clearScripts();
    r->h->app->reloadData(true);
    ++*r->count;
    return G_SOURCE_CONTINUE;
  }, &reload);
  const auto stall = tavix::bench::longestStall(seconds);
  g_source_remove(reloader);
  h.settle();

  const auto status = h.app->store().status();
  std::printf("reloads: %d in %d s (each reads every file again)\n", reloads, seconds);
  std::printf("files read: %llu\n", static_cast<unsigned long long>(h.app->store().filesRead()));
  std::printf("status suppliers: %s\n", status.at("suppliers").c_str());
  std::printf("status projects: %s\n", status.at("projects").c_str());
  std::printf("status todos: %s\n", status.at("todos").c_str());
  std::printf("peak memory: %.1f MiB (%.1f MiB before the first reload)\n", tavix::bench::peakMiB(), baseline);
  std::printf("longest main-loop stall: %.1f ms (%.1f ms of it working)\n", stall.ms, stall.busyMs);
  std::filesystem::remove_all(home);
  return 0;
}
