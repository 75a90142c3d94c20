// CPU cost of the orb's ears: the PulseAudio tap and the band meter hearing
// two apps at once, 48 kHz stereo each, summed and measured. Run it under
// the test services, which provide the sound server:
//
//   tests/services.sh run -- build/bench/audio_tap_bench [seconds]
//
// Two pacat players play noise into a null sink of the benchmark's own; the
// process's own CPU time (it does nothing else) is divided by the seconds
// of sound heard.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/system_audio_tap.h"
#include "bench/measure.h"
#include "platform/pulse_audio_tap.h"
#include "tests/pulse_player.h"

extern char** environ;

namespace {

using namespace tavix;

pid_t play(const std::string& sink, const std::string& id) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("PULSE_PROP=application.id=" + id);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string device = "--device=" + sink;
  std::vector<std::string> args = {"pacat", "--playback", "--raw", "--format=s16le", "--rate=48000",
                                   "--channels=2", "--latency-msec=40", device, "/dev/urandom"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "pacat", nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20;
  if (!bench::soundServerPresent()) return 1;
  testing::NullSink sink("tavix_tap_bench");
  const pid_t one = play(sink.name(), "bench.one"), two = play(sink.name(), "bench.two");

  auto connection = std::make_shared<PulseConnection>(PulseConnection::Options{"tavix-bench", "org.tavix.bench"});
  PulseAudioTap capture(connection);
  SystemAudioTap tap(capture);
  std::vector<std::uint32_t> streams;
  for (int i = 0; i < 200 && streams.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    streams = tap.voiceProcessObjects({"bench.one", "bench.two"});
  }
  int status = 1;
  if (streams.size() == 2) {
    tap.start(streams);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // settle
    const double cpu0 = bench::cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    float peak = 0;
    while (std::chrono::steady_clock::now() - t0 < std::chrono::duration<double>(seconds)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      peak = std::max(peak, tap.meter().level());
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = bench::cpuSeconds() - cpu0;
    tap.stop();
    std::printf("tap + band meter, 2 apps at 48 kHz stereo, %.0f s: %.2f ms CPU per second of sound (%.3f%% of one core); level seen %.2f\n",
                wall, 1000 * cpu / wall, 100 * cpu / wall, peak);
    status = peak > 0 ? 0 : 1;
  } else {
    std::fprintf(stderr, "the players did not show up\n");
  }
  for (pid_t p : {one, two}) {
    if (p > 0) {
      ::kill(p, SIGTERM);
      ::waitpid(p, nullptr, 0);
    }
  }
  return status;
}
