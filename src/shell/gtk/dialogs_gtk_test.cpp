// The confirmation dialog and the folder chooser under the test display.

#include "shell/gtk/dialogs_gtk.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>

#include "platform/main_thread.h"
#include "tests/gtk_windows.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

using testing::findWidget;

std::function<bool(GtkWindow*)> ofType(GType type) {
  return [type](GtkWindow* w) { return G_TYPE_CHECK_INSTANCE_TYPE(w, type); };
}

GtkWindow* waitForWindow(GType type) { return testing::waitForWindow(ofType(type)); }

std::string property(GtkWindow* window, const char* name) {
  g_autofree char* value = nullptr;
  g_object_get(window, name, &value, nullptr);
  return value ? value : "";
}

using GtkDialogsTest = testing::GtkTest;

TEST_F(GtkDialogsTest, ConfirmerAsksWithAWarningAndAnswersTheButton) {
  GtkConfirmer confirmer(app_);
  const Confirmer::Question question{"Delete “Acme” from Quote requests?", "It's removed from the list.", "Delete",
                                     "Cancel"};
  struct Case {
    const char* action;  // a button label, or "" to close the window
    bool confirmed;
  };
  // The question's own dialog: a folder chooser of an earlier test in this
  // process may still report its folder gone in a message dialog of its own.
  const auto isQuestion = [&](GtkWindow* w) {
    return GTK_IS_MESSAGE_DIALOG(w) && property(w, "text") == question.message;
  };
  for (const Case& c : {Case{"Delete", true}, Case{"Cancel", false}, Case{"", false}}) {
    std::vector<bool> answers;
    confirmer.ask(question, [&](bool yes) { answers.push_back(yes); });
    GtkWindow* dialog = testing::waitForWindow(isQuestion);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(gtk_window_get_modal(dialog));
    EXPECT_EQ(property(dialog, "secondary-text"), question.detail);
    GtkMessageType type{};
    g_object_get(dialog, "message-type", &type, nullptr);
    EXPECT_EQ(type, GTK_MESSAGE_WARNING);

    if (*c.action) {
      GtkWidget* button = findWidget(GTK_WIDGET(dialog), [&](GtkWidget* w) {
        return GTK_IS_BUTTON(w) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(w)), c.action) == 0;
      });
      ASSERT_NE(button, nullptr) << c.action;
      g_signal_emit_by_name(button, "clicked");
    } else {
      gtk_window_close(dialog);
    }
    MainThread::runUntil([&] { return !answers.empty() && !testing::openWindow(isQuestion); },
                         std::chrono::seconds(30));
    EXPECT_EQ(answers, std::vector<bool>{c.confirmed}) << c.action;
    EXPECT_EQ(testing::openWindow(isQuestion), nullptr);
  }
}

TEST_F(GtkDialogsTest, FolderPickerStartsInTheFolderAndAnswersTheChoice) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "Tavix");
  GtkFilePicker picker(app_);
  std::vector<std::optional<std::string>> answers;

  picker.chooseFolder(dir.path(), [&](std::optional<std::string> path) { answers.push_back(std::move(path)); });
  GtkWindow* chooser = waitForWindow(GTK_TYPE_FILE_CHOOSER_DIALOG);
  ASSERT_NE(chooser, nullptr);
  EXPECT_TRUE(gtk_window_get_modal(chooser));
  EXPECT_STREQ(gtk_window_get_title(chooser), "Choose Tavix's Data Folder");
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  EXPECT_EQ(gtk_file_chooser_get_action(files), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(files));
  EXPECT_TRUE(gtk_file_chooser_get_create_folders(files));
  GFile* current = nullptr;  // set once the chooser has read the folder
  MainThread::runUntil([&] { return (current = gtk_file_chooser_get_current_folder(files)) != nullptr; },
                       std::chrono::seconds(30));
  ASSERT_NE(current, nullptr);
  g_autofree char* currentPath = g_file_get_path(current);
  EXPECT_STREQ(currentPath, dir.path().c_str());
  g_object_unref(current);

  g_autoptr(GFile) target = g_file_new_for_path((dir / "Tavix").c_str());
  ASSERT_TRUE(gtk_file_chooser_set_file(files, target, nullptr));
  MainThread::runUntil(  // the selection lands once the folder is listed
      [&] {
        g_autoptr(GFile) selected = gtk_file_chooser_get_file(files);
        return selected && g_file_equal(selected, target);
      },
      std::chrono::seconds(30));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  MainThread::runUntil([&] { return !answers.empty(); }, std::chrono::seconds(30));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], dir / "Tavix");

  picker.chooseFolder(dir.path(), [&](std::optional<std::string> path) { answers.push_back(std::move(path)); });
  chooser = waitForWindow(GTK_TYPE_FILE_CHOOSER_DIALOG);
  ASSERT_NE(chooser, nullptr);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  MainThread::runUntil([&] { return answers.size() == 2; }, std::chrono::seconds(30));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1], std::nullopt);
}

TEST_F(GtkDialogsTest, UpdateAlertHasItsTitleRoomAroundItsTextAndAnswersTheButton) {
  GtkUpdateAlerts alerts(app_);
  const UpdateAlerts::Alert alert{"Before Tavix can update", "Tavix isn't in the Applications folder.",
                                  {"Move to Applications…", "Cancel", "Check anyway"}};
  std::vector<int> answers;
  alerts.ask(alert, [&](int button) { answers.push_back(button); });
  GtkWindow* dialog = waitForWindow(GTK_TYPE_MESSAGE_DIALOG);
  ASSERT_NE(dialog, nullptr);
  EXPECT_STREQ(gtk_window_get_title(dialog), "Tavix Updates");
  EXPECT_EQ(property(dialog, "text"), alert.message);
  GtkWidget* text = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  EXPECT_GE(gtk_widget_get_margin_top(text), 12);
  EXPECT_GE(gtk_widget_get_margin_start(text), 12);

  std::vector<GtkWidget*> buttons;
  for (const auto& label : alert.buttons) {
    buttons.push_back(findWidget(GTK_WIDGET(dialog), [&](GtkWidget* w) {
      return GTK_IS_BUTTON(w) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(w)), label.c_str()) == 0;
    }));
    ASSERT_NE(buttons.back(), nullptr) << label;
  }
  // The buttons sit apart, inside the window's edges.
  GtkWidget* row = gtk_widget_get_parent(buttons[0]);
  ASSERT_TRUE(GTK_IS_BOX(row));
  EXPECT_GE(gtk_box_get_spacing(GTK_BOX(row)), 6);
  EXPECT_GE(gtk_widget_get_margin_end(row), 12);
  EXPECT_GE(gtk_widget_get_margin_bottom(row), 12);

  g_signal_emit_by_name(buttons[2], "clicked");
  MainThread::runUntil([&] { return !answers.empty() && !testing::openWindow(ofType(GTK_TYPE_MESSAGE_DIALOG)); },
                       std::chrono::seconds(5));
  EXPECT_EQ(answers, std::vector<int>{2});
}

}  // namespace
}  // namespace tavix
