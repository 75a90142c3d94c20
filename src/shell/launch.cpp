// The launch sequence and the application's lifecycle events.

#include <filesystem>

#include "core/config.h"
#include "core/keychain.h"
#include "core/log.h"
#include "core/settings.h"
#include "integrations/feedback.h"
#include "integrations/updates.h"
#include "integrations/weather.h"
#include "platform/atomic_file.h"
#include "platform/prefs.h"
#include "shell/app_delegate.h"
#include "shell/profile.h"
#include "sources/sales/sales_merge.h"
#include "voice/voice_session.h"

namespace tavix {
namespace {

bool setupDone(const nlohmann::json& settings) {
  auto it = settings.find("setupDone");
  return it != settings.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> textAt(const nlohmann::json& settings, const char* key) {
  auto it = settings.find(key);
  if (it != settings.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

}  // namespace

void AppDelegate::applicationDidFinishLaunching() {
  const bool trusted = platform_.accessibilityTrusted && platform_.accessibilityTrusted();
  log(std::string("launch: accessibility trusted=") + (trusted ? "true" : "false"));
  log("launch " + (version().empty() ? std::string("?") : version()));
  Keychain::migrate();
  log("keychain: store = " + Keychain::backendName());
  if (SalesMerge::run()) Profile::write(Settings::current(), version());
  if (platform_.installMenus) platform_.installMenus();
  if (!Config::sandboxSuite()) Updates::shared().start();
  buildWindow();
  // Writes a kill interrupted leave hidden temporary files behind.
  AtomicFile::removeLeftovers(std::filesystem::path(Config::prefs().path()).parent_path());
  AtomicFile::removeLeftovers(Config::supportDir());

  nlohmann::json settings = Settings::current();
  store_.setFolder(Config::resolveFolder(textAt(settings, "dataFolder")));
  if (setupDone(settings)) {
    work_.async([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->store_.prepare(false);
    });
  }
  if (auto password = Keychain::get("hud-password")) unlock(*password);

  audio_.configure(settings);
  audio_.start();
  auto& voice = VoiceSessionManager::shared();
  voice.orbAudio = &audio_;
  voice.onStateChange = [weak = weak_from_this()](const nlohmann::json& state) {
    if (auto self = weak.lock()) self->send("voiceState", state);
  };
  voice.onUsageUpdate = [weak = weak_from_this()](const nlohmann::json& usage) {
    if (auto self = weak.lock()) self->send("elevenLabsUsage", usage);
  };

  timers.push_back(scheduler().every(1.0 / 60.0, weakly(&AppDelegate::orbTick)));
  timers.push_back(scheduler().every(Config::dataPollSeconds, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->reloadData(false);
  }));
  watch().watch(store_.folder());
  if (setupDone(settings)) Profile::write(settings, version());

  timers.push_back(scheduler().every(Config::statsSeconds, weakly(&AppDelegate::pushStats)));
  timers.push_back(scheduler().every(Config::weatherRefreshSeconds, weakly(&AppDelegate::refreshWeather)));
  timers.push_back(scheduler().every(1.0, weakly(&AppDelegate::pushClock)));
  cal_.onChange = weakly(&AppDelegate::pushCalendar);
  timers.push_back(scheduler().every(60.0, weakly(&AppDelegate::pushCalendar)));
  timers.push_back(scheduler().every(600.0, weakly(&AppDelegate::pushStorage)));
  timers.push_back(scheduler().every(60.0, weakly(&AppDelegate::pushFolderState)));

  weather = Weather::cached();
  refreshWeather();
  pushClock();
  ensureSignatureUploadOnly();
  bringFront();

  startMicWatch();
  timers.push_back(scheduler().every(10.0, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->checkBriefRequests();
      self->checkPanelEnableRequests();
    }
  }));
  checkBriefRequests();
  checkPanelEnableRequests();
  installSystemObservers();
  scheduleMorningBrief("app start");

  // The feedback sender and timer hold the delegate strongly.
  auto sender = [self = shared_from_this()](const std::string& type, const nlohmann::json& data) {
    self->send(type, data);
  };
  Feedback::drain(sender);
  timers.push_back(scheduler().every(120.0, [sender] { Feedback::drain(sender); }));
}

void AppDelegate::applicationShouldHandleReopen() { bringFront(); }

void AppDelegate::applicationWillTerminate() { audio_.stop(); }

void AppDelegate::applicationDidBecomeActive() {
  refreshWeather();
  companion_.precacheStart("Tavix active");
}

void AppDelegate::checkForUpdates() { Updates::shared().checkForUpdates(); }

}  // namespace tavix
