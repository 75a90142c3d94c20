#pragma once
// The names of the business sources: which sources each kind has, their
// display names, which need a key, the Keychain account and cache file of
// one source of one business, and Stripe's key-kind check.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/safe_id.h"
#include "sources/business/src_state.h"

namespace tavix::Universal {

inline constexpr std::array<const char*, 3> salesSources = {"stripe", "polar", "json"};
inline constexpr std::array<const char*, 3> visitSources = {"cloudflare", "plausible", "json"};

// "Stripe", "Polar", "The feed", "Cloudflare", "Plausible"; the source itself otherwise.
std::string displayName(std::string_view source);
// Whether the source cannot run without a key (every one but "json").
bool keyRequired(std::string_view source);
// Whether the kind ("sales" or "visits") has the source.
bool valid(std::string_view kind, std::string_view source);

// "<kind>-<id>-<source>-key".
std::string account(const std::string& kind, const std::string& id, const std::string& source);
// "src-<kind>-<id>-<source>[-<sandbox suite>].json" in the support folder.
std::string cachePath(const std::string& kind, const std::string& id, const std::string& source);

// A pair text "<kind>:<id>:<source>" taken apart, the id made safe; none
// when it is not three non-empty pieces of a known kind and source.
struct Pair {
  std::string kind, id, source;
};
std::optional<Pair> parsePair(std::string_view text);

// Stripe's key kinds.
inline constexpr const char* stripeSecretPrefix = "sk_";
inline constexpr const char* stripePublishablePrefix = "pk_";
inline constexpr const char* stripeRestrictedPrefix = "rk_";
inline constexpr const char* stripeLivePrefix = "rk_live_";
inline constexpr const char* stripeTestPrefix = "rk_test_";

// The refusal of a key that cannot serve the source, or none.
std::optional<SrcErr> vet(std::string_view source, std::string_view key);

}  // namespace tavix::Universal
