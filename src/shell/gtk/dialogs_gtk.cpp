#include "shell/gtk/dialogs_gtk.h"

#include <gtk/gtk.h>

namespace tavix {
namespace {

// The window a dialog belongs to: the active one, else the application's
// most recently used window.
GtkWindow* parentOf(GtkApplication* app) {
  if (!app) return nullptr;
  if (GtkWindow* active = gtk_application_get_active_window(app)) return active;
  GList* windows = gtk_application_get_windows(app);
  return windows ? GTK_WINDOW(windows->data) : nullptr;
}

// Hands a callback to a signal handler; the handler takes it out, so it
// runs at most once, and the box goes with the signal's closure.
template <typename Callback>
void connectOnce(gpointer instance, const char* signal, GCallback handler, Callback callback) {
  g_signal_connect_data(
      instance, signal, handler, new Callback(std::move(callback)),
      [](gpointer data, GClosure*) { delete static_cast<Callback*>(data); }, GConnectFlags(0));
}

template <typename Callback>
Callback takeOut(gpointer data) {
  auto* box = static_cast<Callback*>(data);
  Callback callback = std::move(*box);
  *box = nullptr;
  return callback;
}

void onConfirmResponse(GtkDialog* dialog, int response, gpointer data) {
  auto answer = takeOut<Confirmer::Answer>(data);
  gtk_window_destroy(GTK_WINDOW(dialog));
  if (answer) answer(response == GTK_RESPONSE_ACCEPT);
}

void onAlertResponse(GtkDialog* dialog, int response, gpointer data) {
  auto answer = takeOut<std::function<void(int)>>(data);
  gtk_window_destroy(GTK_WINDOW(dialog));
  if (answer) answer(response >= 0 ? response : -1);
}

void onFolderResponse(GtkNativeDialog* native, int response, gpointer data) {
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    g_autoptr(GFile) file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(native));
    g_autofree char* local = file ? g_file_get_path(file) : nullptr;
    if (local) path = local;
  }
  auto chosen = takeOut<FilePicker::Chosen>(data);
  g_object_unref(native);  // the reference chooseFolder() kept for the dialog's life
  if (chosen) chosen(std::move(path));
}

// Room around a message dialog's text and between its buttons, which the
// theme otherwise runs edge to edge under a heading that touches the top.
void giveRoom(GtkWidget* dialog, GtkWidget* anyButton) {
  static GtkCssProvider* css = [] {
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider,
                                    "window.tavix-alert .dialog-action-area > button {"
                                    " border-radius: 6px; min-width: 96px; padding: 4px 14px; }",
                                    -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return provider;
  }();
  (void)css;
  gtk_widget_add_css_class(dialog, "tavix-alert");
  GtkWidget* message = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  gtk_widget_set_margin_top(message, 18);
  gtk_widget_set_margin_start(message, 24);
  gtk_widget_set_margin_end(message, 24);
  gtk_widget_set_margin_bottom(message, 6);
  if (GtkWidget* buttons = anyButton ? gtk_widget_get_parent(anyButton) : nullptr; buttons && GTK_IS_BOX(buttons)) {
    gtk_box_set_spacing(GTK_BOX(buttons), 8);
    gtk_widget_set_margin_start(buttons, 18);
    gtk_widget_set_margin_end(buttons, 18);
    gtk_widget_set_margin_top(buttons, 12);
    gtk_widget_set_margin_bottom(buttons, 18);
    gtk_box_set_homogeneous(GTK_BOX(buttons), FALSE);
    gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  }
}

}  // namespace

void GtkConfirmer::ask(const Question& question, Answer answer) {
  GtkWidget* dialog =
      gtk_message_dialog_new(parentOf(app_), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", question.message.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.detail.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), question.cancel.c_str(), GTK_RESPONSE_CANCEL);
  GtkWidget* confirm = gtk_dialog_add_button(GTK_DIALOG(dialog), question.confirm.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_widget_add_css_class(confirm, "destructive-action");
  giveRoom(dialog, confirm);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  connectOnce(dialog, "response", G_CALLBACK(onConfirmResponse), std::move(answer));
  gtk_window_present(GTK_WINDOW(dialog));
}

void GtkFilePicker::chooseFolder(const std::string& startFolder, Chosen chosen) {
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      "Choose Tavix's Data Folder", parentOf(app_), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose", nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_file_chooser_set_create_folders(chooser, TRUE);
  g_autoptr(GFile) start = g_file_new_for_path(startFolder.c_str());
  gtk_file_chooser_set_current_folder(chooser, start, nullptr);  // a missing folder leaves the default
  connectOnce(native, "response", G_CALLBACK(onFolderResponse), std::move(chosen));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void GtkFilePicker::chooseFile(const std::string& title, const std::string& mimeType, Chosen chosen) {
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(title.c_str(), parentOf(app_), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  g_autoptr(GtkFileFilter) filter = gtk_file_filter_new();
  gtk_file_filter_add_mime_type(filter, mimeType.c_str());
  gtk_file_chooser_add_filter(chooser, filter);
  connectOnce(native, "response", G_CALLBACK(onFolderResponse), std::move(chosen));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void GtkUpdateAlerts::ask(const Alert& alert, std::function<void(int button)> answer) {
  GtkWidget* dialog =
      gtk_message_dialog_new(parentOf(app_), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", alert.message.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", alert.detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), alert.title.c_str());
  GtkWidget* button = nullptr;
  for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
    button = gtk_dialog_add_button(GTK_DIALOG(dialog), alert.buttons[i].c_str(), static_cast<int>(i));
  }
  giveRoom(dialog, button);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  connectOnce(dialog, "response", G_CALLBACK(onAlertResponse), std::move(answer));
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace tavix
