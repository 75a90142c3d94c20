// The application chooser against the real desktop-file database and, under
// the test display, the real GTK window.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/main_thread.h"
#include "platform/xdg_paths.h"
#include "shell/gtk/app_picker_gtk.h"
#include "tests/gtk_windows.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

// Desktop files in a data folder of the system's own (XDG_DATA_DIRS), made
// before GIO first reads the application database; HOME starts empty for
// each test.
class DesktopFiles : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<testing::TempDir>();
    const char* system = std::getenv("XDG_DATA_DIRS");
    const std::string dirs = dir_->path() + ":" + (system && *system ? system : "/usr/local/share:/usr/share");
    setenv("XDG_DATA_DIRS", dirs.c_str(), 1);
    const std::string apps = *dir_ / "applications";
    XdgPaths::makeDirs(apps);
    write(apps + "/org.tavix.TestRecorder.desktop",
          "[Desktop Entry]\nType=Application\nName=Tavix Test Recorder\nExec=true\nIcon=audio-input-microphone\n");
    write(apps + "/org.tavix.Hidden.desktop",
          "[Desktop Entry]\nType=Application\nName=Hidden Helper\nExec=true\nNoDisplay=true\n");
  }
  void TearDown() override { dir_.reset(); }

 private:
  std::unique_ptr<testing::TempDir> dir_;

  static void write(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
  }
};
const auto* const desktopFiles = ::testing::AddGlobalTestEnvironment(new DesktopFiles);

TEST(InstalledApps, ListsShownDesktopFilesByIdAndName) {
  const auto apps = installedApps();
  const auto found =
      std::find_if(apps.begin(), apps.end(), [](const PickedApp& a) { return a.id == "org.tavix.TestRecorder"; });
  ASSERT_NE(found, apps.end());
  EXPECT_EQ(found->name, "Tavix Test Recorder");
  EXPECT_TRUE(std::none_of(apps.begin(), apps.end(), [](const PickedApp& a) { return a.id == "org.tavix.Hidden"; }));
  EXPECT_TRUE(std::is_sorted(apps.begin(), apps.end(), [](const PickedApp& a, const PickedApp& b) {
    return g_utf8_collate(a.name.c_str(), b.name.c_str()) < 0;
  }));
}

bool isChooser(GtkWindow* w) { return g_strcmp0(gtk_window_get_title(w), "Choose an app") == 0; }

GtkWidget* buttonLabelled(GtkWidget* root, const char* label) {
  return testing::findWidget(root, [label](GtkWidget* w) {
    return GTK_IS_BUTTON(w) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(w)), label) == 0;
  });
}

class GtkAppPickerTest : public testing::GtkTest {
 protected:
  // Opens the chooser and waits for its window.
  GtkWindow* open(GtkAppPicker& picker) {
    picker.pick("Choose an app", [this](std::optional<PickedApp> app) { answers_.push_back(std::move(app)); });
    return testing::waitForWindow(isChooser);
  }

  std::vector<std::optional<PickedApp>> answers_;
};

TEST_F(GtkAppPickerTest, ChoosingARowAnswersItsIdAndNameOnce) {
  GtkAppPicker picker(app_);
  GtkWindow* window = open(picker);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(gtk_window_get_modal(window));

  auto* list = GTK_LIST_BOX(testing::findWidget(GTK_WIDGET(window), [](GtkWidget* w) { return GTK_IS_LIST_BOX(w); }));
  ASSERT_NE(list, nullptr);
  GtkWidget* choose = buttonLabelled(GTK_WIDGET(window), "Choose");
  ASSERT_NE(choose, nullptr);
  EXPECT_FALSE(gtk_widget_get_sensitive(choose));  // nothing selected yet

  const auto apps = installedApps();
  const auto at =
      std::find_if(apps.begin(), apps.end(), [](const PickedApp& a) { return a.id == "org.tavix.TestRecorder"; });
  ASSERT_NE(at, apps.end());
  gtk_list_box_select_row(list, gtk_list_box_get_row_at_index(list, static_cast<int>(at - apps.begin())));
  EXPECT_TRUE(gtk_widget_get_sensitive(choose));
  g_signal_emit_by_name(choose, "clicked");
  MainThread::runUntil([] { return testing::openWindow(isChooser) == nullptr; }, std::chrono::seconds(30));

  ASSERT_EQ(answers_.size(), 1u);
  ASSERT_TRUE(answers_[0]);
  EXPECT_EQ(answers_[0]->id, "org.tavix.TestRecorder");
  EXPECT_EQ(answers_[0]->name, "Tavix Test Recorder");
}

TEST_F(GtkAppPickerTest, CancellingAnswersNone) {
  GtkAppPicker picker(app_);
  GtkWindow* window = open(picker);
  ASSERT_NE(window, nullptr);
  g_signal_emit_by_name(buttonLabelled(GTK_WIDGET(window), "Cancel"), "clicked");
  MainThread::runUntil([&] { return !answers_.empty(); }, std::chrono::seconds(30));
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_FALSE(answers_[0]);
}

}  // namespace
}  // namespace tavix
