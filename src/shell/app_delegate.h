#pragma once
// The application delegate: lives for the whole process and owns every
// long-lived object of the dashboard (window, store, stats, orb, calendar,
// folder watcher, timers, queues). Each of its duties lives in a file of its
// own: launch.cpp, window.cpp, pushes.cpp, unlock.cpp.
//
// Everything here runs on the main thread unless a comment says otherwise.

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "audio/orb_audio.h"
#include "companion/companion_call.h"
#include "integrations/calendar_feed.h"
#include "platform/file_stamp.h"
#include "platform/scheduler.h"
#include "platform/serial_queue.h"
#include "shell/dashboard_window.h"
#include "shell/mic_watch.h"
#include "shell/system_stats.h"
#include "store/data_store.h"
#include "store/folder_watch.h"

namespace tavix {

class AppPicker;
class FileWatch;
class Confirmer;
class FilePicker;
class MicUsers;
class NetMonitor;
class PowerEvents;

class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
 public:
  // What the delegate needs from the platform; tests pass fakes.
  struct Platform {
    Scheduler* scheduler = nullptr;
    PowerEvents* power = nullptr;
    NetMonitor* net = nullptr;
    FileWatch* files = nullptr;  // the folder watcher's monitors; none: the real ones
    MicUsers* mic = nullptr;     // who records from a microphone; none: no microphone watch
    Confirmer* confirmer = nullptr;  // asks before a deletion; none: nothing is deleted
    FilePicker* picker = nullptr;    // the folder chooser; none: nothing is chosen
    std::function<std::unique_ptr<DashboardWindow>(DashboardWindow::Callbacks)> makeWindow;
    std::function<bool()> accessibilityTrusted;
    CompanionApp* companion = nullptr;  // the companion chat app; none: its call cannot be controlled
    std::function<void()> installMenus;  // builds and installs the menus and their shortcuts
    std::function<void()> quit;
  };

  static std::shared_ptr<AppDelegate> create(Platform platform);
  ~AppDelegate();

  // ---- lifecycle (launch.cpp) ----
  void applicationDidFinishLaunching();
  void applicationShouldHandleReopen();
  void applicationWillTerminate();
  void applicationDidBecomeActive();

  // ---- menu actions ----
  void openSettings();
  void reloadDataMenu();
  void reloadPage();
  void toggleFullScreen();
  void minimize();
  void zoom();
  void editingCommand(const std::string& command);
  void checkForUpdates();

  // ---- window (window.cpp) ----
  void buildWindow();
  void bringFront();

  // ---- pushes (pushes.cpp) ----
  void send(const std::string& type, const nlohmann::json& data);
  void orbTick();
  void reloadData(bool force);
  void pushStats();
  void refreshWeather();
  void pushClock();
  void pushStorage();
  void pushFolderState();
  void pushCalendar();
  void ensureSignatureUploadOnly();

  // ---- data folder ----
  FolderWatch& watch();
  void folderChanged();
  // Derives the data-file key on the work queue, then reloads (unlock.cpp).
  void unlock(const std::string& password);
  // Makes the next reload send the signature again. Work queue only.
  void forgetSentSignature() { lastSig_.reset(); }

  // ---- briefs (briefs.cpp) ----
  static constexpr double wakeBriefGraceSeconds = 15;        // after the network is seen up
  static constexpr double wakeNetworkFallbackSeconds = 60;   // without network
  static constexpr double wakeBriefMinInterval = 10800;      // between wake briefs
  static constexpr double onDemandDebounceSeconds = 10;
  static constexpr double briefRequestPollSeconds = 10;
  static constexpr const char* lastWakeBriefKey = "lastWakeBriefAt";
  static constexpr const char* lastDisplayWakeDayKey = "lastDisplayWakeDay";
  static constexpr const char* briefRequestHandledKey = "briefRequestHandledMtime";
  void checkBriefRequests();
  void requestBriefNow(const std::string& reason, const nlohmann::json& extra);
  void askBrief();
  void scheduleMorningBrief(const std::string& reason);
  void autoWakeBrief(const std::string& reason);
  bool noteDisplayWakeDay();

  // ---- panel enable requests (enable_requests.cpp) ----
  static constexpr const char* enableHandledKey = "panelEnableHandled";
  void checkPanelEnableRequests();

  // ---- microphone watch (mic_watch.cpp) ----
  void startMicWatch();
  void micStarted(const std::string& appId);
  MicWatch* micWatch() { return micWatch_.get(); }

  // The page's messages arrive here (set by the bridge).
  std::function<void(const nlohmann::json& body)> onPageMessage;
  // Lets the user choose an installed application ("pickApp"); not owned.
  AppPicker* appPicker = nullptr;

  // The program's version ("" when unknown).
  static std::string version();

  // ---- state, read by the bridge ----
  Scheduler& scheduler() { return *platform_.scheduler; }
  DataStore& store() { return store_; }
  SerialQueue& work() { return work_; }
  SerialQueue& briefRequests() { return briefReqQ_; }
  SerialQueue& axQueue() { return axQueue_; }
  OrbAudio& audio() { return audio_; }
  CalendarFeed& calendar() { return cal_; }
  CompanionCall& companion() { return companion_; }
  DashboardWindow* window() { return window_.get(); }
  SystemStats& stats() { return stats_; }
  Confirmer* confirmer() { return platform_.confirmer; }
  FilePicker* filePicker() { return platform_.picker; }

  bool pageReady = false;
  float lastLevel = -1.0f;
  std::optional<nlohmann::json> weather;
  std::string lastDefs;
  bool pendingWatch = false;
  bool tavixLiveStarted = false;
  std::optional<std::pair<std::string, nlohmann::json>> pendingPost;
  // The morning brief (briefs.cpp).
  bool morningArmed = true;
  std::uint64_t morningGen = 0;
  bool macWakePending = false;
  std::optional<Scheduler::TimePoint> lastOnDemand;  // none: never
  bool enableBusy = false;
  std::vector<Scheduler::TimerId> timers;

  // Runs fn on the main thread later, while the delegate lives.
  void postMain(std::function<void(AppDelegate&)> fn);

 private:
  explicit AppDelegate(Platform platform);
  CompanionCall::Deps companionDeps();
  // A timer action that holds the delegate weakly.
  std::function<void()> weakly(void (AppDelegate::*method)());
  void installSystemObservers();
  void installMorningBriefObservers();
  void armMorningBrief();
  void stopNetWait();
  void enableRequestsTaken(const DataStore::EnableRequests& outcome, const std::map<std::string, double>& marks);

  Platform platform_;
  std::unique_ptr<DashboardWindow> window_;
  DataStore store_;
  SystemStats stats_;
  OrbAudio audio_;
  CalendarFeed cal_;
  CompanionCall companion_;
  std::unique_ptr<FolderWatch> watch_;
  std::unique_ptr<MicWatch> micWatch_;
  bool netWait_ = false;  // the morning brief is waiting for the network

  // Read and written on the work queue only (the data reload).
  std::optional<std::int64_t> lastSig_;

  // Declared last: destroyed first, running what is queued while the rest
  // of the delegate still exists.
  SerialQueue axQueue_{"tavix.velk.ax"};
  SerialQueue briefReqQ_{"vdb.brief.requests"};
  SerialQueue work_{"vdb.work"};
};

}  // namespace tavix
