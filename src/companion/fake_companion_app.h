#pragma once
// CompanionApp for tests: a companion app in virtual time. The test says
// whether it runs, which voice buttons it shows and what a press does;
// every answer arrives through the scheduler, as real answers arrive later
// on the main thread.

#include <algorithm>
#include <map>
#include <vector>

#include "companion/companion_app.h"
#include "platform/scheduler.h"

namespace tavix {

class FakeCompanionApp final : public CompanionApp {
 public:
  struct Element final : AxElement {
    std::string label;
    int generation = 0;
    bool same(const AxElement& other) const override { return this == &other; }
  };

  explicit FakeCompanionApp(Scheduler& scheduler) : scheduler_(scheduler) {}

  // ---- the world ----
  std::optional<int> pid;  // running
  bool installed = true;   // a launch starts it (after launchSeconds, as launchPid)
  double launchSeconds = 1.0;
  int launchPid = 200;
  bool isTrusted = true;
  bool window = true;  // a window on screen
  std::string front = "org.example.editor";  // the application in front
  bool fullScreen = false;
  std::vector<std::string> labels;  // the voice buttons shown, in tree order
  double walkSeconds = 0.05;
  std::map<std::string, int> pressCode;  // by label; 0 when absent
  bool micLive = false;
  // What a successful press does; the default starts or ends the call.
  std::function<void(const std::string& label)> onPress = [this](const std::string& label) {
    if (label == "Start voice chat") {
      labels = {"Hang up"};
      scheduler_.after(micDelay, [this] { micLive = true; });
    } else {
      labels = {"Start voice chat"};
      micLive = false;
    }
  };
  double micDelay = 0.3;
  // What bringing the app forward does (nothing by default).
  std::function<void()> onActivate;

  // ---- what happened ----
  std::vector<std::string> presses;  // labels pressed, in order
  std::vector<WalkOptions> walks;
  std::vector<std::string> opened;
  std::vector<int> activations;
  int launches = 0, refreshes = 0, rechecks = 0;
  std::function<void(int)> activated;

  // The element the app shows for a label now; an earlier one no longer
  // matches after forget().
  AxRef element(const std::string& label) {
    auto& e = elements_[label];
    if (!e || e->generation != generation_) {
      e = std::make_shared<Element>();
      e->label = label;
      e->generation = generation_;
    }
    return e;
  }
  void forget() { ++generation_; }
  void quit() {
    pid.reset();
    micLive = false;
    forget();
  }

  // ---- CompanionApp ----
  std::optional<int> running() override { return pid; }
  bool trusted() override { return isTrusted; }

  void walk(int, const WalkOptions& options, std::function<void(VelkWalk)> done) override {
    walks.push_back(options);
    VelkWalk w;
    w.running = true;
    w.seconds = walkSeconds;
    for (const auto& label : labels) {
      if (options.stopOnStart && !w.buttons.empty()) break;
      if (options.stopOnLive && w.live()) break;
      w.buttons.push_back({element(label), label});
    }
    if (options.checkFullScreen && !w.live()) {
      w.offScreen = !window;
      w.fullScreen = fullScreen;
    }
    scheduler_.after(walkSeconds, [w = std::move(w), done = std::move(done)] { done(w); });
  }
  void press(const AxRef& ref, std::function<void(int)> done) override {
    const auto* e = dynamic_cast<const Element*>(ref.get());
    const std::string label = e ? e->label : "";
    presses.push_back(label);
    int code = AxError::invalidElement;
    if (e && e->generation == generation_ && pid) {
      code = pressCode.contains(label) ? pressCode[label] : AxError::success;
      if (code == AxError::success && onPress) onPress(label);
    }
    scheduler_.after(0.01, [code, done = std::move(done)] { done(code); });
  }
  void recheck(const AxRef& ref, std::function<void(std::optional<std::string>)> done) override {
    ++rechecks;
    const auto* e = dynamic_cast<const Element*>(ref.get());
    std::optional<std::string> label;
    if (e && e->generation == generation_ && std::find(labels.begin(), labels.end(), e->label) != labels.end()) {
      label = e->label;
    }
    scheduler_.after(0.005, [label, done = std::move(done)] { done(label); });
  }
  void refresh(int, std::function<void()> done) override {
    ++refreshes;
    scheduler_.after(0.15, std::move(done));
  }
  void hasWindow(int, std::function<void(bool)> done) override {
    scheduler_.after(0.005, [has = window, done = std::move(done)] { done(has); });
  }
  bool launch() override {
    ++launches;
    if (!installed) return false;
    scheduler_.after(launchSeconds, [this] {
      if (!pid) pid = launchPid;
    });
    return true;
  }
  bool open(const std::string& url) override {
    opened.push_back(url);
    window = true;
    return true;
  }
  bool activate(int p) override {
    activations.push_back(p);
    if (onActivate) onActivate();
    return true;
  }
  std::string frontApp() override { return front; }
  void onActivated(std::function<void(int)> fn) override { activated = std::move(fn); }

  // The window of process p became the active one.
  void windowActivated(int p) {
    if (const auto fn = activated) fn(p);
  }

 private:
  Scheduler& scheduler_;
  std::map<std::string, std::shared_ptr<Element>> elements_;
  int generation_ = 0;
};

}  // namespace tavix
