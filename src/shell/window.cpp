// Building the window and bringing it to the front.

#include "core/config.h"
#include "core/settings.h"
#include "shell/app_delegate.h"

namespace tavix {

void AppDelegate::buildWindow() {
  if (!platform_.makeWindow) return;
  DashboardWindow::Callbacks callbacks;
  callbacks.onMessage = [weak = weak_from_this()](const nlohmann::json& body) {
    if (auto self = weak.lock(); self && self->onPageMessage) self->onPageMessage(body);
  };
  callbacks.onNavigationStarted = [weak = weak_from_this()] {
    // Nothing reaches a page that is being replaced until it says "ready".
    if (auto self = weak.lock()) self->pageReady = false;
  };
  window_ = platform_.makeWindow(std::move(callbacks));
  window_->load(std::string(Config::startURL));
  window_->present();
}

void AppDelegate::bringFront() {
  if (!window_) return;
  if (window_->isMinimized()) window_->unminimize();
  if (window_->isFullScreen()) {
    window_->present();
    return;
  }
  window_->recentre();
  window_->present();
  const nlohmann::json settings = Settings::current();
  auto full = settings.find("openFullScreen");
  if (full != settings.end() && full->is_boolean() && !full->get<bool>()) return;
  scheduler().after(0.25, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && self->window_ && !self->window_->isFullScreen()) self->window_->toggleFullScreen();
  });
}

}  // namespace tavix
