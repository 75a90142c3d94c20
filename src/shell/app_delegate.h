#pragma once
// The application delegate: lives for the whole process and owns every
// long-lived object of the dashboard (window, store, stats, orb, calendar,
// folder watcher, timers, queues). Each of its duties lives in a file of its
// own: launch.cpp, window.cpp, page_load.cpp, pushes.cpp, observers.cpp,
// briefs.cpp, enable_requests.cpp, unlock.cpp.
//
// The bridge sees the public part only: the lifecycle, the menu actions,
// the pushes, the services it hands page commands to, and a few named steps.
//
// Everything here runs on the main thread unless a comment says otherwise.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "audio/orb_audio.h"
#include "core/refusal.h"
#include "companion/companion_call.h"
#include "integrations/calendar_feed.h"
#include "integrations/weather.h"
#include "platform/file_stamp.h"
#include "platform/scheduler.h"
#include "platform/serial_queue.h"
#include "shell/dashboard_window.h"
#include "shell/mic_watch.h"
#include "shell/orb_pace.h"
#include "shell/system_stats.h"
#include "sources/sales/live_stats_timers.h"
#include "sources/sales/sales_api.h"
#include "store/data_store.h"
#include "store/folder_watch.h"

namespace tavix {

class AppPicker;
class AudioTap;
class FileWatch;
class AppUpdater;
class VoiceSession;
class Confirmer;
class FilePicker;
class MicUsers;
class NetMonitor;
class PowerEvents;

namespace testing {
class ShellHarness;
}

class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
 public:
  // What the delegate is given: the platform seams and the services that
  // other subsystems provide; tests pass fakes.
  struct Platform {
    Scheduler* scheduler = nullptr;
    PowerEvents* power = nullptr;
    NetMonitor* net = nullptr;
    FileWatch* files = nullptr;  // the folder watcher's monitors; none: the real ones
    MicUsers* mic = nullptr;     // who records from a microphone; none: no microphone watch
    AudioTap* tap = nullptr;     // what the orb hears; none: only the voice session's levels
    Confirmer* confirmer = nullptr;  // asks before a deletion; none: nothing is deleted
    FilePicker* picker = nullptr;    // the folder chooser; none: nothing is chosen
    CalendarStore* calendar = nullptr;  // the calendar service; none: no calendars
    AppPicker* appPicker = nullptr;  // lets the user choose an installed application; none: no choice
    VoiceSession* voice = nullptr;   // the voice agent; none: a VoiceSessionManager of the delegate's own
    AppUpdater* updater = nullptr;      // the self-updater; none: an Updates of the delegate's own
    SalesAPI* sales = nullptr;       // the sales sources; none: the real ones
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

  // ---- the page (page_load.cpp) ----
  // The page said "ready": sends it everything it shows; the first time
  // also starts the work that waits for the page.
  void pageDidLoad();
  bool pageReady() const { return pageReady_; }
  // The page's messages go to handler (set by the bridge).
  void setPageMessageHandler(std::function<void(const nlohmann::json& body)> handler);
  // Makes the next data reload send the panel definitions again.
  void forgetPanelDefs() { lastDefs_.clear(); }

  // ---- pushes (pushes.cpp) ----
  void send(const std::string& type, const nlohmann::json& data);
  // The page's "data" message (the whole snapshot) or, given the changed
  // names, its "dataPatch" (only those), as the script that hands it over:
  // made on the calling thread, the work queue, straight from the store's
  // cache, so the content is never held twice. A large one first gives back
  // the memory the work before it freed.
  static std::string dataScript(const DataStore& store,
                                const std::optional<std::vector<std::string>>& changed = std::nullopt);
  // Hands the page a script made off the main thread (dataScript(), the
  // signature); dropped while the page is not ready. A large one's memory
  // goes back to the system once handed over.
  void sendScript(std::string script);
  // A figure pushed again and again (the clock, the system figures, the
  // calendar, the folder's state, storage, weather): one equal to the last of
  // its type that this page was sent is not sent again.
  void sendFigure(const std::string& type, const nlohmann::json& data);
  // One orb-level call; true when it sent levels.
  OrbPace::Tick orbTick();
  void reloadData(bool force);
  // An edit of the data folder: run on the work queue, followed by a forced
  // re-read, after which the page gets the whole snapshot ("data"); then
  // `done` runs on the main thread with the edit's refusal (none: written).
  // The page's edits and the voice agent's go this one way.
  using DataEdit = std::function<Refusal(DataStore&)>;
  void editData(DataEdit edit, std::function<void(AppDelegate&, const Refusal&)> done);
  void pushStats();
  void refreshWeather();
  // A refresh the user asked for: a toast then says how it went.
  void refreshWeatherAsked();
  void pushClock();
  void pushStorage();
  void pushFolderState();
  void pushCalendar();
  // With setup done, tidySignature() on the data folder.
  void ensureSignatureUploadOnly();
  // Clears an old sample or ink image from the folder; when it did, the next
  // reload sends the signature again and the tidying is logged.
  void tidySignature(const std::string& folder);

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
  // Writes the brief the page made; the push waiting for it goes with it.
  void writeBrief(const std::string& markdown);
  void requestBriefNow(const std::string& reason, const nlohmann::json& extra);
  void askBrief();
  void scheduleMorningBrief(const std::string& reason);
  void autoWakeBrief(const std::string& reason);
  bool noteDisplayWakeDay();

  // ---- panel enable requests (enable_requests.cpp) ----
  static constexpr const char* enableHandledKey = "panelEnableHandled";
  // File name -> modification time of request files already dealt with.
  static std::map<std::string, double> enableMarks();
  void checkPanelEnableRequests();

  // ---- microphone watch (mic_watch.cpp) ----
  void startMicWatch();
  void micStarted(const std::string& appId);
  MicWatch* micWatch() { return micWatch_.get(); }

  // The program's version ("" when unknown).
  static std::string version();

  // ---- state, read by the bridge ----
  Scheduler& scheduler() { return *platform_.scheduler; }
  DataStore& store() { return store_; }
  SerialQueue& work() { return work_; }
  SerialQueue& briefRequests() { return briefReqQ_; }
  OrbAudio& audio() { return audio_; }
  CalendarFeed& calendar() { return cal_; }
  CompanionCall& companion() { return companion_; }
  DashboardWindow* window() { return window_.get(); }
  SystemStats& stats() { return stats_; }
  Confirmer* confirmer() { return platform_.confirmer; }
  FilePicker* filePicker() { return platform_.picker; }
  SalesAPI& sales() { return *sales_; }
  bool liveStatsStarted() const { return liveStats_ && liveStats_->started(); }
  AppPicker* appPicker() { return platform_.appPicker; }
  VoiceSession& voice() { return *platform_.voice; }
  AppUpdater& updater() { return *platform_.updater; }

  // Runs fn on the main thread later, while the delegate lives.
  void postMain(std::function<void(AppDelegate&)> fn);

 private:
  friend class testing::ShellHarness;

  explicit AppDelegate(Platform platform);
  // The live-stats feed: a sync now, every 900 s and on a request file.
  void startLiveStats();
  CompanionCall::Deps companionDeps();
  // Fetches the weather and sends it; done (when given) hears whether a
  // forecast came, unless a newer refresh overtook this one.
  void fetchWeather(std::function<void(AppDelegate&, bool fetched)> done);
  // A timer action that holds the delegate weakly.
  std::function<void()> weakly(void (AppDelegate::*method)());
  void installSystemObservers();
  void installMorningBriefObservers();
  void armMorningBrief();
  // The morning brief starts: the push waits for the page's brief.
  void startMorningBrief(std::uint64_t gen);
  void stopNetWait();
  void enableRequestsTaken(const DataStore::EnableRequests& outcome, const std::map<std::string, double>& marks);

  Platform platform_;
  std::unique_ptr<VoiceSession> ownVoice_;  // when the platform gave none
  std::unique_ptr<AppUpdater> ownUpdater_;     // when the platform gave none
  std::function<void(const nlohmann::json& body)> onPageMessage_;

  bool pageReady_ = false;
  bool firstPageLoaded_ = false;
  float lastLevel_ = -1.0f;
  std::optional<nlohmann::json> weather_;
  Weather::Refreshes weatherRefreshes_;
  std::string lastDefs_;
  std::map<std::string, std::string> lastFigures_;  // type -> the message last sent to this page
  bool pendingWatch_ = false;
  // The brief push that waits for the next brief the page writes (kind, extra).
  std::optional<std::pair<std::string, nlohmann::json>> pendingPost_;
  // The morning brief (briefs.cpp).
  bool morningArmed_ = true;
  std::uint64_t morningGen_ = 0;
  bool macWakePending_ = false;
  std::optional<Scheduler::TimePoint> lastOnDemand_;  // none: never
  bool enableBusy_ = false;
  std::vector<Scheduler::TimerId> timers_;
  std::unique_ptr<DashboardWindow> window_;
  DataStore store_;
  SystemStats stats_;
  OrbAudio audio_;
  std::unique_ptr<OrbPace> orbPace_;  // the orb-level timer, from launch on
  CalendarFeed cal_;
  CompanionCall companion_;
  std::unique_ptr<SalesAPI> ownSales_;
  SalesAPI* sales_ = nullptr;
  std::unique_ptr<LiveStatsTimers> liveStats_;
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
