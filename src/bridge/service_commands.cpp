// Commands served by the other subsystems: sales, voice, calendar, mail,
// signature, weather, feedback, updates and links. Each reads its keys,
// calls its service and leaves the answer to it.

#include "bridge/dispatcher.h"
#include "shell/page_settings.h"
#include "core/base64.h"
#include "core/keychain.h"
#include "core/settings.h"
#include "integrations/feedback.h"
#include "integrations/mail_open.h"
#include "integrations/signature_art.h"
#include "integrations/updates.h"
#include "platform/desktop.h"
#include "platform/memory.h"
#include "platform/upright_png.h"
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
  const nlohmann::json opts = Payload(settings).objectOrEmpty("panelOpts");
  return Payload(opts).objectOrEmpty("email");
}

// The message's mail client, else the e-mail panel's, else "default".
std::string mailClient(const Payload& p) {
  if (auto client = p.string("client")) return *client;
  return Payload(emailOptions()).string("client").value_or("default");
}

void signatureStored(AppDelegate& app, bool ok) {
  if (!ok) {
    app.send("toast", {{"text", "Couldn't save that image. Use a picture file such as a PNG or JPEG."}});
    return;
  }
  app.reloadData(true);  // a forced reload sends the signature again
  app.send("toast", {{"text", "Signature image saved."}});
  app.send("settings", PageSettings::forSignature(true));
}

// The dashboard as shown, as a JPEG data URL small enough to go with a
// report; none when no picture could be taken.
std::optional<std::string> screenshotURL(const std::string& png) {
  for (const int side : {1600, 1200, 800}) {
    const auto jpeg = UprightPng::toJpeg(png, {side}, 70);
    if (!jpeg) return std::nullopt;
    std::string url = "data:image/jpeg;base64," + Base64::encode(*jpeg);
    if (url.size() <= Feedback::maxScreenshot) return url;
  }
  return std::nullopt;
}

// "withScreenshot": true adds a picture of the dashboard to the report.
void feedback(AppDelegate& app, const Payload& p) {
  if (!p.flag("withScreenshot") || !app.window()) return Feedback::send(p.message(), sendFunction(app));
  app.window()->snapshot([weak = app.weak_from_this(), message = p.message()](std::optional<std::string> png) mutable {
    auto self = weak.lock();
    if (!self) return;
    if (auto url = png ? screenshotURL(*png) : std::nullopt) message["screenshot"] = *url;
    Feedback::send(message, sendFunction(*self));
  });
}

void openMail(AppDelegate& app, const Payload& p) {
  const std::string client = mailClient(p);
  const std::string gmail = Payload(emailOptions()).text("gmailAccount");
  if (auto sentence = MailOpen::open(p.object("item"), client, gmail)) app.send("toast", {{"text", *sentence}});
}

void openDraft(AppDelegate&, const Payload& p) {
  MailOpen::openDraft(p.objectOrEmpty("item"),
                      p.objectOrEmpty("draft"), mailClient(p));
}

// The page keeps the link in its field until "calendarSubscribed" answers it
// (with "error" null once the calendar was added), so a refused link can be
// mended; the toast says the outcome.
void calendarSubscribe(AppDelegate& app, const Payload& p) {
  const std::string sent = p.text("url");
  const auto answer = [sent](AppDelegate& a, const std::string& refusal) {
    a.send("toast", {{"text", refusal.empty() ? "Calendar added. Its events appear in your list in a moment." : refusal}});
    a.send("calendarSubscribed", {{"url", sent}, {"error", refusal.empty() ? nlohmann::json() : nlohmann::json(refusal)}});
  };
  const auto link = CalendarFeed::subscriptionLink(sent);
  if (!link) {
    answer(app, CalendarFeed::notACalendarLink);
    return;
  }
  app.calendar().subscribe(*link, [weak = app.weak_from_this(), answer](const std::string& refusal) {
    auto self = weak.lock();
    if (!self) return;
    answer(*self, refusal);
    // Settings shows the service's state as the answer found it.
    self->pushCalendar();
  });
}

void calendarConnect(AppDelegate& app, const Payload&) {
  app.calendar().connect([weak = app.weak_from_this()](const std::string&) {
    if (auto self = weak.lock()) self->pushCalendar();
  });
}

// Decoding a large picture takes a moment: the upload runs on the work
// queue, which also runs the reloads that show it, and answers on the main
// thread.
void installSignature(AppDelegate& app, std::function<bool(const std::string& folder)> install) {
  app.work().async([weak = app.weak_from_this(), install = std::move(install)] {
    auto self = weak.lock();
    if (!self) return;
    // What handling the page's message freed (a dropped picture's text is
    // many megabytes) goes back before the picture is decoded, and what
    // decoding it freed after.
    Memory::giveBack();
    const bool ok = install(self->store().folder());
    Memory::giveBack();
    self->postMain([ok](AppDelegate& a) { signatureStored(a, ok); });
  });
}

void chooseSignature(AppDelegate& app, const Payload&) {
  FilePicker* picker = app.filePicker();
  if (!picker) return;
  picker->chooseFile("Upload an image of your signature or company logo", "image/*",
                     [weak = app.weak_from_this()](std::optional<std::string> path) {
                       auto self = weak.lock();
                       if (!self || !path) return;  // cancelled
                       installSignature(*self, [path = *path](const std::string& folder) {
                         return SignatureArt::installUpload(path, folder);
                       });
                     });
}

void saveSignaturePng(AppDelegate& app, const Payload& p) {
  auto dataURL = p.string("dataURL");
  if (!dataURL) return;
  installSignature(app, [dataURL = std::move(*dataURL), name = p.string("name").value_or("drop.png")](const std::string& folder) mutable {
    return SignatureArt::installUploadDataURL(std::move(dataURL), folder, name);
  });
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
  app.voice().speak(
      text, p.string("voiceId"), p.string("modelId"),
      [weak = app.weak_from_this()](bool ok, std::optional<std::string> error) {
        if (auto self = weak.lock()) self->send("elevenLabsTestResult", {{"ok", ok}, {"error", error.value_or("")}});
      });
}

// Only web and mail links (schemes in any case) go to the default browser
// or mail app; every other scheme ("file", "javascript", ...) is ignored.
void openURL(AppDelegate&, const Payload& p) {
  const auto url = p.string("url");
  if (!url) return;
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

  table["refreshElevenLabsUsage"] = [](AppDelegate& app, const Payload&) {
    app.voice().fetchSubscriptionUsage();
  };
  table["voiceSessionStart"] = [](AppDelegate& app, const Payload&) { app.voice().startSession(); };
  table["voiceSessionStop"] = [](AppDelegate& app, const Payload&) { app.voice().stopSession(true); };
  table["voiceTurn"] = [](AppDelegate& app, const Payload& p) {
    if (auto text = p.string("text")) app.voice().sendVoiceTurn(*text);
  };
  table["voiceSpeak"] = [](AppDelegate& app, const Payload& p) {
    auto text = p.string("text");
    if (text) app.voice().speak(*text, p.string("voiceId"), p.string("modelId"), {});
  };
  table["testElevenLabsVoice"] = testElevenLabsVoice;

  table["openEvent"] = [](AppDelegate& app, const Payload& p) {
    app.calendar().openEvent(p.string("link"), p.string("eid"), p.flag("repeats"), p.string("start"));
  };
  table["calendarConnect"] = calendarConnect;
  table["calendarSubscribe"] = calendarSubscribe;
  table["openInternetAccounts"] = [](AppDelegate& app, const Payload&) {
    if (!CalendarFeed::openInternetAccounts()) {
      app.send("toast", {{"text", "This desktop has no online-accounts settings. Add the account in your calendar app."}});
    }
  };
  table["openCalendar"] = [](AppDelegate& app, const Payload&) {
    if (!CalendarFeed::openCalendarApp()) {
      app.send("toast", {{"text", "No calendar app is set. Choose one in your desktop's default apps."}});
    }
  };

  table["feedback"] = feedback;
  table["openMail"] = openMail;
  table["openDraft"] = openDraft;

  table["chooseSignature"] = chooseSignature;
  table["saveSignaturePng"] = saveSignaturePng;
  table["deleteSignature"] = deleteSignature;

  table["refreshWeather"] = [](AppDelegate& app, const Payload&) { app.refreshWeatherAsked(); };
  table["checkForUpdates"] = [](AppDelegate& app, const Payload&) { app.updater().checkForUpdates(); };
  table["openURL"] = openURL;
}

}  // namespace tavix
