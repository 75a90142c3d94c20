// What the page is sent when it has loaded (its "ready"), and the work that
// waits for the first page: key imports, the live-stats feed and a waiting
// brief.

#include "core/eula.h"
#include "core/payload.h"
#include "core/settings.h"
#include "shell/app_delegate.h"
#include "shell/mic_defaults.h"
#include "shell/page_settings.h"
#include "sources/business/universal.h"
#include "sources/sales/live_stats_timers.h"
#include "sources/sales/tavix_live_adapter.h"
#include "version.h"
#include "voice/voice_session.h"

namespace tavix {

void AppDelegate::pageDidLoad() {
  pageReady_ = true;
  lastFigures_.clear();  // a new page shows nothing yet
  ensureSignatureUploadOnly();
  send("settings", PageSettings::withAllFlags(store_.folder()));
  VoiceSession& voice = this->voice();
  send("voiceState", voice.stateSnapshot());
  if (!voice.lastUsage().empty()) send("elevenLabsUsage", voice.lastUsage());
  if (PageSettings::holds("elevenlabs-key") || Payload(Settings::current()).flag("elevenLabsEnabled")) {
    voice.fetchSubscriptionUsage();
  }
  send("host", {{"version", Version::string},
                {"build", Version::build},
                {"audio", audio_.state()},
                {"liveStatsStandard", TavixLiveAdapter::standardURL()}});
  send("eula", EULA::status());
  pushFolderState();
  if (weather_) {
    sendFigure("weather", *weather_);
  } else {
    refreshWeather();
  }
  pushClock();
  pushStats();
  lastDefs_.clear();
  reloadData(true);
  pushCalendar();
  pushStorage();
  if (!firstPageLoaded_) {
    firstPageLoaded_ = true;
    Universal::importKeysIfPresent();
    startLiveStats();
  }
  send("micDefaults",
       {{"exclude", MicDefaults::exclude()}, {"allow", MicDefaults::allow()}, {"voice", OrbAudio::defaultVoiceApps()}});
  scheduler().after(8.0, [weak = weak_from_this()] {
    if (auto self = weak.lock(); self && self->pendingPost_) self->askBrief();
  });
}

void AppDelegate::startLiveStats() {
  if (!liveStats_) liveStats_ = std::make_unique<LiveStatsTimers>(*sales_, scheduler());
  liveStats_->start([weak = weak_from_this()](const std::string& type, const nlohmann::json& data) {
    if (auto self = weak.lock()) self->send(type, data);
  });
}

}  // namespace tavix
