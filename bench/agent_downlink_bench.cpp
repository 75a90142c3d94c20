// The agent's speech on its way down: a chunk of 16-bit PCM as the socket
// delivers it → converted → queued on the PulseAudio stream → heard on the
// monitor of a null sink of the bench's own. The monitor reads in 10 ms
// blocks, so the figures include up to 10 ms of its own. Run under
// tests/services.sh: agent_downlink_bench [runs]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/measure.h"
#include "platform/main_thread.h"
#include "platform/pulse_stream_player.h"
#include "tests/pcm_tone.h"
#include "tests/pulse_player.h"
#include "voice/agent_audio.h"

using namespace tavix;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (!bench::soundServerPresent()) return 2;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 25;
  MainThread::adoptCurrentThread();
  const std::string sinkName = "bench_down_" + std::to_string(::getpid());
  testing::NullSink sink(sinkName);
  testing::MonitorLevel monitor(sinkName);
  auto pulse = std::make_shared<PulseConnection>(PulseConnection::Options{"Tavix bench", "org.example.DownBench"});
  PulseStreamPlayer player(pulse, sinkName);
  if (!sink.loaded() || !monitor.started() || !player.open(AgentAudio::agentRate, {}).empty()) return 1;
  const std::string chunk = testing::pcmTone(0.25);

  std::vector<double> latencies;
  for (int i = 0; i < runs; ++i) {
    MainThread::runUntil([&] { return monitor.last() < 0.005f; }, std::chrono::seconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + 37 * (i % 5)));
    const auto received = Clock::now();
    player.enqueue(AgentAudio::fromPcm16(chunk), {});
    while (monitor.last() < 0.05f && Clock::now() - received < std::chrono::seconds(2)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (monitor.last() >= 0.05f) latencies.push_back(bench::ms(Clock::now() - received));
    if (std::getenv("BENCH_EACH")) std::fprintf(stderr, "run %d: %.1f ms\n", i, bench::ms(Clock::now() - received));
    player.flush();
  }
  if (latencies.empty()) return 1;
  std::sort(latencies.begin(), latencies.end());
  std::printf("agent audio received to heard on the sink (%zu runs): median %.1f ms, worst %.1f ms, best %.1f ms\n",
              latencies.size(), latencies[latencies.size() / 2], latencies.back(), latencies.front());
  return 0;
}
