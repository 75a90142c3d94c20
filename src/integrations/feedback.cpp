#include "integrations/feedback.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/config.h"
#include "core/graphemes.h"
#include "core/iso_time.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/atomic_file.h"
#include "platform/http.h"
#include "platform/scheduler.h"
#include "version.h"

namespace tavix::Feedback {
namespace {

Scheduler* gScheduler = nullptr;
std::optional<SymmetricKey> gKey;
bool gDraining = false;
Sealer gSealer;

constexpr const char* kSealed = "screenshotSealed";

std::string lowered(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string stringAt(const nlohmann::json& message, const char* key) {
  auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One line of an os-release file, unquoted.
std::optional<std::string> osReleaseValue(const std::string& text, const std::string& key) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(key + "=")) continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::nullopt;
}

std::string firstLine(const std::string& path) {
  const std::string text = JsonText::readFile(path).value_or("");
  return Text::trim(text.substr(0, text.find('\n')));
}

// The answers by which the service says it can never take this report: a
// malformed or too large body, or content it will not process. Any other
// status (a proxy's 403 or 404, a time-out, a rate limit) may change, so the
// report stays queued.
bool refusedForGood(int status) { return status == 400 || status == 413 || status == 422; }

// The report as it goes out: a sealed screenshot opened. None while it
// cannot be opened yet (no key).
std::optional<Entry> outgoing(const Entry& stored) {
  if (!stored.contains(kSealed)) return stored;
  if (!gKey) return std::nullopt;
  Entry out = stored;
  out.erase(kSealed);
  try {
    out["screenshot"] = HudCrypto::open(stored[kSealed].get<std::string>(), *gKey);
  } catch (const std::exception&) {
    log("feedback: queued screenshot could not be opened; sending without it");
  }
  return out;
}

// The report as it is stored: its screenshot sealed while there is a key.
// A screenshot that can't be sealed is left out (never kept in the clear),
// and said.
Entry stored(Entry entry, bool& withoutScreenshot) {
  withoutScreenshot = false;
  if (!gKey || !entry.contains("screenshot")) return entry;
  const std::string shot = entry["screenshot"].get<std::string>();
  entry.erase("screenshot");
  try {
    entry[kSealed] = gSealer ? gSealer(shot, *gKey) : HudCrypto::seal(shot, *gKey);
  } catch (const std::exception& e) {
    log(std::string("feedback: the screenshot couldn't be sealed (") + e.what() + "); the report waits without it");
    withoutScreenshot = true;
  }
  return entry;
}

void after(double seconds, std::function<void()> fn) {
  if (gScheduler) gScheduler->after(seconds, std::move(fn));
}

}  // namespace

void useScheduler(Scheduler* scheduler) { gScheduler = scheduler; }
void setQueueKey(const std::optional<SymmetricKey>& key) { gKey = key; }
void useSealerForTesting(Sealer sealer) { gSealer = std::move(sealer); }

std::string osName(const std::string& root) {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    const auto text = JsonText::readFile(root + file);
    if (!text) continue;
    if (auto pretty = osReleaseValue(*text, "PRETTY_NAME"); pretty && !pretty->empty()) return *pretty;
    const std::string name = osReleaseValue(*text, "NAME").value_or("Linux");
    const std::string version = osReleaseValue(*text, "VERSION_ID").value_or("");
    return version.empty() ? name : name + " " + version;
  }
  return "Linux";
}

std::string macModel(const std::string& root) {
  const std::string dmi = root + "/sys/class/dmi/id/";
  const std::string vendor = firstLine(dmi + "sys_vendor");
  const std::string product = firstLine(dmi + "product_name");
  if (product.empty()) return vendor;
  if (vendor.empty() || product.starts_with(vendor)) return product;
  return vendor + " " + product;
}

Entry hostInfo(const std::string& root) {
  Entry info;
  info["appVersion"] = Version::string;
  info["appBuild"] = Version::build;
  info["macOS"] = osName(root);
  info["macModel"] = macModel(root);
  return info;
}

std::string queuePath() { return Config::supportDir() + "/" + queueFileName; }

Entry loadQueue() {
  const std::string path = queuePath();
  std::string problem;
  try {
    Entry parsed = JsonText::parseOrdered(JsonText::readFileOrThrow(path));
    if (parsed.is_array()) {
      // Entries that are not reports are dropped one by one; the rest wait on.
      Entry queue = Entry::array();
      for (auto& item : parsed) {
        if (item.is_object()) queue.push_back(std::move(item));
      }
      if (const auto dropped = parsed.size() - queue.size()) {
        log("feedback: dropped " + std::to_string(dropped) + " damaged " + (dropped == 1 ? "entry" : "entries") +
            " from the queue");
      }
      return queue;
    }
    problem = "not a list";
  } catch (const JsonText::Refused& e) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return Entry::array();  // nothing queued
    problem = e.what();
  }
  // A queue that cannot be read is kept, so the next report cannot
  // overwrite the reports it may hold.
  const auto aside = AtomicFile::keepAside(path);
  log("feedback: " + std::string(queueFileName) + " could not be read (" + problem + "); " +
      (aside ? "kept as " + *aside : "could not keep it aside: " + std::string(std::strerror(errno))));
  return Entry::array();
}

bool saveQueue(const Entry& queue) {
  const std::string path = queuePath();
  std::string problem;
  if (queue.empty()) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    problem = std::strerror(errno);
  } else {
    try {
      AtomicFile::write(path, queue.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
      return true;
    } catch (const std::system_error& e) {
      problem = e.what();
    }
  }
  log("feedback: couldn't save " + std::string(queueFileName) + ": " + problem);
  return false;
}

Queued enqueue(Entry entry) {
  Queued queued;
  Entry queue = loadQueue();
  queue.push_back(stored(std::move(entry), queued.withoutScreenshot));
  if (queue.size() > maxQueued) queue.erase(queue.begin(), queue.begin() + static_cast<long>(queue.size() - maxQueued));
  queued.saved = saveQueue(queue);
  if (queued.saved) {
    log("feedback: queued (" + std::to_string(queue.size()) + " waiting)");
  } else {
    log("feedback: the report could not be queued");
  }
  return queued;
}

void post(const Entry& entry, std::function<void(const PostResult&)> done) {
  std::string body;
  try {
    body = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception&) {
    body.clear();
  }
  if (body.empty() || body.size() > maxBody) {
    done({false, 0, true});
    return;
  }
  HttpRequest request;
  request.method = "POST";
  request.url = endpoint;
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  request.body = std::move(body);
  request.timeoutSeconds = 20;
  // The report is the user's own: it follows no redirect to another host or to http.
  request.confidential = true;
  Http::shared().send(std::move(request), [done = std::move(done)](const HttpResponse& r) {
    const bool ok = r.status >= 200 && r.status <= 299;
    if (ok) {
      log("feedback: sent " + std::to_string(r.status));
    } else {
      log("feedback: post " + std::to_string(r.status) + " " + r.error);
    }
    done({ok, r.status, refusedForGood(r.status)});
  });
}

void send(const nlohmann::json& message, const Send& reply) {
  const auto kindAt = message.find("kind");
  const std::string kind =
      lowered(kindAt != message.end() && kindAt->is_string() ? kindAt->get<std::string>() : "suggestion");
  const std::string text = Text::trim(stringAt(message, "text"));
  if (text.empty()) {
    reply("toast", {{"text", "Please describe the bug or suggestion."}});
    reply("feedback", {{"ok", false}, {"error", "empty"}});
    return;
  }
  if (kind != "bug" && kind != "suggestion") {
    reply("feedback", {{"ok", false}, {"error", "kind"}});
    return;
  }
  Entry entry = hostInfo();
  entry["kind"] = kind;
  entry["text"] = Graphemes::prefix(text, maxText);
  entry["at"] = iso8601Now();
  if (const std::string shot = stringAt(message, "screenshot"); !shot.empty()) {
    entry["screenshot"] = Graphemes::prefix(shot, maxScreenshot);
  }
  post(entry, [entry, reply](const PostResult& r) {
    if (r.ok) {
      reply("toast", {{"text", "Thank you — your feedback was sent."}});
      reply("feedback", {{"ok", true}});
    } else if (r.permanent) {
      log("feedback: not queued: the service can never take this report (" + std::to_string(r.status) + ")");
      reply("toast", {{"text", "The feedback service can't take this report."}});
      reply("feedback", {{"ok", false}, {"error", "refused"}, {"status", r.status}});
    } else {
      const Queued queued = enqueue(entry);
      if (!queued.saved) {
        // The text stays in the page's box, to send again.
        reply("toast", {{"text", "Couldn't reach the feedback service, and couldn't save the report to send later. "
                                 "It's still in the box."}});
        reply("feedback", {{"ok", false}, {"queued", false}, {"status", r.status}});
        return;
      }
      reply("toast", {{"text", queued.withoutScreenshot
                                   ? "Couldn't reach the feedback service. Saved to send later, without the screenshot."
                                   : "Couldn't reach the feedback service. Saved to send later."}});
      reply("feedback", {{"ok", false}, {"queued", true}, {"status", r.status}});
    }
  });
}

void drain(const Send& reply) {
  if (gDraining) return;  // one report in flight at a time
  const Entry queue = loadQueue();
  for (const auto& item : queue) {
    const auto out = outgoing(item);
    if (!out) continue;  // waits for the password
    gDraining = true;
    post(*out, [item, reply](const PostResult& r) {
      gDraining = false;
      if (!r.ok && !r.permanent) return;  // stays at its place; the next timer tick tries again
      // The entry leaves the queue only now, wherever it is by now.
      Entry current = loadQueue();
      auto it = std::find(current.begin(), current.end(), item);
      if (it != current.end()) current.erase(it);
      // A queue that still holds the report would send it again: the chain
      // stops here (the failure is logged).
      if (!saveQueue(current)) return;
      if (r.ok) {
        log("feedback: drained one, " + std::to_string(current.size()) + " left");
      } else {
        log("feedback: dropped one the service can never take (" + std::to_string(r.status) + "), " +
            std::to_string(current.size()) + " left");
      }
      after(drainGapSeconds, [reply] { drain(reply); });
    });
    return;
  }
}

}  // namespace tavix::Feedback
