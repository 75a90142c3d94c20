// The shell's own commands: the ready handshake (the shell's page-load step), the agreement, settings
// saves, forgetting keys, the layout backup, reloads, full screen, the
// page's log lines, choosing an app, writing the brief and the voice toggle.

#include "bridge/dispatcher.h"
#include "bridge/settings_save.h"

#include "assistant/profile.h"
#include "core/eula.h"
#include "core/iso_time.h"
#include "core/keychain.h"
#include "core/log.h"
#include "core/payload.h"
#include "core/settings.h"
#include "core/text.h"
#include "integrations/feedback.h"
#include "platform/xdg_paths.h"
#include "shell/app_delegate.h"
#include "shell/app_picker.h"
#include "shell/page_settings.h"
#include "voice/voice_session.h"

namespace tavix {
namespace {

// At most this many characters of a page's line reach the log.
constexpr std::size_t kMaxPageLogChars = 4000;

// The text cut after `limit` UTF-8 characters.
std::string firstChars(const std::string& text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80 && count++ == limit) return text.substr(0, i);
  }
  return text;
}

void logLine(AppDelegate&, const Payload& p) {
  const auto& message = p.message();
  auto msg = message.find("msg");
  std::string text;
  if (msg != message.end() && !msg->is_null()) {
    text = msg->is_string() ? msg->get<std::string>() : msg->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  log("page: " + firstChars(text, kMaxPageLogChars));  // log() escapes line breaks
}

void voiceToggle(AppDelegate& app, const Payload& p) {
  const bool direct = p.boolean("altKey").value_or(p.flag("forceDirectCall"));
  const bool shift = p.flag("shiftKey");
  const bool voiceOff = !Payload(Settings::current()).flag("elevenLabsEnabled");
  const std::string& call = app.companion().state();
  if (call != "incall" && call != "ending" && !direct && !shift && !voiceOff) {
    app.voice().toggleSession();
  } else {
    app.companion().trigger();
  }
}

void forgetPassword(AppDelegate& app, const Payload&) {
  Keychain::remove("hud-password");
  Feedback::setQueueKey(std::nullopt);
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

// ---- saveSettings ----

constexpr const char* kFolderNotAbsolute = "The data folder was not changed: give its full path, starting with / or ~.";

// The keys whose change is told to the assistant.
constexpr const char* kProfileKeys[] = {
    "name", "agent", "banter", "style", "tint", "panels", "panelOpts", "botWebhook", "weatherLocation",
    "elevenLabsEnabled", "elevenLabsVoiceId", "elevenLabsModelId", "elevenLabsSttEngine", "elevenLabsBargeIn",
};

// Takes the key out of the record; its value when it was a string.
std::optional<std::string> takeString(nlohmann::json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end()) return std::nullopt;
  std::optional<std::string> value;
  if (it->is_string()) value = it->get<std::string>();
  record.erase(it);
  return value;
}

// Moves the secrets the page typed into the Keychain; none stays in the record.
void storeSecrets(AppDelegate& app, nlohmann::json& record) {
  // The data-file password is kept exactly as typed.
  if (auto password = takeString(record, "password"); password && !password->empty()) {
    Keychain::set("hud-password", *password);
    app.unlock(*password);
  }
  const std::pair<const char*, const char*> trimmed[] = {
      {"botKey", "bot-key"},
      {"emailRefreshKey", EmailRefresh::keychainAccount},
      {"metaRefreshKey", MetaRefresh::keychainAccount},
      {"elevenLabsKey", "elevenlabs-key"},
  };
  for (const auto& [key, account] : trimmed) {
    if (auto value = takeString(record, key)) {
      // A blank value keeps the stored secret; forgetting is another command.
      if (std::string t = Text::trim(*value); !t.empty()) Keychain::set(account, t);
    }
  }
}

// The typed data folder as a full path: trimmed, a leading "~" standing for
// the home folder. None when it still is not absolute.
std::optional<std::string> absoluteFolder(const std::string& typed) {
  std::string path = Text::trim(typed);
  if (path == "~") {
    path = XdgPaths::home();
  } else if (path.starts_with("~/")) {
    path = XdgPaths::home() + path.substr(1);
  }
  if (!path.starts_with("/") || path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

// Makes the record's "dataFolder" a full path. A folder that cannot be made
// one keeps the stored folder and tells the user; nothing is ever read
// against the program's working folder.
void settleDataFolder(AppDelegate& app, nlohmann::json& record, const nlohmann::json& old) {
  auto it = record.find("dataFolder");
  if (it == record.end() || !it->is_string()) return;
  const std::string typed = it->get<std::string>();
  if (Text::trim(typed).empty()) {
    *it = "";
  } else if (auto path = absoluteFolder(typed)) {
    *it = *path;
  } else {
    if (auto previous = old.find("dataFolder"); previous != old.end()) {
      *it = *previous;
    } else {
      record.erase(it);
    }
    app.send("toast", {{"text", kFolderNotAbsolute}});
  }
}

bool profileChanged(const nlohmann::json& old, const nlohmann::json& record) {
  for (const char* key : kProfileKeys) {
    auto a = old.find(key);
    auto b = record.find(key);
    const bool inOld = a != old.end();
    const bool inNew = b != record.end();
    if (inOld != inNew || (inOld && *a != *b)) return true;
  }
  return false;
}

void saveSettings(AppDelegate& app, const Payload& p) {
  auto incoming = p.object("settings");
  if (!incoming) return;
  nlohmann::json record = std::move(*incoming);
  const nlohmann::json old = Settings::current();

  const bool keyTyped = !Text::trim(Payload(record).text("elevenLabsKey")).empty();
  storeSecrets(app, record);
  record["elevenLabsVoiceId"] = Profile::resolvedVoiceId(record);
  for (const char* flag : PageSettings::flagNames) record.erase(flag);
  record.erase("version");
  record.erase("company");
  settleDataFolder(app, record, old);

  // The layout being replaced becomes the backup.
  const bool layoutReplaced = !Payload(record).objectOrEmpty("layout").empty() &&
                              !Payload(old).objectOrEmpty("layout").empty() && record["layout"] != old["layout"];
  if (layoutReplaced) {
    record["layoutBackup"] = old["layout"];
    record["layoutBackupAt"] = iso8601Now();
  }

  // A change that could not be saved is not made: nothing below runs.
  if (!SettingsSave::store(app, record)) return;
  if (layoutReplaced) {
    const auto folder = Payload(record).string("dataFolder");
    Settings::writeLayoutBackup(old["layout"], folder ? *folder : app.store().folder());
  }

  VoiceSession& voice = app.voice();
  voice.settingsChanged();
  const bool voiceOn = Payload(record).flag("elevenLabsEnabled");
  if (!voiceOn || keyTyped || Payload(old).text("botWebhook") != Payload(record).text("botWebhook")) {
    voice.clearStartError();
  }
  if (voiceOn) {
    app.send("voiceState", voice.stateSnapshot());
  } else if (voice.isActive()) {
    voice.stopSession(true);
  } else {
    app.send("voiceState", voice.stateSnapshot());
  }
  if (PageSettings::holds("elevenlabs-key") || voiceOn) voice.fetchSubscriptionUsage();

  app.audio().configure(record);
  const bool createFolder = p.flag("createFolder");
  const bool weatherChanged =
      Payload(old).text("weatherLocation") != Payload(record).text("weatherLocation");

  if (const auto folder = Payload(record).string("dataFolder"); folder && !folder->empty()) {
    app.work().async([weak = app.weak_from_this(), folder = *folder, createFolder, record, weatherChanged] {
      auto self = weak.lock();
      if (!self) return;
      self->store().setFolder(folder);
      self->store().prepare(createFolder);
      Profile::write(record, AppDelegate::version());
      self->forgetSentSignature();
      self->postMain([folder, weatherChanged](AppDelegate& a) {
        a.tidySignature(folder);
        a.watch().watch(folder);
        a.forgetPanelDefs();
        a.reloadData(true);
        a.pushFolderState();
        if (weatherChanged) a.refreshWeather();
      });
    });
  } else if (weatherChanged) {
    app.refreshWeather();
  }

  if (profileChanged(old, record) || p.flag("explicit")) {
    const bool hasWebhook = !Payload(record).text("botWebhook").empty();
    Profile::push(record, AppDelegate::version(), [hasWebhook](bool ok) {
      if (!ok && hasWebhook) log("profile: bot not told");
    });
  }
}

// ---- keys, layout, apps, brief ----

void forgetBotKey(AppDelegate& app, const Payload&) {
  Keychain::remove("bot-key");
  app.send("settings", PageSettings::afterBotKeyForgotten(app.store().folder()));
}

void forgetElevenLabsKey(AppDelegate& app, const Payload&) {
  Keychain::remove("elevenlabs-key");
  VoiceSession& voice = app.voice();
  if (voice.isActive()) voice.stopSession(true);
  app.send("settings", PageSettings::afterElevenLabsKeyForgotten(app.store().folder()));
  app.send("voiceState", voice.stateSnapshot());
  app.send("toast", {{"text", "Removed ElevenLabs API key from the keyring."}});
}

void restoreLayoutBackup(AppDelegate& app, const Payload&) {
  const std::string folder = app.store().folder();
  const auto backup = Settings::readLayoutBackup(folder);
  if (!backup || (backup->is_object() && backup->empty())) {
    app.send("toast", {{"text", "No previous layout backup found yet."}});
    return;
  }
  nlohmann::json record = Settings::current();
  // The layout in use becomes the backup, so a second restore swaps back.
  const nlohmann::json current = Payload(record).objectOrEmpty("layout");
  if (!current.empty()) record["layoutBackup"] = current;
  record["layout"] = *backup;
  if (!SettingsSave::store(app, record)) return;
  if (!current.empty()) Settings::writeLayoutBackup(current, folder);
  app.send("settings", PageSettings::afterLayoutRestore(folder));
  app.send("layoutRestored", {{"layout", *backup}});
  app.send("toast", {{"text", "Restored previous layout."}});
}

void pickApp(AppDelegate& app, const Payload& p) {
  const std::string list = p.string("list").value_or("micExclude");
  AppPicker* picker = app.appPicker();
  if (!picker) return;
  picker->pick("Choose an app", [weak = app.weak_from_this(), list](std::optional<PickedApp> picked) {
    auto self = weak.lock();
    if (!self || !picked || picked->id.empty()) return;
    self->send("pickedApp", {{"list", list}, {"id", picked->id}, {"name", picked->name}});
  });
}

void writeBrief(AppDelegate& app, const Payload& p) {
  if (const auto md = p.string("md")) app.writeBrief(*md);
}

}  // namespace

void addShellCommands(Dispatcher::Table& table) {
  table["ready"] = [](AppDelegate& app, const Payload&) { app.pageDidLoad(); };
  table["eula"] = eula;
  table["reloadData"] = [](AppDelegate& app, const Payload&) { app.reloadData(true); };
  table["fullScreen"] = [](AppDelegate& app, const Payload&) { app.toggleFullScreen(); };
  // Where the page keeps the orb, for a window that draws it.
  table["orbPlace"] = [](AppDelegate& app, const Payload& p) {
    if (auto* window = app.window()) window->placeOrb(orbPlaceFrom(p.message()));
  };
  table["log"] = logLine;
  table["forgetPassword"] = forgetPassword;
  table["voiceSessionToggle"] = voiceToggle;
  table["toggleVoiceSession"] = voiceToggle;
  table["saveSettings"] = saveSettings;
  table["forgetBotKey"] = forgetBotKey;
  table["forgetElevenLabsKey"] = forgetElevenLabsKey;
  table["restoreLayoutBackup"] = restoreLayoutBackup;
  table["pickApp"] = pickApp;
  table["writeBrief"] = writeBrief;
}

}  // namespace tavix
