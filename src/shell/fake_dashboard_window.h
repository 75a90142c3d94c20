#pragma once
// The dashboard window of the tests.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/dashboard_window.h"

namespace tavix {

class FakeDashboardWindow final : public DashboardWindow {
 public:
  void evaluate(const std::string& script) override { scripts.push_back(script); }
  void load(const std::string& url) override { loaded.push_back(url); }
  void reload() override { ++reloads; }
  bool isMinimized() const override { return minimized; }
  bool isActive() const override { return active; }
  void unminimize() override { minimized = false; }
  bool isFullScreen() const override { return fullScreen; }
  void toggleFullScreen() override {
    fullScreen = !fullScreen;
    ++fullScreenToggles;
  }
  void toggleMaximized() override { ++zooms; }
  void minimize() override { minimized = true; }
  void recentre() override { ++recentres; }
  void present() override { ++presents; }
  void editingCommand(const std::string& command) override { edits.push_back(command); }
  void orbLevels(const OrbBands& bands) override { levels.push_back(bands); }
  void placeOrb(const OrbPlace& place) override { orbPlace = place; }

  std::vector<std::string> scripts;
  std::vector<std::string> loaded;
  std::vector<std::string> edits;
  std::vector<OrbBands> levels;
  std::optional<OrbPlace> orbPlace;
  int reloads = 0, fullScreenToggles = 0, zooms = 0, recentres = 0, presents = 0;
  bool minimized = false, fullScreen = false, active = false;
};

}  // namespace tavix
