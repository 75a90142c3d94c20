#pragma once
// Notices applications that start using the microphone: it compares the
// microphone users with those of the last look and reports the first
// newcomer (in text order) through onStart. It looks 0.75 s after the users
// are told to have changed (changes within those 0.75 s share the look),
// and while nothing changes it sets no timer at all. Apps already recording
// when the watch starts are not reported until they stop and start again.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "platform/mic_users.h"
#include "platform/scheduler.h"

namespace tavix {

class MicWatch {
 public:
  MicWatch(MicUsers& users, Scheduler& scheduler);
  ~MicWatch();
  MicWatch(const MicWatch&) = delete;
  MicWatch& operator=(const MicWatch&) = delete;

  // Called on the main thread with the id of a newly started microphone user.
  std::function<void(const std::string& appId)> onStart;

  // Takes the current users as known, then watches.
  void start();

  // The microphone users, helper processes folded into their app, without
  // this program itself.
  std::set<std::string> inputApps() const;

  // An Electron or other helper's id folded into its app's id
  // ("com.x.app.helper.renderer" -> "com.x.app").
  static std::string withoutHelper(std::string id);

  // The installed app's display name; the id itself when none is installed.
  static std::string appName(const std::string& appId);

  // Whether a microphone start by appId brings the dashboard forward under
  // the settings ("micMode", "micAllow", "micExclude"); none when
  // "frontOnMic" is false and nothing at all should happen.
  static std::optional<bool> shouldFire(const nlohmann::json& settings, const std::string& appId);

 private:
  void changed();
  void look();

  MicUsers& users_;
  Scheduler& scheduler_;
  std::set<std::string> active_;
  bool started_ = false;
  std::optional<Scheduler::TimerId> look_;  // the look a change asked for
};

}  // namespace tavix
