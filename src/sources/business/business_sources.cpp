#include "sources/business/business_sources.h"

#include <algorithm>
#include <cstdio>

#include "core/keychain.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/main_thread.h"
#include "sources/business/business_ids.h"
#include "sources/business/json_feed.h"
#include "sources/business/order_sources.h"
#include "sources/business/src_state.h"
#include "sources/business/visit_sources.h"
#include "sources/sales/sales_cache.h"
#include "sources/sales/sales_number.h"

namespace tavix {
namespace {

using nlohmann::json;
namespace N = SalesNumber;

std::string text(const json& message, const char* key) { return N::text(message, key).value_or(""); }

// The reply's state of a good record: its "_state" when that names a state.
std::string stateOf(const json& record) {
  const auto raw = N::text(record, "_state");
  return raw && srcState(*raw) ? *raw : "ok";
}

// Hands the "srcResult" envelope to the main thread.
void sendResult(const Reply& reply, const std::string& kind, const std::string& id, const std::string& source,
                const std::string& op, const SrcOutcome& outcome) {
  json envelope = {{"kind", kind}, {"biz", id}, {"source", source}, {"op", op}, {"ok", outcome.good()}};
  if (outcome.good()) {
    envelope["state"] = stateOf(outcome.record);
    std::string message = op == "test" ? "Connected." : "Updated.";
    if (auto m = N::text(outcome.record, "testMessage")) message = *m;
    envelope["message"] = message;
    json data = outcome.record.is_object() ? outcome.record : json::object();
    data.erase("testMessage");
    data.erase("_state");
    envelope["data"] = std::move(data);
  } else {
    envelope["state"] = rawValue(outcome.err->state);
    envelope["message"] = outcome.err->message;
  }
  MainThread::post([reply, envelope = std::move(envelope)] { reply("srcResult", envelope); });
}

}  // namespace

BusinessSources::BusinessSources(BusinessEnv env)
    : session_{env.http ? *env.http : Http::shared(), queue_, env.timeoutSeconds,
               env.now ? env.now : [] { return std::chrono::system_clock::now(); }} {}

void BusinessSources::keyStates(const json& pairs, const Reply& reply) {
  json states = json::object();
  // A list with anything but texts in it counts as empty.
  const bool texts = pairs.is_array() && std::all_of(pairs.begin(), pairs.end(), [](const json& p) { return p.is_string(); });
  if (texts) {
    for (const json& p : pairs) {
      const auto pair = Universal::parsePair(p.get<std::string>());
      if (!pair) continue;
      const auto read = Keychain::read(Universal::account(pair->kind, pair->id, pair->source));
      if (read.value) {
        states[p.get<std::string>()] = true;
      } else if (read.status == SecretStatus::notFound) {
        states[p.get<std::string>()] = false;
      } else {
        states[p.get<std::string>()] = read.status;
      }
    }
  }
  reply("srcKeys", states);
}

void BusinessSources::handle(const json& message, const Reply& reply) {
  const std::string op = text(message, "op");
  if (op == "srcStatus") {
    const json* pairs = N::member(message, "pairs");
    return keyStates(pairs ? *pairs : json::array(), reply);
  }
  if (op == "forgetBiz") {
    const auto id = Universal::safeId(text(message, "biz"));
    if (!id) return;
    for (const char* source : Universal::salesSources) Keychain::remove(Universal::account("sales", *id, source));
    for (const char* source : Universal::visitSources) Keychain::remove(Universal::account("visits", *id, source));
    for (const char* kind : {"sales", "visits"}) {
      for (const char* source : {"stripe", "polar", "json", "cloudflare", "plausible"}) {
        std::remove(Universal::cachePath(kind, *id, source).c_str());
      }
    }
    log("sales: business " + *id + " removed: its Keychain items and cached figures were deleted");
    return;
  }
  const std::string kind = text(message, "kind");
  const std::string source = text(message, "source");
  const auto id = Universal::safeId(text(message, "biz"));
  if (!id || !Universal::valid(kind, source)) return;
  const std::string pair = kind + ":" + *id + ":" + source;
  const std::string account = Universal::account(kind, *id, source);
  if (op == "setKey") {
    const auto key = N::text(message, "key");
    if (!key) return;
    const std::string trimmed = Text::trim(*key);
    if (trimmed.empty()) return;
    if (auto refusal = Universal::vet(source, trimmed)) {
      log("sales: " + pair + " key refused (" + rawValue(refusal->state) + "); not saved");
      return sendResult(reply, kind, *id, source, op, SrcOutcome{nullptr, refusal});
    }
    const bool saved = Keychain::set(account, trimmed);
    log("sales: " + pair + (saved ? " key saved" : " key save failed"));
    sendResult(reply, kind, *id, source, op,
               saved ? SrcOutcome::ok({{"testMessage", "Key saved in the keyring."}})
                     : SrcOutcome::fail(SrcState::keyUnreadable, "Couldn't save the key in the keyring on this computer."));
    return keyStates(json::array({pair}), reply);
  }
  if (op == "clearKey") {
    Keychain::remove(account);
    log("sales: " + pair + " key removed");
    return keyStates(json::array({pair}), reply);
  }
  if (op == "cached") {
    if (auto record = SalesCache::load(Universal::cachePath(kind, *id, source))) {
      sendResult(reply, kind, *id, source, op, SrcOutcome::ok(std::move(*record)));
    }
    return;
  }
  if (op == "test" || op == "fetch") run(op, kind, *id, source, message, reply);
}

void BusinessSources::run(const std::string& op, const std::string& kind, const std::string& id,
                          const std::string& source, const json& message, const Reply& reply) {
  const std::string pair = kind + ":" + id + ":" + source;
  std::optional<std::string> key;
  const auto typed = N::text(message, "key");
  if (op == "test" && typed && !Text::trim(*typed).empty()) {
    const std::string trimmed = Text::trim(*typed);
    if (auto refusal = Universal::vet(source, trimmed)) {
      log("sales: " + pair + " test refused (" + rawValue(refusal->state) + ")");
      return sendResult(reply, kind, id, source, op, SrcOutcome{nullptr, refusal});
    }
    key = trimmed;
  } else {
    const auto read = Keychain::read(Universal::account(kind, id, source));
    if (read.value) {
      if (auto refusal = Universal::vet(source, *read.value)) {
        return sendResult(reply, kind, id, source, op, SrcOutcome{nullptr, refusal});
      }
      key = read.value;
    } else if (read.status == SecretStatus::notFound) {
      if (Universal::keyRequired(source)) {
        return sendResult(reply, kind, id, source, op,
                          SrcOutcome::fail(SrcState::notConnected, "Not connected: no key saved yet."));
      }
    } else {
      log("sales: " + pair + " key unreadable (OSStatus " + std::to_string(read.status) + ")");
      return sendResult(reply, kind, id, source, op,
                        SrcOutcome::fail(SrcState::keyUnreadable,
                                         "Your saved key can't be read on this computer. Re-enter your key in Settings."));
    }
  }
  const json* cfgIn = N::object(message, "cfg");
  const json cfg = cfgIn ? *cfgIn : json::object();
  const bool test = op == "test";
  SrcDone done = [reply, op, kind, id, source, pair](SrcOutcome outcome) {
    if (!outcome.good()) {
      log("sales: " + pair + " " + op + " failed: " + rawValue(outcome.err->state));
    } else {
      if (op != "test") SalesCache::save(Universal::cachePath(kind, id, source), outcome.record);
      log("sales: " + pair + " " + op + " OK (" + stateOf(outcome.record) + ")");
    }
    sendResult(reply, kind, id, source, op, outcome);
  };
  if (source == "json") return JSONFeed::run(session_, kind, test, key, cfg, std::move(done));
  if (source == "stripe") return Stripe::run(session_, test, *key, std::move(done));
  if (source == "polar") return Polar::run(session_, test, *key, std::move(done));
  if (source == "cloudflare") return CloudflareRUM::run(session_, test, *key, cfg, std::move(done));
  Plausible::run(session_, test, *key, cfg, std::move(done));
}

}  // namespace tavix
