#pragma once
// The built-in sales sources ("shopify", "meta", "website", "tavix-live"),
// the ads and inbox refresh webhooks and the host's own live-stats refresh,
// behind one interface that the application delegate is handed.
//
// Every call comes on the main thread; replies reach `reply` on the main
// thread too, some before the call returns, the results of network requests
// later.

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace tavix {

class Http;

// Sends one host message (type, data); called on the main thread.
using Reply = std::function<void(const std::string& type, const nlohmann::json& data)>;

// Hands a business-source message ("biz", "srcStatus", "forgetBiz") on,
// with the same reply.
using BusinessDispatch = std::function<void(const nlohmann::json& message, const Reply& reply)>;

class SalesAPI {
 public:
  // The built-in sources, in the order of the key scan.
  static constexpr std::array<const char*, 4> sources = {"shopify", "meta", "website", "tavix-live"};
  // "meta-token" for "meta", else "sales-<source>-key".
  static std::string keyAccount(const std::string& source);

  virtual ~SalesAPI() = default;

  // The page's "sales" message.
  virtual void handle(const nlohmann::json& message, const Reply& reply) = 0;
  // The page's "metaRefresh" and "emailRefresh" messages.
  virtual void metaRefresh(const nlohmann::json& message, const Reply& send) = 0;
  virtual void emailRefresh(const nlohmann::json& message, const Reply& send) = 0;
  // The host's own fetch of the live-stats feed, when it is in use.
  virtual void syncLive(const std::string& reason, const Reply& reply) = 0;
};

// What the real sources need from around them; tests pass their own.
struct SalesEnv {
  Http* http = nullptr;  // the sources' HTTPS client; none: Http::shared()
  // The refresh webhooks' client; none: Http::shared().
  Http* webhookHttp = nullptr;
  // Wall-clock time (fetch stamps, today's window); none: the system clock.
  std::function<std::chrono::system_clock::time_point()> now;
  // Seconds on a monotonic clock (the refresh cooldown); none: steady_clock.
  std::function<double()> monotonic;
  BusinessDispatch business;  // none: business messages get no answer
  // Seconds each request may take.
  double timeoutSeconds = 20.0;
};

// The real sources.
std::unique_ptr<SalesAPI> makeSalesAPI(SalesEnv env);

namespace MetaRefresh {
inline constexpr const char* keychainAccount = "meta-refresh-key";
}  // namespace MetaRefresh

namespace EmailRefresh {
inline constexpr const char* keychainAccount = "email-refresh-key";
}  // namespace EmailRefresh

}  // namespace tavix
