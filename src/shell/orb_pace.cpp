#include "shell/orb_pace.h"

#include <optional>

namespace tavix {

// The timer holds the state weakly: a pacer ended on another thread while
// its timer fires leaves the timer nothing to run.
struct OrbPace::State : std::enable_shared_from_this<State> {
  State(Scheduler& s, std::function<Tick()> t, std::function<void()> r)
      : scheduler(s), tick(std::move(t)), onRest(std::move(r)) {}

  void cancel() {
    if (timer) scheduler.cancel(*timer);
    timer.reset();
  }

  void run(Tick pace) {
    cancel();
    mode = pace;
    if (pace == Tick::silent) {
      if (onRest) onRest();
      return;
    }
    timer = scheduler.every(pace == Tick::sent ? frameSeconds : lookSeconds, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->onTimer();
    });
  }

  void onTimer() {
    const Tick now = tick();
    if (now != mode) run(now);
  }

  Scheduler& scheduler;
  std::function<Tick()> tick;
  std::function<void()> onRest;
  std::optional<Scheduler::TimerId> timer;
  bool started = false;
  Tick mode = Tick::unseen;
};

OrbPace::OrbPace(Scheduler& scheduler, std::function<Tick()> tick, std::function<void()> onRest)
    : state_(std::make_shared<State>(scheduler, std::move(tick), std::move(onRest))) {}

OrbPace::~OrbPace() { state_->cancel(); }

void OrbPace::start() {
  if (state_->started) return;
  state_->started = true;
  state_->run(Tick::sent);
}

void OrbPace::wake() {
  if (state_->started && state_->mode != Tick::sent) state_->run(Tick::sent);
}

bool OrbPace::framing() const { return state_->mode == Tick::sent; }

bool OrbPace::resting() const { return state_->started && state_->mode == Tick::silent; }

}  // namespace tavix
