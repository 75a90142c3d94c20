#include "integrations/updates.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/log.h"
#include "integrations/self_updater.h"
#include "platform/atomic_file.h"
#include "platform/desktop_entry.h"
#include "platform/install_folder.h"
#include "platform/new_copy.h"
#include "platform/web_root.h"
#include "platform/xdg_paths.h"
#include "version.h"

namespace tavix {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMoveButton = "Move to Applications…";
constexpr const char* kCheckButton = "Check anyway";
constexpr const char* kCopyName = "Tavix";
constexpr const char* kMoveTitle = "Move to Applications";

bool has(const Preflight& p, const char* problem) {
  return std::find(p.problems.begin(), p.problems.end(), problem) != p.problems.end();
}

// A path as a user would type it.
std::string tilde(std::string path) {
  const std::string home = XdgPaths::home();
  if (!home.empty() && path.starts_with(home + "/")) path = "~" + path.substr(home.size());
  return path;
}

std::string logHint() { return "\n\nThe details are in " + tilde(logPath()) + "."; }

std::string programName() {
  const std::string exe = Preflight::programPath();
  return exe.empty() ? std::string("tavix") : fs::path(exe).filename().string();
}

}  // namespace

Updates::Updates() = default;
Updates::Updates(Env env) : env_(std::move(env)) {}

void Updates::configure(Env env) { env_ = std::move(env); }

Updater& Updates::updater() {
  if (!env_.updater) {
    SelfUpdater::Options options;
    options.bundlePath = Preflight::bundleOfThisProgram();
    options.programName = programName();
    options.currentVersion = Version::string;
    options.quit = [this] {
      if (env_.quit) env_.quit();
    };
    env_.updater = std::make_unique<SelfUpdater>(std::move(options));
  }
  if (!env_.updater->report) env_.updater->report = [this](const UpdateEvent& e) { handle(e); };
  return *env_.updater;
}

void Updates::setStep(const std::string& step) {
  step_ = step;
  log("updates: step " + step);
  if (onChange) onChange({{"step", step}});
}

void Updates::start() {
  updater();
  lastPreflight_ = env_.preflight ? env_.preflight() : Preflight::run();
  log("updates: preflight at launch: " + lastPreflight_->summary());
}

void Updates::checkForUpdates() {
  setStep("preflight");
  const Preflight p = env_.preflight ? env_.preflight() : Preflight::run();
  lastPreflight_ = p;
  log("updates: preflight: " + p.summary());
  if (p.problems.empty() || !env_.alerts || !updater().canUpdate()) return checking();
  const auto alert = preflightAlert(p);
  env_.alerts->ask(alert, [this, p, first = alert.buttons.front()](int button) {
    if (button == 2) return checking();
    if (button != 0) return notChecking();
    if (first == kMoveButton) {
      moveToApplications(p);
      return notChecking();
    }
    checking();
  });
}

void Updates::checkWithoutPreflight() {
  loggedInCycle_.reset();
  updater().check();
}

void Updates::checking() {
  loggedInCycle_.reset();
  setStep("checking");
  updater().check();
}

void Updates::notChecking() {
  setStep("cancelled by user at preflight");
  if (onChange) onChange({{"step", "idle"}, {"result", "cancelled"}});
}

UpdateAlerts::Alert Updates::preflightAlert(const Preflight& p) {
  std::vector<std::string> paragraphs;
  if (has(p, "notInApplications")) {
    paragraphs.push_back(p.translocated ? "Tavix is running from a read-only copy, so it can't update itself."
                                        : "Tavix isn't in ~/Applications (it's at " + p.bundlePath + ").");
  }
  if (has(p, "ownedByOtherUser")) {
    paragraphs.push_back("This copy of Tavix belongs to the user “" + p.owner + "”, so “" + p.me +
                         "” can't replace it.");
  }
  if (has(p, "notWritable")) paragraphs.push_back("This user can't write to Tavix's app folder.");
  if (has(p, "runningForOtherUser")) {
    std::string names;
    for (const auto& u : p.otherUsers) names += (names.empty() ? "" : ", ") + ("“" + u + "”");
    paragraphs.push_back("Tavix is also open for " + names + ". Ask them to quit it first, or the update may not finish.");
  }
  std::string detail;
  for (const auto& para : paragraphs) detail += (detail.empty() ? "" : "\n\n") + para;
  std::vector<std::string> buttons;
  if (has(p, "notInApplications")) {
    buttons = {kMoveButton, "Cancel", kCheckButton};
  } else {
    buttons = {kCheckButton, "Cancel"};
  }
  return {"Before Tavix can update", detail, buttons};
}

void Updates::moveToApplications(const Preflight& p) {
  setStep("move to Applications");
  const Moved moved = env_.move ? env_.move(p) : moveIntoInstallPlace(p);
  if (moved.error) {
    failed("move to Applications", *moved.error);
    if (env_.alerts) {
      env_.alerts->ask({"Tavix couldn't move itself to Applications.", *moved.error + logHint(), {"OK"}, kMoveTitle},
                       [](int) {});
    }
    return;
  }
  log("updates: moved to " + moved.folder + "; relaunching from there");
  if (moved.left) log("updates: after the move, " + *moved.left);
  if (!env_.alerts) return relaunchFrom(moved.folder);
  env_.alerts->ask({"Tavix is now in " + tilde(moved.folder),
                    "It's in your applications menu as “Tavix”. Tavix opens from there now, and this copy closes." +
                        (moved.left ? "\n\n" + *moved.left + "." : std::string()),
                    {"OK"},
                    kMoveTitle},
                   [this, folder = moved.folder](int) { relaunchFrom(folder); });
}

void Updates::relaunchFrom(const std::string& folder) {
  auto done = [this, folder](std::optional<std::string> error) {
    if (!error) {
      if (env_.quit) env_.quit();
      return;
    }
    failed("move to Applications", *error);
    if (env_.alerts) {
      env_.alerts->ask({"Tavix couldn't open from " + tilde(folder) + ".", *error + logHint(), {"OK"}, kMoveTitle},
                       [](int) {});
    }
  };
  if (env_.relaunch) return env_.relaunch(folder, std::move(done));
  NewCopy::start(folder + "/" + programName(), 20, [done](const std::optional<std::string>& error) { done(error); });
}

Updates::Moved Updates::moveIntoInstallPlace(const Preflight&) {
  const std::string place = Preflight::installPlace();
  const std::string dest = place + "/" + kCopyName;
  XdgPaths::makeDirs(place);
  std::string fresh = place + "/." + kCopyName + ".move-XXXXXX";
  if (!::mkdtemp(fresh.data())) return {"", "Couldn't make a folder in " + tilde(place) + "."};
  const std::string program = programName();
  auto drop = [&fresh] {
    std::error_code ec;
    fs::remove_all(fresh, ec);  // made whole here
  };
  try {
    fs::copy_file("/proc/self/exe", fresh + "/" + program);
    fs::permissions(fresh + "/" + program, fs::perms(0755));
    if (auto web = WebRoot::path()) fs::copy(*web, fresh + "/web", fs::copy_options::recursive);
    AtomicFile::write(fresh + "/version", Version::string);
    InstallFolder::writeManifest(fresh);
    ::chmod(fresh.c_str(), 0755);
  } catch (const std::exception& e) {
    drop();
    return {"", std::string("Couldn't copy Tavix: ") + e.what()};
  }
  InstallFolder::Replaced old;
  if (auto why = InstallFolder::replace(fresh, dest, kCopyName, &old)) {
    drop();
    return {"", "“" + tilde(dest) + "” can't be replaced: " + *why + ". Nothing in it was changed."};
  }
  const auto left = InstallFolder::clearOut(old.previous, old.listed, dest);
  try {
    log("updates: menu entry " + DesktopEntry::installForUser(dest + "/" + program));
  } catch (const std::exception& e) {
    log(std::string("updates: no menu entry: ") + e.what());
  }
  return {dest, std::nullopt, left};
}

void Updates::failedInCycle(const std::string& step, const std::optional<UpdateError>& error) {
  failed(step, error ? describe(*error) : "");
  // The cycle's end reports the same error again; it is logged once.
  loggedInCycle_ = error;
}

std::string Updates::describe(const UpdateError& error) {
  return error.description + " [" + error.domain + " " + std::to_string(error.code) + "]";
}

void Updates::failed(const std::string& step, const std::string& error) {
  const Preflight p = lastPreflight_ ? *lastPreflight_ : (env_.preflight ? env_.preflight() : Preflight::run());
  log("updates: FAILED at step " + step + ": " + error + " | " + p.summary());
}

void Updates::handle(const UpdateEvent& e) {
  using K = UpdateEvent::Kind;
  switch (e.kind) {
    case K::feedRead:
      return setStep("feed read (" + std::to_string(e.items) + " item(s))");
    case K::found: {
      setStep("found " + e.displayVersion + " (" + e.version + ")");
      lastPreflight_ = env_.preflight ? env_.preflight() : Preflight::run();
      if (!lastPreflight_->problems.empty()) log("updates: preflight before install: " + lastPreflight_->summary());
      return;
    }
    case K::noUpdate:
      return setStep("up to date");
    case K::willDownload:
      return setStep("downloading " + e.version);
    case K::downloaded:
      return setStep("downloaded " + e.version);
    case K::downloadFailed:
      return failedInCycle("download " + e.version, e.error);
    case K::willExtract:
      return setStep("extracting");
    case K::extracted:
      return setStep("extracted");
    case K::willInstall:
      return setStep("installing " + e.version);
    case K::willRelaunch:
      return setStep("relaunching");
    case K::aborted:
      return failedInCycle(step_, e.error);
    case K::cycleFinished: {
      const bool noUpdate = e.error && e.error->domain == Updater::errorDomain && e.error->code == Updater::noUpdateCode;
      if (!e.error || noUpdate) {
        log("updates: cycle finished at step " + step_);
      } else if (!loggedInCycle_ || describe(*loggedInCycle_) != describe(*e.error)) {
        failed(step_, describe(*e.error));
      }
      step_ = "idle";
      loggedInCycle_.reset();
      if (!onChange) return;
      if (noUpdate || !e.error) {
        onChange({{"step", "idle"}, {"result", "upToDate"}, {"version", Version::string}});
      } else {
        onChange({{"step", "idle"}, {"result", "failed"}, {"message", e.error->description}});
      }
      return;
    }
  }
}

}  // namespace tavix
