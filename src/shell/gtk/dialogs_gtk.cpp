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

}  // namespace

void GtkConfirmer::ask(const Question& question, Answer answer) {
  GtkWidget* dialog =
      gtk_message_dialog_new(parentOf(app_), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", question.message.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.detail.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), question.cancel.c_str(), GTK_RESPONSE_CANCEL);
  GtkWidget* confirm = gtk_dialog_add_button(GTK_DIALOG(dialog), question.confirm.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_widget_add_css_class(confirm, "destructive-action");
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  connectOnce(dialog, "response", G_CALLBACK(onConfirmResponse), std::move(answer));
  gtk_window_present(GTK_WINDOW(dialog));
}

void GtkFilePicker::chooseFolder(const std::string& startFolder, Chosen chosen) {
  // No title or button text of our own: the chooser's defaults show.
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(nullptr, parentOf(app_), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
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
  for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), alert.buttons[i].c_str(), static_cast<int>(i));
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  connectOnce(dialog, "response", G_CALLBACK(onAlertResponse), std::move(answer));
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace tavix
