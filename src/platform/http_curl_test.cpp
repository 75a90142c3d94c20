// The libcurl client against a real HTTPS server on the loopback interface,
// with a certificate authority made for the test.

#include "platform/http_curl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <future>

#include "platform/main_thread.h"
#include "platform/serial_queue.h"
#include "tests/https_server.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

using testing::HttpsServer;

// `text` compressed in the gzip format.
std::string gzip(const std::string& text) {
  z_stream z{};
  // Window bits 15 + 16 ask zlib for its largest window, 32 KB, inside a gzip wrapper; 15 alone
  // would give the zlib format, which isn't what Content-Encoding: gzip means.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound() gives room for the worst case, so the single call with Z_FINISH ends the
  // stream, and the resize cuts the string to the bytes really written.
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Gives each test its own server, queue and client. The members' order matters: http_ is made from
// server_, and is destroyed before it and queue_, so requests still running are cancelled while
// the queue they report to exists.
class CurlHttpTest : public ::testing::Test {
 protected:
  CurlHttpTest() : http_({server_.caFile(), server_.connectTo(), 3}) {}

  // Sends the request and waits for its completion, which must run on the queue.
  HttpResponse fetch(HttpRequest request) {
    std::promise<HttpResponse> answer;
    http_.send(
        std::move(request),
        [this, &answer](const HttpResponse& r) {
          EXPECT_TRUE(queue_.isCurrent());
          answer.set_value(r);
        },
        &queue_);
    auto future = answer.get_future();
    // If no answer comes in 15 s the test fails here, but get() below still waits, so answer isn't
    // destroyed while the completion holds a reference to it.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    return future.get();
  }

  static HttpRequest request(const std::string& url, HttpHeaders headers = {}) {
    HttpRequest r;
    r.url = url;
    r.headers = std::move(headers);
    // Below the 15 s that fetch() waits, so a silent server shows up as a time-out in the response
    // and not as a missing answer.
    r.timeoutSeconds = 10;
    return r;
  }

  HttpsServer server_{{"hook.test", "www.hook.test", "other.test"}};
  SerialQueue queue_{"http.test"};
  CurlHttp http_;
};

TEST_F(CurlHttpTest, PostsHeadersAndBodyAndReadsTheAnswer) {
  server_.setHandler([](const HttpsServer::Request&) {
    HttpsServer::Reply reply;
    reply.status = 201;
    reply.headers = {{"X-Answer", "yes"}};
    reply.body = R"({"ok":true})";
    return reply;
  });
  // X-Empty takes the path in configure() that writes "X-Empty;", without which libcurl would
  // leave the header out.
  HttpRequest r = request("https://hook.test/in?x=1", {{"Content-Type", "application/json"}, {"X-Empty", ""}});
  r.method = "POST";
  r.body = R"({"event":"e"})";

  const HttpResponse response = fetch(r);
  EXPECT_EQ(response.error, "");
  EXPECT_EQ(response.failure, HttpFailure::none);
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, R"({"ok":true})");
  EXPECT_EQ(response.header("x-answer"), "yes");
  EXPECT_EQ(response.url, "https://hook.test/in?x=1");

  const auto received = server_.requests();
  ASSERT_EQ(received.size(), 1u);
  const auto& got = received[0];
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.host, "hook.test");
  EXPECT_EQ(got.path, "/in?x=1");
  EXPECT_EQ(got.header("Content-Type"), "application/json");
  EXPECT_EQ(got.header("X-Empty"), "");
  EXPECT_EQ(got.body, R"({"event":"e"})");
}

TEST_F(CurlHttpTest, CompletesOnTheMainThreadWhenNoQueueIsNamed) {
  bool done = false;
  http_.send(request("https://hook.test/"), [&](const HttpResponse& r) {
    EXPECT_TRUE(MainThread::isCurrent());
    EXPECT_EQ(r.status, 200);
    done = true;
  });
  // The completion is posted to this very thread, so the test has to run the main thread's queue;
  // blocking on a future here, as fetch() does, would keep it from running.
  EXPECT_TRUE(MainThread::runUntil([&] { return done; }, std::chrono::seconds(15)));
}

TEST_F(CurlHttpTest, CredentialFollowsRedirectsOnlyToTheSameHostOverHttps) {
  std::string location;
  server_.setHandler([&location](const HttpsServer::Request& r) {
    HttpsServer::Reply reply;
    if (r.path == "/start") {
      reply.status = 307;
      reply.headers = {{"Location", location}};
    } else {
      reply.body = "landed on " + r.host;
    }
    return reply;
  });
  const HttpHeaders bearer = {{"Authorization", "Bearer secret-key"}};
  const HttpHeaders none = {{"Accept", "*/*"}};
  struct Case {
    std::string location;
    HttpHeaders headers;
    int status;
    std::string body;
  } cases[] = {
      {"/end", bearer, 200, "landed on hook.test"},
      {"https://www.hook.test/end", bearer, 200, "landed on www.hook.test"},
      {"https://other.test/end", bearer, 307, ""},
      {"http://hook.test/end", bearer, 307, ""},
      {"https://other.test/end", none, 200, "landed on other.test"},
  };
  for (const auto& c : cases) {
    location = c.location;
    // The server's list grows over all cases, so only the difference counts this one's requests.
    const std::size_t before = server_.requests().size();
    HttpRequest r = request("https://hook.test/start", c.headers);
    r.method = "POST";
    r.body = "{}";
    const HttpResponse response = fetch(r);
    EXPECT_EQ(response.error, "") << c.location;
    EXPECT_EQ(response.status, c.status) << c.location;
    EXPECT_EQ(response.body, c.body) << c.location;
    const auto all = server_.requests();
    const std::size_t hops = all.size() - before;
    EXPECT_EQ(hops, c.status == 200 ? 2u : 1u) << c.location;
    if (hops == 2) {
      // A 307 repeats the request, credential included, where it is allowed.
      EXPECT_EQ(all.back().method, "POST");
      EXPECT_EQ(all.back().body, "{}");
      EXPECT_EQ(all.back().header("Authorization"),
                c.headers == bearer ? std::optional<std::string>("Bearer secret-key") : std::nullopt);
    }
  }
  // The last case does reach other.test, so this loop has a request to check.
  for (const auto& r : server_.requests()) {
    if (r.host == "other.test") {
      EXPECT_EQ(r.header("Authorization"), std::nullopt);
    }
  }
}

TEST_F(CurlHttpTest, EveryCredentialHeaderStaysOnItsHostAndOnHttps) {
  server_.setHandler([](const HttpsServer::Request& r) {
    HttpsServer::Reply reply;
    if (r.path == "/to-other") reply = {302, {{"Location", "https://other.test/landed"}}};
    if (r.path == "/to-http") reply = {307, {{"Location", "http://hook.test/landed"}}};
    if (r.path == "/to-same") reply = {308, {{"Location", "https://www.hook.test/landed"}}};
    return reply;
  });
  for (std::string_view name : HttpRules::credentialHeaders) {
    // Header names are matched without case.
    std::string upper(name);
    // toupper() is undefined for most negative values, which a plain char may hold, hence the
    // cast.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const std::string& header : {std::string(name), upper}) {
      const HttpHeaders credential = {{header, "secret-1"}};
      EXPECT_EQ(fetch(request("https://hook.test/to-other", credential)).status, 302) << header;
      EXPECT_EQ(fetch(request("https://hook.test/to-http", credential)).status, 307) << header;
      const HttpResponse same = fetch(request("https://hook.test/to-same", credential));
      EXPECT_EQ(same.status, 200) << header;
      EXPECT_EQ(same.url, "https://www.hook.test/landed") << header;
      // The last request is the one that landed, so the credential is seen after the redirect and
      // not on the way to it.
      EXPECT_EQ(server_.requests().back().header(header), "secret-1") << header;
    }
  }
  HttpRequest report = request("https://hook.test/to-other");
  report.method = "POST";
  report.body = R"({"text":"my report"})";
  // No credential header here: the flag alone must keep the body from following the redirect to
  // other.test.
  report.confidential = true;
  EXPECT_EQ(fetch(report).status, 302);
  for (const auto& r : server_.requests()) EXPECT_NE(r.host, "other.test") << r.path;
}

TEST_F(CurlHttpTest, AnAnswerPastItsLimitIsStopped) {
  // 262144 bytes. The cases stand on both sides of the limit: exactly that many bytes pass and one
  // more fails.
  constexpr std::size_t limit = 256 * 1024;
  const std::string fits(limit, 'a');
  // 2 MiB of one character, eight times the limit once decoded, but under 16 KB compressed, as the
  // next line makes sure. It is stopped only if the limit counts decoded bytes.
  const std::string bomb = gzip(std::string(8 * limit, '0'));
  ASSERT_LT(bomb.size(), limit / 16);  // small on the wire
  struct Case {
    const char* path;
    HttpsServer::Reply reply;
    bool tooLarge;
  } cases[] = {
      {"/fits", {.body = fits}, false},
      {"/one-byte-over", {.body = fits + "a"}, true},
      {"/gzip-fits", {.headers = {{"Content-Encoding", "gzip"}}, .body = gzip(fits)}, false},
      {"/gzip-bomb", {.headers = {{"Content-Encoding", "gzip"}}, .body = bomb}, true},
      {"/chunks-fit", {.pieces = {std::string(limit / 2, 'a'), std::string(limit / 2, 'b')}}, false},
      {"/endless", {.pieces = {std::string(16 * 1024, 'x')}, .endless = true}, true},
  };
  for (const auto& c : cases) {
    server_.setHandler([&](const HttpsServer::Request&) { return c.reply; });
    HttpRequest r = request(std::string("https://hook.test") + c.path);
    r.maxBodyBytes = limit;
    const HttpResponse response = fetch(r);
    // The same answer streamed into a file: the same limit, the same bytes.
    testing::TempDir dir;
    r.saveTo = dir / "download";
    const HttpResponse saved = fetch(r);
    EXPECT_EQ(saved.failure, response.failure) << c.path;
    EXPECT_EQ(saved.body, "") << c.path;
    if (c.tooLarge) {
      EXPECT_EQ(response.failure, HttpFailure::tooLarge) << c.path;
      EXPECT_EQ(response.error, "The server's answer was too large.") << c.path;
      EXPECT_EQ(response.status, 0) << c.path;
      EXPECT_EQ(response.body, "") << c.path;
      // finish() removes the part already written when a transfer ends without a status.
      EXPECT_FALSE(std::filesystem::exists(r.saveTo)) << c.path;
    } else {
      EXPECT_EQ(response.failure, HttpFailure::none) << c.path << " " << response.error;
      EXPECT_LE(response.body.size(), limit) << c.path;
      EXPECT_EQ(dir.read("download"), response.body) << c.path;
    }
  }
}

TEST_F(CurlHttpTest, ASavedAnswerGoesIntoANewFileOnlyAndHoldsTheLastResponse) {
  server_.setHandler([](const HttpsServer::Request& r) {
    if (r.path == "/moved") return HttpsServer::Reply{302, {{"Location", "https://hook.test/file"}}, "moved away"};
    return HttpsServer::Reply{200, {}, "the release", "application/octet-stream"};
  });
  testing::TempDir dir;
  HttpRequest r = request("https://hook.test/moved");
  r.saveTo = dir / "download";
  // The redirect's own body, "moved away", goes into the same file first. Had configure() not
  // emptied it and gone back to the start, the file would read "moved awaythe release".
  const HttpResponse moved = fetch(r);
  EXPECT_EQ(moved.status, 200);
  EXPECT_EQ(dir.read("download"), "the release");
  EXPECT_EQ(std::filesystem::status(r.saveTo).permissions(), std::filesystem::perms(0600));

  // A file or a link already there is never written through.
  const std::string mine = dir.write("mine.txt", "keep me");
  for (const char* name : {"taken", "link"}) {
    const std::string path = dir / name;
    if (std::string(name) == "taken") {
      dir.write(name, "already here");
    } else {
      std::filesystem::create_symlink(mine, path);
    }
    r.saveTo = path;
    const HttpResponse refused = fetch(r);
    EXPECT_EQ(refused.status, 0) << name;
    // Only the start is compared, because the rest is the system's own wording for errno.
    EXPECT_THAT(refused.error, ::testing::StartsWith("Couldn't keep the answer: ")) << name;
  }
  EXPECT_EQ(dir.read("taken"), "already here");
  EXPECT_EQ(dir.read("mine.txt"), "keep me");
  // The link itself is still there because finish() deletes only a file the transfer opened.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
  EXPECT_EQ(server_.requests().size(), 2u);  // the refused ones never went out
}

TEST_F(CurlHttpTest, AnApiAnswerIsLimitedBeforeAnyoneAsks) {
  EXPECT_EQ(HttpRequest{}.maxBodyBytes, 16u * 1024 * 1024);
  server_.setHandler([](const HttpsServer::Request&) {
    // The request below sets no limit, so the default of 16777216 bytes applies. Sixteen pieces of
    // 1 MiB fill it exactly, and the first byte of the seventeenth is too much.
    return HttpsServer::Reply{.pieces = {std::string(1024 * 1024, '[')}, .endless = true};
  });
  const HttpResponse response = fetch(request("https://hook.test/huge"));
  EXPECT_EQ(response.failure, HttpFailure::tooLarge);
  EXPECT_EQ(response.error, "The server's answer was too large.");
}

TEST_F(CurlHttpTest, TheTimeOutIsForSilenceNotForASlowAnswer) {
  // Five pieces 150 ms apart: 600 ms in all, never 400 ms without a byte.
  server_.setHandler([](const HttpsServer::Request&) {
    return HttpsServer::Reply{.pieces = {"[1,", "2,", "3,", "4,", "5]"}, .pieceEvery = std::chrono::milliseconds(150)};
  });
  HttpRequest slow = request("https://hook.test/trickle");
  // Longer than the 150 ms between pieces but shorter than the whole answer, so it passes only if
  // each piece starts the count again.
  slow.timeoutSeconds = 0.4;
  const HttpResponse answered = fetch(slow);
  EXPECT_EQ(answered.failure, HttpFailure::none) << answered.error;
  EXPECT_EQ(answered.body, "[1,2,3,4,5]");

  // The total still ends an answer that trickles on and on.
  server_.setHandler([](const HttpsServer::Request&) {
    return HttpsServer::Reply{.pieces = {"x"}, .pieceEvery = std::chrono::milliseconds(100), .endless = true};
  });
  HttpRequest endless = request("https://hook.test/trickle-forever");
  endless.timeoutSeconds = 0.4;
  // A byte every 100 ms keeps the 0.4 s of silence from running out, so what ends this is the
  // total: the larger of 1.0 and 0.4, or 1 s.
  endless.totalSeconds = 1.0;
  const auto started = std::chrono::steady_clock::now();
  const HttpResponse cut = fetch(endless);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));  // it would never end
  EXPECT_EQ(cut.failure, HttpFailure::timedOut);
  EXPECT_EQ(cut.error, "The request timed out.");
}

TEST_F(CurlHttpTest, StopsAfterTooManyRedirects) {
  server_.setHandler([](const HttpsServer::Request&) {
    HttpsServer::Reply reply;
    reply.status = 302;
    // Relative, so it resolves to the address just asked for and the chain never ends by itself.
    reply.headers = {{"Location", "/again"}};
    return reply;
  });
  const HttpResponse response = fetch(request("https://hook.test/again"));
  // Past the limit the answer is a failure with status 0, unlike a redirect that may not be
  // followed, whose 302 would be returned.
  EXPECT_EQ(response.status, 0);
  EXPECT_EQ(response.error, "There were too many HTTP redirects.");
  EXPECT_EQ(server_.requests().size(), 4u);  // the request and three redirects
}

TEST_F(CurlHttpTest, TimesOutWhenTheServerIsSlow) {
  server_.setHandler([](const HttpsServer::Request&) {
    HttpsServer::Reply reply;
    reply.delay = std::chrono::milliseconds(60000);
    return reply;
  });
  HttpRequest r = request("https://hook.test/slow");
  r.timeoutSeconds = 0.4;
  const auto started = std::chrono::steady_clock::now();
  const HttpResponse response = fetch(r);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));  // far before the answer
  EXPECT_EQ(response.status, 0);
  EXPECT_EQ(response.error, "The request timed out.");
  EXPECT_EQ(response.failure, HttpFailure::timedOut);
  // endSilentOnes() fills in this code itself, so it matches what libcurl's own time-out would
  // give.
  EXPECT_EQ(response.curlCode, 28);  // CURLE_OPERATION_TIMEDOUT
}

// A name that can't be found is the address's fault only while names can be
// found: the network monitor says there is a network, and a host the
// program knows is found.
TEST_F(CurlHttpTest, NamesAHostThatCannotBeFoundAndSaysWhenThereIsNoNetwork) {
  struct Case {
    const char* knownHost;
    bool networkUp;
    HttpFailure failure;
    const char* error;
  };
  const Case cases[] = {
      {"127.0.0.1", true, HttpFailure::hostNotFound, "A server with the specified hostname could not be found."},
      {"127.0.0.1", false, HttpFailure::offline, "No internet connection."},
      {"known-host.invalid", true, HttpFailure::offline, "No internet connection."},
  };
  const auto fetchWith = [this](CurlHttp& http) {
    std::promise<HttpResponse> answer;
    http.send(request("https://no-such-host.invalid/"), [&](const HttpResponse& r) { answer.set_value(r); }, &queue_);
    auto future = answer.get_future();
    if (future.wait_for(std::chrono::seconds(15)) != std::future_status::ready) return std::optional<HttpResponse>();
    return std::optional<HttpResponse>(future.get());
  };
  for (const auto& c : cases) {
    CurlHttp::Options options{server_.caFile(), server_.connectTo(), 3};
    options.knownHost = c.knownHost;
    // A client for each case, since a look-up result is kept for ten seconds and would answer the
    // next case too.
    CurlHttp http(options);
    http.setNetworkUp(c.networkUp);
    const auto response = fetchWith(http);
    ASSERT_TRUE(response) << c.knownHost;
    EXPECT_EQ(response->status, 0) << c.knownHost;
    // In the second case the flag decides alone: the known host isn't looked up, though it would
    // be found.
    EXPECT_EQ(response->failure, c.failure) << c.knownHost << " " << c.networkUp;
    EXPECT_EQ(response->curlCode, 6) << c.knownHost;  // CURLE_COULDNT_RESOLVE_HOST
    EXPECT_EQ(response->error, c.error) << c.knownHost << " " << c.networkUp;
    // What one client was told is its own.
    CurlHttp::Options otherOptions{server_.caFile(), server_.connectTo(), 3};
    otherOptions.knownHost = "127.0.0.1";
    // Made while the first client still exists, this one has neither its flag nor its look-up
    // result, and so blames the address even where the first said offline.
    CurlHttp other(otherOptions);
    const auto otherResponse = fetchWith(other);
    ASSERT_TRUE(otherResponse) << c.knownHost;
    EXPECT_EQ(otherResponse->failure, HttpFailure::hostNotFound) << c.knownHost << " " << c.networkUp;
  }
}

TEST_F(CurlHttpTest, RefusesAServerItDoesNotTrustAndRequestsItCannotSend) {
  // Built without the server's caFile, so it knows nothing of the authority made for the test and
  // must turn the certificate down.
  CurlHttp systemTrust({"", server_.connectTo(), 3});
  std::promise<HttpResponse> answer;
  systemTrust.send(
      request("https://hook.test/"), [&](const HttpResponse& r) { answer.set_value(r); }, &queue_);
  const HttpResponse untrusted = answer.get_future().get();
  EXPECT_EQ(untrusted.status, 0);
  EXPECT_EQ(untrusted.error, "An SSL error has occurred and a secure connection to the server cannot be made.");
  EXPECT_EQ(untrusted.failure, HttpFailure::insecure);
  // Left open because several libcurl codes count as insecure in kindOf().
  EXPECT_NE(untrusted.curlCode, 0);

  // Sent as it stands, the CR LF would end the Authorization line and start a second header.
  // HttpRules::refusal() stops it in begin(), before a handle is configured.
  const HttpResponse injected = fetch(request("https://hook.test/", {{"Authorization", "Bearer k\r\nX-Injected: 1"}}));
  EXPECT_EQ(injected.status, 0);
  EXPECT_NE(injected.error, "");
  EXPECT_EQ(injected.failure, HttpFailure::refused);
  // Neither request got as far as HTTP: one ended in the TLS handshake, the other before it had a
  // connection.
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace tavix
