#pragma once
// What every business source speaks: the state of a source, a failure with
// one sentence for the user, and an adapter's single outcome.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavix {

enum class SrcState { ok, notConnected, keyUnreadable, keyInvalid, keyTooPowerful, notFound, busy, noData, fileInvalid };

// "ok", "not_connected", ... as the page and the caches keep them.
const char* rawValue(SrcState state);
// The state a raw value names; none for any other text.
std::optional<SrcState> srcState(std::string_view raw);

struct SrcErr {
  SrcState state;
  std::string message;
};

// A source record (a JSON object) or a failure.
struct SrcOutcome {
  nlohmann::json record;
  std::optional<SrcErr> err;

  static SrcOutcome ok(nlohmann::json r) { return {std::move(r), std::nullopt}; }
  static SrcOutcome fail(SrcState state, std::string message) {
    return {nullptr, SrcErr{state, std::move(message)}};
  }
  bool good() const { return !err; }
};

// Completes a source run exactly once.
using SrcDone = std::function<void(SrcOutcome)>;

}  // namespace tavix
