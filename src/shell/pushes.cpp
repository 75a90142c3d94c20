// Everything the host tells the page: the message envelope, the orb call,
// the data reload and the periodic pushes.

#include <sys/stat.h>

#include <charconv>
#include <cmath>

#include "core/base64.h"
#include "core/iso_time.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/payload.h"
#include "core/settings.h"
#include "integrations/signature_art.h"
#include "integrations/weather.h"
#include "platform/global_queue.h"
#include "platform/memory.h"
#include "shell/app_delegate.h"
#include "shell/clock_format.h"
#include "store/storage_check.h"

namespace tavix {
namespace {

constexpr std::int64_t kDistantPast = INT64_MIN;
constexpr std::int64_t kOneSecondAfterEpoch = 1'000'000'000;

// "%.4f" without the process locale.
std::string fixed4(float value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), std::chars_format::fixed, 4);
  return ec == std::errc() ? std::string(buf, end) : std::string("0.0000");
}

// A script at least this large gives its memory back once handed over.
constexpr std::size_t kLargeScript = 4u << 20;

// The script that hands the page one message is the message's JSON,
// {"data": ..., "type": ...} with its keys sorted, between these two.
// The script's own value is one the web view does not send back.
struct Frame {
  std::string before, after;
};

Frame frame(const std::string& type) {
  return {"window.hud && hud.fromHost({\"data\":",
          ",\"type\":" + JsonText::compact(type) + "})" + std::string(PageSink::kNoResult)};
}

// Bytes that are not UTF-8 (a file name on a Linux disk may hold them) go
// out replaced, so the message still arrives.
std::string hostMessage(const std::string& type, const nlohmann::json& data) {
  const Frame f = frame(type);
  return f.before + JsonText::compact(data) + f.after;
}

// The signature message for an image (or for none): the page gets the
// image re-encoded within its limits, never the file's own bytes. Written
// as the script at once: the picture is the message's bulk.
std::string signatureScript(const std::optional<std::string>& image, std::int64_t mtimeNs) {
  const std::optional<std::string> png = image ? SignatureArt::shownPNGData(*image) : std::nullopt;
  if (!png) return hostMessage("signature", {{"url", nullptr}});
  const auto ms = static_cast<std::int64_t>(std::llround(static_cast<double>(mtimeNs) / 1e6));
  const Frame f = frame("signature");
  const std::string head = "{\"rev\":" + std::to_string(ms) + ",\"url\":\"data:image/png;base64,";
  std::string script;
  script.reserve(f.before.size() + head.size() + Base64::encodedSize(png->size()) + 2 + f.after.size());
  script += f.before;
  script += head;
  Base64::append(script, *png);
  script += "\"}";
  script += f.after;
  return script;
}

}  // namespace

void AppDelegate::send(const std::string& type, const nlohmann::json& data) {
  if (!pageReady_ || !window_) return;
  window_->evaluate(hostMessage(type, data));
}

std::string AppDelegate::dataScript(const DataStore& store, const std::optional<std::vector<std::string>>& changed) {
  const Frame f = frame(changed ? "dataPatch" : "data");
  std::string script = store.snapshotText(changed, f.before, f.after);
  // What reading (or editing) large files freed goes back before the page
  // gets its copy.
  if (script.size() >= kLargeScript) Memory::giveBack();
  return script;
}

void AppDelegate::sendScript(std::string script) {
  if (pageReady_ && window_) window_->evaluate(script);
  if (script.size() < kLargeScript) return;
  script = std::string();
  Memory::giveBack();
}

void AppDelegate::sendFigure(const std::string& type, const nlohmann::json& data) {
  if (!pageReady_ || !window_) return;
  std::string script = hostMessage(type, data);
  std::string& last = lastFigures_[type];
  if (script == last) return;
  last = script;
  window_->evaluate(script);
}

OrbPace::Tick AppDelegate::orbTick() {
  if (!pageReady_ || !window_) return OrbPace::Tick::unseen;
  const OrbBands b = audio_.bands();
  const float sum = b.size + b.glow + b.shimmer;
  if (sum == 0 && lastLevel_ == 0) return OrbPace::Tick::silent;  // silence goes out once
  lastLevel_ = sum;
  window_->evaluate("window.hud && hud.bands(" + fixed4(b.size) + "," + fixed4(b.glow) + "," + fixed4(b.shimmer) + ")");
  window_->orbLevels(b);
  return OrbPace::Tick::sent;
}

void AppDelegate::reloadData(bool force) {
  work_.async([weak = weak_from_this(), force] {
    auto self = weak.lock();
    if (!self) return;
    DataStore& store = self->store_;
    nlohmann::json defs = store.loadPanelDefs();
    std::string defsText = JsonText::compact(defs);
    const auto changed = store.refresh(force);

    const auto image = SignatureArt::chosenImagePath(store.folder());
    std::int64_t imageTime = kDistantPast;
    if (image) {
      if (auto stamp = FileStamp::ofPath(*image)) imageTime = stamp->mtimeNs;
    }
    std::optional<std::string> signature;
    if (force || self->lastSig_.value_or(kOneSecondAfterEpoch) != imageTime) {
      self->lastSig_ = imageTime;
      signature = signatureScript(image, imageTime);
    }

    std::optional<std::string> data;
    if (force) {
      data = dataScript(store);
    } else if (!changed.empty()) {
      data = dataScript(store, changed);
    }

    self->postMain([defs = std::move(defs), defsText = std::move(defsText), data = std::move(data),
                    signature = std::move(signature)](AppDelegate& app) mutable {
      if (defsText != app.lastDefs_) {
        app.lastDefs_ = std::move(defsText);
        app.send("panelDefs", defs);
      }
      if (data) app.sendScript(std::move(*data));
      if (signature) app.sendScript(std::move(*signature));
    });
  });
}

void AppDelegate::editData(DataEdit edit, std::function<void(AppDelegate&, const Refusal&)> done) {
  work_.async([weak = weak_from_this(), edit = std::move(edit), done = std::move(done)] {
    auto self = weak.lock();
    if (!self) return;
    DataStore& store = self->store_;
    const Refusal refusal = edit(store);
    store.refresh(true);
    std::string data = dataScript(store);
    self->postMain([data = std::move(data), refusal, done = std::move(done)](AppDelegate& app) mutable {
      app.sendScript(std::move(data));
      if (done) done(app, refusal);
    });
  });
}

void AppDelegate::pushStats() {
  work_.async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    nlohmann::json snapshot = self->stats_.snapshot();
    self->postMain([snapshot](AppDelegate& app) { app.sendFigure("stats", snapshot); });
  });
}

void AppDelegate::refreshWeather() { fetchWeather({}); }

void AppDelegate::refreshWeatherAsked() {
  fetchWeather([](AppDelegate& app, bool fetched) {
    const char* said = fetched           ? "Weather updated."
                       : app.weather_    ? "Couldn't refresh the weather. Showing the last forecast."
                                         : "Couldn't get the weather. Check the internet connection.";
    app.send("toast", {{"text", said}});
  });
}

void AppDelegate::fetchWeather(std::function<void(AppDelegate&, bool fetched)> done) {
  const nlohmann::json settings = Settings::current();
  const std::optional<std::string> place = Payload(settings).string("weatherLocation");
  const std::uint64_t tag = weatherRefreshes_.begin();
  Weather::fetch(place, [weak = weak_from_this(), tag, done = std::move(done)](std::optional<nlohmann::json> record) {
    auto self = weak.lock();
    if (!self) return;
    self->postMain([record, tag, done](AppDelegate& app) {
      // An older refresh that ends late never replaces a newer result.
      if (!app.weatherRefreshes_.accept(tag, record.has_value())) return;
      if (record) {
        app.weather_ = record;
        Weather::save(*record);
      } else {
        app.weather_ = Weather::cached();
      }
      app.sendFigure("weather", app.weather_ ? *app.weather_
                                      : nlohmann::json{{"offline", true}, {"triedAt", iso8601Now()}});
      if (done) done(app, record.has_value());
    });
  });
}

void AppDelegate::pushClock() {
  const auto now = scheduler().now();
  const auto parts = ClockFormat::parts(now);
  sendFigure("clock", {{"time", parts.time}, {"ampm", parts.ampm}, {"dayline", ClockFormat::dayLine(now)}});
}

void AppDelegate::pushStorage() {
  const std::string folder = store_.folder();
  GlobalQueue::async([weak = weak_from_this(), folder] {
    auto self = weak.lock();
    if (!self) return;
    nlohmann::json files = StorageCheck::onlineOnly(folder);
    self->postMain([files, folder](AppDelegate& app) { app.sendFigure("storage", {{"onlineOnly", files}, {"folder", folder}}); });
  });
}

void AppDelegate::pushFolderState() {
  const std::string folder = store_.folder();
  const bool done = Payload(Settings::current()).flag("setupDone");
  GlobalQueue::async([weak = weak_from_this(), folder, done] {
    auto self = weak.lock();
    if (!self) return;
    struct stat st {};
    const bool exists = ::stat(folder.c_str(), &st) == 0;
    self->postMain([folder, exists, done](AppDelegate& app) {
      app.sendFigure("folderState", {{"path", folder}, {"exists", exists}, {"setupDone", done}});
    });
  });
}

void AppDelegate::pushCalendar() {
  if (!pageReady_) return;
  cal_.snapshot([weak = weak_from_this()](nlohmann::json body) {
    if (auto self = weak.lock()) self->sendFigure("calendar", body);
  });
}

void AppDelegate::ensureSignatureUploadOnly() {
  if (!Payload(Settings::current()).flag("setupDone")) return;
  tidySignature(store_.folder());
}

void AppDelegate::tidySignature(const std::string& folder) {
  if (!SignatureArt::ensureUploadOrSeed(folder)) return;
  // lastSig belongs to the work queue; clear it there.
  work_.async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->lastSig_.reset();
  });
  log("signature: tidied in " + folder);
}

}  // namespace tavix
