#include "sources/sales/refresh_webhook.h"

#include <cmath>

#include "core/bearer.h"
#include "core/json_text.h"
#include "core/keychain.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/http.h"
#include "sources/sales/sales_number.h"
#include "version.h"

namespace tavix {
namespace {

using nlohmann::json;
namespace N = SalesNumber;

// "panelOpts" -> panel -> "refreshWebhook", trimmed; "" when missing.
std::string storedWebhook(const char* panel) {
  const json settings = Settings::current();
  const auto* opts = N::object(settings, "panelOpts");
  const auto* mine = opts ? N::object(*opts, panel) : nullptr;
  return mine ? Text::trim(N::text(*mine, "refreshWebhook").value_or("")) : "";
}

}  // namespace

const RefreshWebhook::Kind RefreshWebhook::meta = {"meta",   MetaRefresh::keychainAccount, "meta-refresh", "metaRefresh",
                                                   "meta: ", "Meta", true, true, false};
const RefreshWebhook::Kind RefreshWebhook::email = {"email",   EmailRefresh::keychainAccount, "email-refresh",
                                                    "emailRefresh", "email: ", "Inbox", false, false, true};

RefreshWebhook::RefreshWebhook(const Kind& kind, Http& http, std::function<double()> monotonic,
                               std::function<std::string()> stamp)
    : kind_(kind), http_(http), monotonic_(std::move(monotonic)), stamp_(std::move(stamp)) {}

std::string RefreshWebhook::authorization(const std::string& stored) {
  return bearerAuthorization(stored).value_or("");
}

void RefreshWebhook::handle(const json& message, const Reply& send) {
  const std::string word = kind_.word;
  if (kind_.needsSetup) {
    const json settings = Settings::current();
    const auto* done = N::member(settings, "setupDone");
    if (!done || !done->is_boolean() || !done->get<bool>()) {
      send(kind_.replyType, {{"ok", false}});
      return;
    }
  }
  const double now = monotonic_();
  if (now - lastAt_ < cooldown) {
    const auto wait = static_cast<int>(std::ceil(cooldown - (now - lastAt_)));
    send("toast", {{"text", word + " refresh waits " + std::to_string(wait) + "s between clicks."}});
    send(kind_.replyType, {{"ok", false}, {"cooldown", wait}});
    return;
  }
  // The key goes only to the stored webhook: an address from the page is
  // used only when it is that same address.
  const std::string stored = storedWebhook(kind_.panel);
  std::string address = stored;
  if (const auto given = N::text(message, "url"); given && (!given->empty() || kind_.emptyUrlCounts)) {
    address = Text::trim(*given) == stored ? stored : "";
  }
  const auto parsed = HttpRules::parse(address);
  if (address.empty() || !parsed || parsed->scheme != "https" || parsed->host.empty()) {
    send("toast", {{"text", "Add the " + word + " refresh webhook in this panel's settings first."}});
    send(kind_.replyType, {{"ok", false}, {"missing", true}});
    return;
  }
  lastAt_ = now;

  json body = {{"event", kind_.event}, {"requestedAt", stamp_()}, {"version", Version::string}};
  if (kind_.sendsPath) {
    body["path"] = "meta-ads/meta.json";
    body["lastUpdatedAt"] = N::text(message, "lastUpdatedAt").value_or("");
  }
  HttpRequest request;
  request.method = "POST";
  request.url = address;
  request.timeoutSeconds = 20;
  request.headers = {{"Content-Type", "application/json"}};
  if (const std::string auth = authorization(Keychain::get(kind_.account).value_or("")); !auth.empty()) {
    request.headers.emplace_back("Authorization", auth);
  }
  request.body = JsonText::compact(body);
  http_.send(std::move(request), [kind = &kind_, send, host = parsed->host](const HttpResponse& r) {
    const std::string name = kind->word;
    if (r.error.empty() && r.status >= 200 && r.status <= 299) {
      log(std::string(kind->logPrefix) + "refresh webhook " + host + " " + std::to_string(r.status));
      send("toast", {{"text", "Refreshing " + name + "\u2026"}});
      send(kind->replyType, {{"ok", true}});
      return;
    }
    const std::string d = r.error.empty() ? "HTTP " + std::to_string(r.status) : r.error;
    log(std::string(kind->logPrefix) + "refresh webhook failed " + d);
    send("toast", {{"text", name + " refresh failed: " + d}});
    send(kind->replyType, {{"ok", false}, {"error", d}});
  });
}

}  // namespace tavix
