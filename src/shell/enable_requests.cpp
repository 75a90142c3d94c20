// The assistant's requests to switch panels on: when a pass over the
// request files runs, the marks of files it could not delete, the settings
// change, and what the page is told.

#include <dirent.h>

#include <algorithm>
#include <set>

#include "core/config.h"
#include "core/log.h"
#include "core/payload.h"
#include "core/settings.h"
#include "platform/prefs.h"
#include "platform/xdg_paths.h"
#include "shell/app_delegate.h"
#include "shell/page_settings.h"
#include "assistant/profile.h"

namespace tavix {
namespace {

// Puts ", " between the entries only: "a" and "b" give "a, b", and an empty list gives an empty
// text.
std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& s : list) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// Every entry of the folder, hidden ones too; empty when it cannot be listed.
std::set<std::string> entriesOf(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* entry = ::readdir(d)) names.insert(entry->d_name);
    ::closedir(d);
  }
  return names;
}

}  // namespace

// A stored value of another shape reads as none.
std::map<std::string, double> AppDelegate::enableMarks() {
  std::map<std::string, double> marks;
  const auto stored = Config::prefs().getShaped(
      AppDelegate::enableHandledKey,
      [](const nlohmann::json& v) {
        // One entry that is not a number rejects the whole record, so the conversion to double
        // below meets only numbers. An empty object passes and gives no marks.
        return v.is_object() && std::all_of(v.begin(), v.end(), [](const nlohmann::json& t) { return t.is_number(); });
      },
      "file names with times");
  if (!stored) return marks;
  for (const auto& [name, time] : stored->items()) marks[name] = time.get<double>();
  return marks;
}

// Starts one pass. The marks and the time are read here, the request files are taken on the work
// queue, and the outcome is posted back to enableRequestsTaken.
void AppDelegate::checkPanelEnableRequests() {
  if (!Payload(Settings::current()).flag("setupDone")) return;
  // A call during a running pass is dropped, not queued. Two passes at once would both start from
  // the same old marks.
  if (enableBusy_) return;
  enableBusy_ = true;
  const auto marks = enableMarks();
  const auto now = scheduler().now();
  // The task holds only a weak pointer, so queued work does not keep the app alive. The marks are
  // copied because the same set is needed again for the merge.
  work_.async([weak = weak_from_this(), marks, now] {
    auto self = weak.lock();
    if (!self) return;
    auto outcome = self->store_.takeEnableRequests(now, marks);
    self->postMain([outcome = std::move(outcome), marks](AppDelegate& app) { app.enableRequestsTaken(outcome, marks); });
  });
}

void AppDelegate::enableRequestsTaken(const DataStore::EnableRequests& outcome,
                                      const std::map<std::string, double>& marks) {
  // Cleared before any of the early returns below, or no later pass could start.
  enableBusy_ = false;

  // Old marks alone are reason enough to go on, as they may belong to files that have since
  // disappeared.
  if (!outcome.undeletable.empty() || !marks.empty()) {
    std::map<std::string, double> merged = marks;
    // A newer time replaces the old mark of the same name.
    for (const auto& [name, time] : outcome.undeletable) merged[name] = time;
    // Marks of files that are gone are dropped.
    const auto present = entriesOf(XdgPaths::join(store_.folder(), "panels"));
    nlohmann::json kept = nlohmann::json::object();
    for (const auto& [name, time] : merged) {
      if (present.contains(name)) kept[name] = time;
    }
    Config::prefs().set(enableHandledKey, kept);
    if (!outcome.undeletable.empty()) {
      std::vector<std::string> names;
      for (const auto& [name, time] : outcome.undeletable) names.push_back(name);  // a map: already sorted
      log("panels: couldn't delete " + joined(names) + "; remembered as handled");
    }
  }

  if (outcome.handled.empty()) return;
  const std::string suffix = outcome.requestedBy.empty() ? "" : " (asked by " + joined(outcome.requestedBy) + ")";
  if (!outcome.unknown.empty()) log("panels: enable request names no panel: " + joined(outcome.unknown) + suffix);
  if (outcome.enable.empty()) {
    log("panels: enable request handled, nothing to switch on" + suffix);
    return;
  }

  // Works on a copy of the whole record, so other settings and panels already listed keep their
  // values.
  nlohmann::json record = Settings::current();
  nlohmann::json panels = Payload(record).objectOrEmpty("panels");
  std::vector<std::string> ids;
  std::vector<std::string> titles;
  for (const auto& [id, title] : outcome.enable) {
    panels[id] = true;
    ids.push_back(id);
    titles.push_back(title);
  }
  record["panels"] = panels;
  // Nothing is announced as switched on unless the settings were saved. On failure the profile and
  // the page's panels stay as they were.
  if (!Settings::setCurrent(record)) {
    log("panels: couldn't switch on " + joined(ids) + suffix + ": the settings could not be saved");
    send("toast", {{"text", "Couldn't switch on " + joined(titles) + ": your settings couldn't be saved."}});
    return;
  }
  Profile::write(record, version());
  log("panels: switched on " + joined(ids) + " from an enable request" + suffix);
  lastDefs_.clear();

  // The store is reloaded on the work queue, and the results are carried to the main thread by
  // value.
  work_.async([weak = weak_from_this(), record, panels, enable = outcome.enable, titles] {
    auto self = weak.lock();
    if (!self) return;
    DataStore& store = self->store_;
    nlohmann::json defs = store.loadPanelDefs();
    store.refresh(true);
    std::string data = dataScript(store);
    const std::string folder = store.folder();
    // Mutable so that the data script can be moved out. The page gets settings, definitions and
    // data before it is told which boards are back.
    self->postMain([record, panels, enable, titles, defs, data = std::move(data), folder](AppDelegate& app) mutable {
      app.send("settings", PageSettings::forBoards(folder, AppDelegate::version()));
      app.send("panelDefs", defs);
      app.sendScript(std::move(data));
      // One message for each panel, but each carries the complete panel map, including the panels
      // that were on before.
      for (const auto& [id, title] : enable) {
        app.send("boardRestored", {{"id", id}, {"settings", {{"panels", panels}}}});
      }
      app.send("toast", {{"text", "Switched on " + joined(titles) + "."}});
    });
  });
}

}  // namespace tavix
