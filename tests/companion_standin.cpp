// A stand-in for the companion chat app, for the tests: a GTK 4 program with
// the companion's application id whose "Start voice chat" button opens a
// recording stream on the microphone and shows "Hang up", which closes it.
//
//   tavix-companion-standin [--source NAME] [--inaccessible]
//
// (default source: the server's; --inaccessible keeps it off the
// accessibility bus.)
//
// It prints "recording" and "stopped" on stdout as the stream opens and
// closes.

#include <gtk/gtk.h>
#include <pulse/simple.h>

#include <cstdio>
#include <string>

namespace {

struct Standin {
  std::string source;
  pa_simple* stream = nullptr;
  GtkWidget* start = nullptr;
  GtkWidget* hangUp = nullptr;
};

void startCall(GtkButton*, gpointer data) {
  auto* s = static_cast<Standin*>(data);
  if (s->stream) return;
  const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, 16000, 1};
  int error = 0;
  s->stream =
      pa_simple_new(nullptr, "Companion stand-in", PA_STREAM_RECORD, s->source.empty() ? nullptr : s->source.c_str(),
                    "voice chat", &sampleFormat, nullptr, nullptr, &error);
  if (!s->stream) {
    std::printf("no stream: %d\n", error);
    std::fflush(stdout);
    return;
  }
  gtk_widget_set_visible(s->start, FALSE);
  gtk_widget_set_visible(s->hangUp, TRUE);
  std::printf("recording\n");
  std::fflush(stdout);
}

void hangUp(GtkButton*, gpointer data) {
  auto* s = static_cast<Standin*>(data);
  if (s->stream) pa_simple_free(s->stream);
  s->stream = nullptr;
  gtk_widget_set_visible(s->hangUp, FALSE);
  gtk_widget_set_visible(s->start, TRUE);
  std::printf("stopped\n");
  std::fflush(stdout);
}

void activate(GtkApplication* app, gpointer data) {
  auto* s = static_cast<Standin*>(data);
  if (GtkWindow* open = gtk_application_get_active_window(app)) {
    gtk_window_present(open);
    return;
  }
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Companion");
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 320);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_box_append(GTK_BOX(box), gtk_label_new("Your agent"));
  gtk_box_append(GTK_BOX(box), gtk_button_new_with_label("Send"));
  s->start = gtk_button_new_with_label("Start voice chat");
  s->hangUp = gtk_button_new_with_label("Hang up");
  gtk_widget_set_visible(s->hangUp, FALSE);
  g_signal_connect(s->start, "clicked", G_CALLBACK(startCall), s);
  g_signal_connect(s->hangUp, "clicked", G_CALLBACK(hangUp), s);
  gtk_box_append(GTK_BOX(box), s->start);
  gtk_box_append(GTK_BOX(box), s->hangUp);
  gtk_window_set_child(GTK_WINDOW(window), box);
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
  Standin standin;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--source" && i + 1 < argc) standin.source = argv[i + 1];
    if (std::string(argv[i]) == "--inaccessible") g_setenv("GTK_A11Y", "none", TRUE);
  }
  // Its own process every time: a second start is a second stand-in.
  GtkApplication* app = gtk_application_new("com.vexilon.murn", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), &standin);
  char* plainArgv[] = {argv[0], nullptr};
  const int status = g_application_run(G_APPLICATION(app), 1, plainArgv);
  if (standin.stream) pa_simple_free(standin.stream);
  g_object_unref(app);
  return status;
}
