// The CPU of a running call: the session started as the page starts it,
// the real microphone (a pipe source with a tone) sent up over libsoup's WSS,
// and the agent speaking two seconds out of every four, decoded, played
// into a null sink and metered for the orb. The voice service and the tone's
// feeder run in a child process, so the figure is the host's alone; there is
// no window, so the orb's drawing (see render_bench.sh) is not in it.
//
//   bash tests/services.sh run -- build/bench/agent_call_bench [SECONDS]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/child_service.h"
#include "bench/measure.h"
#include "bridge/dispatcher.h"
#include "core/keychain.h"
#include "core/settings.h"
#include "platform/http_curl.h"
#include "platform/mic_capture_pulse.h"
#include "platform/prefs.h"
#include "platform/pulse_audio_player.h"
#include "platform/pulse_stream_player.h"
#include "platform/scheduler.h"
#include "platform/web_socket_soup.h"
#include "tests/https_server.h"
#include "tests/pcm_tone.h"
#include "tests/pulse_player.h"
#include "tests/shell_harness.h"
#include "tests/temp_dir.h"
#include "tests/tone_source.h"
#include "voice/voice_session.h"

using namespace tavix;
using SteadyClock = std::chrono::steady_clock;
using testing::HttpsServer;
using Step = HttpsServer::Step;

namespace {

// The child: the microphone's tone and the voice service, until the bench
// releases it.
int serve(bench::ChildService& child, int seconds) {
  testing::TempDir dir;
  testing::ToneSource tone(dir.path(), 440.0, 0.3);
  HttpsServer service({"api.elevenlabs.io"});
  service.setHandler([](const HttpsServer::Request& r) {
    HttpsServer::Reply reply;
    if (r.path.find("get_signed_url") != std::string::npos) {
      reply.body = R"({"signed_url":"wss://api.elevenlabs.io/v1/convai/conversation?token=t0"})";
    } else {
      reply.status = 404;
    }
    return reply;
  });
  std::vector<Step> script = {Step::awaitFrames(2)};
  const std::string chunk = testing::agentAudioMessage(testing::pcmTone(0.25, 0.4, 220));
  for (int cycle = 0; cycle < seconds / 4 + 2; ++cycle) {
    for (int i = 0; i < 8; ++i) script.push_back(Step::text(chunk));
    script.push_back(Step::text(R"({"type":"agent_response","agent_response_event":{"agent_response":"Sales are up."}})"));
    script.push_back(Step::pause(4000));
  }
  service.addWebSocketRoute("/v1/convai/conversation", std::move(script));
  child.announce({tone.ready() ? service.caFile() : "", service.connectTo()});
  child.awaitRelease();
  const auto frames = service.frames();
  std::fprintf(stderr, "the service got %zu frames\n", frames.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::soundServerPresent()) return 2;
  const int seconds = argc > 1 ? std::max(4, std::atoi(argv[1])) : 20;
  bench::ChildService child([seconds](bench::ChildService& c) { return serve(c, seconds); });
  if (child.address().caFile.empty()) {
    std::fprintf(stderr, "the voice service or the microphone's tone did not start\n");
    return 1;
  }
  const std::string caFile = child.address().caFile;
  const std::vector<std::string> connectTo = child.address().connectTo;

  MainThread::adoptCurrentThread();
  testing::TempDir dir;
  const std::string sinkName = "bench_call_" + std::to_string(::getpid());
  testing::NullSink sink(sinkName);
  CurlHttp http({caFile, connectTo, 5});
  SoupWebSocketClient sockets({caFile, connectTo});
  auto pulse = std::make_shared<PulseConnection>(PulseConnection::Options{"Tavix bench", "org.example.CallBench"});
  PulseAudioPlayer player(pulse, sinkName);
  PulseStreamPlayer agentPlayer(pulse, sinkName);
  PulseMicCapture mic({"Tavix bench", "org.example.CallBench", "", 2048});
  Prefs prefs(dir / "prefs.json");
  GLibScheduler scheduler;
  VoiceSessionManager::Options options{&scheduler, &player};
  options.sockets = &sockets;
  options.mic = &mic;
  options.agentPlayer = &agentPlayer;
  options.prefs = &prefs;
  VoiceSessionManager voice(options);
  testing::ShellHarness h(true, nullptr, nullptr, &voice);
  Http::useForTesting(&http);
  Keychain::set("elevenlabs-key", "sk-bench");
  h.app->store().setFolder(dir.path());
  Settings::setCurrent({{"elevenLabsEnabled", true}, {"elevenLabsBargeIn", false}, {"dataFolder", dir.path()}});
  h.app->applicationDidFinishLaunching();
  h.settle();
  h.setPageReady(true);
  Dispatcher dispatcher(*h.app);

  dispatcher.handle({{"cmd", "voiceSessionStart"}});
  if (!MainThread::runUntil([&] { return mic.isRunning() && voice.playback().agentSpeaking; },
                            std::chrono::seconds(10))) {
    std::fprintf(stderr, "the call did not start\n");
    return 1;
  }
  int speakingTurns = 0;
  bool wasSpeaking = true;
  const double cpuBefore = bench::cpuSeconds();
  const auto wallBefore = SteadyClock::now();
  MainThread::runUntil(
      [&] {
        const bool speaking = voice.playback().agentSpeaking;
        if (speaking && !wasSpeaking) ++speakingTurns;
        wasSpeaking = speaking;
        return SteadyClock::now() - wallBefore > std::chrono::seconds(seconds);
      },
      std::chrono::seconds(seconds + 1));
  const double wall = std::chrono::duration<double>(SteadyClock::now() - wallBefore).count();
  const double cpu = (bench::cpuSeconds() - cpuBefore) / wall;
  const bool stillRunning = voice.isActive() && mic.isRunning();
  dispatcher.handle({{"cmd", "voiceSessionStop"}});
  MainThread::runUntil([] { return false; }, std::chrono::milliseconds(300));

  child.stop();
  if (!stillRunning) {
    std::fprintf(stderr, "the call ended early\n");
    return 1;
  }
  std::printf("a running call (%.0f s, the agent speaking half the time, %d turns heard): CPU %.1f%% of one core\n",
              wall, speakingTurns + 1, cpu * 100.0);
  return 0;
}
