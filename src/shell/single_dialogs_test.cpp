#include "shell/single_dialogs.h"

#include <gtest/gtest.h>

#include "shell/fake_app_picker.h"
#include "shell/fake_confirmer.h"
#include "shell/fake_file_picker.h"

namespace tavix {
namespace {

TEST(SingleDialogs, TwentyRequestsOpenOneDialogThatAnswersTheFirst) {
  FakeConfirmer confirmer;
  SingleConfirmer single(confirmer);
  const Confirmer::Question remove{"Remove Acme?", "It goes to the trash.", "Remove", "Cancel"};
  int answers = 0;
  for (int i = 0; i < 20; ++i) single.ask(remove, [&](bool) { ++answers; });
  single.ask({"Delete the board?", "", "Delete", "Cancel"}, [](bool) {});  // another question opens beside it
  ASSERT_EQ(confirmer.asked.size(), 2u);
  confirmer.answer(true);
  EXPECT_EQ(answers, 1);
  single.ask(remove, [&](bool) { ++answers; });  // answered: it may open again
  EXPECT_EQ(confirmer.asked.size(), 3u);

  FakeFilePicker picker;
  SingleFilePicker singlePicker(picker);
  for (int i = 0; i < 20; ++i) {
    singlePicker.chooseFolder("/data", [](std::optional<std::string>) {});
    singlePicker.chooseFile("Upload an image", "image/*", [](std::optional<std::string>) {});
  }
  EXPECT_EQ(picker.starts.size(), 1u);
  EXPECT_EQ(picker.fileRequests.size(), 1u);
  picker.choose(std::nullopt);  // a cancelled chooser closes too
  singlePicker.chooseFolder("/data", [](std::optional<std::string>) {});
  EXPECT_EQ(picker.starts.size(), 2u);

  FakeAppPicker apps;
  SingleAppPicker singleApps(apps);
  for (int i = 0; i < 20; ++i) singleApps.pick("Choose an app", [](std::optional<PickedApp>) {});
  EXPECT_EQ(apps.messages.size(), 1u);
  apps.answer(PickedApp{"org.example.App", "App"});
  singleApps.pick("Choose an app", [](std::optional<PickedApp>) {});
  EXPECT_EQ(apps.messages.size(), 2u);
}

}  // namespace
}  // namespace tavix
