// The real sales sources behind SalesAPI: the "sales" message's key states,
// key saves and removals, cached records, tests and fetches, the hand-over
// of business messages, the refresh webhooks and the host's live-stats sync.

#include <array>
#include <string_view>

#include "core/iso_time.h"
#include "core/keychain.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/http.h"
#include "platform/main_thread.h"
#include "platform/serial_queue.h"
#include "sources/sales/meta_adapter.h"
#include "sources/sales/refresh_webhook.h"
#include "sources/sales/sales_api.h"
#include "sources/sales/sales_number.h"
#include "sources/sales/shopify_adapter.h"
#include "sources/sales/tavix_live_adapter.h"
#include "sources/sales/website_sales_adapter.h"

namespace tavix {
namespace {

using nlohmann::json;
namespace N = SalesNumber;

bool isSource(const std::string& s) {
  for (const char* known : SalesAPI::sources) {
    if (s == known) return true;
  }
  return false;
}

using Adapter = void (*)(const SalesSession&, bool, const json&, const std::string&, SourceDone);

Adapter adapterFor(const std::string& source) {
  if (source == "shopify") return ShopifyAdapter::run;
  if (source == "meta") return MetaAdapter::run;
  if (source == "website") return WebsiteSalesAdapter::run;
  return TavixLiveAdapter::run;
}

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class BuiltInSales final : public SalesAPI {
 public:
  explicit BuiltInSales(SalesEnv env)
      : env_(std::move(env)),
        session_{env_.http ? *env_.http : Http::shared(), queue_, env_.timeoutSeconds, clock()},
        meta_(RefreshWebhook::meta, webhookHttp(), monotonic(), stamp()),
        email_(RefreshWebhook::email, webhookHttp(), monotonic(), stamp()) {}

  void handle(const json& message, const Reply& reply) override {
    const std::string op = N::text(message, "op").value_or("");
    const std::string source = N::text(message, "source").value_or("");
    if (N::member(message, "biz") || op == "srcStatus" || op == "forgetBiz") {
      if (env_.business) env_.business(message, reply);
      return;
    }
    const json* cfgIn = N::object(message, "cfg");
    const json cfg = cfgIn ? *cfgIn : json::object();
    if (op == "status") {
      keyStates(reply);
    } else if (op == "setKey") {
      const auto key = N::text(message, "key");
      if (!isSource(source) || !key) return;
      const std::string trimmed = Text::trim(*key);
      if (trimmed.empty()) return;
      // The keyring logs its own failure; this line says what happened.
      log((Keychain::set(keyAccount(source), trimmed) ? "sales: key saved for " : "sales: key save failed for ") + source);
      keyStates(reply);
    } else if (op == "clearKey") {
      if (!isSource(source)) return;
      Keychain::remove(keyAccount(source));
      log("sales: key removed for " + source);
      keyStates(reply);
    } else if (op == "cached") {
      std::optional<json> record;
      if (source == "website") record = WebsiteSalesAdapter::loadCache();
      if (source == "tavix-live") record = TavixLiveAdapter::loadCache();
      if (record) reply("salesResult", {{"source", source}, {"op", "cached"}, {"ok", true}, {"message", ""}, {"data", *record}});
    } else if ((op == "test" || op == "fetch") && isSource(source)) {
      runSource(op, source, cfg, reply);
    }
  }

  void metaRefresh(const json& message, const Reply& send) override { meta_.handle(message, send); }
  void emailRefresh(const json& message, const Reply& send) override { email_.handle(message, send); }

  void syncLive(const std::string& reason, const Reply& reply) override {
    const json settings = Settings::current();
    if (!TavixLiveAdapter::inUse(settings)) return;
    log("sales: tavix-live fetch requested (" + reason + ")");
    handle({{"op", "fetch"}, {"source", "tavix-live"}, {"cfg", {{"url", TavixLiveAdapter::configuredURL(settings)}}}},
           reply);
  }

 private:
  std::function<std::chrono::system_clock::time_point()> clock() const {
    if (env_.now) return env_.now;
    return [] { return std::chrono::system_clock::now(); };
  }
  std::function<double()> monotonic() const { return env_.monotonic ? env_.monotonic : steadySeconds; }
  std::function<std::string()> stamp() const {
    return [now = clock()] { return iso8601(now()); };
  }
  Http& webhookHttp() const { return env_.webhookHttp ? *env_.webhookHttp : Http::shared(); }

  void keyStates(const Reply& reply) {
    json states = json::object();
    json errors = json::object();
    const bool liveInUse = TavixLiveAdapter::inUse(Settings::current());
    for (const char* source : SalesAPI::sources) {
      const auto read = Keychain::read(keyAccount(source));
      states[source] = read.value.has_value();
      if (!read.value && read.status != SecretStatus::notFound && (std::string_view(source) != "tavix-live" || liveInUse)) {
        errors[source] = read.status;
      }
    }
    if (!errors.empty()) {
      std::string list;
      for (const char* source : SalesAPI::sources) {
        if (!errors.contains(source)) continue;
        list += (list.empty() ? "" : ", ") + std::string("\"") + source + "\": " + errors[source].dump();
      }
      log("sales: key unreadable [" + list + "] (OSStatus)");
      states["_errors"] = errors;
    }
    reply("salesKeys", states);
  }

  void runSource(const std::string& op, const std::string& source, const json& cfg, const Reply& reply) {
    const auto read = Keychain::read(keyAccount(source));
    if (!read.value) {
      const std::string message = read.status == SecretStatus::notFound
                                      ? "No key saved yet."
                                      : "Your saved key can't be read on this computer. Re-enter your key in Settings.";
      log("sales: " + source + " " + op + " not attempted: " + message);
      reply("salesResult", {{"source", source}, {"op", op}, {"ok", false}, {"message", message}});
      return;
    }
    const bool test = op == "test";
    adapterFor(source)(session_, test, cfg, *read.value, [caches = caches_, op, source, reply](SalesOutcome outcome) {
      MainThread::post([caches, op, source, reply, outcome = std::move(outcome)] {
        finish(*caches, op, source, reply, outcome);
      });
    });
  }

  static void finish(SerialQueue& caches, const std::string& op, const std::string& source, const Reply& reply,
                     const SalesOutcome& outcome) {
    if (!outcome.good()) {
      log("sales: " + source + " " + op + " failed: " + *outcome.failure);
      reply("salesResult", {{"source", source}, {"op", op}, {"ok", false}, {"message", *outcome.failure}});
      return;
    }
    const json& record = outcome.value;
    // The write waits for the disk, so it runs on a queue of its own, in
    // the order the fetches finished.
    if (op == "fetch" && source == "website") caches.async([record] { WebsiteSalesAdapter::saveCache(record); });
    if (op == "fetch" && source == "tavix-live") {
      caches.async([record] { TavixLiveAdapter::saveCache(record); });
      log("sales: tavix-live fetch OK (HTTP 200) " + TavixLiveAdapter::summaryLine(record));
    }
    std::string message = "Updated.";
    if (op == "test") message = N::text(record, "testMessage").value_or("Connected.");
    reply("salesResult", {{"source", source}, {"op", op}, {"ok", true}, {"message", message}, {"data", record}});
  }

  SalesEnv env_;
  SerialQueue queue_{"tavix.sales.http"};
  // Shared with the completions still on their way.
  std::shared_ptr<SerialQueue> caches_ = std::make_shared<SerialQueue>("tavix.sales.cache");
  SalesSession session_;
  RefreshWebhook meta_;
  RefreshWebhook email_;
};

}  // namespace

std::string SalesAPI::keyAccount(const std::string& source) {
  return source == "meta" ? "meta-token" : "sales-" + source + "-key";
}

std::unique_ptr<SalesAPI> makeSalesAPI(SalesEnv env) { return std::make_unique<BuiltInSales>(std::move(env)); }

}  // namespace tavix
