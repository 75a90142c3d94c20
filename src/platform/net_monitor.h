#pragma once
// Whether the machine has a network, and when that may have changed.
// GioNetMonitor is the real one; FakeNetMonitor (fake_net_monitor.h) serves
// unit tests.

#include <functional>
#include <memory>

namespace tavix {

class Http;

class NetMonitor {
 public:
  using Handler = std::function<void(bool up)>;

  virtual ~NetMonitor() = default;

  // The state last seen.
  virtual bool isUp() const = 0;

  // Called on the main thread with the state each time the network is
  // reported changed; the state may be the same as before. Replaces the
  // previous handler; an empty one removes it. A handler may destroy the
  // monitor.
  virtual void onChange(Handler handler) = 0;
};

// GIO's network monitor (a default route, or NetworkManager's answer when it
// runs): read once at construction, then on every "network-changed"; each
// reading is handed to the HTTP client it feeds too (Http::setNetworkUp),
// which must outlive it. Create it on the main thread.
class GioNetMonitor final : public NetMonitor {
 public:
  explicit GioNetMonitor(Http& feeds);
  ~GioNetMonitor() override;
  GioNetMonitor(const GioNetMonitor&) = delete;
  GioNetMonitor& operator=(const GioNetMonitor&) = delete;

  bool isUp() const override { return up_; }
  void onChange(Handler handler) override;

 private:
  struct Connection;
  Http& feeds_;
  std::unique_ptr<Connection> connection_;
  bool up_ = false;
  std::shared_ptr<Handler> handler_;
};

}  // namespace tavix
