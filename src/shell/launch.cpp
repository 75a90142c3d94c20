// The launch sequence and the application's lifecycle events.

#include <filesystem>

#include "core/config.h"
#include "core/keychain.h"
#include "core/log.h"
#include "core/payload.h"
#include "core/settings.h"
#include "integrations/feedback.h"
#include "integrations/updates.h"
#include "integrations/weather.h"
#include "platform/atomic_file.h"
#include "platform/main_thread.h"
#include "platform/prefs.h"
#include "shell/app_delegate.h"
#include "assistant/profile.h"
#include "sources/sales/sales_merge.h"
#include "voice/voice_session.h"

namespace tavix {
void AppDelegate::applicationDidFinishLaunching() {
  const bool trusted = platform_.accessibilityTrusted && platform_.accessibilityTrusted();
  log(std::string("launch: accessibility trusted=") + (trusted ? "true" : "false"));
  log("launch " + (version().empty() ? std::string("?") : version()));
  Keychain::migrate();
  log("keychain: store = " + Keychain::backendName());
  if (SalesMerge::run()) Profile::write(Settings::current(), version());
  if (platform_.installMenus) platform_.installMenus();
  updater().onChange = [weak = weak_from_this()](const nlohmann::json& state) {
    if (auto self = weak.lock()) self->send("updates", state);
  };
  if (!Config::sandboxSuite()) updater().start();
  buildWindow();
  // Writes a kill interrupted leave hidden temporary files behind.
  AtomicFile::removeLeftovers(std::filesystem::path(Config::prefs().path()).parent_path());
  AtomicFile::removeLeftovers(Config::supportDir());

  nlohmann::json settings = Settings::current();
  store_.setFolder(Config::resolveFolder(Payload(settings).string("dataFolder")));
  if (Payload(settings).flag("setupDone")) {
    work_.async([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->store_.prepare(false);
    });
  }
  if (auto password = Keychain::get("hud-password")) unlock(*password);

  audio_.configure(settings);
  audio_.start();
  VoiceSession& voice = this->voice();
  voice.useOrb(&audio_);
  voice.onStateChange = [weak = weak_from_this()](const nlohmann::json& state) {
    if (auto self = weak.lock()) self->send("voiceState", state);
  };
  voice.onUsageUpdate = [weak = weak_from_this()](const nlohmann::json& usage) {
    if (auto self = weak.lock()) self->send("elevenLabsUsage", usage);
  };
  voice.editData = [weak = weak_from_this()](VoiceSession::DataEdit edit, std::function<void(const Refusal&)> done) {
    if (auto self = weak.lock()) {
      self->editData(std::move(edit), [done = std::move(done)](AppDelegate&, const Refusal& refusal) { done(refusal); });
    }
  };

  orbPace_ = std::make_unique<OrbPace>(
      scheduler(),
      [weak = weak_from_this()] {
        auto self = weak.lock();
        return self ? self->orbTick() : OrbPace::Tick::unseen;
      },
      [this] { audio_.awaitSound(); });
  // The first sound after silence brings the orb's pace back.
  audio_.setOnSound([weak = weak_from_this()] {
    MainThread::post([weak] {
      if (auto self = weak.lock(); self && self->orbPace_) self->orbPace_->wake();
    });
  });
  orbPace_->start();
  timers_.push_back(scheduler().every(Config::dataPollSeconds, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->reloadData(false);
  }));
  watch().watch(store_.folder());
  if (Payload(settings).flag("setupDone")) Profile::write(settings, version());

  timers_.push_back(scheduler().every(Config::statsSeconds, weakly(&AppDelegate::pushStats)));
  timers_.push_back(scheduler().every(Config::weatherRefreshSeconds, weakly(&AppDelegate::refreshWeather)));
  timers_.push_back(scheduler().every(1.0, weakly(&AppDelegate::pushClock)));
  cal_.onChange = weakly(&AppDelegate::pushCalendar);
  timers_.push_back(scheduler().every(60.0, weakly(&AppDelegate::pushCalendar)));
  timers_.push_back(scheduler().every(600.0, weakly(&AppDelegate::pushStorage)));
  timers_.push_back(scheduler().every(60.0, weakly(&AppDelegate::pushFolderState)));

  weather_ = Weather::cached();
  refreshWeather();
  pushClock();
  ensureSignatureUploadOnly();
  bringFront();

  startMicWatch();
  timers_.push_back(scheduler().every(10.0, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->checkBriefRequests();
      self->checkPanelEnableRequests();
    }
  }));
  checkBriefRequests();
  checkPanelEnableRequests();
  installSystemObservers();
  scheduleMorningBrief("app start");

  auto sender = [weak = weak_from_this()](const std::string& type, const nlohmann::json& data) {
    if (auto self = weak.lock()) self->send(type, data);
  };
  Feedback::useScheduler(&scheduler());
  Feedback::drain(sender);
  timers_.push_back(scheduler().every(120.0, [sender] { Feedback::drain(sender); }));
}

void AppDelegate::applicationShouldHandleReopen() { bringFront(); }

void AppDelegate::applicationWillTerminate() { audio_.stop(); }

void AppDelegate::applicationDidBecomeActive() {
  refreshWeather();
  companion_.precacheStart("Tavix active");
}

void AppDelegate::checkForUpdates() { updater().checkWithoutPreflight(); }

}  // namespace tavix
