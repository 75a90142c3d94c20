// Building the window and bringing it to the front.

#include "core/config.h"
#include "core/payload.h"
#include "core/settings.h"
#include "shell/app_delegate.h"

namespace tavix {

void AppDelegate::buildWindow() {
  if (!platform_.makeWindow) return;
  DashboardWindow::Callbacks callbacks;
  callbacks.onMessage = [weak = weak_from_this()](const nlohmann::json& body) {
    if (auto self = weak.lock(); self && self->onPageMessage_) self->onPageMessage_(body);
  };
  callbacks.onNavigationStarted = [weak = weak_from_this()] {
    // Nothing reaches a page that is being replaced until it says "ready".
    if (auto self = weak.lock()) self->pageReady_ = false;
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
  if (!Payload(settings).boolean("openFullScreen").value_or(true)) return;
  scheduler().after(0.25, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && self->window_ && !self->window_->isFullScreen()) self->window_->toggleFullScreen();
  });
}

}  // namespace tavix
