#pragma once
// The refresh buttons of the ads and inbox panels: each posts a small event
// to the webhook the user set for that panel, with the stored bearer key,
// at most once every 30 seconds.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "sources/sales/sales_api.h"

namespace tavix {

class Http;

class RefreshWebhook {
 public:
  struct Kind {
    const char* panel;       // "meta" or "email": the settings' "panelOpts" entry
    const char* account;     // the key's Keychain account
    const char* event;       // "meta-refresh" or "email-refresh"
    const char* replyType;   // "metaRefresh" or "emailRefresh"
    const char* logPrefix;   // "meta: " or "email: "
    const char* word;        // "Meta" or "Inbox" in toasts
    bool needsSetup;         // only after the setup is done
    bool sendsPath;          // the event names the panel's data file
    bool emptyUrlCounts;     // an empty "url" from the page means no webhook
  };
  static const Kind meta;
  static const Kind email;
  static constexpr double cooldown = 30.0;

  RefreshWebhook(const Kind& kind, Http& http, std::function<double()> monotonic,
                 std::function<std::string()> stamp);

  // Carries out one click; every path sends exactly one reply, and at most
  // one toast before it.
  void handle(const nlohmann::json& message, const Reply& send);

  // The "Authorization" value for a stored key, or "" for none.
  static std::string authorization(const std::string& stored);

 private:
  const Kind& kind_;
  Http& http_;
  std::function<double()> monotonic_;
  std::function<std::string()> stamp_;
  double lastAt_ = -1e18;  // monotonic seconds of the last sent request
};

}  // namespace tavix
