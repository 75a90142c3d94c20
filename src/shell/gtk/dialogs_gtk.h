#pragma once
// The desktop's own dialogs, shown over the application's window: a
// warning that asks to confirm, and the folder chooser.

#include "shell/confirmer.h"
#include "shell/file_picker.h"
#include "integrations/updater.h"

typedef struct _GtkApplication GtkApplication;

namespace tavix {

// A modal GtkMessageDialog (warning) with the cancel and confirm buttons.
class GtkConfirmer final : public Confirmer {
 public:
  explicit GtkConfirmer(GtkApplication* app) : app_(app) {}
  void ask(const Question& question, Answer answer) override;

 private:
  GtkApplication* app_;
};

// A modal GtkFileChooserNative that selects one folder, or one file.
class GtkFilePicker final : public FilePicker {
 public:
  explicit GtkFilePicker(GtkApplication* app) : app_(app) {}
  void chooseFolder(const std::string& startFolder, Chosen chosen) override;
  void chooseFile(const std::string& title, const std::string& mimeType, Chosen chosen) override;

 private:
  GtkApplication* app_;
};

// A modal GtkMessageDialog (warning) with the update flow's buttons, the
// first one the default.
class GtkUpdateAlerts final : public UpdateAlerts {
 public:
  explicit GtkUpdateAlerts(GtkApplication* app) : app_(app) {}
  void ask(const Alert& alert, std::function<void(int button)> answer) override;

 private:
  GtkApplication* app_;
};

}  // namespace tavix
