#include "platform/web_socket_soup.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/main_thread.h"
#include "tests/https_server.h"

namespace tavix {
namespace {

using testing::HttpsServer;
using Step = HttpsServer::Step;

struct Seen {
  bool opened = false;
  std::vector<HttpsServer::Frame> frames;
  int closeCode = 0;
  std::string closeReason;
  int closes = 0;
};

WebSocketHandlers recordInto(Seen& seen) {
  WebSocketHandlers h;
  h.onOpen = [&seen] { seen.opened = true; };
  h.onText = [&seen](const std::string& t) { seen.frames.push_back({false, t}); };
  h.onBinary = [&seen](const std::string& b) { seen.frames.push_back({true, b}); };
  h.onClosed = [&seen](int code, const std::string& why) {
    seen.closeCode = code;
    seen.closeReason = why;
    ++seen.closes;
  };
  return h;
}

SoupWebSocketClient clientFor(const HttpsServer& server) {
  return SoupWebSocketClient({server.caFile(), server.connectTo()});
}

TEST(SoupWebSocket, CarriesFramesBothWaysInOrderAndReportsThePeersClose) {
  HttpsServer server({"voice.test"});
  const std::string big(300 * 1024, 'x');  // above libsoup's default limit
  const std::string bytes("\x00\x01\xffraw", 6);
  server.addWebSocketRoute("/talk", {Step::text("hello"), Step::binary(bytes), Step::awaitFrames(3), Step::text(big),
                                     Step::close(4001, "bye")});
  auto client = clientFor(server);
  Seen seen;
  auto connection = client.connect("wss://voice.test/talk?agent_id=a1", recordInto(seen));
  connection->sendText("dropped: not open yet");
  ASSERT_TRUE(MainThread::runUntil([&] { return seen.opened; }, std::chrono::seconds(10)));
  EXPECT_TRUE(connection->isOpen());
  connection->sendText("one");
  connection->sendBinary(std::string("\x00two", 4));
  std::thread([&] { connection->sendText("three, from another thread"); }).join();
  ASSERT_TRUE(MainThread::runUntil([&] { return seen.closes > 0; }, std::chrono::seconds(10)));

  EXPECT_EQ(seen.closeCode, 4001);
  EXPECT_EQ(seen.closeReason, "bye");
  EXPECT_FALSE(connection->isOpen());
  ASSERT_EQ(seen.frames.size(), 3u);
  EXPECT_EQ(seen.frames[0].data, "hello");
  EXPECT_TRUE(seen.frames[1].binary);
  EXPECT_EQ(seen.frames[1].data, bytes);
  EXPECT_EQ(seen.frames[2].data.size(), big.size());

  const auto frames = server.frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].data, "one");
  EXPECT_FALSE(frames[0].binary);
  EXPECT_TRUE(frames[1].binary);
  EXPECT_EQ(frames[1].data, std::string("\x00two", 4));
  EXPECT_EQ(frames[2].data, "three, from another thread");
  // The handshake went to the address's own host and path.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/talk?agent_id=a1");
  EXPECT_EQ(requests[0].host, "voice.test");
}

TEST(SoupWebSocket, AnswersTheServicesPings) {
  HttpsServer server({"voice.test"});
  server.addWebSocketRoute("/talk", {Step::pings(1)});
  auto client = clientFor(server);
  Seen seen;
  auto connection = client.connect("wss://voice.test/talk", recordInto(seen));
  EXPECT_TRUE(MainThread::runUntil([&] { return server.pongs() >= 2; }, std::chrono::seconds(10)));
  EXPECT_TRUE(connection->isOpen());
  EXPECT_TRUE(seen.frames.empty());
  connection->close(WebSocketCode::normal);
}

TEST(SoupWebSocket, ClosingFromThisSideSendsTheCodeAndEndsEveryHandler) {
  HttpsServer server({"voice.test"});
  server.addWebSocketRoute("/talk", {Step::awaitFrames(1), Step::text("late")});
  auto client = clientFor(server);
  Seen seen;
  auto connection = client.connect("wss://voice.test/talk", recordInto(seen));
  ASSERT_TRUE(MainThread::runUntil([&] { return seen.opened; }, std::chrono::seconds(10)));
  connection->close(WebSocketCode::goingAway);
  connection->sendText("after close");
  ASSERT_TRUE(MainThread::runUntil([&] { return !server.clientCloses().empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(server.clientCloses(), std::vector<int>{WebSocketCode::goingAway});
  MainThread::runUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(server.frames().empty());
  EXPECT_EQ(seen.closes, 0);
  EXPECT_TRUE(seen.frames.empty());
}

TEST(SoupWebSocket, FailuresToConnectEndAsAnAbnormalClose) {
  HttpsServer server({"voice.test"});
  server.addWebSocketRoute("/talk", {});
  struct Case {
    const char* name;
    SoupWebSocketClient::Options options;
    std::string url;
  } cases[] = {
      {"untrusted certificate", {"", server.connectTo()}, "wss://voice.test/talk"},
      {"no WebSocket at the path", {server.caFile(), server.connectTo()}, "wss://voice.test/plain"},
      {"not a WebSocket address", {server.caFile(), server.connectTo()}, "https://voice.test/talk"},
      {"not an address", {server.caFile(), server.connectTo()}, "::"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SoupWebSocketClient client(c.options);
    Seen seen;
    auto connection = client.connect(c.url, recordInto(seen));
    ASSERT_TRUE(MainThread::runUntil([&] { return seen.closes > 0; }, std::chrono::seconds(10)));
    EXPECT_FALSE(seen.opened);
    EXPECT_EQ(seen.closeCode, WebSocketCode::abnormal);
    EXPECT_FALSE(seen.closeReason.empty());
    EXPECT_EQ(seen.closes, 1);
  }
}

}  // namespace
}  // namespace tavix
