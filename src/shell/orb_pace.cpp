#include "shell/orb_pace.h"

namespace tavix {

OrbPace::OrbPace(Scheduler& scheduler, std::function<bool()> tick) : scheduler_(scheduler), tick_(std::move(tick)) {}

OrbPace::~OrbPace() {
  if (timer_) scheduler_.cancel(*timer_);
}

void OrbPace::start() {
  if (!timer_) run(true);
}

void OrbPace::run(bool framing) {
  if (timer_) scheduler_.cancel(*timer_);
  framing_ = framing;
  timer_ = scheduler_.every(framing ? frameSeconds : listenSeconds, [this] { onTimer(); });
}

void OrbPace::onTimer() {
  const bool sent = tick_();
  if (sent != framing_) run(sent);
}

}  // namespace tavix
