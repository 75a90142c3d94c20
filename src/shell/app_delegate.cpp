#include "shell/app_delegate.h"

#include "core/config.h"
#include "core/log.h"
#include "integrations/updates.h"
#include "platform/main_thread.h"
#include "platform/prefs.h"
#include "sources/business/universal.h"
#include "version.h"
#include "voice/voice_session.h"

namespace tavix {

std::shared_ptr<AppDelegate> AppDelegate::create(Platform platform) {
  // Work on other threads holds the delegate only for a moment; when such a
  // hold is the last, the delegate is still taken apart on the main thread,
  // where its window, timers and voice session live.
  return std::shared_ptr<AppDelegate>(new AppDelegate(std::move(platform)), [](AppDelegate* app) {
    if (MainThread::isCurrent()) {
      delete app;
    } else {
      MainThread::post([app] { delete app; });
    }
  });
}

AppDelegate::AppDelegate(Platform platform)
    : platform_(std::move(platform)),
      store_(Config::defaultDataFolder()),
      audio_(platform_.tap, platform_.scheduler),
      cal_(platform_.calendar, platform_.scheduler),
      companion_(companionDeps()) {
  if (!platform_.voice) {
    ownVoice_ = std::make_unique<VoiceSessionManager>(VoiceSessionManager::Options{platform_.scheduler});
    platform_.voice = ownVoice_.get();
  }
  platform_.voice->useDataStore(&store_);
  if (!platform_.updater) {
    ownUpdater_ = std::make_unique<Updates>();
    platform_.updater = ownUpdater_.get();
  }
  if (!platform_.sales) {
    SalesEnv env;
    env.business = Universal::handle;
    ownSales_ = makeSalesAPI(std::move(env));
  }
  sales_ = platform_.sales ? platform_.sales : ownSales_.get();
}

CompanionCall::Deps AppDelegate::companionDeps() {
  CompanionCall::Deps deps;
  deps.scheduler = platform_.scheduler;
  deps.app = platform_.companion;
  deps.send = [this](const std::string& type, const nlohmann::json& data) { send(type, data); };
  deps.inputApps = [this] { return micWatch_ ? micWatch_->inputApps() : std::set<std::string>{}; };
  deps.agentId = [] { return Config::prefs().getString("VendrelAgentID").value_or(""); };
  deps.window.active = [this] { return window_ && window_->isActive(); };
  deps.window.fullScreen = [this] { return window_ && window_->isFullScreen(); };
  deps.window.reassert = [this] {
    if (!window_) return;
    if (window_->isMinimized()) window_->unminimize();
    window_->present();
  };
  return deps;
}

AppDelegate::~AppDelegate() {
  // The voice session outlives the delegate (the program destroys it after):
  // it lets go of the store and the orb, from its audio threads too, before
  // they go.
  platform_.voice->useDataStore(nullptr);
  platform_.voice->releaseOrb();
}

std::string AppDelegate::version() { return Version::string; }

void AppDelegate::setPageMessageHandler(std::function<void(const nlohmann::json& body)> handler) {
  onPageMessage_ = std::move(handler);
}

void AppDelegate::postMain(std::function<void(AppDelegate&)> fn) {
  MainThread::post([weak = weak_from_this(), fn = std::move(fn)] {
    if (auto self = weak.lock()) fn(*self);
  });
}

std::function<void()> AppDelegate::weakly(void (AppDelegate::*method)()) {
  return [weak = weak_from_this(), method] {
    if (auto self = weak.lock()) ((*self).*method)();
  };
}

FolderWatch& AppDelegate::watch() {
  if (!watch_) {
    // One tick per burst of changes: the first change arms it, later ones
    // are absorbed until it runs.
    auto onChange = [weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self || self->pendingWatch_) return;
      self->pendingWatch_ = true;
      self->scheduler().after(0.25, self->weakly(&AppDelegate::folderChanged));
    };
    watch_ = platform_.files ? std::make_unique<FolderWatch>(onChange, *platform_.files, scheduler())
                             : std::make_unique<FolderWatch>(onChange);
  }
  return *watch_;
}

void AppDelegate::folderChanged() {
  pendingWatch_ = false;
  reloadData(false);
  checkBriefRequests();
  checkPanelEnableRequests();
}

void AppDelegate::openSettings() { send("ui", {{"open", "settings"}}); }

void AppDelegate::reloadDataMenu() { reloadData(true); }

void AppDelegate::reloadPage() {
  pageReady_ = false;
  if (window_) window_->reload();
}

void AppDelegate::toggleFullScreen() {
  if (window_) window_->toggleFullScreen();
}

void AppDelegate::minimize() {
  if (window_) window_->minimize();
}

void AppDelegate::zoom() {
  if (window_) window_->toggleMaximized();
}

void AppDelegate::editingCommand(const std::string& command) {
  if (window_) window_->editingCommand(command);
}

}  // namespace tavix
