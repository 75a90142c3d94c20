// The voice service for bench/host_memory.sh: a loopback HTTPS and WSS
// server on the service's host name that hands out the signed address and,
// to the call that connects, asks for COUNT to-dos with the agent's add_todo
// tool, one after the other: each once the program has answered the one
// before. It prints where it listens, then how the calls went:
//   ca FILE
//   connect HOST:443:127.0.0.1:PORT
//   ready
//   answered N          (after each answer)
//   done
// and serves until it is stopped.
//
//   build/bench/voice_service_standin [COUNT]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/https_server.h"

using tavix::testing::HttpsServer;
using Step = HttpsServer::Step;

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  HttpsServer service({"api.elevenlabs.io"});
  service.setHandler([](const HttpsServer::Request& r) {
    HttpsServer::Reply reply;
    if (r.path.find("get_signed_url") != std::string::npos) {
      reply.body = R"({"signed_url":"wss://api.elevenlabs.io/v1/convai/conversation?token=bench"})";
    } else {
      reply.status = 404;
    }
    return reply;
  });
  std::vector<Step> script = {Step::awaitFrames(1)};
  for (int i = 1; i <= count; ++i) {
    const nlohmann::json call = {
        {"type", "client_tool_call"},
        {"client_tool_call",
         {{"tool_name", "add_todo"},
          {"tool_call_id", "add-" + std::to_string(i)},
          {"parameters", {{"text", "Ring the printer about order " + std::to_string(i)}, {"category", "OPS"}}}}}};
    script.push_back(Step::text(call.dump()));
    script.push_back(Step::awaitCue(i));
  }
  script.push_back(Step::pause(3600 * 1000));
  service.addWebSocketRoute("/v1/convai/conversation", std::move(script));

  std::printf("ca %s\n", service.caFile().c_str());
  for (const auto& c : service.connectTo()) std::printf("connect %s\n", c.c_str());
  std::printf("ready\n");
  std::fflush(stdout);

  std::size_t seen = 0;
  int answered = 0;
  for (;;) {
    const auto frames = service.frames();
    for (; seen < frames.size(); ++seen) {
      const std::string& data = frames[seen].data;
      if (frames[seen].binary || data.find("client_tool_result") == std::string::npos) continue;
      ++answered;
      std::printf("answered %d%s\n", answered, data.find("\"is_error\":true") != std::string::npos ? " (error)" : "");
      std::fflush(stdout);
      if (answered == count) {
        std::printf("done\n");
        std::fflush(stdout);
      }
      service.cue();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
