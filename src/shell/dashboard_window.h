#pragma once
// The dashboard window as the rest of the shell sees it: one window whose
// content is the page. GtkDashboardWindow is the real one; tests use
// FakeDashboardWindow (fake_dashboard_window.h).

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/orb_motion.h"
#include "shell/page_sink.h"

namespace tavix {

class DashboardWindow : public PageSink {
 public:
  struct Callbacks {
    // A message the page posted to "host" (only from our own page).
    std::function<void(const nlohmann::json& body)> onMessage;
    // A navigation of the view started; the page is being replaced.
    std::function<void()> onNavigationStarted;
  };

  // Loads the start page.
  virtual void load(const std::string& url) = 0;
  virtual void reload() = 0;

  virtual bool isMinimized() const = 0;
  // True while the window is the active one (the dashboard is in front).
  virtual bool isActive() const = 0;
  virtual void unminimize() = 0;
  virtual bool isFullScreen() const = 0;
  virtual void toggleFullScreen() = 0;
  virtual void toggleMaximized() = 0;
  virtual void minimize() = 0;
  // Re-centres the window on its screen (ScreenPick).
  virtual void recentre() = 0;
  // Raises the window and gives it the keyboard.
  virtual void present() = 0;
  // Runs a text-editing command in the page ("Undo", "Copy", ...).
  virtual void editingCommand(const std::string& command) = 0;
  // The orb's levels and place, for a window that draws the orb over the
  // page itself; a window that leaves the orb to the page ignores both.
  virtual void orbLevels(const OrbBands&) {}
  virtual void placeOrb(const OrbPlace&) {}
  // A picture of the page as it shows now (PNG bytes), or none; it arrives
  // later, on the main thread.
  virtual void snapshot(std::function<void(std::optional<std::string> png)> done) { done(std::nullopt); }
};

}  // namespace tavix
