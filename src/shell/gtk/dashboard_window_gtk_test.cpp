// The dashboard window's web view under the test display.

#include "shell/gtk/dashboard_window_gtk.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/main_thread.h"
#include "tests/gtk_windows.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

using DashboardWindowTest = testing::GtkTest;

// Each window serves the web folder it was made with, also when another
// window of the process serves another one.
TEST_F(DashboardWindowTest, EachWindowServesItsOwnWebFolder) {
  ASSERT_TRUE(g_application_register(G_APPLICATION(app_), nullptr, nullptr));
  testing::TempDir dir;
  const std::vector<std::string> roots = {"first", "second"};
  std::vector<std::vector<std::string>> heard(roots.size());
  std::vector<std::unique_ptr<GtkDashboardWindow>> windows;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    dir.write(roots[i] + "/index.html", "<!doctype html><script>window.webkit.messageHandlers.host.postMessage("
                                        "{cmd: 'served', root: '" + roots[i] + "'});</script>");
    DashboardWindow::Callbacks callbacks;
    callbacks.onMessage = [&heard, i](const nlohmann::json& body) { heard[i].push_back(body.value("root", "")); };
    windows.push_back(std::make_unique<GtkDashboardWindow>(app_, dir / roots[i], "", nullptr, std::move(callbacks)));
    windows.back()->present();
    windows.back()->load("vdb://app/index.html");
    ASSERT_TRUE(MainThread::runUntil([&] { return !heard[i].empty(); }, std::chrono::seconds(30))) << roots[i];
  }
  for (std::size_t i = 0; i < roots.size(); ++i) EXPECT_EQ(heard[i], std::vector<std::string>{roots[i]});

  for (auto& window : windows) {
    gtk_window_destroy(GTK_WINDOW(window->gtkWindow()));
    window.reset();
  }
}

}  // namespace
}  // namespace tavix
