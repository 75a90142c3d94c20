// The host against hostile answers from outside:
//   bash tests/services.sh run -- build/bench/hostile_answer_bench
// The shop's orders request, through the real HTTPS client, is answered with
// 150 MB of JSON, then with 2 GiB of zeros sent gzip-encoded (about 2 MB on
// the wire); then a live agent call gets 1,000 audio messages of 1 MiB of
// speech each (about 6.6 hours) over its WebSocket, played into a null sink
// of the bench's own. The services run in a child process, so the figures
// are the host's alone. For each case: the process's peak memory (reset
// before it), the longest gap between main-loop ticks of 1 ms, and what the
// host made of it.

#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/child_service.h"
#include "bench/measure.h"
#include "core/keychain.h"
#include "core/log.h"
#include "core/settings.h"
#include "platform/fake_secret_store.h"
#include "platform/http_curl.h"
#include "platform/main_thread.h"
#include "platform/prefs.h"
#include "platform/pulse_stream_player.h"
#include "platform/scheduler.h"
#include "platform/web_socket_soup.h"
#include "sources/sales/sales_api.h"
#include "tests/https_server.h"
#include "tests/own_home.h"
#include "tests/pcm_tone.h"
#include "tests/pulse_player.h"
#include "voice/voice_session.h"

using namespace tavix;
using nlohmann::json;
using testing::HttpsServer;
using Step = HttpsServer::Step;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int kAgentFrames = 1000;
constexpr const char* kLastWords = "That was all of it.";

// `zeros` zero bytes in the gzip format, compressed a megabyte at a time:
// the plain bytes are never held.
std::string gzipOfZeros(unsigned long long zeros) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  const std::vector<unsigned char> block(1 << 20, 0);
  std::vector<unsigned char> out(1 << 16);
  std::string gz;
  for (unsigned long long left = zeros;;) {
    const auto n = static_cast<uInt>(std::min<unsigned long long>(left, block.size()));
    left -= n;
    z.next_in = const_cast<unsigned char*>(block.data());
    z.avail_in = n;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      gz.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0);
    if (left == 0) break;
  }
  deflateEnd(&z);
  return gz;
}

// 150 MB of orders as a shop would send them.
std::string hugeOrders() {
  const std::string order =
      R"({"id":1,"name":"#1001","total_price":"24.00","currency":"GBP","created_at":"2026-03-01T08:00:00Z",)"
      R"("customer":{"first_name":"Ada","last_name":"Lovelace"}})";
  std::string body = R"({"orders":[)";
  body.reserve(150'000'000 + order.size() + 4);
  while (body.size() < 150'000'000) body += order + ",";
  body.back() = ']';
  return body + "}";
}

// The child: the shop (two stores: one answers 150 MB, one a gzip bomb) and
// the voice service, whose agent sends 1,000 audio messages of 1 MiB.
int serve(bench::ChildService& child) {
  auto big = std::make_shared<const std::string>(hugeOrders());
  auto bomb = std::make_shared<const std::string>(gzipOfZeros(2ull << 30));
  std::fprintf(stderr, "the shop answers %zu bytes of orders and a gzip answer of %zu bytes\n", big->size(),
               bomb->size());
  HttpsServer service({"big.myshopify.com", "bomb.myshopify.com", "api.elevenlabs.io"});
  service.setHandler([big, bomb](const HttpsServer::Request& r) {
    HttpsServer::Reply reply;
    if (r.path.find("get_signed_url") != std::string::npos) {
      reply.body = R"({"signed_url":"wss://api.elevenlabs.io/v1/convai/conversation?token=t0"})";
    } else if (r.path.find("/shop.json") != std::string::npos) {
      reply.body = R"({"shop":{"name":"Tea Co","currency":"GBP"}})";
    } else if (r.path.find("/orders.json") != std::string::npos && r.host == "big.myshopify.com") {
      reply.body = *big;
    } else if (r.path.find("/orders.json") != std::string::npos && r.host == "bomb.myshopify.com") {
      reply.headers = {{"Content-Encoding", "gzip"}};
      reply.body = *bomb;
    } else {
      reply.status = 404;
    }
    return reply;
  });
  const std::string speech = testing::agentAudioMessage(testing::pcmTone(524288.0 / 22050, 0.3));
  service.addWebSocketRoute(
      "/v1/convai/conversation",
      {Step::awaitFrames(2),  // the opening messages
       Step::textRepeated(speech, kAgentFrames, 5),
       Step::text(json{{"type", "agent_response"}, {"agent_response_event", {{"agent_response", kLastWords}}}}.dump())});
  child.announce({service.caFile(), service.connectTo()});
  child.awaitRelease();
  return 0;
}

// How many lines of the log hold `part`.
int logLinesWith(const std::string& part) {
  std::ifstream in(logPath());
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
  return n;
}

}  // namespace

int main() {
  if (!bench::soundServerPresent()) return 2;
  bench::ChildService child(serve);
  if (child.address().caFile.empty()) {
    std::fprintf(stderr, "the loopback services did not start\n");
    return 1;
  }
  const std::string home = tavix::testing::enterOwnHome("bench-answer");
  MainThread::adoptCurrentThread();
  std::filesystem::create_directories(home + "/Tavix");

  FakeSecretStore secrets;
  Keychain::useStoreForTesting(&secrets);
  Keychain::set(SalesAPI::keyAccount("shopify"), "shpat_bench");
  Keychain::set("elevenlabs-key", "sk-bench");
  CurlHttp http({child.address().caFile, child.address().connectTo, 5});
  Http::useForTesting(&http);
  Settings::setCurrent({{"elevenLabsEnabled", true}, {"elevenLabsBargeIn", false}, {"dataFolder", home + "/Tavix"}});
  std::printf("baseline peak %.1f MiB\n", bench::peakMiB());

  // The shop's orders, answered too large.
  SalesEnv env;
  env.http = &http;
  auto sales = makeSalesAPI(std::move(env));
  for (const auto& [what, store] : {std::pair{"150 MB shop answer", "big"}, {"2 GiB gzip shop answer", "bomb"}}) {
    std::string message;
    bool answered = false;
    bench::resetPeak();
    const auto started = SteadyClock::now();
    sales->handle({{"op", "fetch"}, {"source", "shopify"}, {"cfg", {{"domain", store}}}},
                  [&](const std::string&, const json& data) {
                    if (data.value("op", "") != "fetch") return;
                    answered = true;
                    message = data.value("ok", false) ? "fetched (not refused)" : data.value("message", "");
                  });
    const auto stall = bench::longestStall(120, [&] { return answered; });
    bench::printRow(what, stall,
                    (answered ? "\"" + message + "\"" : std::string("no answer")) + " after " +
                        std::to_string(static_cast<int>(bench::ms(SteadyClock::now() - started))) + " ms");
  }

  // The agent's audio, far more than the playback queue holds.
  const std::string sinkName = "bench_answer_" + std::to_string(::getpid());
  testing::NullSink sink(sinkName);
  auto pulse = std::make_shared<PulseConnection>(PulseConnection::Options{"Tavix bench", "org.example.AnswerBench"});
  PulseStreamPlayer agentPlayer(pulse, sinkName);
  SoupWebSocketClient sockets({child.address().caFile, child.address().connectTo});
  Prefs prefs(home + "/prefs.json");
  GLibScheduler scheduler;
  VoiceSessionManager::Options options;
  options.scheduler = &scheduler;
  options.sockets = &sockets;
  options.agentPlayer = &agentPlayer;
  options.http = &http;
  options.prefs = &prefs;
  VoiceSessionManager voice(options);
  bench::resetPeak();
  const auto started = SteadyClock::now();
  voice.startSession();
  const auto stall = bench::longestStall(300, [&] { return voice.stateSnapshot().value("reply", "") == kLastWords; });
  const bool allCame = voice.stateSnapshot().value("reply", "") == kLastWords;
  bench::printRow(std::to_string(kAgentFrames) + " agent audio frames of 1 MiB", stall,
                  std::string(allCame ? "all arrived" : "not all arrived") + " in " +
                      std::to_string(static_cast<int>(bench::ms(SteadyClock::now() - started))) + " ms, phase \"" +
                      voice.phase() + "\", " + std::to_string(logLinesWith("agent audio queue full")) +
                      " queue-full log line(s)");
  voice.stopSession(false);

  Http::useForTesting(nullptr);
  Keychain::useStoreForTesting(nullptr);
  child.stop();
  std::filesystem::remove_all(home);
  return 0;
}
