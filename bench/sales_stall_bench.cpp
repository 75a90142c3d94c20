// How long the main thread is kept from its loop while every sales source
// fetches at once against services that answer slowly. A chain of jobs on
// the main loop notes the gap between one turn and the next; the longest gap
// is the worst stall the page would feel (a frame is 16 ms). The main
// thread's own processor time in that gap tells work done on it from time
// the system gave to other processes (the figures of a loaded machine).
//
// Run: build/bench/sales_stall_bench [rounds] [delay-ms] [sources, comma-separated]

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/measure.h"
#include "core/keychain.h"
#include "core/settings.h"
#include "platform/fake_secret_store.h"
#include "platform/http_curl.h"
#include "platform/main_thread.h"
#include "sources/sales/sales_api.h"
#include "tests/https_server.h"
#include "tests/sales_routes.h"

using namespace tavix;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  const int delayMs = argc > 2 ? std::atoi(argv[2]) : 400;
  const std::string only = argc > 3 ? argv[3] : "shopify,meta,website,tavix-live";
  MainThread::adoptCurrentThread();
  FakeSecretStore secrets;
  Keychain::useStoreForTesting(&secrets);
  for (const auto& [account, key] : {std::pair{"sales-shopify-key", "shpat_good"}, {"meta-token", "meta-good"},
                                     {"sales-website-key", "web-good"}, {"sales-tavix-live-key", "live-good"}}) {
    Keychain::set(account, key);
  }
  testing::HttpsServer server(testing::sales_routes::hosts);
  server.setHandler([delayMs](const testing::HttpsServer::Request& r) {
    auto reply = testing::sales_routes::route(r);
    reply.delay = std::chrono::milliseconds(delayMs);
    return reply;
  });
  CurlHttp http({server.caFile(), server.connectTo(), 5});
  SalesEnv env;
  env.http = &http;
  auto sales = makeSalesAPI(std::move(env));

  const json all[] = {
      {{"op", "fetch"}, {"source", "shopify"}, {"cfg", {{"domain", "teaco"}}}},
      {{"op", "fetch"}, {"source", "meta"}, {"cfg", {{"adAccount", "77"}}}},
      {{"op", "fetch"}, {"source", "website"}, {"cfg", {{"url", "shop.example"}}}},
      {{"op", "fetch"}, {"source", "tavix-live"}, {"cfg", {{"url", "stats.example/api/stats/tavix"}}}},
  };
  std::vector<json> messages;
  for (const auto& m : all) {
    if (("," + only + ",").find("," + m["source"].get<std::string>() + ",") != std::string::npos) messages.push_back(m);
  }
  int answered = 0;
  int failed = 0;
  const Reply reply = [&](const std::string&, const json& data) {
    ++answered;
    if (data.value("ok", false) != true) ++failed;
  };

  const auto cpuMs = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
  };
  std::vector<double> gaps;
  double longestBusy = 0;
  bool running = true;
  Clock::time_point last = Clock::now();
  double lastCpu = cpuMs();
  std::function<void()> tick = [&] {
    const auto now = Clock::now();
    const double cpu = cpuMs();
    gaps.push_back(bench::ms(now - last));
    longestBusy = std::max(longestBusy, cpu - lastCpu);
    last = now;
    lastCpu = cpu;
    if (running) MainThread::post(tick);
  };
  MainThread::post(tick);

  const auto started = Clock::now();
  for (int r = 0; r < rounds; ++r) {
    for (const auto& m : messages) sales->handle(m, reply);
  }
  const int expected = rounds * static_cast<int>(messages.size());
  MainThread::runUntil([&] { return answered >= expected; }, std::chrono::seconds(120));
  running = false;
  const double wall = std::chrono::duration<double>(Clock::now() - started).count();
  MainThread::runUntil([] { return false; }, std::chrono::milliseconds(20));

  std::sort(gaps.begin(), gaps.end());
  const auto pct = [&](double p) { return gaps.empty() ? 0.0 : gaps[static_cast<std::size_t>(p * (gaps.size() - 1))]; };
  std::printf("sales fetches: %d (%zu sources x %d rounds), answered %d, failed %d, server delay %d ms, wall %.2f s\n",
              expected, messages.size(), rounds, answered, failed, delayMs, wall);
  std::printf("main-loop turns: %zu, gap p50 %.3f ms, p99 %.3f ms, longest %.3f ms (main thread busy at most %.3f ms)\n",
              gaps.size(), pct(0.5), pct(0.99), gaps.empty() ? 0.0 : gaps.back(), longestBusy);
  Keychain::useStoreForTesting(nullptr);
  return gaps.empty() || gaps.back() >= 16.0 ? 1 : 0;
}
