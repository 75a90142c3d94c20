// Every request the program sends with a credential (each sales and
// business source, the voice service, the conversation's signed address,
// the webhooks) or with the user's own report (feedback) goes through the
// real HTTPS client to a loopback server that answers with redirects: to
// another host, to plain http, and to the same host over https. Only the
// last is followed, with the credential; nothing reaches the other host.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <set>

#include "assistant/brief_push.h"
#include "assistant/profile.h"
#include "assistant/webhook_event.h"
#include "core/keychain.h"
#include "core/settings.h"
#include "integrations/feedback.h"
#include "platform/fake_secret_store.h"
#include "platform/fake_web_socket.h"
#include "platform/http_curl.h"
#include "platform/http_fake.h"
#include "platform/main_thread.h"
#include "platform/prefs.h"
#include "platform/serial_queue.h"
#include "sources/business/business_harness.h"
#include "sources/business/json_feed.h"
#include "sources/business/order_sources.h"
#include "sources/business/visit_sources.h"
#include "sources/sales/adapter_harness.h"
#include "sources/sales/meta_adapter.h"
#include "sources/sales/refresh_webhook.h"
#include "sources/sales/shopify_adapter.h"
#include "sources/sales/tavix_live_adapter.h"
#include "sources/sales/website_sales_adapter.h"
#include "tests/https_server.h"
#include "tests/temp_dir.h"
#include "voice/agent_client.h"
#include "voice/agent_greeting.h"
#include "voice/voice_service.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::HttpsServer;

const std::string kHex32(32, 'a');
const json kWebhookSettings = {{"botWebhook", "https://hook.example/in"}, {"setupDone", true}};

// Runs `send` against a fake client that answers 500 to everything and
// gives back the requests it sent.
std::vector<HttpRequest> captured(const std::function<void(FakeHttp&)>& send) {
  FakeHttp http;
  http.responder = [](const HttpRequest&) { return testing::answer(500, "{}"); };
  Http::useForTesting(&http);
  send(http);
  MainThread::runUntil([&] { return !http.requests().empty(); }, std::chrono::seconds(10));
  Http::useForTesting(nullptr);
  return http.requests();
}

struct Silent final : AgentListener {
  void agentConnected() override {}
  void agentAudio(const std::string&) override {}
  void agentReply(const std::string&) override {}
  void userSaid(const std::string&) override {}
  void agentInterrupted() override {}
  void agentEnded(bool) override {}
};

struct Row {
  const char* what;
  std::function<std::vector<HttpRequest>()> requests;
  // False for a request that follows no redirect at all.
  bool followsSameHost = true;
};

// Named by what it is, so the listed test names stay the same from build to build.
void PrintTo(const Row& row, std::ostream* os) { *os << row.what; }

template <typename Adapter>
std::vector<HttpRequest> sales(Adapter adapter, const json& cfg) {
  return captured([&](FakeHttp& http) { testing::AdapterHarness(http).run(adapter, true, cfg, "sales-secret"); });
}

std::vector<HttpRequest> business(const std::function<void(const SalesSession&, SrcDone)>& source) {
  return captured([&](FakeHttp& http) { testing::SourceHarness(http).run(source); });
}

const Row kRows[] = {
    {"shopify", [] { return sales(ShopifyAdapter::run, {{"domain", "teaco"}}); }},
    {"meta", [] { return sales(MetaAdapter::run, {{"adAccount", "12"}}); }},
    {"website feed", [] { return sales(WebsiteSalesAdapter::run, {{"url", "shop.example"}}); }},
    {"live stats", [] { return sales(TavixLiveAdapter::run, {{"url", "stats.example/feed"}}); }},
    {"stripe", [] { return business([](const SalesSession& s, SrcDone d) { Stripe::run(s, true, "rk_live_1", d); }); }},
    {"polar", [] { return business([](const SalesSession& s, SrcDone d) { Polar::run(s, true, "polar_oat_1", d); }); }},
    {"cloudflare",
     [] {
       return business([](const SalesSession& s, SrcDone d) {
         CloudflareRUM::run(s, true, "cf-token", {{"accountId", kHex32}, {"siteTag", kHex32}}, d);
       });
     }},
    {"plausible",
     [] {
       return business(
           [](const SalesSession& s, SrcDone d) { Plausible::run(s, true, "pl-key", {{"site", "shop.example"}}, d); });
     }},
    {"json feed",
     [] {
       return business([](const SalesSession& s, SrcDone d) {
         JSONFeed::run(s, "sales", true, std::string("feed-key"), {{"url", "feed.example/f.json"}}, d);
       });
     }},
    {"voice service",
     [] {
       const VoiceService voice;
       return std::vector<HttpRequest>{voice.signedUrl("xi-secret"), voice.subscription("xi-secret"),
                                       *voice.speech("voice1", VoiceService::mp3Format, "xi-secret", {{"text", "hi"}}),
                                       *voice.speech("voice1", VoiceService::pcmFormat, "xi-secret", {{"text", "hi"}})};
     }},
    {"signed conversation address",
     [] {
       return captured([](FakeHttp& http) {
         testing::TempDir dir;
         Prefs prefs{dir / "prefs.json"};
         GreetingPicker greetings{prefs, [](std::size_t) { return std::size_t{0}; }};
         FakeWebSocketClient sockets;
         Silent listener;
         AgentClient client{{"api.elevenlabs.io", "agent 1"}, http, sockets, greetings, listener, {}, [] {
                              return std::string();
                            }};
         client.start("xi-secret", "voice1", "");
         MainThread::runUntil([&] { return !http.requests().empty(); }, std::chrono::seconds(5));
         client.stop();
       });
     }},
    {"webhook event",
     [] { return std::vector<HttpRequest>{*WebhookEvent::request(kWebhookSettings, {{"event", "voice-turn"}})}; }},
    {"brief push",
     [] {
       return captured(
           [](FakeHttp&) { BriefPush::send("on-demand-brief", json::object(), "# brief", false, kWebhookSettings, "1"); });
     },
     false},
    {"profile push",
     [] { return captured([](FakeHttp&) { Profile::push(kWebhookSettings, "1", [](bool) {}); }); }},
    {"refresh webhook",
     [] {
       Settings::setCurrent({{"panelOpts", {{"email", {{"refreshWebhook", "https://hook.example/refresh"}}}}}});
       auto sent = captured([](FakeHttp& http) {
         RefreshWebhook inbox(RefreshWebhook::email, http, [] { return 1000.0; }, [] { return std::string("t"); });
         inbox.handle(json::object(), [](const std::string&, const json&) {});
       });
       Settings::setCurrent(json::object());
       return sent;
     }},
    {"feedback",
     [] {
       return captured([](FakeHttp&) {
         Feedback::post(Feedback::Entry{{"kind", "bug"}, {"text", "my own words"}}, [](const Feedback::PostResult&) {});
       });
     }},
};

class CredentialRedirects : public ::testing::TestWithParam<Row> {
 protected:
  CredentialRedirects() {
    Keychain::useStoreForTesting(&secrets_);
    Keychain::set("bot-key", "hook-secret");
    Keychain::set(RefreshWebhook::email.account, "refresh-secret");
  }
  ~CredentialRedirects() override { Keychain::useStoreForTesting(nullptr); }

  FakeSecretStore secrets_;
};

// The credential (or the confidential body) a request carries.
std::pair<std::string, std::string> secretOf(const HttpRequest& r) {
  for (const auto& [name, value] : r.headers) {
    if (HttpRules::isCredentialHeader(name)) return {name, value};
  }
  return {"", r.body};
}

TEST_P(CredentialRedirects, FollowOnlyToTheSameHostOverHttps) {
  const std::vector<HttpRequest> requests = GetParam().requests();
  ASSERT_FALSE(requests.empty());
  std::set<std::string> hosts = {"other.test"};
  for (const auto& r : requests) {
    ASSERT_TRUE(HttpRules::carriesCredential(r)) << r.url;
    hosts.insert(HttpRules::parse(r.url)->host);
  }
  HttpsServer server({hosts.begin(), hosts.end()});
  std::string mode;
  server.setHandler([&mode](const HttpsServer::Request& r) {
    HttpsServer::Reply reply;
    if (r.path.starts_with("/landed")) return reply;
    const std::string host = r.host.substr(0, r.host.find(':'));
    reply.status = mode == "same" ? 308 : 307;
    reply.headers = {{"Location", mode == "other" ? "https://other.test/landed"
                                  : mode == "http" ? "http://" + host + "/landed"
                                                   : "https://" + host + "/landed"}};
    return reply;
  });
  CurlHttp http({server.caFile(), server.connectTo(), 5});
  SerialQueue queue{"redirect.test"};

  for (const auto& request : requests) {
    const auto [header, secret] = secretOf(request);
    for (const char* m : {"other", "http", "same"}) {
      mode = m;
      const std::size_t before = server.requests().size();
      std::promise<HttpResponse> answer;
      http.send(request, [&](const HttpResponse& r) { answer.set_value(r); }, &queue);
      auto future = answer.get_future();
      ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << request.url << " " << m;
      const HttpResponse response = future.get();
      const auto arrived = server.requests();
      const std::string where = request.url + " to " + m;
      if (mode == "same" && GetParam().followsSameHost) {
        ASSERT_EQ(arrived.size() - before, 2u) << where;
        EXPECT_EQ(response.status, 200) << where;
        EXPECT_TRUE(arrived.back().path.starts_with("/landed")) << where;
        // The credential goes along where it may.
        if (header.empty()) {
          EXPECT_EQ(arrived.back().body, secret) << where;
        } else {
          EXPECT_EQ(arrived.back().header(header), secret) << where;
        }
      } else {
        EXPECT_EQ(arrived.size() - before, 1u) << where;
        EXPECT_TRUE(HttpRules::isRedirect(response.status)) << where << " " << response.status;
      }
    }
  }
  for (const auto& r : server.requests()) EXPECT_NE(r.host, "other.test") << r.path;
}

INSTANTIATE_TEST_SUITE_P(EveryCredentialedRequest, CredentialRedirects, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) {
                           std::string name;
                           for (const char* c = row.param.what; *c; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

}  // namespace
}  // namespace tavix
