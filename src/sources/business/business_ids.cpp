#include "sources/business/business_ids.h"

#include <algorithm>
#include <vector>

#include "sources/sales/sales_cache.h"

namespace tavix::Universal {
namespace {

template <std::size_t N>
bool holds(const std::array<const char*, N>& list, std::string_view s) {
  return std::any_of(list.begin(), list.end(), [s](const char* x) { return s == x; });
}

}  // namespace

std::string displayName(std::string_view source) {
  if (source == "stripe") return "Stripe";
  if (source == "polar") return "Polar";
  if (source == "json") return "The feed";
  if (source == "cloudflare") return "Cloudflare";
  if (source == "plausible") return "Plausible";
  return std::string(source);
}

bool keyRequired(std::string_view source) {
  return source == "stripe" || source == "polar" || source == "cloudflare" || source == "plausible";
}

bool valid(std::string_view kind, std::string_view source) {
  return (kind == "sales" && holds(salesSources, source)) || (kind == "visits" && holds(visitSources, source));
}

std::string account(const std::string& kind, const std::string& id, const std::string& source) {
  return kind + "-" + id + "-" + source + "-key";
}

std::string cachePath(const std::string& kind, const std::string& id, const std::string& source) {
  return SalesCache::path("src-" + kind + "-" + id + "-" + source);
}

std::optional<Pair> parsePair(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(':', start), text.size());
    if (end > start) pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (pieces.size() != 3) return std::nullopt;
  auto id = safeId(pieces[1]);
  if (!id || !valid(pieces[0], pieces[2])) return std::nullopt;
  return Pair{pieces[0], *id, pieces[2]};
}

std::optional<SrcErr> vet(std::string_view source, std::string_view key) {
  if (source != "stripe") return std::nullopt;
  if (key.starts_with(stripeSecretPrefix)) {
    return SrcErr{SrcState::keyTooPowerful,
                  std::string("This is a full-access key. Tavix needs a read-only key: in Stripe create a restricted key (") +
                      stripeRestrictedPrefix + "…) with Read on Charges and Balance."};
  }
  if (key.starts_with(stripePublishablePrefix)) {
    return SrcErr{SrcState::keyInvalid,
                  std::string("That's a publishable key. Tavix needs a restricted key (it starts ") +
                      stripeRestrictedPrefix + ")."};
  }
  if (!key.starts_with(stripeRestrictedPrefix)) {
    return SrcErr{SrcState::keyInvalid, std::string("Stripe didn't accept the key. A restricted key starts ") +
                                            stripeLivePrefix + " (or " + stripeTestPrefix + ")."};
  }
  return std::nullopt;
}

}  // namespace tavix::Universal
