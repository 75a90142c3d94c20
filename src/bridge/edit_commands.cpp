// Supplier, tick, board and deleted-panel commands. The store work runs on
// the work queue, followed by a forced re-read and the full snapshot; the
// answers go back to the page from the main thread. Deletions are confirmed
// by the user first.

#include <functional>
#include <optional>
#include <string>

#include "assistant/profile.h"
#include "bridge/dispatcher.h"
#include "bridge/edit_runner.h"
#include "bridge/settings_save.h"
#include "core/payload.h"
#include "core/settings.h"
#include "core/text.h"
#include "shell/app_delegate.h"
#include "shell/confirmer.h"
#include "shell/page_settings.h"

namespace tavix {
namespace {

using nlohmann::json;

// The page's "data" message after a forced re-read.
std::string reread(DataStore& store) {
  // The forced refresh must come before dataScript, so the script is built from the store as it is
  // after the edit. Callers run this on the work queue, once their own change is done.
  store.refresh(true);
  return AppDelegate::dataScript(store);
}

// ---- suppliers ----

void changeSupplier(AppDelegate& app, const std::string& id, bool remove) {
  // The task holds only a weak pointer: if the delegate is gone by the time the task runs, it ends
  // there without touching a store. Once locked, the delegate stays alive until the task is over.
  app.work().async([weak = app.weak_from_this(), id, remove] {
    auto self = weak.lock();
    if (!self) return;
    DataStore& store = self->store();
    // Both calls give a display name, if the record has one, and an error, if the store refused.
    const auto [name, error] = remove ? store.deleteSupplier(id) : store.restoreSupplier(id);
    // The re-read happens after a refusal too. A second restore of the same supplier therefore
    // sends the data again, together with the "Nothing to undo." toast.
    std::string data = reread(store);
    std::string text;
    if (error) {
      text = *error;
    } else {
      // The name comes from the store, not from the page. A record without one is shown by its id,
      // as in "Deleted s2."
      const std::string shown = name.value_or(id);
      text = remove ? "Deleted " + shown + ". Undo is in the panel." : "Restored " + shown + ".";
    }
    // The lambda is mutable because the script is moved out when it is sent; a const capture would
    // be copied instead.
    self->postMain([data = std::move(data), text](AppDelegate& a) mutable {
      a.sendScript(std::move(data));
      a.send("toast", {{"text", text}});
    });
  });
}

void supplierDelete(AppDelegate& app, const Payload& p) {
  // A missing or blank id ends the command without any answer, and so does a delegate without a
  // confirmer: nothing is deleted unasked.
  const auto id = p.trimmed("id");
  Confirmer* confirmer = app.confirmer();
  if (!id || !confirmer) return;
  // The page's name is used in the question only. If it is missing or not a string, the id takes
  // its place.
  const std::string name = p.string("name").value_or(*id);
  confirmer->ask({"Delete “" + name + "” from Quote requests?",
                  "It's removed from the list. You can Undo straight after, and the deleted record is kept in the "
                  "file so Undo still works after a refresh.",
                  "Delete", "Cancel"},
                 [weak = app.weak_from_this(), id = *id](bool confirmed) {
                   // The answer may come long after the command, so the delegate is looked up
                   // again here instead of being kept alive by the open question.
                   auto self = weak.lock();
                   if (confirmed && self) changeSupplier(*self, id, true);
                 });
}

void supplierRestore(AppDelegate& app, const Payload& p) {
  // Restoring asks for no confirmation, since it takes nothing away.
  if (const auto id = p.trimmed("id")) changeSupplier(app, *id, false);
}

// ---- ticks ----

void projectTick(AppDelegate& app, const Payload& p) {
  const auto source = p.required("source");
  const auto done = p.boolean("done");
  // A tick without a source, or with a "done" that isn't a real boolean (the string "true", for
  // one), is dropped without an answer.
  if (!source || !done) return;
  // A missing index becomes -1, which matches no item, so the store refuses instead of ticking the
  // first one. No success text is passed: a tick that works sends the data and no toast.
  runEdit(app, [source = *source, done = *done, pid = p.text("pid"), cid = p.text("cid"), tid = p.text("tid"),
                gi = p.integer("gi").value_or(-1), ii = p.integer("ii").value_or(-1), title = p.text("title")](
                   DataStore& store) { return store.tickProject(source, pid, cid, tid, gi, ii, title, done); });
}

// ---- boards ----

// What the page is sent after the panel list changed.
struct BoardChange {
  json settings;  // the "settings" message
  json panels;    // the new "panels" of the settings
  json defs;      // "panelDefs"
  std::string data;  // the "data" message (dataScript), handed over once
  bool saved;        // false: the panel list stayed as stored; the page was told so, and no success is said
};
using BoardReply = std::function<void(AppDelegate&, BoardChange&)>;

// Records a board that came or went in the settings (here, on the main
// thread, like every settings write), then re-reads the definitions and the
// data on the work queue and hands everything to reply on the main thread.
void changeBoards(AppDelegate& app, const std::string& id, bool added, BoardReply reply) {
  // The change is made on a copy, so the settings in use stay as they are until the store call
  // below takes them.
  json record = Settings::current();
  json panels = Payload(record).objectOrEmpty("panels");
  if (added) {
    panels[id] = true;
  } else {
    panels.erase(id);
    // The options and the position go with the panel, so a later board with the same id doesn't
    // inherit them. A key that was missing is written back as an empty object.
    for (const char* key : {"panelOpts", "layout"}) {
      json entry = Payload(record).objectOrEmpty(key);
      entry.erase(id);
      record[key] = std::move(entry);
    }
  }
  record["panels"] = panels;
  const bool saved = SettingsSave::store(app, record);
  if (!saved) {
    // The panel list stays as it was stored, and the page is told that one.
    record = Settings::current();
    panels = Payload(record).objectOrEmpty("panels");
  }
  // The profile is written from the record that holds now, which after a failed save is the stored
  // one.
  Profile::write(record, AppDelegate::version());
  // Once the remembered definitions are dropped, the next data push sends them again.
  app.forgetPanelDefs();
  // Built after the save, so the page settings show its outcome.
  json settings = PageSettings::forBoards(app.store().folder(), AppDelegate::version());

  app.work().async([weak = app.weak_from_this(), settings = std::move(settings), panels = std::move(panels),
                    reply = std::move(reply), saved] {
    auto self = weak.lock();
    if (!self) return;
    DataStore& store = self->store();
    // The definitions are loaded again before the snapshot is read, both after the board's files
    // have changed.
    json defs = store.loadPanelDefs();
    BoardChange change{settings, panels, std::move(defs), reread(store), saved};
    // The change is passed as non-const so that a reply can move the data script out of it; it can
    // do that once.
    self->postMain([change = std::move(change), reply](AppDelegate& a) mutable { reply(a, change); });
  });
}

void toast(AppDelegate& app, const std::string& text) { app.send("toast", {{"text", text}}); }

void createProjectsBoard(AppDelegate& app, const Payload& p) {
  // The payload is read here, before the task starts, so the task needs no reference to it.
  // "projects" may be absent for a new board, unlike when saving one.
  app.work().async([weak = app.weak_from_this(), title = Text::trim(p.text("title")), about = p.string("description"),
                    projects = p.objects("projects"), force = p.flag("force")] {
    auto self = weak.lock();
    if (!self) return;
    auto made = self->store().createProjectsBoard(title, about, projects, force);
    self->postMain([made = std::move(made)](AppDelegate& a) {
      if (made.error) return toast(a, *made.error);
      // The store wants a confirmation first. Its answer goes to the page as it is, and the
      // settings stay untouched.
      if (Payload(made.result).flag("needsConfirm")) return a.send("boardCreated", made.result);
      const Payload result(made.result);
      const auto id = result.string("id");
      // Without an id there is nothing to record in the settings, so this counts as a failure.
      if (!id) return toast(a, "Couldn't create the project panel.");
      const std::string board = *id;
      const std::string shown = result.string("title").value_or(board);
      // This is the second round over the work queue: the settings can be written only after the
      // store has said which id the board got.
      changeBoards(a, board, true, [result = made.result, shown](AppDelegate& b, BoardChange& c) {
        b.send("settings", c.settings);
        b.send("panelDefs", c.defs);
        b.sendScript(std::move(c.data));
        json created = result;
        // The panel list is added to the store's answer, so the page learns in one message which
        // board came and which panels are now on.
        created["settings"] = {{"panels", c.panels}};
        b.send("boardCreated", created);
        if (c.saved) toast(b, "Created " + shown + ".");
      });
    });
  });
}

void saveProjectsBoard(AppDelegate& app, const Payload& p) {
  // A board is only ever saved from a list of projects; without one nothing
  // is written (it would empty the board), and the user hears so.
  auto projects = p.objects("projects");
  if (!projects) return toast(app, "Couldn't save the board.");
  app.work().async([weak = app.weak_from_this(), id = Text::trim(p.text("id")), projects = std::move(*projects),
                    force = p.flag("force")] {
    auto self = weak.lock();
    if (!self) return;
    DataStore& store = self->store();
    auto saved = store.saveProjectsBoard(id, projects, force);
    // Holds a value only if the board was written, which the reply uses to tell a save from a
    // question.
    std::optional<std::string> data;
    if (!saved.error && !Payload(saved.result).flag("needsConfirm")) data = reread(store);
    self->postMain([saved = std::move(saved), data = std::move(data)](AppDelegate& a) mutable {
      if (saved.error) return toast(a, *saved.error);
      // No error and no data leaves just the request for confirmation, which goes out as
      // "boardCreated" for a save too.
      if (!data) return a.send("boardCreated", saved.result);
      a.sendScript(std::move(*data));
      toast(a, "Board saved.");
    });
  });
}

void deleteBoard(AppDelegate& app, const std::string& id, const std::string& title) {
  app.work().async([weak = app.weak_from_this(), id, title] {
    auto self = weak.lock();
    if (!self) return;
    const auto error = self->store().deleteProjectsBoard(id);
    self->postMain([error, id, title](AppDelegate& a) {
      // A refusal ends here, before the settings are touched, so the panel stays on the dashboard.
      if (error) return toast(a, *error);
      changeBoards(a, id, false, [id, title](AppDelegate& b, BoardChange& c) {
        // Definitions go before settings here, the reverse of creating and restoring.
        b.send("panelDefs", c.defs);
        b.send("settings", c.settings);
        b.sendScript(std::move(c.data));
        b.send("boardDeleted", {{"id", id}, {"settings", {{"panels", c.panels}}}});
        // Asked after the deletion, so it names the board that has just taken the slot.
        b.send("deletedPanel", b.store().deletedPanelInfo().value_or(json::object()));
        if (c.saved) toast(b, "Deleted " + title + ". Restore it in Settings › Panels.");
      });
    });
  });
}

void deleteProjectsBoard(AppDelegate& app, const Payload& p) {
  const std::string id = Text::trim(p.text("id"));
  Confirmer* confirmer = app.confirmer();
  // The built-in panels and a blank id are turned away before any question is asked.
  if (id.empty() || id == "checklist" || id == "projects" || !confirmer) return;
  const std::string title = p.string("title").value_or(id);
  confirmer->ask({"Delete the “" + title + "” panel?",
                  "It's removed from your dashboard. Its panel file (panels/" + id +
                      ".json) and board folder are kept as the last deleted panel, so you can restore it from "
                      "Settings › Panels until you delete another panel. Built-in Projects isn't affected.",
                  "Delete", "Cancel"},
                 [weak = app.weak_from_this(), id, title](bool confirmed) {
                   auto self = weak.lock();
                   if (confirmed && self) deleteBoard(*self, id, title);
                 });
}

void getDeletedPanel(AppDelegate& app, const Payload&) {
  app.work().async([weak = app.weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    // An empty object tells the page that there is no deleted panel.
    json info = self->store().deletedPanelInfo().value_or(json::object());
    self->postMain([info = std::move(info)](AppDelegate& a) { a.send("deletedPanel", info); });
  });
}

void restoreDeletedPanel(AppDelegate& app, const Payload&) {
  app.work().async([weak = app.weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    auto restored = self->store().restoreDeletedPanel();
    self->postMain([restored = std::move(restored)](AppDelegate& a) {
      // Either sign of failure is enough; the fixed sentence is used when the store gave no
      // reason.
      if (!restored.id || restored.error) return toast(a, restored.error.value_or("Couldn't restore that panel."));
      const std::string id = *restored.id;
      changeBoards(a, id, true, [id, shown = restored.title.value_or(id)](AppDelegate& b, BoardChange& c) {
        b.send("settings", c.settings);
        b.send("panelDefs", c.defs);
        b.sendScript(std::move(c.data));
        b.send("boardRestored", {{"id", id}, {"settings", {{"panels", c.panels}}}});
        // The slot is empty after a restore, so the page is told so without asking the store.
        b.send("deletedPanel", json::object());
        if (c.saved) toast(b, "Restored " + shown + ".");
      });
    });
  });
}

}  // namespace

void addEditCommands(Dispatcher::Table& table) {
  // The keys are the "cmd" values the page sends, so a key can't change without the page.
  table["supplierDelete"] = supplierDelete;
  table["supplierRestore"] = supplierRestore;
  table["projectTick"] = projectTick;
  table["createProjectsBoard"] = createProjectsBoard;
  table["saveProjectsBoard"] = saveProjectsBoard;
  table["deleteProjectsBoard"] = deleteProjectsBoard;
  table["getDeletedPanel"] = getDeletedPanel;
  table["restoreDeletedPanel"] = restoreDeletedPanel;
}

}  // namespace tavix
