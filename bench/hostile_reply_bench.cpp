// The host against hostile reply files and a picture bomb:
//   build/bench/hostile_reply_bench [seconds per case]
// A typed voice turn waits for its reply (looked for every 0.25 s on the main
// loop, as in the program) while brief/voice-reply.json is, in turn, a 1 GiB
// file, a link to one, a FIFO without a writer, a 10 MB reply and a 200 KB
// reply; then a dropped signature PNG of under 100 bytes that claims 60000 x
// 60000 pixels is installed on a worker thread, as the work queue does. For
// each case: the process's peak memory (reset before it), the longest gap
// between main-loop ticks of 1 ms, and what went to the voice service.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "bench/measure.h"
#include "core/base64.h"
#include "core/keychain.h"
#include "core/settings.h"
#include "integrations/signature_art.h"
#include "platform/fake_secret_store.h"
#include "platform/http_fake.h"
#include "platform/main_thread.h"
#include "platform/scheduler.h"
#include "tests/image_fixtures.h"
#include "tests/own_home.h"
#include "voice/voice_session.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
namespace fs = std::filesystem;

}  // namespace

int main(int argc, char** argv) {
  using namespace tavix;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  const std::string home = tavix::testing::enterOwnHome("bench-reply");
  MainThread::adoptCurrentThread();

  const std::string data = home + "/Tavix";
  const std::string brief = data + "/brief";
  const std::string reply = brief + "/voice-reply.json";
  fs::create_directories(brief);
  const std::string huge = home + "/huge.bin";
  std::ofstream(huge).close();
  fs::resize_file(huge, 1ull << 30);

  FakeSecretStore secrets;
  Keychain::useStoreForTesting(&secrets);
  Keychain::set("elevenlabs-key", "bench-key");
  FakeHttp http;
  http.responder = [](const HttpRequest& r) -> HttpResponse {
    if (r.url.find("hook.bench") != std::string::npos) return {200, {}, "{}"};
    return {500, {}, ""};  // the speech itself is not wanted here
  };
  Http::useForTesting(&http);
  Settings::setCurrent({{"dataFolder", data}, {"botWebhook", "https://hook.bench/turn"}});

  GLibScheduler scheduler;
  VoiceSessionManager voice{VoiceSessionManager::Options{.scheduler = &scheduler, .http = &http}};
  auto spoken = [&]() -> std::string {
    const auto tts = http.requestsTo("text-to-speech");
    if (tts.empty()) return "nothing sent to the voice service";
    return std::to_string(nlohmann::json::parse(tts.back().body)["text"].get<std::string>().size()) +
           " bytes of text sent to the voice service";
  };

  std::printf("baseline peak %.1f MiB\n", bench::peakMiB());
  voice.sendVoiceTurn("what came in today");
  const struct {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"1 GiB reply file",
       [&] {
         std::ofstream(reply).close();
         fs::resize_file(reply, 1ull << 30);
       }},
      {"link to a 1 GiB file", [&] { fs::create_symlink(huge, reply); }},
      {"FIFO without a writer", [&] { ::mkfifo(reply.c_str(), 0600); }},
      {"10 MB reply", [&] { std::ofstream(reply) << nlohmann::json{{"reply", std::string(10'000'000, 'a')}}.dump(); }},
      {"200 KB reply of sentences",
       [&] {
         std::string text;
         while (text.size() < 200'000) text += "Orders came in from Leeds and York. ";
         std::ofstream(reply) << nlohmann::json{{"reply", text}}.dump();
       }},
  };
  for (const auto& c : cases) {
    fs::remove(reply);
    c.make();
    bench::resetPeak();  // the bench's own making of the file does not count
    const auto stall = bench::longestStall(seconds);
    bench::printRow(c.what, stall, spoken());
  }

  // The picture bomb, as a dropped data URL, on a worker thread.
  const std::string bomb = "data:image/png;base64," + Base64::encode(testing::pngClaiming(60000, 60000));
  bench::resetPeak();
  std::atomic<bool> finished{false};
  bool installed = true;
  const auto started = SteadyClock::now();
  SteadyClock::duration took{};
  std::thread worker([&] {
    installed = SignatureArt::installUploadDataURL(bomb, data, "bomb.png");
    took = SteadyClock::now() - started;
    finished = true;
  });
  const auto stall = bench::longestStall(120, [&] { return finished.load(); });
  worker.join();
  bench::printRow("PNG bomb upload (60000 x 60000)", stall,
         std::string(installed ? "installed" : "refused") + " after " + std::to_string(bench::ms(took)) + " ms");

  Http::useForTesting(nullptr);
  Keychain::useStoreForTesting(nullptr);
  fs::remove_all(home);
  return 0;
}
