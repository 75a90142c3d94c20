#pragma once
// One-tap start and end of the companion chat app's voice call.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace tavix {

class CompanionCall {
 public:
  using Send = std::function<void(const std::string& type, const nlohmann::json& data)>;

  explicit CompanionCall(Send send) : send_(std::move(send)) {}

  // "idle", "connecting", "incall" or "ending".
  const std::string& state() const { return state_; }
  bool startedFromTavix() const { return fromTavix_; }

  // Starts the call when none is live, ends it otherwise.
  void trigger();
  // Looks up the app's start button ahead of a tap.
  void precacheStart(const std::string& reason);

 private:
  Send send_;
  std::string state_ = "idle";
  bool fromTavix_ = false;
};

}  // namespace tavix
