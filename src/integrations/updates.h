#pragma once
// Self-update as the user meets it: the preflight of where the running copy
// lives, its dialog before a check the user asks for, the move into the
// install place, and a short step text that follows the updater's reports
// into the log and onto the page.
//
// Everything here runs on the main thread.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "integrations/update_preflight.h"
#include "integrations/updater.h"

namespace tavix {

// What the program asks of its updater; the application delegate is handed
// one.
class AppUpdater {
 public:
  virtual ~AppUpdater() = default;
  // At launch: the preflight, logged; shows nothing.
  virtual void start() = 0;
  // The check the user asks for on the page: the preflight and its dialog,
  // then the updater.
  virtual void checkForUpdates() = 0;
  // The check of the menu item: straight to the updater.
  virtual void checkWithoutPreflight() = 0;
  // The page hears of every step and of each cycle's end:
  // {"step"} while it runs, {"step": "idle", "result": "upToDate" | "failed" | "cancelled", "message"?}.
  std::function<void(const nlohmann::json&)> onChange;
};

class Updates final : public AppUpdater {
 public:
  // Where a move put the program, or why it didn't; and what of an earlier
  // copy there couldn't be moved out of its way, as a phrase.
  struct Moved {
    std::string folder;
    std::optional<std::string> error;
    std::optional<std::string> left = std::nullopt;
  };

  struct Env {
    std::unique_ptr<Updater> updater;           // none: the program's own, made on first use
    UpdateAlerts* alerts = nullptr;             // none: checks run without asking
    std::function<Preflight()> preflight;       // none: Preflight::run
    // Puts a copy of the running program into the install place; none:
    // moveIntoInstallPlace.
    std::function<Moved(const Preflight&)> move;
    // Starts the copy in a folder; done(error or none) on the main thread,
    // once it runs. None: the program there, through NewCopy.
    std::function<void(const std::string& folder, std::function<void(std::optional<std::string>)>)> relaunch;
    std::function<void()> quit;
  };

  Updates();
  explicit Updates(Env env);
  // Replaces how updates are done (tests).
  void configure(Env env);

  void start() override;
  void checkForUpdates() override;
  void checkWithoutPreflight() override;
  // The updater's reports.
  void handle(const UpdateEvent& event);

  const std::string& step() const { return step_; }
  const std::optional<Preflight>& lastPreflight() const { return lastPreflight_; }

  // The dialog for a preflight with problems.
  static UpdateAlerts::Alert preflightAlert(const Preflight& p);
  static std::string describe(const UpdateError& error);
  void failed(const std::string& step, const std::string& error);

  // Copies the program and its web folder into the install place as an
  // install of its own (with its manifest), replacing only an earlier
  // install there, and adds it to the user's applications menu.
  static Moved moveIntoInstallPlace(const Preflight& p);

 private:
  Updater& updater();
  void setStep(const std::string& step);
  void moveToApplications(const Preflight& p);
  void relaunchFrom(const std::string& folder);
  void checking();
  void notChecking();
  void failedInCycle(const std::string& step, const std::optional<UpdateError>& error);

  Env env_;
  std::string step_ = "idle";
  std::optional<Preflight> lastPreflight_;
  std::optional<UpdateError> loggedInCycle_;  // the failure this cycle already logged
};

}  // namespace tavix
