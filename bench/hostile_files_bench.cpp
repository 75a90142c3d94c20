// The host with huge or large files and answers, on the real program's paths:
//   bash tests/services.sh run -- build/bench/hostile_files_bench [ROW [seconds]]
// Without a row, every row runs, each in a process of its own, so no row's
// memory is counted in another's. Each prints the process's peak memory,
// the longest gap between main-loop ticks of 1 ms (the time the window
// would have stood still) and what the host made of the case.
//
// Rows:
//   huge-files      a 2 GiB sparse file and a 200 MB file in the data folder;
//                   the delegate's forced reload every half second for
//                   `seconds` (default 10) on its real work queue
//   todo-16mib      a to-do file just under the store's read limit, and
//   todo-10mb       one of 10 MB: the forced reload of "ready", the
//                   assistant's rewrite (a change's reload), a tick from the
//                   page; each until the page has its message
//   calendar-100k   a web calendar of 100,000 events in the window, served
//                   by a loopback server in a child process, subscribed from
//                   the page through the calendar service (needs
//                   tests/services.sh); until its events reach the page, then
//                   half a minute more
//   signature-49mp  a 7000 x 7000 PNG chosen as the signature, until the page
//                   shows it; signature-drop the same dropped on the page;
//                   signature-cut the chosen file cut short

#include <glib.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <string>
#include <vector>

#include "bench/big_calendar.h"
#include "bench/child_service.h"
#include "bench/measure.h"
#include "bridge/dispatcher.h"
#include "core/base64.h"
#include "core/json_text.h"
#include "platform/eds_calendar_store.h"
#include "tests/calendar_seed.h"
#include "tests/https_server.h"
#include "tests/own_home.h"
#include "tests/shell_harness.h"

namespace {

using namespace tavix;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

double rssMiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

std::string mb(std::size_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return buf;
}

// The last script the page was sent that carries a host message of `type`,
// taken out of the window (the window of the harness keeps what it is sent);
// "" while there is none.
std::string takeMessage(testing::ShellHarness& h, const std::string& type) {
  const std::string tail = ",\"type\":\"" + type + "\"})";
  std::string found;
  auto& scripts = h.window->scripts;
  for (auto it = scripts.begin(); it != scripts.end();) {
    if (it->starts_with(testing::ShellHarness::kHostPrefix) && it->ends_with(tail)) {
      found = std::move(*it);
      it = scripts.erase(it);
    } else {
      ++it;
    }
  }
  return found;
}

// Runs the main loop until the page has a message of `type`; its size, and
// the longest stall meanwhile folded into `stall`.
std::size_t awaitMessage(testing::ShellHarness& h, const std::string& type, bench::Stall& stall, double seconds) {
  std::size_t size = 0;
  const auto s = bench::longestStall(seconds, [&] {
    const std::string script = takeMessage(h, type);
    size = script.size();
    return size > 0;
  });
  if (s.ms > stall.ms) stall = s;
  return size;
}

// ---- the huge files ----

int hugeFiles(int seconds) {
  const std::string home = tavix::testing::enterOwnHome("bench-home");
  MainThread::adoptCurrentThread();
  const std::string data = home + "/Tavix";
  for (const char* dir : {"todos", "suppliers", "projects", "panels"}) fs::create_directories(data + "/" + dir);
  std::ofstream(data + "/todos/todos.json") << R"({"items":[{"id":"t1","text":"Call the harbour office"}]})";
  // 2 GiB that take no blocks on disk.
  std::ofstream(data + "/suppliers/suppliers.json").close();
  fs::resize_file(data + "/suppliers/suppliers.json", 2ull << 30);
  // 200 MB of real JSON: a board with many projects.
  {
    std::ofstream big(data + "/projects/projects.json");
    big << R"({"projects":[)";
    const std::string project = R"({"id":"p","name":"A project with a long enough name","categories":[]})";
    for (std::size_t written = 0; written < 200'000'000; written += project.size() + 1) {
      if (written) big << ',';
      big << project;
    }
    big << "]}";
  }

  testing::ShellHarness h;
  h.setPageReady(true);
  h.app->store().setFolder(data);
  bench::resetPeak();
  int reloads = 0;
  struct Reload {
    testing::ShellHarness* h;
    int* count;
  } reload{&h, &reloads};
  const guint reloader = g_timeout_add(500, [](gpointer p) -> gboolean {
    auto* r = static_cast<Reload*>(p);
    r->h->clearScripts();
    r->h->app->reloadData(true);
    ++*r->count;
    return G_SOURCE_CONTINUE;
  }, &reload);
  const auto stall = bench::longestStall(seconds);
  g_source_remove(reloader);
  h.settle();
  const auto status = h.app->store().status();
  bench::printRow("2 GiB sparse + 200 MB files", stall,
                  std::to_string(reloads) + " forced reloads; suppliers: " + status.at("suppliers") +
                      "; projects: " + status.at("projects") + "; todos: " + status.at("todos"));
  fs::remove_all(home);
  return 0;
}

// ---- a large to-do file ----

// A to-do file of about `bytes` (never over it) as the assistant may write
// it: one item a line.
void writeTodos(const std::string& path, std::size_t bytes, int& items) {
  std::ofstream out(path);
  std::size_t written = 0;
  out << "{\"items\":[\n";
  written += 11;
  items = 0;
  for (;; ++items) {
    char item[512];
    const int n = std::snprintf(
        item, sizeof item,
        "%s{\"createdAt\":%lld,\"id\":\"a-%08d\",\"notes\":\"Ask for the berth plan and the crane slots of week %d\","
        "\"owner\":\"Ana\",\"source\":\"assistant\",\"status\":\"%s\",\"text\":\"Call the harbour office about "
        "shipment %d\",\"urgent\":%s,\"venture\":\"Harbour\"}",
        items ? ",\n" : "", 1767225600000LL + items * 60000LL, items, items % 52 + 1,
        items % 7 ? "open" : "done", items, items % 11 ? "false" : "true");
    if (written + static_cast<std::size_t>(n) + 4 > bytes) break;
    out.write(item, n);
    written += static_cast<std::size_t>(n);
  }
  out << "\n],\"updated\":\"2026-01-01T00:00:00Z\"}";
}

int todoFile(const char* row, std::size_t bytes) {
  const std::string home = tavix::testing::enterOwnHome("bench-home");
  MainThread::adoptCurrentThread();
  const std::string data = home + "/Tavix";
  fs::create_directories(data + "/todos");
  const std::string file = data + "/todos/todos.json";
  int items = 0;
  writeTodos(file, bytes, items);

  testing::ShellHarness h;
  h.setPageReady(true);
  h.app->store().setFolder(data);
  Dispatcher dispatcher(*h.app);
  bench::resetPeak();
  bench::Stall stall;
  std::string outcome = mb(fs::file_size(file)) + ", " + std::to_string(items) + " items:";

  // What "ready" sends: the whole snapshot.
  auto started = SteadyClock::now();
  h.app->reloadData(true);
  std::size_t size = awaitMessage(h, "data", stall, 120);
  outcome += " data " + mb(size) + " in " + std::to_string(static_cast<int>(bench::ms(SteadyClock::now() - started))) + " ms;";

  // The assistant rewrites the file: the watcher's reload sends the change.
  writeTodos(file, bytes - 200, items);
  started = SteadyClock::now();
  h.app->reloadData(false);
  size = awaitMessage(h, "dataPatch", stall, 120);
  outcome += " dataPatch " + mb(size) + " in " + std::to_string(static_cast<int>(bench::ms(SteadyClock::now() - started))) + " ms;";

  // The user ticks an item on the page.
  started = SteadyClock::now();
  dispatcher.handle({{"cmd", "todoAction"}, {"id", "a-00000001"}, {"act", "done"}});
  size = awaitMessage(h, "data", stall, 120);
  h.settle();
  std::string toast;
  for (const auto& m : h.messages()) {
    if (m["type"] == "toast") toast = m["data"]["text"];
  }
  outcome += " tick: data " + mb(size) + " in " + std::to_string(static_cast<int>(bench::ms(SteadyClock::now() - started))) +
             " ms" + (toast.empty() ? "" : " (\"" + toast + "\")") + ";";
  bench::printRow(row, stall, outcome);
  std::printf("%-34s memory held afterwards: %.1f MiB\n", "", rssMiB());
  fs::remove_all(home);
  return 0;
}

// ---- a web calendar of 100,000 events ----

constexpr int kEvents = 100'000;

int calendar(int seconds) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr, "calendar-100k: run under tests/services.sh (needs the calendar service)\n");
    return 0;
  }
  const std::string home = tavix::testing::enterOwnHome("bench-home");
  const std::string certFile = home + "/server.pem";
  // The feed's server, in a child made before any thread.
  bench::ChildService child([&](bench::ChildService& me) {
    const std::string ics = bench::bigCalendar(kEvents);
    testing::HttpsServer server({"localhost"});
    bench::serveCalendar(server, ics);
    std::ofstream(certFile) << server.certificate();
    me.announce({certFile, {std::to_string(server.port())}});
    std::fprintf(stderr, "the feed is %zu bytes of %d events\n", ics.size(), kEvents);
    me.awaitRelease();
    return 0;
  });
  if (child.address().caFile.empty()) {
    std::fprintf(stderr, "the feed's server did not start\n");
    return 1;
  }
  MainThread::adoptCurrentThread();
  std::string certificate;
  {
    std::ifstream in(certFile);
    certificate.assign(std::istreambuf_iterator<char>(in), {});
  }
  testing::CalendarSeed::removeSubscriptions();
  EdsCalendarStore store({.trustedCertificate = certificate});
  testing::ShellHarness h(true, nullptr, nullptr, nullptr, &store);
  h.setPageReady(true);
  Dispatcher dispatcher(*h.app);
  // The delegate's timers run on the harness's virtual clock: it follows the real one here.
  const guint clock = g_timeout_add(50, [](gpointer p) -> gboolean {
    static_cast<testing::ShellHarness*>(p)->scheduler.advance(0.05);
    return G_SOURCE_CONTINUE;
  }, &h);
  // The page as it starts, before the subscription.
  h.app->pushCalendar();
  bench::longestStall(30, [&] { return h.count("calendar") > 0; });
  h.clearScripts();

  bench::resetPeak();
  const auto started = SteadyClock::now();
  dispatcher.handle({{"cmd", "calendarSubscribe"},
                     {"url", "https://127.0.0.1:" + child.address().connectTo.at(0) + "/feeds/Harbour%20shifts.ics"}});
  std::size_t shown = 0;
  std::string problem;
  // Done once a calendar message shows the new calendar's events.
  const auto stall = bench::longestStall(600, [&] {
    for (const auto& m : h.messages()) {
      if (m["type"] == "toast" && m["data"]["text"].get<std::string>().starts_with("Couldn't")) {
        problem = m["data"]["text"];
        return true;
      }
      if (m["type"] != "calendar") continue;
      std::size_t n = 0;
      for (const auto& e : m["data"]["events"]) n += e["id"].get<std::string>().starts_with("crowd-");
      shown = std::max(shown, n);
    }
    h.clearScripts();
    return shown > 0;
  });
  const double took = bench::ms(SteadyClock::now() - started) / 1000;
  const double peak = bench::peakMiB();
  bench::printRow("web calendar of 100,000 events", stall,
                  problem.empty() ? std::to_string(shown) + " of its events on the page after " +
                                        std::to_string(static_cast<int>(took)) + " s"
                                  : problem);
  // Half a minute later.
  bench::longestStall(seconds);
  std::printf("%-34s peak %7.1f MiB; memory held %d s later: %.1f MiB\n", "", peak, seconds, rssMiB());
  g_source_remove(clock);
  testing::CalendarSeed::removeSubscriptions();
  child.stop();
  fs::remove_all(home);
  return 0;
}

// ---- a signature of 49 megapixels ----

// A 7000 x 7000 picture with an alpha channel, made a band of rows at a time
// so its making costs little; its PNG is some megabytes.
std::string signaturePng(const std::string& path) {
  constexpr int side = 7000;
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side);
  guchar* px = gdk_pixbuf_get_pixels(p);
  const int stride = gdk_pixbuf_get_rowstride(p);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      guchar* q = px + static_cast<std::size_t>(y) * stride + x * 4;
      const bool ink = std::abs((x - side / 2) * (x - side / 2) / 6000 - (y - side / 2)) < 40 || (x + y) % 997 < 30;
      q[0] = ink ? 20 : static_cast<guchar>(x / 28);
      q[1] = ink ? 30 : static_cast<guchar>(y / 28);
      q[2] = ink ? 90 : 200;
      q[3] = ink ? 255 : static_cast<guchar>(((x / 64 + y / 64) % 2) * 40);
    }
  }
  gdk_pixbuf_save(p, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(p);
  return path;
}

int signature(const char* row, bool drop, bool cut) {
  const std::string home = tavix::testing::enterOwnHome("bench-home");
  MainThread::adoptCurrentThread();
  const std::string data = home + "/Tavix";
  fs::create_directories(data);
  const std::string file = signaturePng(home + "/logo.png");
  if (cut) fs::resize_file(file, fs::file_size(file) / 2);

  testing::ShellHarness h;
  h.setPageReady(true);
  h.app->store().setFolder(data);
  Settings::setCurrent({{"setupDone", true}, {"dataFolder", data}});
  Dispatcher dispatcher(*h.app);
  bench::resetPeak();
  const auto started = SteadyClock::now();
  if (drop) {
    std::string bytes;
    {
      std::ifstream in(file, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    dispatcher.handle({{"cmd", "saveSignaturePng"}, {"dataURL", "data:image/png;base64," + Base64::encode(bytes)}, {"name", "logo.png"}});
  } else {
    dispatcher.handle({{"cmd", "chooseSignature"}});
    h.picker.choose(file);
  }
  std::string toast;
  std::size_t shown = 0;
  const auto stall = bench::longestStall(300, [&] {
    for (const auto& m : h.messages()) {
      if (m["type"] == "toast") toast = m["data"]["text"];
    }
    if (const std::string s = takeMessage(h, "signature"); !s.empty()) shown = s.size();
    return !toast.empty() && (shown > 0 || toast.starts_with("Couldn't"));
  });
  const double took = bench::ms(SteadyClock::now() - started);
  bench::printRow(row, stall,
                  mb(fs::file_size(file)) + " PNG: \"" + toast + "\" after " + std::to_string(static_cast<int>(took)) +
                      " ms" + (shown ? "; the page was sent " + mb(shown) : ""));
  std::printf("%-34s memory held afterwards: %.1f MiB\n", "", rssMiB());
  fs::remove_all(home);
  return 0;
}

const char* const kRows[] = {"huge-files",     "todo-16mib",     "todo-10mb",    "calendar-100k",
                             "signature-49mp", "signature-drop", "signature-cut"};

int runRow(const std::string& row, int seconds) {
  if (row == "huge-files") return hugeFiles(seconds > 0 ? seconds : 10);
  if (row == "todo-16mib") return todoFile("to-do file just under 16 MiB", JsonText::maxFileBytes - 4096);
  if (row == "todo-10mb") return todoFile("to-do file of 10 MB", 10'000'000);
  if (row == "calendar-100k") return calendar(seconds > 0 ? seconds : 30);
  if (row == "signature-49mp") return signature("49-megapixel signature, chosen", false, false);
  if (row == "signature-drop") return signature("49-megapixel signature, dropped", true, false);
  if (row == "signature-cut") return signature("49-megapixel signature cut short", false, true);
  std::fprintf(stderr, "unknown row %s\n", row.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return runRow(argv[1], argc > 2 ? std::atoi(argv[2]) : 0);
  // Every row in a process of its own.
  int failed = 0;
  for (const char* row : kRows) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/proc/self/exe", argv[0], row, static_cast<char*>(nullptr));
      std::perror("exec");
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  return failed ? 1 : 0;
}
