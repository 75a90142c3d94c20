#include "shell/gtk/app_gtk.h"

#include <gtk/gtk.h>

#include <memory>

#include "companion/ax_companion_app.h"
#include "core/config.h"
#include "core/log.h"
#include "desktop_files.h"
#include "integrations/updates.h"
#include "platform/atspi_accessibility.h"
#include "platform/eds_calendar_store.h"
#include "platform/http.h"
#include "platform/net_monitor.h"
#include "platform/power_events.h"
#include "platform/mic_capture_pulse.h"
#include "platform/pulse_audio_player.h"
#include "platform/pulse_stream_player.h"
#include "platform/web_socket_soup.h"
#include "platform/pulse_audio_tap.h"
#include "platform/pulse_mic_users.h"
#include "platform/web_root.h"
#include "platform/x11_windows.h"
#include "shell/app_activity.h"
#include "shell/app_delegate.h"
#include "shell/gtk/app_picker_gtk.h"
#include "shell/gtk/dashboard_window_gtk.h"
#include "shell/gtk/dialogs_gtk.h"
#include "shell/gtk/render_mode_gtk.h"
#include "shell/single_dialogs.h"
#include "version.h"
#include "voice/voice_session.h"

namespace tavix {
// The desktop entry and icon carry the id the application registers with.
static_assert(Config::bundleID == DesktopFiles::appId, "TAVIX_APP_ID must be the application id");

namespace {

struct App {
  GtkApplication* gtk = nullptr;
  GLibScheduler scheduler;
  std::unique_ptr<PowerEvents> power;
  std::unique_ptr<NetMonitor> net;
  std::unique_ptr<MicUsers> mic;
  std::unique_ptr<Accessibility> ax;
  std::unique_ptr<CompanionApp> companion;
  std::unique_ptr<AudioTap> tap;
  std::unique_ptr<AudioPlayer> speech;
  std::unique_ptr<StreamPlayer> agentSpeech;
  std::unique_ptr<MicCapture> agentMic;
  std::unique_ptr<WebSocketClient> sockets;
  std::unique_ptr<CalendarStore> calendar;
  std::unique_ptr<Confirmer> confirmer;
  std::unique_ptr<FilePicker> folderPicker;
  std::unique_ptr<SingleConfirmer> singleConfirmer;
  std::unique_ptr<SingleFilePicker> singlePicker;
  std::unique_ptr<UpdateAlerts> updateAlerts;
  std::unique_ptr<GtkAppPicker> appPicker;
  std::unique_ptr<SingleAppPicker> singleAppPicker;
  std::unique_ptr<VoiceSession> voice;
  std::unique_ptr<AppUpdater> updater;
  std::shared_ptr<AppDelegate> delegate;  // declared last: goes first
  GMenu* menu = nullptr;
  GMenu* fullScreenSection = nullptr;  // held by menu
  std::unique_ptr<AppActivity> activity;
  bool launched = false;
};

using Action = void (*)(App&);

void addAction(App& app, const char* name, Action fn, std::initializer_list<const char*> accels) {
  GSimpleAction* action = g_simple_action_new(name, nullptr);
  struct Bound {
    App* app;
    Action fn;
  };
  g_signal_connect_data(
      action, "activate",
      G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
        auto* b = static_cast<Bound*>(data);
        b->fn(*b->app);
      }),
      new Bound{&app, fn}, [](gpointer data, GClosure*) { delete static_cast<Bound*>(data); }, GConnectFlags(0));
  g_action_map_add_action(G_ACTION_MAP(app.gtk), G_ACTION(action));
  g_object_unref(action);
  std::vector<const char*> list(accels);
  list.push_back(nullptr);
  const std::string detailed = std::string("app.") + name;
  gtk_application_set_accels_for_action(app.gtk, detailed.c_str(), list.data());
}

GMenu* section(std::initializer_list<std::pair<std::string, const char*>> items) {
  GMenu* menu = g_menu_new();
  for (const auto& [label, action] : items) g_menu_append(menu, label.c_str(), action);
  return menu;
}

void appendSubmenu(GMenu* bar, const char* title, std::initializer_list<GMenu*> sections) {
  GMenu* menu = g_menu_new();
  for (GMenu* s : sections) {
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(s));
    g_object_unref(s);
  }
  g_menu_append_submenu(bar, title, G_MENU_MODEL(menu));
  g_object_unref(menu);
}

void installMenus(App& app) {
  const std::string name(Config::displayName);
  addAction(app, "about", [](App& a) {
    gtk_show_about_dialog(gtk_application_get_active_window(a.gtk), "program-name", std::string(Config::displayName).c_str(),
                          "version", Version::string, "comments", "A heads-up dashboard for your working day.", nullptr);
  }, {});
  addAction(app, "check-updates", [](App& a) { a.delegate->checkForUpdates(); }, {});
  addAction(app, "settings", [](App& a) { a.delegate->openSettings(); }, {"<Control>comma"});
  addAction(app, "hide", [](App& a) { a.delegate->minimize(); }, {"<Control>h"});
  addAction(app, "quit", [](App& a) { g_application_quit(G_APPLICATION(a.gtk)); }, {"<Control>q"});
  addAction(app, "undo", [](App& a) { a.delegate->editingCommand("Undo"); }, {"<Control>z"});
  addAction(app, "redo", [](App& a) { a.delegate->editingCommand("Redo"); }, {"<Control><Shift>z"});
  addAction(app, "cut", [](App& a) { a.delegate->editingCommand("Cut"); }, {"<Control>x"});
  addAction(app, "copy", [](App& a) { a.delegate->editingCommand("Copy"); }, {"<Control>c"});
  addAction(app, "paste", [](App& a) { a.delegate->editingCommand("Paste"); }, {"<Control>v"});
  addAction(app, "select-all", [](App& a) { a.delegate->editingCommand("SelectAll"); }, {"<Control>a"});
  addAction(app, "reload-data", [](App& a) { a.delegate->reloadDataMenu(); }, {"<Control>r"});
  addAction(app, "reload-page", [](App& a) { a.delegate->reloadPage(); }, {"<Control><Shift>r"});
  addAction(app, "fullscreen", [](App& a) { a.delegate->toggleFullScreen(); }, {"<Control><Super>f", "F11"});
  addAction(app, "minimize", [](App& a) { a.delegate->minimize(); }, {"<Control>m"});
  addAction(app, "zoom", [](App& a) { a.delegate->zoom(); }, {});

  app.menu = g_menu_new();
  appendSubmenu(app.menu, name.c_str(),
                {section({{"About " + name, "app.about"}, {"Check for Updates…", "app.check-updates"}}),
                 section({{"Settings…", "app.settings"}}),
                 section({{"Hide " + name, "app.hide"}}),
                 section({{"Quit " + name, "app.quit"}})});
  appendSubmenu(app.menu, "Edit",
                {section({{"Undo", "app.undo"}, {"Redo", "app.redo"}}),
                 section({{"Cut", "app.cut"}, {"Copy", "app.copy"}, {"Paste", "app.paste"}, {"Select All", "app.select-all"}})});
  app.fullScreenSection = section({{"Enter Full Screen", "app.fullscreen"}});
  appendSubmenu(app.menu, "View",
                {section({{"Reload Data", "app.reload-data"}, {"Reload Dideruvod", "app.reload-page"}}),
                 app.fullScreenSection});
  appendSubmenu(app.menu, "Window", {section({{"Minimise", "app.minimize"}, {"Zoom", "app.zoom"}})});
  gtk_application_set_menubar(app.gtk, G_MENU_MODEL(app.menu));
}

bool anyWindowActive() {
  GListModel* windows = gtk_window_get_toplevels();
  const guint n = g_list_model_get_n_items(windows);
  for (guint i = 0; i < n; ++i) {
    g_autoptr(GtkWindow) window = GTK_WINDOW(g_list_model_get_item(windows, i));
    if (gtk_window_is_active(window)) return true;
  }
  return false;
}

void onFocusMoved(GObject*, GParamSpec*, gpointer data) {
  auto* app = static_cast<App*>(data);
  if (app->activity) app->activity->focusChanged(anyWindowActive());
}

// Every window of the process (the dashboard, dialogs, pickers) tells the
// activity tracker when it gains or loses the focus.
void onToplevelsChanged(GListModel* windows, guint position, guint, guint added, gpointer data) {
  for (guint i = position; i < position + added; ++i) {
    g_autoptr(GObject) window = G_OBJECT(g_list_model_get_item(windows, i));
    if (g_object_get_data(window, "tavix-focus-watched")) continue;
    g_object_set_data(window, "tavix-focus-watched", GINT_TO_POINTER(1));
    g_signal_connect(window, "notify::is-active", G_CALLBACK(onFocusMoved), data);
  }
  onFocusMoved(nullptr, nullptr, data);
}

void watchFocus(App& app) {
  app.activity = std::make_unique<AppActivity>(app.scheduler, [&app] {
    if (app.delegate) app.delegate->applicationDidBecomeActive();
  });
  GListModel* windows = gtk_window_get_toplevels();
  g_signal_connect(windows, "items-changed", G_CALLBACK(onToplevelsChanged), &app);
  onToplevelsChanged(windows, 0, 0, g_list_model_get_n_items(windows), &app);
}

// Where no place holds the page, the window and the log say where it was
// looked for and why each place can't serve it, rather than show an empty
// window.
std::optional<GtkDashboardWindow::Notice> pageNotice(const std::optional<std::string>& webRoot) {
  if (webRoot) return std::nullopt;
  const auto places = WebRoot::places();
  std::string missing, leadingOut, lines;
  for (const auto& place : places) {
    const bool out = WebRoot::pageIn(place) == WebRoot::Page::leadsOut;
    std::string& list = out ? leadingOut : missing;
    list += (list.empty() ? "" : ", ") + place;
    lines += "\n" + place + (out && places.size() > 1 ? " (its index.html leads out of this folder)" : "");
  }
  std::string why;
  if (!missing.empty()) why = "no index.html in " + missing;
  if (!leadingOut.empty()) {
    why += (why.empty() ? "" : "; ") + std::string("the index.html in ") + leadingOut + " leads out of its folder";
  }
  log("web: no page to show: " + why);
  const std::string name(Config::displayName);
  const std::string lead = places.size() > 1 ? "Its index.html is in none of these folders:\n"
                           : leadingOut.empty()
                               ? "Its index.html is not in this folder:\n"
                               : "Its index.html in this folder is a link that leads out of it, so it isn't shown:\n";
  return GtkDashboardWindow::Notice{name + " can't find its page",
                                    lead + lines + "\n\nInstalling " + name + " again puts it back."};
}

std::unique_ptr<DashboardWindow> makeWindow(App& app, DashboardWindow::Callbacks callbacks) {
  const auto webRoot = WebRoot::path();
  auto notice = pageNotice(webRoot);
  // A sandbox run keeps no window frame.
  const std::string frameKey = Config::sandboxSuite() ? "" : "windowFrame.VendrelDideruvodMain";
  auto window = std::make_unique<GtkDashboardWindow>(app.gtk, notice ? "" : *webRoot, frameKey, G_MENU_MODEL(app.menu),
                                                     std::move(callbacks), notice);
  g_signal_connect(window->gtkWindow(), "notify::fullscreened",
                   G_CALLBACK(+[](GObject* obj, GParamSpec*, gpointer data) {
                     GMenu* section = static_cast<App*>(data)->fullScreenSection;
                     if (!section) return;
                     const bool full = gtk_window_is_fullscreen(GTK_WINDOW(obj));
                     g_menu_remove(section, 0);
                     g_menu_insert(section, 0, full ? "Exit Full Screen" : "Enter Full Screen", "app.fullscreen");
                   }),
                   &app);
  watchFocus(app);
  return window;
}

}  // namespace

int runApplication(int argc, char** argv, const std::function<void(AppDelegate&)>& connect,
                   SoupWebSocketClient::Options sockets) {
  App app;
  g_set_application_name(std::string(Config::displayName).c_str());
  // One instance per user; a sandbox run stands apart.
  const GApplicationFlags flags = Config::sandboxSuite() ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
  app.gtk = gtk_application_new(std::string(Config::bundleID).c_str(), flags);

  g_signal_connect(app.gtk, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* a = static_cast<App*>(data);
                     if (a->launched) {
                       a->delegate->applicationShouldHandleReopen();
                       return;
                     }
                     a->launched = true;
                     a->delegate->applicationDidFinishLaunching();
                   }),
                   &app);
  g_signal_connect(app.gtk, "startup", G_CALLBACK(+[](GApplication*, gpointer) {
                     RenderMode::chooseForDisplay();
                     // Windows without a title of their own, and the window's icon, name Tavix.
                     gtk_window_set_default_icon_name(std::string(Config::bundleID).c_str());
                     // Dialogs, pickers and menus match the dark page.
                     g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
                   }),
                   nullptr);
  g_signal_connect(app.gtk, "shutdown", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* a = static_cast<App*>(data);
                     if (a->delegate) a->delegate->applicationWillTerminate();
                   }),
                   &app);

  app.power = std::make_unique<LogindPowerEvents>(
      LogindPowerEvents::Options{"", [](const std::string& line) { log(line); }});
  app.net = std::make_unique<GioNetMonitor>(Http::shared());
  auto pulse = std::make_shared<PulseConnection>(
      PulseConnection::Options{std::string(Config::displayName), std::string(Config::bundleID)});
  app.mic = std::make_unique<PulseMicUsers>(pulse);
  app.tap = std::make_unique<PulseAudioTap>(pulse);
  app.speech = std::make_unique<PulseAudioPlayer>(pulse);
  app.agentSpeech = std::make_unique<PulseStreamPlayer>(pulse);
  app.agentMic = std::make_unique<PulseMicCapture>(
      PulseMicCapture::Options{std::string(Config::displayName), std::string(Config::bundleID)});
  app.sockets = std::make_unique<SoupWebSocketClient>(std::move(sockets));
  AppDelegate::Platform platform;
  platform.scheduler = &app.scheduler;
  platform.power = app.power.get();
  platform.net = app.net.get();
  platform.mic = app.mic.get();
  platform.tap = app.tap.get();
  app.calendar = std::make_unique<EdsCalendarStore>();
  platform.calendar = app.calendar.get();
  app.confirmer = std::make_unique<GtkConfirmer>(app.gtk);
  app.folderPicker = std::make_unique<GtkFilePicker>(app.gtk);
  app.singleConfirmer = std::make_unique<SingleConfirmer>(*app.confirmer);
  app.singlePicker = std::make_unique<SingleFilePicker>(*app.folderPicker);
  platform.confirmer = app.singleConfirmer.get();
  platform.picker = app.singlePicker.get();
  platform.makeWindow = [&app](DashboardWindow::Callbacks callbacks) { return makeWindow(app, std::move(callbacks)); };
  app.ax = std::make_unique<AtspiAccessibility>([](const std::string& line) { log(line); });
  app.companion = std::make_unique<AxCompanionApp>(*app.ax, std::string(CompanionCall::appId), X11Windows::activate,
                                                   X11Windows::activePid);
  platform.companion = app.companion.get();
  platform.accessibilityTrusted = [&app] { return app.ax->trusted(); };
  platform.installMenus = [&app] { installMenus(app); };
  platform.quit = [&app] { g_application_quit(G_APPLICATION(app.gtk)); };
  app.updateAlerts = std::make_unique<GtkUpdateAlerts>(app.gtk);
  app.appPicker = std::make_unique<GtkAppPicker>(app.gtk);
  app.singleAppPicker = std::make_unique<SingleAppPicker>(*app.appPicker);
  platform.appPicker = app.singleAppPicker.get();
  VoiceSessionManager::Options voiceOptions{&app.scheduler, app.speech.get()};
  voiceOptions.sockets = app.sockets.get();
  voiceOptions.mic = app.agentMic.get();
  voiceOptions.agentPlayer = app.agentSpeech.get();
  app.voice = std::make_unique<VoiceSessionManager>(std::move(voiceOptions));
  platform.voice = app.voice.get();
  Updates::Env updates;
  updates.alerts = app.updateAlerts.get();
  updates.quit = platform.quit;
  app.updater = std::make_unique<Updates>(std::move(updates));
  platform.updater = app.updater.get();
  app.delegate = AppDelegate::create(std::move(platform));
  connect(*app.delegate);

  const int status = g_application_run(G_APPLICATION(app.gtk), argc, argv);
  g_signal_handlers_disconnect_by_data(gtk_window_get_toplevels(), &app);
  app.delegate.reset();
  if (app.menu) g_object_unref(app.menu);
  g_object_unref(app.gtk);
  return status;
}

}  // namespace tavix
