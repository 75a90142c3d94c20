// The program as shipped, run with no test option at all, against a world of
// loopback services: in private namespaces (tests/loopback_world.h) the
// services' real host names lead to a loopback server on port 443 and the
// system's trust bundle holds the test authority, so the HTTPS client, the
// voice agent's socket and the calendar service trust it exactly as they
// trust the real services. The page works its own controls
// (tests/e2e_web/driver_shipped.js) and reports through the log.
//
// The private desktop services (tests/services.sh) are started inside the
// world, so that the calendar service the bus starts sees it too.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/calendar_seed.h"
#include "tests/https_server.h"
#include "tests/loopback_world.h"
#include "tests/private_home.h"
#include "tests/sales_routes.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testing::HttpsServer;
using testing::icalTime;

// Names both the source of the real certificates and the place the extended copy is bound over, so
// the two uses must stay the same path.
constexpr const char* kTrustBundle = "/etc/ssl/certs/ca-certificates.crt";

// A file that can't be opened reads as an empty string, not an error. The polling below counts on
// that while the program has not yet made its log.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The services of the outside world, as the loopback server answers them.
HttpsServer::Reply answer(const HttpsServer::Request& r, const std::string& calendar) {
  HttpsServer::Reply reply;
  // Matches the part anywhere in the path, so callers need not spell out a version prefix or a
  // query.
  const auto has = [&](const char* part) { return r.path.find(part) != std::string::npos; };
  if (r.host == "api.elevenlabs.io" && has("get_signed_url")) {
    // The signed address names the same host again, so the agent's socket also lands on the
    // loopback server, at the WebSocket route the test adds.
    reply.body = R"({"signed_url":"wss://api.elevenlabs.io/v1/convai/conversation?token=shipped"})";
  } else if (r.host == "calendar.example.com" && has("/team/standups.ics")) {
    reply.contentType = "text/calendar";
    reply.body = calendar;
  } else if (r.host == "get.geojs.io") {
    reply.body = R"({"latitude":"51.5","longitude":"-0.12","city":"Loopback City"})";
  } else if (r.host == "api.open-meteo.com") {
    reply.body = R"({"current":{"temperature_2m":21.4,"weather_code":1,"is_day":1},
                     "daily":{"time":["2026-12-17"],"temperature_2m_max":[22.0],"temperature_2m_min":[10.0]}})";
  } else if (r.host == "api.tavix.app" && has("/api/feedback")) {
    reply.body = "{}";
  } else if (std::find(testing::sales_routes::hosts.begin(), testing::sales_routes::hosts.end(), r.host) !=
             testing::sales_routes::hosts.end()) {
    return testing::sales_routes::route(r);
  } else {
    // A host known above but asked for another path ends here too, for example
    // calendar.example.com without /team/standups.ics.
    reply.status = 404;
  }
  return reply;
}

// Runs in four stages: build the world (server, names, trust, page, settings), start the program
// in it, wait for the page's verdict in the log, then check what the server and the data folder
// hold before ending the program. The binds come before the start so that the program meets the
// replaced files from its first read.
TEST(ShippedProgram, TalksToTheOutsideWorldOnItsRealNamesThroughTheSystemTrustStore) {
  testing::TempDir dir;
  testing::LoopbackWorld world;
  ASSERT_EQ(world.failure(), "") << "the loopback world could not be made, so the program as shipped is untested";

  // This one list goes to the server and into the hosts file, so a service the program newly talks
  // to has to be added here as well as in answer().
  std::vector<std::string> hosts = {"api.elevenlabs.io", "calendar.example.com", "get.geojs.io",
                                    "api.open-meteo.com", "geocoding-api.open-meteo.com",
                                    "nominatim.openstreetmap.org", "api.tavix.app"};
  hosts.insert(hosts.end(), testing::sales_routes::hosts.begin(), testing::sales_routes::hosts.end());
  // The program uses the services' plain https addresses, which carry no port, so the server has
  // to sit on 443, inside the world's own network namespace.
  HttpsServer services(hosts, {.port = 443, .netns = world.netns()});
  // An hour ahead keeps the event in the future for the whole run: a test begun at 10:00 serves a
  // standup from 11:00 to 11:15.
  const auto start = std::chrono::system_clock::now() + 1h;
  // iCalendar lines end in CRLF, hence the explicit \r\n throughout.
  const std::string calendar = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tavix tests//EN\r\nBEGIN:VEVENT\r\n"
                               "UID:standup-1\r\nDTSTAMP:" + icalTime(start) + "\r\nDTSTART:" + icalTime(start) +
                               "\r\nDTEND:" + icalTime(start + 15min) +
                               "\r\nSUMMARY:Loopback standup\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  services.setHandler([calendar](const HttpsServer::Request& r) { return answer(r, calendar); });
  using Step = HttpsServer::Step;
  // The script speaks only after the client's first frame: a spoken reply, then a tool call whose
  // id t-shipped is looked for in the client's frames later. The long last pause leaves ending the
  // call to the client, which the close code check needs.
  services.addWebSocketRoute(
      "/v1/convai/conversation",
      {Step::awaitFrames(1),
       Step::text(R"({"type":"agent_response","agent_response_event":{"agent_response":"Loopback agent here."}})"),
       Step::text(R"({"type":"client_tool_call","client_tool_call":{"tool_name":"add_todo",
                      "tool_call_id":"t-shipped","parameters":{"text":"Ring the printer"}}})"),
       Step::pause(60000)});

  // The world's names and trust.
  std::string names;
  for (const auto& h : hosts) names += "127.0.0.1 " + h + "\n";
  // The bind replaces the whole hosts file, so localhost has to be listed again beside the
  // services.
  const std::string hostsFile = dir.write("world/hosts", "127.0.0.1 localhost\n" + names);
  ASSERT_TRUE(fs::exists(kTrustBundle)) << "no system trust bundle at " << kTrustBundle << " to add the test authority to";
  // The test authority is added to the system's certificates rather than replacing them. The
  // newline between keeps two PEM blocks apart should the bundle lack a final one.
  const std::string bundle = dir.write("world/ca-certificates.crt", fileText(kTrustBundle) + "\n" + fileText(services.caFile()));
  // bind() returns an empty string on success; other text fails the test and is shown.
  ASSERT_EQ(world.bind(hostsFile, "/etc/hosts"), "");
  ASSERT_EQ(world.bind(bundle, kTrustBundle), "");

  // The page beside the program, with the driver added, in place of the build's own.
  const fs::path web = dir / "web";
  // Works on a copy, so adding the driver leaves the source tree untouched.
  fs::copy(fs::path(TAVIX_SOURCE_DIR) / "web", web, fs::copy_options::recursive);
  fs::create_directories(web / "e2e");
  for (const char* f : {"page_helpers.js", "drive.js", "driver_shipped.js"}) {
    fs::copy_file(fs::path(TAVIX_SOURCE_DIR) / "tests/e2e_web" / f, web / "e2e" / f);
  }
  const std::string appScript = R"(<script type="module" src="app.js"></script>)";
  std::string page = dir.read("web/index.html");
  const auto pos = page.find(appScript);
  ASSERT_NE(pos, std::string::npos) << "index.html no longer loads app.js as expected";
  // Module scripts without async run in document order, so the driver placed after app.js starts
  // once app.js has been evaluated.
  page.insert(pos + appScript.size(), "\n  <script type=\"module\" src=\"e2e/driver_shipped.js\"></script>");
  dir.write("web/index.html", page);
  ASSERT_EQ(world.bind(web, std::string(TAVIX_BUILD_DIR) + "/web"), "");

  // A data folder set up already; the shop's address in the settings.
  dir.write("data/todos/todos.json", R"({"items":[]})");
  // The shop is given by its short name: teaco here must lead to requests at teaco.myshopify.com,
  // which is checked below.
  const json settings = {{"setupDone", true},
                         {"openFullScreen", false},
                         {"dataFolder", dir / "data"},
                         {"elevenLabsEnabled", true},
                         {"panels", {{"shopify", true}, {"calendar", true}}},
                         {"panelOpts", {{"shopify", {{"src_shopify_domain", "teaco"}}}}}};

  const std::string home = dir / "home";
  const std::string pidFile = dir / "tavix.pid";
  // The inner bash writes its own pid and then execs the command, which keeps that pid, so the
  // file leads to the program and not to the session around it. The word tavix only fills $0; "$@"
  // begins with what is appended next.
  std::vector<std::string> argv = {"bash", std::string(TAVIX_SOURCE_DIR) + "/tests/services.sh", "run", "--",
                                   "bash", "-c", "echo $$ > '" + pidFile + "'; exec \"$@\"", "tavix"};
  const testing::PrivateHome inHome{.home = home, .settings = settings, .out = dir / "program.out"};
  for (auto& a : inHome.command(std::string(TAVIX_BUILD_DIR) + "/tavix")) argv.push_back(std::move(a));
  const pid_t session = world.start(argv);
  ASSERT_GT(session, 0);

  const std::string logFile = home + "/.local/state/Vendrel Dideruvod.log";
  const auto logText = [&] { return fileText(logFile); };
  std::string log;
  // Polls every 50 ms for at most 300 s, and stops early on either verdict or when the session has
  // ended. A FAIL only shortens the wait: the check after the loop accepts nothing but done.
  for (const auto end = Clock::now() + 300s; Clock::now() < end;) {
    log = logText();
    if (log.find("page: e2e shipped done") != std::string::npos || log.find("page: e2e shipped FAIL") != std::string::npos) {
      break;
    }
    if (waitpid(session, nullptr, WNOHANG) == session) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(log.find("page: e2e shipped done"), std::string::npos) << log << "\n" << fileText(dir / "program.out");

  // What the outside world saw.
  const auto requests = services.requests();
  const auto asked = [&](const std::string& host, const std::string& part) {
    return std::any_of(requests.begin(), requests.end(),
                       [&](const auto& r) { return r.host == host && r.path.find(part) != std::string::npos; });
  };
  for (const auto& [host, part] :
       std::vector<std::pair<std::string, std::string>>{{"get.geojs.io", "/v1/ip/geo.json"},
                                                        {"api.open-meteo.com", "/v1/forecast"},
                                                        {"teaco.myshopify.com", "/orders"},
                                                        {"calendar.example.com", "/team/standups.ics"},
                                                        {"api.tavix.app", "/api/feedback"},
                                                        {"api.elevenlabs.io", "get_signed_url"},
                                                        {"api.elevenlabs.io", "/v1/convai/conversation"}}) {
    EXPECT_TRUE(asked(host, part)) << host << part << " was never asked";
  }
  const auto frames = services.frames();
  // Both texts must be in the same frame, which ties the result to the scripted call.
  EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](const auto& f) {
    return f.data.find("client_tool_result") != std::string::npos && f.data.find("t-shipped") != std::string::npos;
  })) << "the tool call was never answered";
  std::vector<int> closes;
  // The close may reach the server after the page has logged its verdict, so it gets up to 10 s.
  for (const auto end = Clock::now() + 10s; Clock::now() < end && closes.empty();) {
    closes = services.clientCloses();
    std::this_thread::sleep_for(20ms);
  }
  // Compares the whole list: no close, another code or a second close seen by then fails.
  EXPECT_EQ(closes, std::vector<int>{1001}) << "the call ended from the page closes as going away";
  // The list was seeded empty, so this text shows that the tool call reached the disk.
  EXPECT_NE(fileText(dir / "data/todos/todos.json").find("Ring the printer"), std::string::npos);
  EXPECT_EQ(log.find("sk-shipped-voice"), std::string::npos) << "the voice key reached the log";

  // The program ends, then the services with it.
  const pid_t program = std::atoi(fileText(pidFile).c_str());
  // An empty or missing pid file gives 0, and kill() with 0 would signal the test's own process
  // group.
  if (program > 0) kill(program, SIGTERM);
  bool ended = false;
  for (const auto end = Clock::now() + 30s; Clock::now() < end && !ended;) {
    // With WNOHANG, waitpid returns 0 while the session still runs and its pid once it has ended
    // and been reaped.
    ended = waitpid(session, nullptr, WNOHANG) == session;
    if (!ended) std::this_thread::sleep_for(50ms);
  }
  // Stops the session itself after 30 s and waits for it; ended stays false, so the test still
  // fails.
  if (!ended) {
    kill(session, SIGTERM);
    waitpid(session, nullptr, 0);
  }
  EXPECT_TRUE(ended) << "the program did not end at SIGTERM";
}

}  // namespace
}  // namespace tavix
