#include "shell/gtk/kept_keys_gtk.h"

#include <gtk/gtk.h>

namespace tavix {
namespace {

struct Key {
  guint keyval;
  GdkModifierType modifiers;
};

// The hidden text view's bindings that act on the view itself, as the
// toolkit binds them: the same triggers match the same presses.
constexpr Key kKept[] = {
    {GDK_KEY_F7, GdkModifierType(0)},       // shows its caret
    {GDK_KEY_Menu, GdkModifierType(0)},     // opens its menu
    {GDK_KEY_F10, GDK_SHIFT_MASK},          // opens its menu
    {GDK_KEY_period, GDK_CONTROL_MASK},     // opens its emoji chooser
    {GDK_KEY_semicolon, GDK_CONTROL_MASK},  // opens its emoji chooser
};

gboolean keep(GtkWidget*, GVariant*, gpointer) { return TRUE; }

// The window's focus moved: onto the hidden text view, it goes back to the
// web view. Pop-ups of the web view's own (a list's choices, its menu) are
// windows of their own, and keep the focus they take.
void onFocusMoved(GObject* window, GParamSpec*, gpointer data) {
  GtkWidget* view = GTK_WIDGET(data);
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
  if (!focus || focus == view || !gtk_widget_is_ancestor(focus, view)) return;
  if (gtk_widget_get_native(focus) != GTK_NATIVE(window)) return;
  gtk_widget_grab_focus(view);
}

}  // namespace

void keepToolkitKeysFromWebView(GtkWidget* window) {
  GtkEventController* keys = gtk_shortcut_controller_new();
  // At the window, on the way down: before the web view and the count of
  // the keys handed to it.
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  for (const Key& key : kKept) {
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(keys),
                                         gtk_shortcut_new(gtk_keyval_trigger_new(key.keyval, key.modifiers),
                                                          gtk_callback_action_new(keep, nullptr, nullptr)));
  }
  gtk_widget_add_controller(window, keys);
}

void keepFocusFromHiddenTextView(GtkWidget* window, GtkWidget* view) {
  g_signal_connect_object(window, "notify::focus-widget", G_CALLBACK(onFocusMoved), view, GConnectFlags(0));
}

}  // namespace tavix
