#pragma once
// The real dashboard window: a black GTK window under a slim dark title bar
// (which is also the strip that drags it), whose content is a WebKit view.

#include <memory>
#include <optional>
#include <string>

#include "shell/dashboard_window.h"
#include "shell/web_assets.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GMenuModel GMenuModel;

namespace tavix {

class GtkDashboardWindow final : public DashboardWindow {
 public:
  // What the window shows in place of a page it can't show.
  struct Notice {
    std::string title;
    std::string detail;
  };

  // webRoot: the folder served as vdb://app/. frameKey: the preferences key
  // that keeps the window size between runs, or "" to keep nothing. menu:
  // shown on a right click on the title bar (may be null). notice: when
  // given, the window shows it instead of the page.
  GtkDashboardWindow(GtkApplication* app, const std::string& webRoot, const std::string& frameKey,
                     GMenuModel* menu, Callbacks callbacks, const std::optional<Notice>& notice = std::nullopt);
  ~GtkDashboardWindow() override;

  void evaluate(const std::string& script) override;
  void load(const std::string& url) override;
  void reload() override;
  bool isMinimized() const override;
  bool isActive() const override;
  void unminimize() override;
  bool isFullScreen() const override;
  void toggleFullScreen() override;
  void toggleMaximized() override;
  void minimize() override;
  void recentre() override;
  void present() override;
  void editingCommand(const std::string& command) override;
  void orbLevels(const OrbBands& bands) override;
  void placeOrb(const OrbPlace& place) override;
  void snapshot(std::function<void(std::optional<std::string> png)> done) override;

  // The window's GtkWindow*, for the application glue.
  void* gtkWindow() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavix
