#include "shell/gtk/app_picker_gtk.h"

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <set>

namespace tavix {
namespace {

constexpr std::string_view kDesktopSuffix = ".desktop";

std::string folded(const char* text) {
  gchar* f = g_utf8_casefold(text ? text : "", -1);
  std::string out = f;
  g_free(f);
  return out;
}

// One open chooser; owned by its window and freed with it.
struct Chooser {
  GtkWidget* window = nullptr;
  GtkWidget* list = nullptr;
  GtkWidget* search = nullptr;
  GtkWidget* choose = nullptr;
  std::vector<PickedApp> apps;
  std::vector<std::string> keys;  // folded names, for the search
  AppPicker::Done done;

  // Calls done once; later calls do nothing.
  void answer(std::optional<PickedApp> app) {
    if (!done) return;
    AppPicker::Done d = std::move(done);
    done = nullptr;
    d(std::move(app));
  }

  void chooseSelected() {
    GtkListBoxRow* row = gtk_list_box_get_selected_row(GTK_LIST_BOX(list));
    if (!row) return;
    const int index = gtk_list_box_row_get_index(row);
    if (index < 0 || static_cast<std::size_t>(index) >= apps.size()) return;
    GtkWidget* w = window;
    answer(apps[static_cast<std::size_t>(index)]);
    gtk_window_destroy(GTK_WINDOW(w));
  }
};

GtkWidget* rowFor(GAppInfo* info, const std::string& name) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  gtk_widget_set_margin_top(box, 4);
  gtk_widget_set_margin_bottom(box, 4);
  gtk_widget_set_margin_start(box, 8);
  gtk_widget_set_margin_end(box, 8);
  GtkWidget* image = gtk_image_new_from_gicon(g_app_info_get_icon(info));
  gtk_image_set_pixel_size(GTK_IMAGE(image), 24);
  gtk_box_append(GTK_BOX(box), image);
  GtkWidget* label = gtk_label_new(name.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_box_append(GTK_BOX(box), label);
  return box;
}

struct AppListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

}  // namespace

std::vector<PickedApp> installedApps() {
  std::unique_ptr<GList, AppListFree> all(g_app_info_get_all());
  std::vector<PickedApp> apps;
  std::set<std::string> seen;
  for (GList* l = all.get(); l; l = l->next) {
    auto* info = G_APP_INFO(l->data);
    if (!g_app_info_should_show(info)) continue;
    const char* rawId = g_app_info_get_id(info);
    const char* name = g_app_info_get_display_name(info);
    if (!rawId || !name || !*name) continue;
    std::string id = rawId;
    if (id.ends_with(kDesktopSuffix)) id.resize(id.size() - kDesktopSuffix.size());
    if (id.empty() || !seen.insert(id).second) continue;
    apps.push_back({id, name});
  }
  std::sort(apps.begin(), apps.end(),
            [](const PickedApp& a, const PickedApp& b) { return g_utf8_collate(a.name.c_str(), b.name.c_str()) < 0; });
  return apps;
}

void GtkAppPicker::pick(const std::string& message, Done done) {
  auto* c = new Chooser;
  c->done = std::move(done);
  c->apps = installedApps();

  c->window = gtk_window_new();
  GtkWindow* window = GTK_WINDOW(c->window);
  gtk_window_set_title(window, message.c_str());
  gtk_window_set_modal(window, TRUE);
  gtk_window_set_default_size(window, 420, 520);
  if (GtkWindow* parent = gtk_application_get_active_window(app_)) gtk_window_set_transient_for(window, parent);
  // Closed without a choice (Cancel, Escape, the close button): none.
  g_signal_connect(c->window, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<Chooser*>(data)->answer(std::nullopt); }),
                   c);
  g_object_set_data_full(G_OBJECT(c->window), "tavix-chooser", c, [](gpointer p) { delete static_cast<Chooser*>(p); });

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_widget_set_margin_top(box, 12);
  gtk_widget_set_margin_bottom(box, 12);
  gtk_widget_set_margin_start(box, 12);
  gtk_widget_set_margin_end(box, 12);
  gtk_window_set_child(window, box);

  GtkWidget* heading = gtk_label_new(message.c_str());
  gtk_label_set_xalign(GTK_LABEL(heading), 0.0f);
  gtk_box_append(GTK_BOX(box), heading);

  c->search = gtk_search_entry_new();
  gtk_box_append(GTK_BOX(box), c->search);

  c->list = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(c->list), GTK_SELECTION_SINGLE);
  for (const auto& app : c->apps) {
    const std::string file = app.id + std::string(kDesktopSuffix);
    GDesktopAppInfo* info = g_desktop_app_info_new(file.c_str());
    gtk_list_box_append(GTK_LIST_BOX(c->list),
                        info ? rowFor(G_APP_INFO(info), app.name) : gtk_label_new(app.name.c_str()));
    if (info) g_object_unref(info);
    c->keys.push_back(folded(app.name.c_str()));
  }
  gtk_list_box_set_filter_func(
      GTK_LIST_BOX(c->list),
      [](GtkListBoxRow* row, gpointer data) -> gboolean {
        auto* chooser = static_cast<Chooser*>(data);
        const std::string query = folded(gtk_editable_get_text(GTK_EDITABLE(chooser->search)));
        const int index = gtk_list_box_row_get_index(row);
        if (query.empty() || index < 0 || static_cast<std::size_t>(index) >= chooser->keys.size()) return TRUE;
        return chooser->keys[static_cast<std::size_t>(index)].find(query) != std::string::npos;
      },
      c, nullptr);
  g_signal_connect(c->search, "search-changed", G_CALLBACK(+[](GtkSearchEntry*, gpointer data) {
                     gtk_list_box_invalidate_filter(GTK_LIST_BOX(static_cast<Chooser*>(data)->list));
                   }),
                   c);

  GtkWidget* scroller = gtk_scrolled_window_new();
  gtk_widget_set_vexpand(scroller, TRUE);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), c->list);
  gtk_box_append(GTK_BOX(box), scroller);

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  GtkWidget* cancel = gtk_button_new_with_label("Cancel");
  c->choose = gtk_button_new_with_label("Choose");
  gtk_widget_set_sensitive(c->choose, FALSE);
  gtk_box_append(GTK_BOX(buttons), cancel);
  gtk_box_append(GTK_BOX(buttons), c->choose);
  gtk_box_append(GTK_BOX(box), buttons);

  g_signal_connect(c->list, "row-selected", G_CALLBACK(+[](GtkListBox*, GtkListBoxRow* row, gpointer data) {
                     gtk_widget_set_sensitive(static_cast<Chooser*>(data)->choose, row != nullptr);
                   }),
                   c);
  g_signal_connect(c->list, "row-activated", G_CALLBACK(+[](GtkListBox*, GtkListBoxRow*, gpointer data) {
                     static_cast<Chooser*>(data)->chooseSelected();
                   }),
                   c);
  g_signal_connect(c->choose, "clicked",
                   G_CALLBACK(+[](GtkButton*, gpointer data) { static_cast<Chooser*>(data)->chooseSelected(); }), c);
  g_signal_connect_swapped(cancel, "clicked", G_CALLBACK(gtk_window_close), c->window);

  // Escape cancels, as in any dialog.
  GtkEventController* keys = gtk_shortcut_controller_new();
  gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(keys),
                                       gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                                                        gtk_named_action_new("window.close")));
  gtk_widget_add_controller(c->window, keys);

  gtk_window_present(window);
}

}  // namespace tavix
