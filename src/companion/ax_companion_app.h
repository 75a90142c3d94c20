#pragma once
// The companion app through the platform: its process found by its id, its
// tree walked on the accessibility thread, links and launches through the
// desktop.

#include <string>

#include "companion/companion_app.h"

namespace tavix {

class Accessibility;

class AxCompanionApp final : public CompanionApp {
 public:
  // activate: gives the process's window the front; activePid: the process
  // of the window in front (0: unknown). Either none where the window system
  // has no way to.
  AxCompanionApp(Accessibility& ax, std::string appId, std::function<bool(int pid)> activate = {},
                 std::function<int()> activePid = {});

  std::optional<int> running() override;
  bool trusted() override;
  void walk(int pid, const WalkOptions& options, std::function<void(VelkWalk)> done) override;
  void press(const AxRef& element, std::function<void(int code)> done) override;
  void recheck(const AxRef& element, std::function<void(std::optional<std::string> label)> done) override;
  void refresh(int pid, std::function<void()> done) override;
  void hasWindow(int pid, std::function<void(bool)> done) override;
  bool launch() override;
  bool open(const std::string& url) override;
  bool activate(int pid) override;
  std::string frontApp() override;
  void onActivated(std::function<void(int pid)> fn) override;

 private:
  Accessibility& ax_;
  std::string appId_;
  std::function<bool(int pid)> activate_;
  std::function<int()> activePid_;
  // The process found last and its executable: while it runs it is the
  // answer, without a look at every process.
  int lastPid_ = 0;
  std::string lastExe_;
};

}  // namespace tavix
