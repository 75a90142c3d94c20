// The shell's own commands: the ready handshake, the agreement, reloads,
// full screen, the page's log lines and the voice toggle.

#include "bridge/dispatcher.h"
#include "bridge/page_settings.h"
#include "core/config.h"
#include "core/eula.h"
#include "core/keychain.h"
#include "core/log.h"
#include "core/settings.h"
#include "shell/app_delegate.h"
#include "shell/mic_defaults.h"
#include "sources/business/universal.h"
#include "sources/sales/sales_api.h"
#include "version.h"
#include "voice/voice_session.h"

#include <unistd.h>

namespace tavix {
namespace {

// Hands host messages to the page while the delegate lives.
Reply sendFunction(AppDelegate& app) {
  return [weak = app.weak_from_this()](const std::string& type, const nlohmann::json& data) {
    if (auto self = weak.lock()) self->send(type, data);
  };
}

bool isTrue(const nlohmann::json& settings, const char* key) {
  auto it = settings.find(key);
  return it != settings.end() && it->is_boolean() && it->get<bool>();
}

void ready(AppDelegate& app, const Payload&) {
  app.pageReady = true;
  app.ensureSignatureUploadOnly();
  const std::string folder = app.store().folder();
  app.send("settings", PageSettings::withAllFlags(folder));
  auto& voice = VoiceSessionManager::shared();
  app.send("voiceState", voice.stateSnapshot());
  if (!voice.lastUsage().empty()) app.send("elevenLabsUsage", voice.lastUsage());
  if (PageSettings::holds("elevenlabs-key") || isTrue(Settings::current(), "elevenLabsEnabled")) {
    voice.fetchSubscriptionUsage();
  }
  app.send("host", {{"version", Version::string}, {"build", Version::build}, {"audio", app.audio().state()}});
  app.send("eula", EULA::status());
  app.pushFolderState();
  if (app.weather) {
    app.send("weather", *app.weather);
  } else {
    app.refreshWeather();
  }
  app.pushClock();
  app.pushStats();
  app.lastDefs.clear();
  app.reloadData(true);
  app.send("calendar", {{"status", app.calendar().status()},
                        {"calendars", app.calendar().calendars()},
                        {"events", app.calendar().events()}});
  app.pushStorage();
  if (!app.tavixLiveStarted) {
    app.tavixLiveStarted = true;
    Universal::importKeysIfPresent();
    const Reply reply = sendFunction(app);
    TavixLiveAdapter::sync("launch", reply);
    app.timers.push_back(app.scheduler().every(900, [reply] { TavixLiveAdapter::sync("timer", reply); }));
    app.timers.push_back(app.scheduler().every(5, [reply] {
      const std::string request = Config::supportDir() + "/tavix-live-refresh.request";
      if (::access(request.c_str(), F_OK) != 0) return;
      ::unlink(request.c_str());
      TavixLiveAdapter::sync("refresh request file", reply);
    }));
  }
  app.send("micDefaults",
           {{"exclude", MicDefaults::exclude()}, {"allow", MicDefaults::allow()}, {"voice", OrbAudio::defaultVoiceApps()}});
  app.scheduler().after(8.0, [weak = app.weak_from_this()] {
    if (auto self = weak.lock(); self && self->pendingPost) self->askBrief();
  });
}

void logLine(AppDelegate&, const Payload& p) {
  const auto& message = p.message();
  auto msg = message.find("msg");
  std::string text;
  if (msg != message.end() && !msg->is_null()) {
    text = msg->is_string() ? msg->get<std::string>() : msg->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  log("page: " + text);  // log() escapes line breaks
}

void voiceToggle(AppDelegate& app, const Payload& p) {
  const bool direct = p.boolean("altKey").value_or(p.flag("forceDirectCall"));
  const bool shift = p.flag("shiftKey");
  const bool voiceOff = !isTrue(Settings::current(), "elevenLabsEnabled");
  const std::string& call = app.companion().state();
  if (call != "incall" && call != "ending" && !direct && !shift && !voiceOff) {
    VoiceSessionManager::shared().toggleSession();
  } else {
    app.companion().trigger();
  }
}

void forgetPassword(AppDelegate& app, const Payload&) {
  Keychain::remove("hud-password");
  app.work().async([weak = app.weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->store().setKey(std::nullopt);
    self->postMain([](AppDelegate& a) { a.reloadData(true); });
  });
}

void eula(AppDelegate& app, const Payload& p) {
  if (p.string("op") == "accept") {
    // A record that could not be stored is not an acceptance.
    if (auto record = EULA::accept()) {
      nlohmann::json settings = Settings::current();
      settings["eulaAccepted"] = *record;
      Settings::setCurrent(settings);
    }
  }
  app.send("eula", EULA::status());
}

void later(AppDelegate&, const Payload&) {}

}  // namespace

void addShellCommands(Dispatcher::Table& table) {
  table["ready"] = ready;
  table["eula"] = eula;
  table["reloadData"] = [](AppDelegate& app, const Payload&) { app.reloadData(true); };
  table["fullScreen"] = [](AppDelegate& app, const Payload&) { app.toggleFullScreen(); };
  table["log"] = logLine;
  table["forgetPassword"] = forgetPassword;
  table["voiceSessionToggle"] = voiceToggle;
  table["toggleVoiceSession"] = voiceToggle;
  // Settings saves, key removal, layout restore, app picking and brief
  // writing arrive with the assistant connection.
  for (const char* name : {"saveSettings", "forgetBotKey", "forgetElevenLabsKey", "restoreLayoutBackup", "pickApp",
                           "writeBrief"}) {
    table[name] = later;
  }
}

}  // namespace tavix
