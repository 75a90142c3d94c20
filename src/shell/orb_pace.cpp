#include "shell/orb_pace.h"

#include <optional>

namespace tavix {

// The timer holds the state weakly: a pacer ended on another thread while
// its timer fires leaves the timer nothing to run.
struct OrbPace::State : std::enable_shared_from_this<State> {
  State(Scheduler& s, std::function<bool()> t) : scheduler(s), tick(std::move(t)) {}

  void run(bool pace) {
    if (timer) scheduler.cancel(*timer);
    framing = pace;
    timer = scheduler.every(pace ? frameSeconds : listenSeconds, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->onTimer();
    });
  }

  void onTimer() {
    const bool sent = tick();
    if (sent != framing) run(sent);
  }

  Scheduler& scheduler;
  std::function<bool()> tick;
  std::optional<Scheduler::TimerId> timer;
  bool framing = false;
};

OrbPace::OrbPace(Scheduler& scheduler, std::function<bool()> tick)
    : state_(std::make_shared<State>(scheduler, std::move(tick))) {}

OrbPace::~OrbPace() {
  if (state_->timer) state_->scheduler.cancel(*state_->timer);
}

void OrbPace::start() {
  if (!state_->timer) state_->run(true);
}

bool OrbPace::framing() const { return state_->framing; }

}  // namespace tavix
