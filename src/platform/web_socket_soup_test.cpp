#include "platform/web_socket_soup.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <any>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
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

TEST(SoupWebSocket, AReaderGetsEachMessageOffTheMainThreadAndItsAnswersArriveInOrderBeforeTheClose) {
  HttpsServer server({"voice.test"});
  const std::string big(300 * 1024, 'y');
  server.addWebSocketRoute("/talk", {Step::text("one"), Step::binary(std::string("\x00two", 4)), Step::text(big),
                                     Step::close(4001, "bye")});
  auto client = clientFor(server);
  Seen seen;
  WebSocketHandlers h = recordInto(seen);
  const auto mainThread = std::this_thread::get_id();
  std::atomic<int> readOnMain{0};
  h.read = [&](bool binary, const std::string& message) {
    if (std::this_thread::get_id() == mainThread) ++readOnMain;
    return std::any(HttpsServer::Frame{binary, std::to_string(message.size())});
  };
  std::vector<HttpsServer::Frame> read;
  h.onRead = [&](const std::any& r) {
    EXPECT_EQ(seen.closes, 0) << "a message came after the close";
    read.push_back(std::any_cast<const HttpsServer::Frame&>(r));
  };
  auto connection = client.connect("wss://voice.test/talk", std::move(h));
  ASSERT_TRUE(MainThread::runUntil([&] { return seen.closes > 0; }, std::chrono::seconds(10)));

  EXPECT_EQ(readOnMain, 0);
  EXPECT_TRUE(seen.frames.empty()) << "onText or onBinary ran beside the reader";
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].data, "3");
  EXPECT_FALSE(read[0].binary);
  EXPECT_EQ(read[1].data, "4");
  EXPECT_TRUE(read[1].binary);
  EXPECT_EQ(read[2].data, std::to_string(big.size()));
  EXPECT_EQ(seen.closeCode, 4001);
}

// Counts the turns of the default main loop: a source that comes first in
// every turn and is never ready itself.
class TurnCounter {
 public:
  TurnCounter() {
    static GSourceFuncs funcs = {[](GSource* s, gint* timeout) -> gboolean {
                                   ++reinterpret_cast<Source*>(s)->turns;
                                   *timeout = -1;
                                   return FALSE;
                                 },
                                 nullptr, [](GSource*, GSourceFunc, gpointer) -> gboolean { return G_SOURCE_CONTINUE; },
                                 nullptr, nullptr, nullptr};
    source_ = reinterpret_cast<Source*>(g_source_new(&funcs, sizeof(Source)));
    g_source_set_priority(&source_->base, G_PRIORITY_HIGH);
    g_source_attach(&source_->base, nullptr);
  }
  ~TurnCounter() {
    g_source_destroy(&source_->base);
    g_source_unref(&source_->base);
  }
  long turns() const { return source_->turns; }

 private:
  struct Source {
    GSource base;
    long turns;
  };
  Source* source_;
};

TEST(SoupWebSocket, APeerThatNeverPausesGetsOneMessageHandledPerMainLoopTurn) {
  HttpsServer server({"voice.test"});
  const std::string chunk(256 * 1024, 'a');
  constexpr int kMessages = 48;  // 12 MiB sent without a pause
  server.addWebSocketRoute("/flood", {Step::textRepeated(chunk, kMessages, 0), Step::text("end")});
  auto client = clientFor(server);
  TurnCounter counter;
  std::vector<long> turnOf;
  std::size_t bytes = 0;
  bool ended = false;
  WebSocketHandlers h;
  h.onText = [&](const std::string& t) {
    turnOf.push_back(counter.turns());
    bytes += t.size();
    ended = t == "end";
  };
  auto connection = client.connect("wss://voice.test/flood", std::move(h));
  ASSERT_TRUE(MainThread::runUntil([&] { return ended; }, std::chrono::seconds(20)));
  ASSERT_EQ(turnOf.size(), static_cast<std::size_t>(kMessages + 1));
  EXPECT_EQ(bytes, kMessages * chunk.size() + 3);
  for (std::size_t i = 1; i < turnOf.size(); ++i) EXPECT_LT(turnOf[i - 1], turnOf[i]) << "message " << i;
  connection->close(WebSocketCode::normal);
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
    std::string reasonHas;
  } cases[] = {
      // No CA option: the system's store, which does not know the test CA.
      {"certificate the system does not trust", {"", server.connectTo()}, "wss://voice.test/talk", "TLS"},
      {"no WebSocket at the path", {server.caFile(), server.connectTo()}, "wss://voice.test/plain", ""},
      {"not a WebSocket address", {server.caFile(), server.connectTo()}, "https://voice.test/talk", ""},
      {"not an address", {server.caFile(), server.connectTo()}, "::", ""},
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
    EXPECT_NE(seen.closeReason.find(c.reasonHas), std::string::npos) << seen.closeReason;
    EXPECT_EQ(seen.closes, 1);
  }
}

// Something every handler holds: says on which thread it was let go of.
struct Witness {
  std::atomic<int> onMain{0};
  std::atomic<int> elsewhere{0};
  int released() const { return onMain + elsewhere; }
};

WebSocketHandlers holding(Seen& seen, Witness& witness) {
  struct Held {
    Witness* witness;
    ~Held() { ++(MainThread::isCurrent() ? witness->onMain : witness->elsewhere); }
  };
  auto held = std::make_shared<Held>(&witness);
  WebSocketHandlers h = recordInto(seen);
  h.onOpen = [&seen, held] { seen.opened = true; };
  h.read = [held](bool binary, const std::string& message) { return std::any(HttpsServer::Frame{binary, message}); };
  h.onRead = [&seen, held](const std::any& r) { seen.frames.push_back(std::any_cast<const HttpsServer::Frame&>(r)); };
  h.onClosed = [&seen, held](int code, const std::string& why) {
    seen.closeCode = code;
    seen.closeReason = why;
    ++seen.closes;
  };
  return h;
}

// This process's threads with that name.
int threadsNamed(const std::string& name) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++n;
  }
  return n;
}

// However a connection ends, what its handlers hold is let go of once it has
// ended, on the main thread, and its thread is gone; a client that goes first
// takes its connections' threads with it.
TEST(SoupWebSocket, HandlersAreLetGoOfOnTheMainThreadAndNoThreadOutlivesItsClient) {
  enum class End { peerCloses, closedHere, dropped, clientGoes };
  const struct {
    const char* name;
    End end;
    int peerSees;  // the close the peer records; 0: it closed itself
  } cases[] = {
      {"the peer closes", End::peerCloses, 0},
      {"this side closes", End::closedHere, WebSocketCode::normal},
      {"the owner lets go without closing", End::dropped, WebSocketCode::goingAway},
      {"the client goes while it runs", End::clientGoes, WebSocketCode::abnormal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsServer server({"voice.test"});
    server.addWebSocketRoute("/talk", {Step::text("hi"), Step::awaitCue(1), Step::close(4001, "bye")});
    auto client = std::make_optional<SoupWebSocketClient>(SoupWebSocketClient::Options{server.caFile(), server.connectTo()});
    Seen seen;
    Witness witness;
    auto connection = client->connect("wss://voice.test/talk", holding(seen, witness));
    ASSERT_TRUE(MainThread::runUntil([&] { return seen.frames.size() == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(threadsNamed("tavix.websocket"), 1);

    switch (c.end) {
      case End::peerCloses:
        server.cue();
        break;
      case End::closedHere:
        connection->close(WebSocketCode::normal);
        break;
      case End::dropped:
        connection.reset();
        break;
      case End::clientGoes:
        client.reset();
        EXPECT_EQ(witness.onMain, 1) << "let go of while the client went";
        EXPECT_EQ(threadsNamed("tavix.websocket"), 0) << "the connection's thread outlived its client";
        break;
    }
    EXPECT_TRUE(MainThread::runUntil([&] { return witness.released() == 1 && threadsNamed("tavix.websocket") == 0; },
                                     std::chrono::seconds(10)))
        << "held after the end: " << 1 - witness.released() << "; threads left: " << threadsNamed("tavix.websocket");
    EXPECT_EQ(witness.onMain, 1);
    EXPECT_EQ(witness.elsewhere, 0);
    if (c.peerSees != 0) {
      EXPECT_TRUE(MainThread::runUntil([&] { return !server.clientCloses().empty(); }, std::chrono::seconds(10)));
      EXPECT_EQ(server.clientCloses(), std::vector<int>{c.peerSees});
    }
    EXPECT_EQ(seen.closes, c.end == End::peerCloses ? 1 : 0);
  }
}

// From now on this process starts no thread: a new one fails as it does when
// the system has none left to give.
bool forbidNewThreads() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),  // the C library then tries clone
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A connection whose thread cannot start ends like one that failed to
// connect, and the program goes on.
TEST(SoupWebSocket, AConnectionWhoseThreadCannotStartEndsAsAnAbnormalClose) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!forbidNewThreads()) _exit(2);
        SoupWebSocketClient client;
        Seen seen;
        auto connection = client.connect("wss://voice.test/talk", recordInto(seen));
        MainThread::runUntil([&] { return seen.closes > 0; }, std::chrono::seconds(10));
        std::cerr << "closes " << seen.closes << ", code " << seen.closeCode << ": " << seen.closeReason << "\n";
        const bool ended = seen.closes == 1 && !seen.opened && seen.closeCode == WebSocketCode::abnormal &&
                           seen.closeReason.starts_with("The connection could not start: ");
        _exit(ended ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The program as shipped passes no certificate option: the socket must then
// check the peer against the system's trust store, neither against nothing
// (which refuses every server) nor against no check at all. The system store
// is made to hold the test CA in a private mount namespace, where a copy of
// this test program connects with no CA option.
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kChildUrl = "TAVIX_TEST_SYSTEM_STORE_URL";
constexpr const char* kChildConnectTo = "TAVIX_TEST_SYSTEM_STORE_CONNECT_TO";

// Shell-quotes one argument.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs this test program's `filter` with `env` in a private mount namespace
// whose system trust bundle is `bundle`; its exit status, or why it could not run.
int runWithSystemBundle(const std::string& bundle, const std::string& filter, std::string& why) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    why = "this program's path cannot be read";
    return -1;
  }
  self[n] = 0;
  const std::string command = "unshare --mount --propagation private -- sh -c " +
                              quoted("mount --bind \"$0\" " + std::string(kSystemBundle) +
                                     " || exit 90; exec \"$1\" --gtest_filter=\"$2\"") +
                              " " + quoted(bundle) + " " + quoted(self) + " " + quoted(filter);
  const int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status)) {
    why = "the private mount namespace could not be made";
    return -1;
  }
  if (WEXITSTATUS(status) == 90) why = "the system trust bundle could not be replaced (needs root: unshare -m)";
  return WEXITSTATUS(status);
}

TEST(SoupWebSocket, WithNoCertificateOptionTheSystemsTrustStoreDecides) {
  HttpsServer server({"voice.test"});
  server.addWebSocketRoute("/talk", {Step::text("hello")});
  std::ifstream system(kSystemBundle), ca(server.caFile());
  ASSERT_TRUE(ca) << "the test CA file cannot be read";
  std::ostringstream both;
  both << system.rdbuf() << "\n" << ca.rdbuf();
  const std::string bundle = std::string(std::getenv("HOME")) + "/system-bundle-with-test-ca.crt";
  std::ofstream(bundle) << both.str();

  setenv(kChildUrl, "wss://voice.test/talk", 1);
  setenv(kChildConnectTo, server.connectTo().front().c_str(), 1);
  std::string why;
  const int status = runWithSystemBundle(bundle, "SoupWebSocketSystemStore.*", why);
  unsetenv(kChildUrl);
  unsetenv(kChildConnectTo);
  ASSERT_TRUE(why.empty()) << why;
  EXPECT_EQ(status, 0) << "with the test CA in the system store, a socket with no CA option was refused";
  EXPECT_EQ(server.requests().size(), 1u);
}

// Runs only inside the namespace made above.
TEST(SoupWebSocketSystemStore, ConnectsWithNoCertificateOption) {
  const char* url = std::getenv(kChildUrl);
  const char* connectTo = std::getenv(kChildConnectTo);
  if (!url || !connectTo) GTEST_SKIP() << "run by WithNoCertificateOptionTheSystemsTrustStoreDecides";
  SoupWebSocketClient client({"", {connectTo}});
  Seen seen;
  auto connection = client.connect(url, recordInto(seen));
  ASSERT_TRUE(MainThread::runUntil([&] { return !seen.frames.empty() || seen.closes > 0; }, std::chrono::seconds(10)));
  EXPECT_TRUE(seen.opened) << seen.closeReason;
  ASSERT_EQ(seen.frames.size(), 1u);
  EXPECT_EQ(seen.frames[0].data, "hello");
  connection->close(WebSocketCode::normal);
}

}  // namespace
}  // namespace tavix
