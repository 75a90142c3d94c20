// Latency of a spoken reply: from the moment the last byte of the speech
// arrives from the voice service to the moment the sound server starts
// playing it. The service is a loopback HTTPS stand-in answering a 3 s MP3;
// the reply plays into a null sink of the benchmark's own. Run it under the
// test services, which provide the sound server:
//
//   tests/services.sh run -- build/bench/speech_latency_bench [runs]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/measure.h"
#include "core/keychain.h"
#include "platform/fake_scheduler.h"
#include "platform/fake_secret_store.h"
#include "platform/http_curl.h"
#include "platform/main_thread.h"
#include "platform/pulse_audio_player.h"
#include "tests/https_server.h"
#include "tests/mp3_fixture.h"
#include "tests/pulse_player.h"
#include "voice/voice_session.h"

namespace {

using namespace tavix;
using Clock = std::chrono::steady_clock;

// Notes when each answer is handed over: all of its bytes have arrived.
class TimedHttp final : public Http {
 public:
  explicit TimedHttp(Http& inner) : inner_(inner) {}
  void send(HttpRequest request, Completion done, SerialQueue* queue) override {
    inner_.send(std::move(request), [this, done = std::move(done)](const HttpResponse& r) {
      received = Clock::now();
      done(r);
    }, queue);
  }
  Clock::time_point received;

 private:
  Http& inner_;
};

// Notes when the server starts playing what it was given.
class TimedPlayer final : public AudioPlayer {
 public:
  explicit TimedPlayer(AudioPlayer& inner) : inner_(inner) {}
  std::string play(Sound sound, std::function<void()> finished) override {
    started = false;
    std::string why = inner_.play(std::move(sound), std::move(finished));
    if (why.empty()) {
      if (watcher_.joinable()) watcher_.join();
      watcher_ = std::thread([this] {
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (inner_.currentTime() <= 0 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::microseconds(200));
        audible = Clock::now();
        started = true;
      });
    }
    return why;
  }
  void stop() override { inner_.stop(); }
  bool isPlaying() const override { return inner_.isPlaying(); }
  double currentTime() const override { return inner_.currentTime(); }
  ~TimedPlayer() override {
    if (watcher_.joinable()) watcher_.join();
  }

  std::atomic<bool> started{false};
  Clock::time_point audible;

 private:
  AudioPlayer& inner_;
  std::thread watcher_;
};

}  // namespace

int main(int argc, char** argv) {
  if (!bench::soundServerPresent()) return 2;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  MainThread::adoptCurrentThread();
  FakeSecretStore secrets;
  Keychain::useStoreForTesting(&secrets);
  Keychain::set("elevenlabs-key", "bench");

  const std::string mp3 = testing::mp3Tone(3.0, 300, 0.4f, 1);
  testing::HttpsServer server{{"api.elevenlabs.io"}};
  server.setHandler([&mp3](const testing::HttpsServer::Request&) {
    return testing::HttpsServer::Reply{200, {}, mp3, "audio/mpeg"};
  });
  CurlHttp curl({server.caFile(), server.connectTo(), 5});
  TimedHttp http(curl);
  Http::useForTesting(&http);

  const std::string sinkName = "bench_speech_" + std::to_string(::getpid());
  testing::NullSink sink(sinkName);
  auto pulse = std::make_shared<PulseConnection>(PulseConnection::Options{"Tavix bench", "org.example.SpeechBench"});
  PulseAudioPlayer pulsePlayer(pulse, sinkName);
  TimedPlayer player(pulsePlayer);
  FakeScheduler scheduler;
  VoiceSessionManager voice({&scheduler, &player});

  std::vector<double> latencies;
  for (int i = 0; i < runs; ++i) {
    bool done = false;
    voice.speak("Benchmark reply " + std::to_string(i), std::nullopt, std::nullopt, [&](bool ok, auto error) {
      done = true;
      if (!ok) std::fprintf(stderr, "speak failed: %s\n", error.value_or("").c_str());
    });
    MainThread::runUntil([&] { return done && player.started.load(); }, std::chrono::seconds(10));
    if (player.started) latencies.push_back(bench::ms(player.audible - http.received));
    voice.stopPlayback();
  }
  if (latencies.empty()) return 1;
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) { return latencies[static_cast<std::size_t>(q * (latencies.size() - 1) + 0.5)]; };
  std::printf("speech latency, last byte received to playback start (3 s MP3, %zu runs): median %.1f ms, "
              "p90 %.1f ms, min %.1f ms, max %.1f ms\n",
              latencies.size(), at(0.5), at(0.9), latencies.front(), latencies.back());
  Http::useForTesting(nullptr);
  Keychain::useStoreForTesting(nullptr);
  return 0;
}
