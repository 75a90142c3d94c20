#pragma once
// Real GTK windows under the test display: a fixture that needs the display,
// and lookups of windows and widgets.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "platform/main_thread.h"

namespace tavix::testing {

// The first widget of the tree under root that pred accepts.
template <typename Pred>
GtkWidget* findWidget(GtkWidget* root, Pred pred) {
  if (pred(root)) return root;
  for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* hit = findWidget(child, pred)) return hit;
  }
  return nullptr;
}

// The visible top-level window that pred accepts, if one is open.
inline GtkWindow* openWindow(const std::function<bool(GtkWindow*)>& pred) {
  GListModel* windows = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
    auto* w = GTK_WINDOW(g_list_model_get_item(windows, i));
    g_object_unref(w);
    if (gtk_widget_get_visible(GTK_WIDGET(w)) && pred(w)) return w;
  }
  return nullptr;
}

// Runs the main loop until such a window opens, for at most 30 s.
inline GtkWindow* waitForWindow(const std::function<bool(GtkWindow*)>& pred) {
  GtkWindow* window = nullptr;
  MainThread::runUntil([&] { return (window = openWindow(pred)) != nullptr; }, std::chrono::seconds(30));
  return window;
}

// Skips without the test display; otherwise GTK is up with an application.
class GtkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display; run under tests/services.sh";
    ASSERT_TRUE(gtk_init_check());
    app_ = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  }
  void TearDown() override {
    if (app_) g_object_unref(app_);
  }
  GtkApplication* app_ = nullptr;
};

}  // namespace tavix::testing
