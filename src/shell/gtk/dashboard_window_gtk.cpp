#include "shell/gtk/dashboard_window_gtk.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <cmath>
#include <mutex>

#include "core/config.h"
#include "core/log.h"
#include "platform/checked_json.h"
#include "platform/desktop.h"
#include "platform/gobject_ref.h"
#include "platform/prefs.h"
#include "shell/gtk/kept_keys_gtk.h"
#include "shell/gtk/key_count_gtk.h"
#include "shell/gtk/orb_layer_gtk.h"
#include "shell/gtk/render_mode_gtk.h"
#include "shell/reload_backoff.h"
#include "shell/screen_pick.h"
#include "shell/window_frame.h"

namespace tavix {
namespace {

constexpr const char* kOwnPage = "vdb://app/";
constexpr int kMinWidth = 960;
constexpr int kMinHeight = 540;
constexpr guint kLoadTimeoutSeconds = 60;
// How often the page's processes measure their memory. Each look reads the
// process's whole memory map, tens of milliseconds of work; a window that
// sits on screen all day with one small page need not look more often. The
// system's own memory pressure still reaches them as it comes.
constexpr double kMemoryPollSeconds = 300;

// The header bar is the window's title bar and the strip that drags it: slim
// and as dark as the page below it.
constexpr const char* kWindowCss =
    "window.tavix-dashboard { background: black; }"
    // Without a compositor the frame's edges (where it is resized) stay dark.
    "window.tavix-dashboard.solid-csd { padding: 3px; border: 1px solid #1a2027;"
    " box-shadow: inset 0 0 0 3px #05070a; }"
    "window.tavix-dashboard.fullscreen, window.tavix-dashboard.maximized { padding: 0; border: none; box-shadow: none; }"
    "headerbar.tavix-strip { min-height: 26px; padding: 0 6px; background: #05070a; border: none;"
    " box-shadow: none; color: #8b96a6; }"
    "headerbar.tavix-strip:backdrop { background: #05070a; color: #586271; }"
    "headerbar.tavix-strip .title { font-size: 0.85em; font-weight: normal; }"
    "headerbar.tavix-strip windowcontrols button { min-height: 18px; min-width: 18px; padding: 2px; margin: 0 1px; }"
    // A notice in place of the page, in the page's own colours.
    ".tavix-notice { background: black; color: #c9d1db; }"
    ".tavix-notice .title { font-size: 1.6em; font-weight: bold; color: #e8edf3; }";

// The part of the monitor that windows may use (without panels and docks).
Rect workArea(GdkMonitor* monitor) {
  GdkRectangle area;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_MONITOR(monitor)) {
    gdk_x11_monitor_get_workarea(monitor, &area);
  } else
#endif
  {
    gdk_monitor_get_geometry(monitor, &area);
  }
  return Rect{static_cast<double>(area.x), static_cast<double>(area.y), static_cast<double>(area.width),
              static_cast<double>(area.height)};
}

// The first frame: centred on the display's first monitor, else the
// fallback size. Where it goes is the window manager's choice.
Rect firstFrame(GdkDisplay* display) {
  GListModel* monitors = gdk_display_get_monitors(display);
  if (g_list_model_get_n_items(monitors) == 0) return ScreenPick::fallback;
  g_autoptr(GdkMonitor) first = GDK_MONITOR(g_list_model_get_item(monitors, 0));
  return ScreenPick::centred(workArea(first));
}

// A title and its detail, centred on black.
GtkWidget* noticeWidget(const GtkDashboardWindow::Notice& notice) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
  gtk_widget_add_css_class(box, "tavix-notice");
  gtk_widget_set_hexpand(box, TRUE);
  gtk_widget_set_vexpand(box, TRUE);
  GtkWidget* title = gtk_label_new(notice.title.c_str());
  gtk_widget_add_css_class(title, "title");
  GtkWidget* detail = gtk_label_new(notice.detail.c_str());
  gtk_label_set_wrap(GTK_LABEL(detail), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(detail), 70);
  gtk_label_set_justify(GTK_LABEL(detail), GTK_JUSTIFY_CENTER);
  for (GtkWidget* label : {title, detail}) {
    gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(box), label);
  }
  gtk_widget_set_valign(title, GTK_ALIGN_END);
  gtk_widget_set_vexpand(title, TRUE);
  gtk_widget_set_valign(detail, GTK_ALIGN_START);
  gtk_widget_set_vexpand(detail, TRUE);
  return box;
}

bool isOwnPage(const char* uri) { return uri && g_str_has_prefix(uri, kOwnPage); }

// Serves vdb://app/<path> from the web folder of the context it was
// registered on.
void serveAsset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const WebAssets*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  g_autoptr(GUri) parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
  std::optional<WebAssets::File> file;
  if (parsed) file = assets->load(g_uri_get_path(parsed));  // GUri decodes the path
  if (!file) {
    // The equivalent of "file does not exist", with no response.
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "file does not exist");
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  const gsize size = file->bytes.size();
  GBytes* bytes = g_bytes_new(file->bytes.data(), size);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, file->contentType.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", file->contentType.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// A web context for one window: it serves that window's web folder and
// measures memory at a calm pace. The caller owns it.
WebKitWebContext* dashboardContext(const std::string& webRoot) {
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
  // The network process is the whole program's, started with the first
  // view: its settings are given once, before that.
  static std::once_flag network;
  std::call_once(network, [memory] { webkit_network_session_set_memory_pressure_settings(memory); });
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  // The handler lives as long as the context, which the views keep too.
  webkit_web_context_register_uri_scheme(context, std::string(Config::scheme).c_str(), serveAsset,
                                         new WebAssets(webRoot),
                                         [](gpointer assets) { delete static_cast<WebAssets*>(assets); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(Config::scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(Config::scheme).c_str());
  return context;
}

}  // namespace

struct GtkDashboardWindow::Impl {
  Callbacks callbacks;
  std::string frameKey;
  GObjectRef<WebKitWebContext> context;  // this window's: serves its web folder
  GtkWindow* window = nullptr;        // owned by the application
  WebKitWebView* view = nullptr;      // owned by the window
  GtkWidget* popover = nullptr;       // owned by the header bar
  guint loadTimeout = 0;              // the running load's time-out
  std::unique_ptr<GtkOrbLayer> orb;   // when the window draws the orb
  std::unique_ptr<GtkKeyCount> keys;  // the keys handed to the page, told to it as each is pressed
  ReloadBackoff reloads;
  guint reloadTimer = 0;

  ~Impl() {
    if (reloadTimer) g_source_remove(reloadTimer);
    if (loadTimeout) g_source_remove(loadTimeout);
  }

  // The page's process ended under it (the out-of-memory killer, a crash):
  // the window would stay frozen, so the page is loaded again.
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED               ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                          : "was ended";
    const auto delay = self->reloads.afterCrash(ReloadBackoff::Clock::now());
    log(std::string("web: the page's process ") + why + "; loading the page again in " +
        std::to_string(delay.count()) + " ms");
    if (self->reloadTimer) g_source_remove(self->reloadTimer);
    self->reloadTimer = g_timeout_add(static_cast<guint>(delay.count()), &Impl::reloadPage, self);
  }

  static gboolean reloadPage(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->reloadTimer = 0;
    const char* uri = webkit_web_view_get_uri(self->view);
    webkit_web_view_load_uri(self->view, isOwnPage(uri) ? uri : kOwnPage);
    return G_SOURCE_REMOVE;
  }

  static void onScriptMessage(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Only our own page may command the host.
    if (!isOwnPage(webkit_web_view_get_uri(self->view))) return;
    g_autofree char* json = jsc_value_to_json(value, 0);
    if (!json || !self->callbacks.onMessage) return;
    nlohmann::json body;
    try {
      body = CheckedJson::parse(json);
    } catch (const CheckedJson::Refused&) {
      return;  // too deep, or not JSON: dropped like any malformed command
    }
    if (body.is_object() && body.contains("cmd") && body["cmd"] == "keysOnTheirWay") {
      self->answerKeysOnTheirWay();
      return;
    }
    self->callbacks.onMessage(body);
  }

  // The page holds a press that overtakes keys still on their way to it
  // (web/js/key_order.js); it learns of each key here, before the web view
  // queues it.
  void keyHanded(std::uint64_t count) const {
    if (!isOwnPage(webkit_web_view_get_uri(view))) return;
    const std::string script = "window.hud && hud.keys && hud.keys(" + std::to_string(count) + ")";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // The page, holding a press, asks whether keys are still on their way to it.
  // The web view passes a queued key on once it hears the page is done with
  // the one before; the page told that before it asked, so the key went out
  // before the question was read here, and the answer, sent now, comes to the
  // page after every key that was on its way.
  void answerKeysOnTheirWay() const {
    static constexpr char kScript[] = "window.hud && hud.keysAnswered && hud.keysAnswered()";
    webkit_web_view_evaluate_javascript(view, kScript, sizeof kScript - 1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && isOwnPage(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Links out of the page open in the user's browser or mail app, and only
    // when the user followed them.
    if (uri && webkit_navigation_action_is_user_gesture(action) && Desktop::isExternalLink(uri)) {
      Desktop::openURL(uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // A load that has not finished after the time-out is stopped, so the
  // view reports it as failed rather than waiting forever.
  void armLoadTimeout(bool on) {
    if (loadTimeout) g_source_remove(loadTimeout);
    loadTimeout = 0;
    if (!on) return;
    loadTimeout = g_timeout_add_seconds(kLoadTimeoutSeconds, +[](gpointer data) -> gboolean {
      auto* self = static_cast<Impl*>(data);
      self->loadTimeout = 0;
      webkit_web_view_stop_loading(self->view);
      return G_SOURCE_REMOVE;
    }, this);
  }

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (event == WEBKIT_LOAD_FINISHED) self->armLoadTimeout(false);
    if (event != WEBKIT_LOAD_STARTED) return;
    self->armLoadTimeout(true);
    if (self->orb) self->orb->place(OrbPlace{});  // until the new page says where
    if (self->callbacks.onNavigationStarted) self->callbacks.onNavigationStarted();
  }

  static gboolean onCloseRequest(GtkWindow*, gpointer data) {
    static_cast<Impl*>(data)->saveFrame();
    return FALSE;
  }

  static void onStripPressed(GtkGestureClick* click, int, double x, double y, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->popover) return;
    // Ours, not the title bar's own window menu.
    gtk_gesture_set_state(GTK_GESTURE(click), GTK_EVENT_SEQUENCE_CLAIMED);
    GdkRectangle at{static_cast<int>(x), static_cast<int>(y), 1, 1};
    gtk_popover_set_pointing_to(GTK_POPOVER(self->popover), &at);
    gtk_popover_popup(GTK_POPOVER(self->popover));
  }

  void saveFrame() const {
    if (frameKey.empty() || !window) return;
    int w = 0, h = 0;
    gtk_window_get_default_size(window, &w, &h);
    Config::prefs().set(frameKey, WindowFrame{w, h, gtk_window_is_maximized(window) != 0}.record());
  }

  void restoreFrame() const {
    if (frameKey.empty()) return;
    const auto frame = WindowFrame::stored(Config::prefs(), frameKey);
    if (!frame) return;
    if (frame->width >= kMinWidth && frame->height >= kMinHeight) {
      gtk_window_set_default_size(window, frame->width, frame->height);
    }
    if (frame->maximized) gtk_window_maximize(window);
  }
};

GtkDashboardWindow::GtkDashboardWindow(GtkApplication* app, const std::string& webRoot, const std::string& frameKey,
                                       GMenuModel* menu, Callbacks callbacks, const std::optional<Notice>& notice)
    : impl_(std::make_unique<Impl>()) {
  impl_->callbacks = std::move(callbacks);
  impl_->frameKey = frameKey;

  GtkWidget* window = gtk_application_window_new(app);
  impl_->window = GTK_WINDOW(window);
  gtk_window_set_title(impl_->window, std::string(Config::displayName).c_str());
  gtk_widget_set_size_request(window, kMinWidth, kMinHeight);
  gtk_widget_add_css_class(window, "tavix-dashboard");
  g_autoptr(GtkCssProvider) css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kWindowCss, -1);
  gtk_style_context_add_provider_for_display(gtk_widget_get_display(window), GTK_STYLE_PROVIDER(css),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  const Rect frame = firstFrame(gtk_widget_get_display(window));
  gtk_window_set_default_size(impl_->window, static_cast<int>(std::floor(frame.width)), static_cast<int>(frame.height));
  impl_->restoreFrame();
  g_signal_connect(window, "close-request", G_CALLBACK(Impl::onCloseRequest), impl_.get());
  keepToolkitKeysFromWebView(window);

  impl_->context.reset(dashboardContext(webRoot));
  WebKitWebContext* context = impl_->context.get();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::host", G_CALLBACK(Impl::onScriptMessage), impl_.get());
  webkit_user_content_manager_register_script_message_handler(content, "host", nullptr);
  if (RenderMode::hostDrawsOrb()) {
    // Tells the page before its scripts run that the window draws the orb.
    WebKitUserScript* script =
        webkit_user_script_new("window.hudOrbByHost = true;", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    impl_->orb = std::make_unique<GtkOrbLayer>();
  }
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  if (!RenderMode::hardwareAccelerated()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  impl_->view = WEBKIT_WEB_VIEW(view);
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(impl_->view, &clear);  // the black window shows until the page paints
  g_signal_connect(view, "decide-policy", G_CALLBACK(Impl::onDecidePolicy), impl_.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(Impl::onLoadChanged), impl_.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(Impl::onWebProcessTerminated), impl_.get());
  gtk_widget_set_hexpand(view, TRUE);
  gtk_widget_set_vexpand(view, TRUE);
  impl_->keys = std::make_unique<GtkKeyCount>(view, [impl = impl_.get()](std::uint64_t count) { impl->keyHanded(count); });
  keepFocusFromHiddenTextView(window, view);

  // The title bar: the window's name, minimise and close, and the strip that
  // drags the window (a double click zooms it). It sits above the page, so
  // every control of the page keeps its clicks.
  GtkWidget* header = gtk_header_bar_new();
  gtk_widget_add_css_class(header, "tavix-strip");
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(header), ":minimize,close");
  gtk_header_bar_set_title_widget(GTK_HEADER_BAR(header), gtk_label_new(std::string(Config::displayName).c_str()));
  gtk_widget_add_css_class(gtk_header_bar_get_title_widget(GTK_HEADER_BAR(header)), "title");
  if (menu) {
    impl_->popover = gtk_popover_menu_new_from_model(menu);
    g_object_add_weak_pointer(G_OBJECT(impl_->popover), reinterpret_cast<gpointer*>(&impl_->popover));
    gtk_widget_set_parent(impl_->popover, header);
    // The popover goes before the bar it hangs on, however the window closes.
    g_signal_connect(header, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* self = static_cast<Impl*>(data);
                       if (self->popover) gtk_widget_unparent(self->popover);
                     }),
                     impl_.get());
    GtkGesture* click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_SECONDARY);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
    g_signal_connect(click, "pressed", G_CALLBACK(Impl::onStripPressed), impl_.get());
    gtk_widget_add_controller(header, GTK_EVENT_CONTROLLER(click));
  }
  gtk_window_set_titlebar(impl_->window, header);

  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), view);
  if (impl_->orb) gtk_overlay_add_overlay(GTK_OVERLAY(overlay), impl_->orb->widget());
  if (notice) {
    // The view stays for the host's calls, hidden under the notice.
    gtk_widget_set_visible(view, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), noticeWidget(*notice));
  }
  gtk_window_set_child(impl_->window, overlay);
}

GtkDashboardWindow::~GtkDashboardWindow() {
  impl_->armLoadTimeout(false);
  // The window may be gone already (closed by the user); the popover went
  // with it then.
  if (impl_->popover) {
    g_object_remove_weak_pointer(G_OBJECT(impl_->popover), reinterpret_cast<gpointer*>(&impl_->popover));
    gtk_widget_unparent(impl_->popover);
  }
}

void GtkDashboardWindow::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void GtkDashboardWindow::orbLevels(const OrbBands& bands) {
  if (impl_->orb) impl_->orb->levels(bands);
}

void GtkDashboardWindow::placeOrb(const OrbPlace& place) {
  if (impl_->orb) impl_->orb->place(place);
}

void GtkDashboardWindow::load(const std::string& url) { webkit_web_view_load_uri(impl_->view, url.c_str()); }

void GtkDashboardWindow::reload() { webkit_web_view_reload(impl_->view); }

bool GtkDashboardWindow::isMinimized() const {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(impl_->window));
  return surface && GDK_IS_TOPLEVEL(surface) &&
         (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
}

void GtkDashboardWindow::unminimize() { gtk_window_present(impl_->window); }

bool GtkDashboardWindow::isFullScreen() const { return gtk_window_is_fullscreen(impl_->window); }

bool GtkDashboardWindow::isActive() const { return gtk_window_is_active(impl_->window); }

void GtkDashboardWindow::toggleFullScreen() {
  if (gtk_window_is_fullscreen(impl_->window)) {
    gtk_window_unfullscreen(impl_->window);
  } else {
    gtk_window_fullscreen(impl_->window);
  }
}

void GtkDashboardWindow::toggleMaximized() {
  if (gtk_window_is_maximized(impl_->window)) {
    gtk_window_unmaximize(impl_->window);
  } else {
    gtk_window_maximize(impl_->window);
  }
}

void GtkDashboardWindow::minimize() { gtk_window_minimize(impl_->window); }

void GtkDashboardWindow::recentre() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(impl_->window));
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(impl_->window));
  GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_surface(display, surface) : nullptr;
  GListModel* monitors = gdk_display_get_monitors(display);
  g_autoptr(GdkMonitor) first = (!monitor && g_list_model_get_n_items(monitors) > 0)
                                    ? GDK_MONITOR(g_list_model_get_item(monitors, 0))
                                    : nullptr;
  if (!monitor) monitor = first;
  if (!monitor) return;
  const Rect frame = ScreenPick::centred(workArea(monitor));
  if (gtk_window_is_maximized(impl_->window)) gtk_window_unmaximize(impl_->window);
  // The window manager places the window; the size is ours. GTK 4 uses the
  // default size only before the window is first shown, so a shown window
  // is resized through X.
  const int width = static_cast<int>(std::floor(frame.width)), height = static_cast<int>(frame.height);
  gtk_window_set_default_size(impl_->window, width, height);
#ifdef GDK_WINDOWING_X11
  if (surface && GDK_IS_X11_SURFACE(surface)) {
    XResizeWindow(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface),
                  static_cast<unsigned>(width), static_cast<unsigned>(height));
  }
#endif
}

void GtkDashboardWindow::present() { gtk_window_present(impl_->window); }

void GtkDashboardWindow::editingCommand(const std::string& command) {
  webkit_web_view_execute_editing_command(impl_->view, command.c_str());
}

void* GtkDashboardWindow::gtkWindow() const { return impl_->window; }

void GtkDashboardWindow::snapshot(std::function<void(std::optional<std::string> png)> done) {
  using Done = std::function<void(std::optional<std::string>)>;
  webkit_web_view_get_snapshot(
      impl_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> finish(static_cast<Done*>(data));
        g_autoptr(GdkTexture) texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (!texture) return (*finish)(std::nullopt);
        g_autoptr(GBytes) png = gdk_texture_save_to_png_bytes(texture);
        gsize size = 0;
        const auto* bytes = static_cast<const char*>(g_bytes_get_data(png, &size));
        (*finish)(std::string(bytes, size));
      },
      new Done(std::move(done)));
}

}  // namespace tavix
