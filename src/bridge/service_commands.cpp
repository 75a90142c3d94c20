// Commands served by the other subsystems: sales, voice, calendar, mail,
// signature, weather, feedback, updates and links. Each reads its keys,
// calls its service and leaves the answer to it.

#include "bridge/dispatcher.h"
#include "shell/page_settings.h"
#include "core/keychain.h"
#include "core/settings.h"
#include "integrations/feedback.h"
#include "integrations/mail_open.h"
#include "integrations/signature_art.h"
#include "integrations/updates.h"
#include "platform/desktop.h"
#include "shell/app_delegate.h"
#include "shell/file_picker.h"
#include "sources/sales/sales_api.h"
#include "voice/voice_session.h"

namespace tavix {
namespace {

constexpr const char* kTestSentence = "Voice check complete. ElevenLabs streaming is connected to Tavix.";

// Hands host messages to the page while the delegate lives.
Reply sendFunction(AppDelegate& app) {
  return [weak = app.weak_from_this()](const std::string& type, const nlohmann::json& data) {
    if (auto self = weak.lock()) self->send(type, data);
  };
}

// The e-mail panel's options: "panelOpts" -> "email", empty when either is missing.
nlohmann::json emailOptions() {
  const nlohmann::json settings = Settings::current();
  const auto opts = settings.find("panelOpts");
  if (opts == settings.end() || !opts->is_object()) return nlohmann::json::object();
  const auto email = opts->find("email");
  return email != opts->end() && email->is_object() ? *email : nlohmann::json::object();
}

std::string optionText(const nlohmann::json& options, const char* key, const std::string& fallback) {
  const auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// The message's mail client, else the e-mail panel's, else "default".
std::string mailClient(const Payload& p) {
  if (auto client = p.string("client")) return *client;
  return optionText(emailOptions(), "client", "default");
}

void signatureStored(AppDelegate& app, bool ok) {
  if (!ok) {
    app.send("toast", {{"text", "Couldn't save that PNG. Use an upright .png."}});
    return;
  }
  app.reloadData(true);  // a forced reload sends the signature again
  app.send("toast", {{"text", "Signature image saved."}});
  app.send("settings", PageSettings::forSignature(true));
}

void openMail(AppDelegate& app, const Payload& p) {
  const std::string client = mailClient(p);
  const std::string gmail = optionText(emailOptions(), "gmailAccount", "");
  if (auto sentence = MailOpen::open(p.object("item"), client, gmail)) app.send("toast", {{"text", *sentence}});
}

void openDraft(AppDelegate&, const Payload& p) {
  MailOpen::openDraft(p.object("item").value_or(nlohmann::json::object()),
                      p.object("draft").value_or(nlohmann::json::object()), mailClient(p));
}

void calendarSubscribe(AppDelegate& app, const Payload& p) {
  const bool ok = app.calendar().subscribe(p.text("url"));
  app.send("toast",
           {{"text", ok ? "Calendar opened the link. Confirm the subscription there and it appears in your list."
                        : "That doesn't look like a calendar link. It should start with https:// or webcal://."}});
}

void calendarConnect(AppDelegate& app, const Payload&) {
  app.calendar().connect([weak = app.weak_from_this()](const std::string&) {
    if (auto self = weak.lock()) self->pushCalendar();
  });
}

void chooseSignature(AppDelegate& app, const Payload&) {
  FilePicker* picker = app.filePicker();
  if (!picker) return;
  picker->chooseFile("Upload a .png of your signature or company logo", "png",
                     [weak = app.weak_from_this()](std::optional<std::string> path) {
                       auto self = weak.lock();
                       if (!self || !path) return;  // cancelled
                       signatureStored(*self, SignatureArt::installUpload(*path, self->store().folder()));
                     });
}

void saveSignaturePng(AppDelegate& app, const Payload& p) {
  const auto dataURL = p.string("dataURL");
  if (!dataURL) return;
  signatureStored(app, SignatureArt::installUploadDataURL(*dataURL, app.store().folder(),
                                                          p.string("name").value_or("drop.png")));
}

void deleteSignature(AppDelegate& app, const Payload&) {
  SignatureArt::remove(app.store().folder());
  app.reloadData(true);
  app.send("settings", PageSettings::forSignature(false));
  app.send("toast", {{"text", "Signature removed."}});
}

void testElevenLabsVoice(AppDelegate& app, const Payload& p) {
  if (auto key = p.trimmed("elevenLabsKey")) Keychain::set("elevenlabs-key", *key);
  const std::string text = p.string("text").value_or(kTestSentence);
  VoiceSessionManager::shared().speak(
      text, p.string("voiceId"), p.string("modelId"),
      [weak = app.weak_from_this()](bool ok, std::optional<std::string> error) {
        if (auto self = weak.lock()) self->send("elevenLabsTestResult", {{"ok", ok}, {"error", error.value_or("")}});
      });
}

// Only web and mail links, compared as written, go to the default browser
// or mail app; every other scheme ("file", "javascript", "HTTPS", ...) is
// ignored.
void openURL(AppDelegate&, const Payload& p) {
  const auto url = p.string("url");
  if (!url) return;
  const std::string scheme = url->substr(0, url->find(':'));
  if (scheme != "https" && scheme != "http" && scheme != "mailto") return;
  if (!Desktop::isExternalLink(*url)) return;
  Desktop::openURL(*url);
}

}  // namespace

void addServiceCommands(Dispatcher::Table& table) {
  // These hand the whole message and a send function to their service.
  using Service = void (*)(const nlohmann::json&, const Reply&);
  const std::pair<const char*, Service> services[] = {
      {"feedback", Feedback::send},
  };
  for (const auto& [name, service] : services) {
    table[name] = [service](AppDelegate& app, const Payload& p) { service(p.message(), sendFunction(app)); };
  }

  table["sales"] = [](AppDelegate& app, const Payload& p) { app.sales().handle(p.message(), sendFunction(app)); };
  table["metaRefresh"] = [](AppDelegate& app, const Payload& p) {
    app.sales().metaRefresh(p.message(), sendFunction(app));
  };
  table["emailRefresh"] = [](AppDelegate& app, const Payload& p) {
    app.sales().emailRefresh(p.message(), sendFunction(app));
  };

  table["refreshElevenLabsUsage"] = [](AppDelegate&, const Payload&) {
    VoiceSessionManager::shared().fetchSubscriptionUsage();
  };
  table["voiceSessionStart"] = [](AppDelegate&, const Payload&) { VoiceSessionManager::shared().startSession(); };
  table["voiceSessionStop"] = [](AppDelegate&, const Payload&) { VoiceSessionManager::shared().stopSession(true); };
  table["voiceTurn"] = [](AppDelegate&, const Payload& p) {
    if (auto text = p.string("text")) VoiceSessionManager::shared().sendVoiceTurn(*text);
  };
  table["voiceSpeak"] = [](AppDelegate&, const Payload& p) {
    auto text = p.string("text");
    if (text) VoiceSessionManager::shared().speak(*text, p.string("voiceId"), p.string("modelId"), {});
  };
  table["testElevenLabsVoice"] = testElevenLabsVoice;

  table["openEvent"] = [](AppDelegate& app, const Payload& p) {
    app.calendar().openEvent(p.string("link"), p.string("eid"), p.flag("repeats"), p.string("start"));
  };
  table["calendarConnect"] = calendarConnect;
  table["calendarSubscribe"] = calendarSubscribe;
  table["openInternetAccounts"] = [](AppDelegate& app, const Payload&) { app.calendar().openInternetAccounts(); };
  table["openCalendar"] = [](AppDelegate& app, const Payload&) { app.calendar().openCalendarApp(); };

  table["openMail"] = openMail;
  table["openDraft"] = openDraft;

  table["chooseSignature"] = chooseSignature;
  table["saveSignaturePng"] = saveSignaturePng;
  table["deleteSignature"] = deleteSignature;

  table["refreshWeather"] = [](AppDelegate& app, const Payload&) { app.refreshWeather(); };
  table["checkForUpdates"] = [](AppDelegate&, const Payload&) { Updates::shared().checkForUpdates(); };
  table["openURL"] = openURL;
}

}  // namespace tavix
