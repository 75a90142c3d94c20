#pragma once
// Bug reports and suggestions from the page to the vendor's feedback
// service, with a few facts about the machine and the program. A report
// that cannot be delivered waits in a queue file in the support folder and
// is sent later, oldest first.
//
// Everything here runs on the main thread; only the request itself runs in
// the background.

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/hud_crypto.h"

namespace tavix {
class Scheduler;
}

namespace tavix::Feedback {

using Send = std::function<void(const std::string& type, const nlohmann::json& data)>;
using Entry = nlohmann::ordered_json;

inline constexpr const char* endpoint = "https://api.tavix.app/api/feedback";
inline constexpr const char* queueFileName = "feedback-queue.json";
inline constexpr std::size_t maxBody = 524288;        // bytes of JSON posted
inline constexpr std::size_t maxScreenshot = 350000;  // characters
inline constexpr std::size_t maxText = 8000;          // characters
inline constexpr std::size_t maxQueued = 20;
inline constexpr double drainGapSeconds = 2.0;

// The timers of the drain chain (set once at launch).
void useScheduler(Scheduler* scheduler);
// The data files' key: while one is set, queued screenshots are sealed with
// it, and sealed ones wait in the queue until it is known.
void setQueueKey(const std::optional<SymmetricKey>& key);
// What seals a queued screenshot: HudCrypto::seal, unless a test sets
// another (nullptr: HudCrypto::seal again).
using Sealer = std::function<std::string(std::string_view plaintext, const SymmetricKey& key)>;
void useSealerForTesting(Sealer sealer);

// "appVersion", "appBuild", "macOS" (the distribution, from os-release) and
// "macModel" (the machine, from DMI), read under root ("" for the real one).
Entry hostInfo(const std::string& root = "");
std::string macModel(const std::string& root = "");
std::string osName(const std::string& root = "");

// The page's "feedback" message: replies "toast" and "feedback" through reply.
void send(const nlohmann::json& message, const Send& reply);
// Sends the queue, one report at a time, 2 s apart, until it is empty or a
// report cannot be delivered yet. Replies nothing; one chain at a time.
void drain(const Send& reply);

struct PostResult {
  bool ok = false;
  int status = 0;          // the HTTP status, 0 without one
  bool permanent = false;  // will never succeed: the service's 400, 413 or 422, or a body over maxBody
};
// Posts one report; done runs once, on the main thread (at once for a body
// that is too large).
void post(const Entry& entry, std::function<void(const PostResult&)> done);

std::string queuePath();
// The queue as stored, without entries that are not objects (logged); empty
// when missing. A file that is not a JSON array (or cannot be read) is kept
// aside under another name and logged, never written over.
Entry loadQueue();
// Writes the queue, or deletes the file when it is empty. False (logged)
// when the file could not be written or deleted.
bool saveQueue(const Entry& queue);

struct Queued {
  bool saved = false;              // the report waits in the queue file
  bool withoutScreenshot = false;  // its screenshot could not be sealed, so it waits without it
};
// Appends a report, keeping the newest maxQueued.
Queued enqueue(Entry entry);

}  // namespace tavix::Feedback
