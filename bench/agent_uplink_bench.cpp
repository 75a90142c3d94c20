// Microphone buffer captured -> frame at the voice service: the real
// microphone (a pipe source with a tone, under tests/services.sh), the echo
// gate and conversion, the agent client and libsoup's WSS to a loopback
// service. Prints the median and the worst latency and the process's CPU.
//
//   bash tests/services.sh run -- build/bench/agent_uplink_bench [SECONDS]


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "platform/http_curl.h"
#include "platform/main_thread.h"
#include "platform/mic_capture_pulse.h"
#include "platform/prefs.h"
#include "platform/web_socket_soup.h"
#include "tests/https_server.h"
#include "tests/temp_dir.h"
#include "tests/tone_source.h"
#include "voice/agent_audio.h"
#include "voice/agent_client.h"
#include "voice/agent_greeting.h"

using namespace tavix;
using Clock = std::chrono::steady_clock;

namespace {

struct Quiet final : AgentListener {
  bool connected = false;
  void agentConnected() override { connected = true; }
  void agentAudio(const std::string&) override {}
  void agentReply(const std::string&) override {}
  void userSaid(const std::string&) override {}
  void agentInterrupted() override {}
  void agentEnded(bool) override {}
};

}  // namespace

int main(int argc, char** argv) {
  MainThread::adoptCurrentThread();
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  testing::TempDir dir;
  testing::ToneSource tone(dir.path());
  if (!tone.ready()) {
    std::fprintf(stderr, "no pipe source: run under tests/services.sh\n");
    return 1;
  }
  testing::HttpsServer service({"api.voice.test"});
  service.addWebSocketRoute("/v1/convai/conversation", {});
  CurlHttp http({service.caFile(), service.connectTo()});
  SoupWebSocketClient sockets({service.caFile(), service.connectTo()});
  Prefs prefs(dir / "prefs.json");
  GreetingPicker greetings(prefs);
  Quiet listener;
  AgentClient client({"api.voice.test", "a1"}, http, sockets, greetings, listener, {}, [] { return std::string(); });
  client.start("key", "voice", "");
  if (!MainThread::runUntil([&] { return listener.connected; }, std::chrono::seconds(10))) {
    std::fprintf(stderr, "the socket did not open\n");
    return 1;
  }

  PlaybackState playback;
  playback.sessionActive = true;
  std::mutex mu;
  std::vector<Clock::time_point> captured;
  MicUplink uplink(playback, {[] { return AgentAudio::BargeSettings{}; },
                              [&](std::span<const std::int16_t> frame) {
                                {
                                  std::lock_guard lock(mu);
                                  captured.push_back(Clock::now());
                                }
                                client.sendMicFrame(frame);
                              },
                              [] {}, [] { return 0.0; }});
  PulseMicCapture mic({"Tavix bench", "org.example.TavixBench", "", 2048});
  const double cpuBefore = bench::cpuSeconds();
  const auto wallBefore = Clock::now();
  if (auto failure = mic.start(MicCapture::Format::Float32, [&](const MicBuffer& b) { uplink.onBuffer(b); })) {
    std::fprintf(stderr, "microphone: %s\n", failure->c_str());
    return 1;
  }
  MainThread::runUntil([] { return false; }, std::chrono::seconds(seconds));
  mic.stop();
  MainThread::runUntil([] { return false; }, std::chrono::milliseconds(300));
  const double cpu = (bench::cpuSeconds() - cpuBefore) / std::chrono::duration<double>(Clock::now() - wallBefore).count();

  std::vector<double> latencies;
  const auto frames = service.frames();
  std::vector<Clock::time_point> sentAt;
  {
    std::lock_guard lock(mu);
    sentAt = captured;
  }
  std::size_t f = 0;
  for (const auto& frame : frames) {
    if (!frame.data.starts_with("{\"user_audio_chunk\"")) continue;
    if (f >= sentAt.size()) break;
    latencies.push_back(bench::ms(frame.arrived - sentAt[f++]));
  }
  if (latencies.empty()) {
    std::fprintf(stderr, "no frame arrived\n");
    return 1;
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("uplink: %zu frames, median %.2f ms, worst %.2f ms; CPU %.1f%% of one core (capture, conversion, TLS both ends)\n",
              latencies.size(), latencies[latencies.size() / 2], latencies.back(), cpu * 100.0);
  return 0;
}
