#include "sources/sales/meta_adapter.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "sources/sales/sales_number.h"

namespace tavix::MetaAdapter {
namespace {

using nlohmann::json;
namespace N = SalesNumber;

std::vector<const json*> rows(const json& answer) {
  std::vector<const json*> out;
  const auto* data = N::member(answer, "data");
  if (!data || !data->is_array()) return out;
  for (const auto& row : *data) {
    if (!row.is_object()) return {};  // not an array of objects
    out.push_back(&row);
  }
  return out;
}

constexpr const char* kInsightFields = "spend,impressions,clicks,actions,action_values";

}  // namespace

std::optional<std::string> account(const std::string& typed) {
  std::string s = typed;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.erase(s.begin());
  while (!s.empty() && blank(s.back())) s.pop_back();
  for (auto at = s.find("act_"); at != std::string::npos; at = s.find("act_")) s.erase(at, 4);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return "act_" + s;
}

std::optional<double> pick(const json* actions) {
  // A list with anything but objects in it counts as empty.
  if (!actions || !actions->is_array()) return std::nullopt;
  if (!std::all_of(actions->begin(), actions->end(), [](const json& e) { return e.is_object(); })) return std::nullopt;
  for (const char* type : purchaseTypes) {
    for (const auto& entry : *actions) {
      if (N::text(entry, "action_type") == std::optional<std::string>(type)) return N::num(N::member(entry, "value"));
    }
  }
  return std::nullopt;
}

json block(const json* row) {
  json b = {{"spend", row ? N::num(N::member(*row, "spend")).value_or(0) : 0.0}};
  if (!row) return b;
  N::put(b, "impressions", N::num(N::member(*row, "impressions")));
  N::put(b, "clicks", N::num(N::member(*row, "clicks")));
  N::put(b, "purchases", pick(N::member(*row, "actions")));
  N::put(b, "revenue", pick(N::member(*row, "action_values")));
  return b;
}

json map(const std::string& name, const std::string& currency, const json& today, const json& week,
         const json& daily, const json& campaigns, const std::string& fetchedAt) {
  const auto first = [](const json& answer) {
    const auto r = rows(answer);
    return r.empty() ? nullptr : r.front();
  };
  json days = json::array();
  for (const auto* row : rows(daily)) {
    json d = {{"date", N::text(*row, "date_start").value_or("")},
              {"spend", N::num(N::member(*row, "spend")).value_or(0)}};
    N::put(d, "revenue", pick(N::member(*row, "action_values")));
    days.push_back(std::move(d));
  }
  json camps = json::array();
  for (const auto* row : rows(campaigns)) {
    json c = {{"name", N::text(*row, "campaign_name").value_or("Campaign")},
              {"spend7", N::num(N::member(*row, "spend")).value_or(0)},
              {"status", "active"}};
    N::put(c, "revenue7", pick(N::member(*row, "action_values")));
    camps.push_back(std::move(c));
  }
  return {{"connected", true},          {"account", name},     {"currency", currency},
          {"today", block(first(today))}, {"last7", block(first(week))}, {"daily", days},
          {"campaigns", camps},         {"fetchedAt", fetchedAt}, {"updatedBy", "Tavix (Meta API)"}};
}

void run(const SalesSession& session, bool test, const json& cfg, const std::string& token, SourceDone done) {
  const auto act = account(N::text(cfg, "adAccount").value_or(""));
  if (!act) {
    done(SalesOutcome::fail("Enter your ad account id (the number after act_)."));
    return;
  }
  const std::string base = std::string("https://") + graphHost + "/" + graphVersion + "/" + *act;
  const HttpHeaders headers = {{"Authorization", "Bearer " + token}};
  const auto kind = AddressKind::builtIn;
  SalesFetch::getJSON(session, base + "?fields=name,currency", headers, [=](SalesOutcome answer) mutable {
    if (!answer.good()) return done(std::move(answer));
    if (!answer.value.is_object()) return done(SalesOutcome::fail("Unexpected answer from Meta."));
    const std::string name = N::text(answer.value, "name").value_or(*act);
    const std::string currency = N::text(answer.value, "currency").value_or("GBP");
    if (test) return done(SalesOutcome::ok({{"testMessage", "Connected to " + name + "."}}));

    // The four insights requests run at once; the first failure to arrive
    // fails the fetch, otherwise the last answer completes it.
    struct Fetch {
      std::mutex mu;
      std::array<json, 4> slots;
      std::optional<std::string> failure;
      int left = 4;
      SourceDone done;
    };
    auto state = std::make_shared<Fetch>();
    state->done = std::move(done);
    const std::string insights = base + "/insights?fields=";
    const std::string queries[4] = {
        insights + kInsightFields + "&date_preset=today",
        insights + kInsightFields + "&date_preset=last_7d",
        insights + kInsightFields + "&date_preset=last_14d&time_increment=1",
        insights + "campaign_name,spend,action_values&level=campaign&date_preset=last_7d&limit=25",
    };
    for (int i = 0; i < 4; ++i) {
      SalesFetch::getJSON(session, queries[i], headers, [=](SalesOutcome part) {
        std::unique_lock lock(state->mu);
        if (!part.good()) {
          if (!state->failure) state->failure = part.failure;
        } else {
          state->slots[i] = std::move(part.value);
        }
        if (--state->left > 0) return;
        lock.unlock();
        if (state->failure) return state->done(SalesOutcome::fail(*state->failure));
        const auto& s = state->slots;
        state->done(SalesOutcome::ok(map(name, currency, s[0], s[1], s[2], s[3], session.stamp())));
      }, kind);
    }
  }, kind);
}

}  // namespace tavix::MetaAdapter
