#pragma once
// NetMonitor for tests: the test sets the state and reports changes.

#include "platform/net_monitor.h"

namespace tavix {

class FakeNetMonitor final : public NetMonitor {
 public:
  explicit FakeNetMonitor(bool up = false) : up_(up) {}

  bool isUp() const override { return up_; }
  void onChange(Handler handler) override { handler_ = std::move(handler); }

  // Sets the state and reports it, also when it did not change (the real
  // monitor does that too).
  void set(bool up);

 private:
  bool up_;
  Handler handler_;
};

}  // namespace tavix
