#include "sources/business/visit_sources.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <vector>

#include "core/graphemes.h"
#include "core/iso_time.h"
#include "core/text.h"
#include "sources/business/source_runner.h"
#include "sources/sales/sales_number.h"

namespace tavix {
namespace {

using nlohmann::json;
namespace N = SalesNumber;
using Clock = std::chrono::system_clock;

std::int64_t count(const json* v) { return N::integer(v).value_or(0); }

// Follows keys through nested objects; null when one is missing.
const json* path(const json& from, std::initializer_list<const char*> keys) {
  const json* at = &from;
  for (const char* k : keys) {
    at = N::member(*at, k);
    if (!at) return nullptr;
  }
  return at;
}

json totals(std::int64_t visitors, std::int64_t pageviews) { return {{"visitors", visitors}, {"pageviews", pageviews}}; }

// ---- Cloudflare ----

Clock::time_point utcDayStart(Clock::time_point now, int daysBack) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const auto day = (secs >= 0 ? secs : secs - 86399) / 86400;
  return Clock::time_point(std::chrono::seconds((day - daysBack) * 86400));
}

std::string utcDate(Clock::time_point t) { return iso8601(t).substr(0, 10); }

std::string filter(Clock::time_point start, Clock::time_point now, const std::string& site) {
  std::string f = "{AND:[{datetime_geq:\"" + iso8601(start) + "\",datetime_leq:\"" + iso8601(now) + "\"},";
  if (!site.empty()) f += "{siteTag:\"" + site + "\"},";
  return f + "{bot:0}]}";
}

bool hex32(const std::string& s) {
  static const std::regex re("^[0-9a-f]{32}$");
  return std::regex_match(s, re);
}

void gql(const SalesSession& s, const std::string& query, const std::string& key, SrcDone done) {
  HttpRequest r;
  r.method = "POST";
  r.url = std::string(CloudflareRUM::base) + "/client/v4/graphql";
  r.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
  r.body = json{{"query", query}}.dump();
  Universal::request(s, "Cloudflare", std::move(r), [done = std::move(done)](SrcOutcome o) {
    if (!o.good()) {
      // Cloudflare's refusal is the token's; an answer that could not be
      // read says so.
      if (Universal::refusedByService(*o.err)) {
        return done(SrcOutcome::fail(
            SrcState::keyInvalid,
            "Cloudflare didn't accept the token. Check it's the right one (Account Analytics: Read) and hasn't expired."));
      }
      return done(std::move(o));
    }
    if (const json* errors = N::member(o.record, "errors"); errors && errors->is_array() && !errors->empty()) {
      std::string joined;
      for (const json& e : *errors) {
        if (auto m = N::text(e, "message")) joined += (joined.empty() ? "" : "; ") + *m;
      }
      joined = Text::lower(joined);
      for (const char* word : {"auth", "permission", "not authorized", "account"}) {
        if (joined.find(word) != std::string::npos) {
          return done(SrcOutcome::fail(SrcState::notFound,
                                       "Couldn't find that account for this token. Check the Account ID (and that the "
                                       "token is for that account)."));
        }
      }
      return done(SrcOutcome::fail(SrcState::busy, "Cloudflare is busy (" + Graphemes::prefix(joined, 120) +
                                                       "). Tavix will try again."));
    }
    const json* accounts = path(o.record, {"data", "viewer", "accounts"});
    if (accounts && accounts->is_array() && !accounts->empty() && accounts->front().is_object()) {
      return done(SrcOutcome::ok(accounts->front()));
    }
    done(SrcOutcome::ok(json::object()));
  }, AddressKind::builtIn);
}

json groupTotals(const json& account, const char* group) {
  const json* rows = N::member(account, group);
  if (!rows || !rows->is_array() || rows->empty()) return totals(0, 0);
  const json& row = rows->front();
  return totals(count(path(row, {"sum", "visits"})), count(N::member(row, "count")));
}

json named(const json& account, const char* group, const char* dimension, const char* fallback) {
  json out = json::array();
  const json* rows = N::member(account, group);
  if (!rows || !rows->is_array()) return out;
  for (const json& row : *rows) {
    std::string name;
    if (const json* d = path(row, {"dimensions", dimension}); d && d->is_string()) name = d->get<std::string>();
    out.push_back({{"name", name.empty() ? fallback : name}, {"visitors", count(path(row, {"sum", "visits"}))}});
  }
  return out;
}

json cloudflareRecord(const json& account, Clock::time_point now) {
  std::map<std::string, json> days;
  for (const char* group : {"d30", "d7"}) {
    const json* rows = N::member(account, group);
    if (!rows || !rows->is_array()) continue;
    for (const json& row : *rows) {
      std::string date;
      if (const json* d = path(row, {"dimensions", "date"}); d && d->is_string()) date = d->get<std::string>();
      days[date] = totals(count(path(row, {"sum", "visits"})), count(N::member(row, "count")));
    }
  }
  json history = json::array();
  for (int back = 29; back >= 0; --back) {
    const std::string date = utcDate(utcDayStart(now, back));
    json entry = days.contains(date) ? days[date] : totals(0, 0);
    entry["date"] = date;
    history.push_back(entry);
  }
  const std::string at = iso8601(now);
  json record = {{"source", "cloudflare"},
                 {"sampled", true},
                 {"today", groupTotals(account, "t0")},
                 {"last7", groupTotals(account, "t7")},
                 {"last30", groupTotals(account, "t30")},
                 {"history", history},
                 {"topReferrers", named(account, "r", "refererHost", "Direct / none")},
                 {"countries", named(account, "c", "countryName", "Unknown")},
                 {"note", "Bots excluded. Last 30 days is a sampled estimate; ad blockers undercount."},
                 {"updatedAt", at},
                 {"updatedBy", "Tavix (Cloudflare)"},
                 {"fetchedAt", at}};
  if (record["last30"]["pageviews"] == 0) record["_state"] = "no_data";
  return record;
}

json cloudflareTest(const json& account, const std::string& site) {
  struct Site {
    std::string host;
    std::int64_t visits = 0;
  };
  std::map<std::string, Site> sites;
  if (const json* rows = N::member(account, "s"); rows && rows->is_array()) {
    for (const json& row : *rows) {
      std::string tag, host;
      if (const json* t = path(row, {"dimensions", "siteTag"}); t && t->is_string()) tag = t->get<std::string>();
      if (const json* h = path(row, {"dimensions", "requestHost"}); h && h->is_string()) host = h->get<std::string>();
      auto [it, fresh] = sites.try_emplace(tag, Site{host, 0});
      it->second.visits += count(path(row, {"sum", "visits"}));
    }
  }
  if (sites.empty()) {
    return {{"testMessage", "Connected to Cloudflare. No visits recorded yet for this account."}, {"_state", "no_data"}};
  }
  if (auto it = sites.find(site); it != sites.end()) {
    return {{"testMessage", "Connected to Cloudflare: " + it->second.host + ", " + std::to_string(it->second.visits) +
                                " visits in the last 30 days."}};
  }
  return nullptr;
}

std::string cloudflareSites(const json& account) {
  std::vector<std::string> entries;
  std::map<std::string, std::string> hosts;
  if (const json* rows = N::member(account, "s"); rows && rows->is_array()) {
    for (const json& row : *rows) {
      std::string tag, host;
      if (const json* t = path(row, {"dimensions", "siteTag"}); t && t->is_string()) tag = t->get<std::string>();
      if (const json* h = path(row, {"dimensions", "requestHost"}); h && h->is_string()) host = h->get<std::string>();
      hosts.try_emplace(tag, host);
    }
  }
  for (const auto& [tag, host] : hosts) entries.push_back(host + " (tag " + tag.substr(0, 8) + "…)");
  std::sort(entries.begin(), entries.end());
  std::string out;
  for (const auto& e : entries) out += (out.empty() ? "" : ", ") + e;
  return out;
}

// ---- Plausible ----

using Rows = json;  // a list of result rows

void query(const SalesSession& s, const std::string& endpoint, const std::string& site, const std::string& key, json q,
           std::function<void(SrcOutcome)> done) {
  HttpRequest r;
  r.method = "POST";
  r.url = endpoint;
  r.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
  q["site_id"] = site;
  r.body = q.dump();
  const auto kind = endpoint.starts_with(std::string(Plausible::base) + "/") ? AddressKind::builtIn : AddressKind::typed;
  Universal::request(s, "Plausible", std::move(r), [done = std::move(done)](SrcOutcome o) {
    if (!o.good()) {
      if (o.err->state == SrcState::fileInvalid && Universal::refusedByService(*o.err)) {
        if (N::lower(o.err->message).find("site") != std::string::npos) {
          return done(SrcOutcome::fail(SrcState::notFound, "Couldn't find that site in Plausible. Check the domain."));
        }
        return done(SrcOutcome::fail(SrcState::keyInvalid, "Plausible didn't accept the key. Check it's a Stats API key."));
      }
      return done(std::move(o));
    }
    const json* results = N::member(o.record, "results");
    json rows = json::array();
    if (results && results->is_array()) {
      for (const json& row : *results) {
        if (row.is_object()) rows.push_back(row);
      }
    }
    done(SrcOutcome::ok(std::move(rows)));
  }, kind);
}

const json* metric(const json& row, std::size_t i) {
  const json* m = N::member(row, "metrics");
  return m && m->is_array() && m->size() > i ? &(*m)[i] : nullptr;
}

json pair(const json& rows) {
  if (!rows.is_array() || rows.empty()) return totals(0, 0);
  return totals(count(metric(rows[0], 0)), count(metric(rows[0], 1)));
}

std::string firstDimension(const json& row, const char* fallback) {
  const json* d = N::member(row, "dimensions");
  if (!d || !d->is_array() || d->empty()) return fallback;
  const json& v = d->front();
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return fallback;
  return v.dump();
}

std::string replaceAll(std::string s, const std::string& from) {
  for (std::size_t at; (at = s.find(from)) != std::string::npos;) s.erase(at, from.size());
  return s;
}

std::string trimSlashes(std::string s) {
  const auto a = s.find_first_not_of('/');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of('/') - a + 1);
}

}  // namespace

namespace CloudflareRUM {

std::string clean(const json* value) { return value && value->is_string() ? Text::trim(value->get<std::string>()) : ""; }

std::string fetchQuery(const std::string& account, const std::string& site, Clock::time_point now) {
  const std::string f0 = filter(utcDayStart(now, 0), now, site), f7 = filter(utcDayStart(now, 6), now, site),
                    f30 = filter(utcDayStart(now, 29), now, site);
  const std::string group = "rumPageloadEventsAdaptiveGroups(";
  return "{viewer{accounts(filter:{accountTag:\"" + account + "\"}){" + "\n  t0:" + group + "limit:1,filter:" + f0 +
         "){count sum{visits}}" + " t7:" + group + "limit:1,filter:" + f7 + "){count sum{visits}}" + " t30:" + group +
         "limit:1,filter:" + f30 + "){count sum{visits}}" + "\n  d7:" + group + "limit:10,filter:" + f7 +
         ",orderBy:[date_ASC]){count sum{visits} dimensions{date}}" + "\n  d30:" + group + "limit:40,filter:" + f30 +
         ",orderBy:[date_ASC]){count sum{visits} dimensions{date}}" + "\n  r:" + group + "limit:6,filter:" + f7 +
         ",orderBy:[sum_visits_DESC]){count sum{visits} dimensions{refererHost}}" + "\n  c:" + group +
         "limit:5,filter:" + f7 + ",orderBy:[sum_visits_DESC]){count sum{visits} dimensions{countryName}}" + "\n}}}";
}

void run(const SalesSession& s, bool test, const std::string& key, const json& cfg, SrcDone done) {
  const std::string account = clean(N::member(cfg, "accountId"));
  const std::string site = clean(N::member(cfg, "siteTag"));
  if (!hex32(account)) {
    return done(SrcOutcome::fail(SrcState::notFound,
                                 "Enter your Cloudflare Account ID (32 letters and digits, from your account home page)."));
  }
  if (!hex32(site)) {
    return done(SrcOutcome::fail(SrcState::notFound,
                                 "Enter the site tag from Web Analytics › your site (32 letters and digits). The token= "
                                 "value in the snippet is not the tag."));
  }
  const auto now = s.now();
  if (test) {
    const std::string q = "{viewer{accounts(filter:{accountTag:\"" + account +
                          "\"}){s:rumPageloadEventsAdaptiveGroups(limit:20,filter:" + filter(utcDayStart(now, 29), now, "") +
                          "){count sum{visits} dimensions{siteTag requestHost}}}}}";
    return gql(s, q, key, [site, done](SrcOutcome o) {
      if (!o.good()) return done(std::move(o));
      json result = cloudflareTest(o.record, site);
      if (result.is_null()) {
        return done(SrcOutcome::fail(SrcState::notFound,
                                     "Couldn't find that site tag. Sites with data in this account: " +
                                         cloudflareSites(o.record) + "."));
      }
      done(SrcOutcome::ok(std::move(result)));
    });
  }
  gql(s, fetchQuery(account, site, now), key, [now, done](SrcOutcome o) {
    if (!o.good()) return done(std::move(o));
    done(SrcOutcome::ok(cloudflareRecord(o.record, now)));
  });
}

}  // namespace CloudflareRUM

namespace Plausible {

void run(const SalesSession& s, bool test, const std::string& key, const json& cfg, SrcDone done) {
  const std::string site = trimSlashes(replaceAll(replaceAll(CloudflareRUM::clean(N::member(cfg, "site")), "https://"), "http://"));
  std::string baseText = CloudflareRUM::clean(N::member(cfg, "base"));
  if (baseText.empty()) baseText = Plausible::base;
  if (baseText.find("://") == std::string::npos) baseText = "https://" + baseText;
  if (site.empty() || site.find_first_of(" \t") != std::string::npos) {
    return done(SrcOutcome::fail(SrcState::notFound, "Enter your site's domain exactly as it appears in Plausible."));
  }
  const std::string endpoint = trimSlashes(baseText) + "/api/v2/query";
  const auto parsed = HttpRules::parse(endpoint);
  if (!parsed || parsed->scheme != "https") {
    return done(SrcOutcome::fail(SrcState::notFound, "The Plausible address must start https://."));
  }
  const json metrics = {"visitors", "pageviews"};
  query(s, endpoint, site, key, {{"metrics", metrics}, {"date_range", test ? "30d" : "day"}},
        [s, endpoint, site, key, test, metrics, done](SrcOutcome first) {
    if (!first.good()) return done(std::move(first));
    if (test) {
      const auto visitors = pair(first.record)["visitors"].get<std::int64_t>();
      if (visitors > 0) {
        return done(SrcOutcome::ok({{"testMessage", "Connected to Plausible: " + site + ", " + std::to_string(visitors) +
                                                        " visitors in the last 30 days."}}));
      }
      return done(SrcOutcome::ok(
          {{"testMessage", "Connected to Plausible (" + site + "). No visits recorded yet."}, {"_state", "no_data"}}));
    }
    const std::vector<json> queries = {
        {{"metrics", metrics}, {"date_range", "7d"}},
        {{"metrics", metrics}, {"date_range", "30d"}},
        {{"metrics", metrics}, {"date_range", "30d"}, {"dimensions", {"time:day"}}},
        {{"metrics", {"visitors"}}, {"date_range", "7d"}, {"dimensions", {"visit:source"}}, {"pagination", {{"limit", 6}}}},
        {{"metrics", {"visitors"}}, {"date_range", "7d"}, {"dimensions", {"visit:country_name"}}, {"pagination", {{"limit", 5}}}},
    };
    struct Join {
      std::mutex mu;
      std::vector<json> slots = std::vector<json>(5);
      std::optional<SrcErr> failure;
      int done = 0;
    };
    auto join = std::make_shared<Join>();
    const json today = first.record;
    for (std::size_t i = 0; i < queries.size(); ++i) {
      query(s, endpoint, site, key, queries[i], [s, join, i, today, site, done](SrcOutcome o) {
        bool last = false;
        {
          std::lock_guard lock(join->mu);
          if (o.good()) {
            join->slots[i] = std::move(o.record);
          } else if (!join->failure) {
            join->failure = o.err;
          }
          last = ++join->done == 5;
        }
        if (!last) return;
        if (join->failure) return done(SrcOutcome{nullptr, join->failure});
        json history = json::array();
        for (const json& row : join->slots[2]) {
          json entry = totals(count(metric(row, 0)), count(metric(row, 1)));
          entry["date"] = firstDimension(row, "");
          history.push_back(entry);
        }
        auto names = [](const json& rows) {
          json out = json::array();
          for (const json& row : rows) out.push_back({{"name", firstDimension(row, "—")}, {"visitors", count(metric(row, 0))}});
          return out;
        };
        const std::string at = iso8601(s.now());
        json record = {{"source", "plausible"},
                       {"site", site},
                       {"sampled", false},
                       {"today", pair(today)},
                       {"last7", pair(join->slots[0])},
                       {"last30", pair(join->slots[1])},
                       {"history", history},
                       {"topReferrers", names(join->slots[3])},
                       {"countries", names(join->slots[4])},
                       {"updatedAt", at},
                       {"updatedBy", "Tavix (Plausible)"},
                       {"fetchedAt", at}};
        if (record["last30"]["visitors"] == 0) record["_state"] = "no_data";
        done(SrcOutcome::ok(std::move(record)));
      });
    }
  });
}

}  // namespace Plausible
}  // namespace tavix
