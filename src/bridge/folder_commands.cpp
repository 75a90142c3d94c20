// Data-folder commands: listing, inspecting, suggesting, choosing, making
// and filling data folders. None of them changes the settings; the folder the
// user settles on is stored by "saveSettings".

#include <optional>
#include <string>

#include "bridge/dispatcher.h"
#include "core/config.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/global_queue.h"
#include "platform/xdg_paths.h"
#include "shell/app_delegate.h"
#include "shell/file_picker.h"
#include "store/folder_scan.h"

namespace tavix {
namespace {

using nlohmann::json;

// "~" and "~/..." name the home folder.
std::string expandTilde(const std::string& path) {
  // Dropping just the tilde keeps the slash, so "~/Copy" becomes the home folder plus "/Copy". A
  // name such as "~other/x" stays as it is.
  if (path == "~" || path.starts_with("~/")) return XdgPaths::home() + path.substr(1);
  return path;
}

void scanFolders(AppDelegate& app, const Payload& p) {
  // A scan can take a while, so it stays off the work queue and doesn't hold up edits. The
  // delegate is locked only afterwards, so a running scan doesn't keep it alive.
  GlobalQueue::async([weak = app.weak_from_this(), purpose = p.text("purpose")] {
    json folders = FolderScan::scan();
    if (auto self = weak.lock()) {
      self->postMain([folders = std::move(folders), purpose](AppDelegate& a) {
        // The current folder is read when the answer is sent, not when the scan began. The purpose
        // goes back unchanged, so the page can match the answer to its question.
        a.send("foldersFound", {{"folders", folders}, {"current", a.store().folder()}, {"purpose", purpose}});
      });
    }
  });
}

void inspectFolder(AppDelegate& app, const Payload& p) {
  GlobalQueue::async(
      [weak = app.weak_from_this(), path = expandTilde(Text::trim(p.text("path"))), purpose = p.text("purpose")] {
        json target = FolderScan::describe(path);
        auto self = weak.lock();
        if (!self) return;
        json current = FolderScan::describe(self->store().folder());
        self->postMain([target = std::move(target), current = std::move(current), purpose](AppDelegate& a) {
          const json settings = Settings::current();
          const auto done = settings.find("setupDone");
          // Only a real true ends the setup: a missing value, false or the string "yes" all count
          // as still setting up.
          const bool settingUp = done == settings.end() || !done->is_boolean() || !done->get<bool>();
          a.send("folderInspected",
                 {{"target", target}, {"current", current}, {"purpose", purpose}, {"settingUp", settingUp}});
        });
      });
}

void copyData(AppDelegate& app, const Payload& p) {
  // The default source is fixed when the command arrives, so a folder change before the task runs
  // doesn't alter what is copied.
  app.work().async([weak = app.weak_from_this(), from = p.string("from").value_or(app.store().folder()),
                    to = expandTilde(p.text("to"))] {
    auto self = weak.lock();
    if (!self) return;
    const auto copied = FolderScan::copyData(from, to);
    self->postMain([copied, to](AppDelegate& a) {
      // "error" is always present, and null when the copy worked.
      a.send("dataCopied",
             {{"count", copied.copied}, {"error", copied.error ? json(*copied.error) : json()}, {"to", to}});
    });
  });
}

// The folder the user chose to create, made before the choice is stored, so
// the step that asked can say why when it can't be.
void makeFolder(AppDelegate& app, const Payload& p) {
  app.work().async([weak = app.weak_from_this(), path = expandTilde(Text::trim(p.text("path")))] {
    auto self = weak.lock();
    if (!self) return;
    // The refusal carries the sentence for the user; the page gets null instead when the folder is
    // there.
    const Refusal refused = FolderScan::create(path);
    self->postMain([refused, path](AppDelegate& a) {
      a.send("folderMade", {{"path", path}, {"error", refused ? json(*refused) : json()}});
    });
  });
}

void suggestFolder(AppDelegate& app, const Payload& p) {
  const std::string kind = p.string("kind").value_or("local");
  // Only the exact word "drive" asks for the drive folder. "Drive" gets the local one, with its
  // own spelling sent back as the kind. Without a drive folder the path is null.
  const std::optional<std::string> path = kind == "drive" ? Config::driveFolder() : Config::localFolder();
  app.send("folderSuggested", {{"kind", kind}, {"path", path ? json(*path) : json()}});
}

void chooseFolder(AppDelegate& app, const Payload&) {
  FilePicker* picker = app.filePicker();
  // Without a picker the page gets no answer.
  if (!picker) return;
  picker->chooseFolder(app.store().folder(), [weak = app.weak_from_this()](std::optional<std::string> path) {
    auto self = weak.lock();
    // A cancelled chooser gives no path, and nothing is sent.
    if (!self || !path) return;
    self->send("folderChosen", {{"path", *path}, {"info", FolderScan::describe(*path)}});
  });
}

}  // namespace

void addFolderCommands(Dispatcher::Table& table) {
  table["scanFolders"] = scanFolders;
  table["inspectFolder"] = inspectFolder;
  table["copyData"] = copyData;
  table["makeFolder"] = makeFolder;
  table["suggestFolder"] = suggestFolder;
  table["chooseFolder"] = chooseFolder;
}

}  // namespace tavix
