// When the host asks the page for a brief: the morning brief after the
// machine or its displays wake, and the on-demand brief when the assistant
// drops a brief-request file into brief/.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <vector>

#include "core/config.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/payload.h"
#include "core/settings.h"
#include "platform/atomic_file.h"
#include "platform/main_thread.h"
#include "platform/net_monitor.h"
#include "platform/power_events.h"
#include "platform/prefs.h"
#include "platform/xdg_paths.h"
#include "shell/app_delegate.h"
#include "assistant/brief_push.h"

namespace tavix {
namespace {

// The scheduler's wall-clock time as fractional seconds, the form in which the last morning brief
// is kept in the preferences, so the interval check still holds after a restart.
double secondsSince1970(Scheduler::TimePoint t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// A whole number of seconds or minutes, cut toward zero.
std::string whole(double value) { return std::to_string(static_cast<long long>(value)); }

// Changes A to Z only, without the locale; the bytes of a UTF-8 name outside ASCII pass through
// untouched.
std::string lowerAscii(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

struct RequestFile {
  std::string name;
  double mtime = 0;  // 0 when it cannot be read
};

// What the newest file asked for. extra holds requestedAt and requestedBy when the file gives them
// as non-empty strings, and is otherwise an empty object.
struct Request {
  std::string name;
  nlohmann::json extra;
};

// One scan of the brief folder, on the brief-request queue: advances the
// handled mark, deletes the request files it covers, and returns the newest
// request when it is newer than the mark.
std::optional<Request> scanBriefRequests(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::vector<RequestFile> files;
  while (const dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    if (name.front() == '.') continue;
    const std::string lower = lowerAscii(name);
    // The match ignores case, so "Brief-Request-2.JSON" counts as a request too.
    if (!lower.starts_with("brief-request") || !lower.ends_with(".json")) continue;
    RequestFile file{name, 0};
    struct stat st {};
    if (::stat(XdgPaths::join(dir, name).c_str(), &st) == 0) {
      file.mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    }
    files.push_back(std::move(file));
  }
  ::closedir(d);
  // With no request files the handled mark stays as it is.
  if (files.empty()) return std::nullopt;

  Prefs& prefs = Config::prefs();
  const double handled = prefs.getNumber(AppDelegate::briefRequestHandledKey).value_or(0);
  // However many files wait, they give at most one brief. With the mark at 200 and files at 100,
  // 250 and 180, the one at 250 is returned, the mark becomes 250 and all three are deleted. With
  // the mark at 300 nothing is returned, the mark stays at 300, and the files are still deleted.
  const RequestFile* newest = &files.front();
  for (const auto& file : files) {
    if (file.mtime > newest->mtime) newest = &file;
  }
  const double newestTime = newest->mtime;

  nlohmann::json extra = nlohmann::json::object();
  if (newestTime > handled) {
    // An unreadable file or one that isn't a JSON object still counts as a request; it just
    // carries no extra fields.
    if (const auto bytes = JsonText::readFile(XdgPaths::join(dir, newest->name))) {
      if (const auto request = JsonText::parseObject(*bytes)) {
        for (const char* key : {"requestedAt", "requestedBy"}) {
          const auto it = request->find(key);
          if (it != request->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) extra[key] = *it;
        }
      }
    }
  }
  // The mark is stored before the deletions, so a file that can't be deleted is not newer than the
  // mark at the next scan and doesn't ask for a second brief.
  prefs.set(AppDelegate::briefRequestHandledKey, std::max(handled, newestTime));

  std::string failed;
  for (const auto& file : files) {
    if (file.mtime > newestTime) continue;
    if (!AtomicFile::remove(XdgPaths::join(dir, file.name))) failed += (failed.empty() ? "" : ", ") + file.name;
  }
  if (!failed.empty()) log("brief: couldn't delete " + failed + "; remembered as handled");

  if (newestTime > handled) return Request{newest->name, std::move(extra)};
  return std::nullopt;
}


}  // namespace

// The morning brief starts: the push waits for the page's brief.
void AppDelegate::startMorningBrief(std::uint64_t gen) {
  // A sleep since this start was scheduled has raised the generation, and the start is dropped.
  if (morningGen_ != gen) return;
  pendingPost_ = {std::string(BriefPush::morningKind), nlohmann::json::object()};
  // The minimum interval counts from here, whether or not the page delivers a brief.
  Config::prefs().set(AppDelegate::lastWakeBriefKey, secondsSince1970(scheduler().now()));
  reloadData(true);
  // The reload gets two seconds before the page is asked; the generation is checked again because
  // the machine may sleep in between.
  scheduler().after(2.0, [weak = weak_from_this(), gen] {
    if (auto self = weak.lock(); self && self->morningGen_ == gen) self->askBrief();
  });
}

// Morning and on-demand briefs both end here, so turning briefOn off stops both. A missing briefOn
// counts as on.
void AppDelegate::askBrief() {
  const nlohmann::json settings = Settings::current();
  const Payload read(settings);
  if (!read.flag("setupDone") || !pageReady_ || !read.boolean("briefOn").value_or(true)) return;
  send("makeBrief", nlohmann::json::object());
}

void AppDelegate::writeBrief(const std::string& markdown) {
  if (markdown.empty()) return;
  // Before setup the brief waits, and so does its push.
  if (!Payload(Settings::current()).flag("setupDone")) return;
  // The push is taken by the first brief that arrives, so a later one that nobody requested is
  // written without a push. The reset is needed because a moved-from optional still holds a value.
  const auto post = std::move(pendingPost_);
  pendingPost_.reset();
  work_.async([weak = weak_from_this(), markdown, post] {
    auto self = weak.lock();
    if (!self) return;
    // A brief that couldn't be written is logged and not pushed.
    const auto [error, encrypted] = self->store_.writeBrief(markdown);
    if (error) {
      log("brief: " + *error);
      return;
    }
    if (!post) return;
    self->postMain([post, markdown, encrypted = encrypted](AppDelegate&) {
      BriefPush::send(post->first, post->second, markdown, encrypted, Settings::current(), AppDelegate::version());
    });
  });
}

void AppDelegate::checkBriefRequests() {
  if (!Payload(Settings::current()).flag("setupDone")) return;
  const std::string dir = XdgPaths::join(store_.folder(), "brief");
  // The scan runs on its own queue, and its result goes back to the main thread, where the
  // debounce time and the pending push are kept.
  briefReqQ_.async([weak = weak_from_this(), dir] {
    if (weak.expired()) return;
    auto request = scanBriefRequests(dir);
    if (!request) return;
    MainThread::post([weak, request = std::move(*request)] {
      if (auto self = weak.lock()) self->requestBriefNow("request file " + request.name, request.extra);
    });
  });
}

// A refused request doesn't move the debounce time, so the wait runs from the last accepted one.
// Its file is already deleted by then, so it isn't tried again.
void AppDelegate::requestBriefNow(const std::string& reason, const nlohmann::json& extra) {
  const auto now = scheduler().now();
  if (lastOnDemand_) {
    const double since = std::chrono::duration<double>(now - *lastOnDemand_).count();
    // A clock that went back refuses too.
    if (!(since >= onDemandDebounceSeconds)) {
      log("brief: on-demand request ignored (" + reason + "); last one " + whole(since) + " s ago");
      return;
    }
  }
  lastOnDemand_ = now;
  log("brief: on-demand request (" + reason + ")");
  pendingPost_ = {std::string(BriefPush::onDemandKind), extra};
  reloadData(true);
  scheduler().after(1.5, weakly(&AppDelegate::askBrief));
}

// Runs at most once per arming. A network report and the fallback timer race to start the brief,
// and the first to call fire wins.
void AppDelegate::scheduleMorningBrief(const std::string& reason) {
  if (!morningArmed_) return;
  morningArmed_ = false;
  const std::uint64_t gen = ++morningGen_;
  // Shared because fire is copied into the network handler and the timer, and both copies must see
  // the same flag.
  auto fired = std::make_shared<bool>(false);
  auto fire = [weak = weak_from_this(), gen, reason, fired](double delay, const std::string& why) {
    auto self = weak.lock();
    if (!self || *fired || self->morningGen_ != gen) return;
    *fired = true;
    self->stopNetWait();
    log("brief: morning brief in " + whole(delay) + " s (" + reason + ", " + why + ")");
    self->scheduler().after(delay, [weak, gen] {
      if (auto s = weak.lock()) s->startMorningBrief(gen);
    });
  };

  stopNetWait();
  if (platform_.net) {
    // Set before the network is asked, because fire may run at once and stopNetWait removes the
    // handler only when this is true.
    netWait_ = true;
    platform_.net->onChange([fire](bool up) {
      if (up) fire(wakeBriefGraceSeconds, "network up");
    });
    // The state as it is now counts as the first report.
    if (platform_.net->isUp()) fire(wakeBriefGraceSeconds, "network up");
  }
  // This timer isn't cancelled when the network comes up; it then finds fired set and does
  // nothing.
  scheduler().after(wakeNetworkFallbackSeconds, [fire] {
    fire(0, "no network after " + whole(wakeNetworkFallbackSeconds) + " s");
  });
}

void AppDelegate::autoWakeBrief(const std::string& reason) {
  const double last = Config::prefs().getNumber(lastWakeBriefKey).value_or(0);
  const double ago = secondsSince1970(scheduler().now()) - last;
  // A stored time in the future, after the clock went back, gives a negative age and doesn't hold
  // the brief back. A refusal here leaves the arming in place for a later wake.
  if (last > 0 && ago >= 0 && ago < wakeBriefMinInterval) {
    log("brief: " + reason + ", no brief (last morning brief " + whole(ago / 60) + " min ago; at most one every 3 h)");
    return;
  }
  scheduleMorningBrief(reason);
}

// True for the first call on a local calendar day, and it records the day as it answers, so a
// second call that day returns false, even after a restart.
bool AppDelegate::noteDisplayWakeDay() {
  const std::time_t t = std::chrono::system_clock::to_time_t(scheduler().now());
  std::tm local{};
  localtime_r(&t, &local);
  char today[16];
  std::strftime(today, sizeof today, "%Y-%m-%d", &local);
  Prefs& prefs = Config::prefs();
  const auto stored = prefs.getString(lastDisplayWakeDayKey);
  prefs.set(lastDisplayWakeDayKey, today);
  return !stored || *stored != today;
}

// Each sleep allows one new morning brief and cancels the one under way: the new generation voids
// its timers. A pending on-demand push is kept.
void AppDelegate::armMorningBrief() {
  morningArmed_ = true;
  ++morningGen_;
  if (pendingPost_ && pendingPost_->first == BriefPush::morningKind) pendingPost_.reset();
  stopNetWait();
}

void AppDelegate::stopNetWait() {
  if (netWait_ && platform_.net) platform_.net->onChange({});
  netWait_ = false;
}

void AppDelegate::installMorningBriefObservers() {
  if (!platform_.power) return;
  PowerEvents& power = *platform_.power;
  using E = PowerEvents::Event;
  power.on(E::willSleep, weakly(&AppDelegate::armMorningBrief));
  power.on(E::screensDidSleep, weakly(&AppDelegate::armMorningBrief));
  power.on(E::didWake, [weak = weak_from_this(), &power] {
    auto self = weak.lock();
    if (!self) return;
    // Marks the day here too, so the display wake that follows isn't taken for the day's first.
    self->noteDisplayWakeDay();
    if (power.mainDisplayAsleep()) {
      self->macWakePending_ = true;
      log("brief: Mac wake with the display off; wake brief waits for the display");
    } else {
      self->macWakePending_ = false;
      self->autoWakeBrief("Mac wake");
    }
  });
  power.on(E::screensDidWake, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    const bool first = self->noteDisplayWakeDay();
    // Checked before the first-of-day case, so a machine wake that waited for its display gets its
    // brief even when the day is already marked.
    if (self->macWakePending_) {
      self->macWakePending_ = false;
      self->autoWakeBrief("Mac wake, display on");
    } else if (first) {
      self->autoWakeBrief("first display wake today");
    } else {
      log("brief: display wake, no brief (not a Mac wake, not the first display wake today)");
    }
  });
}

}  // namespace tavix
