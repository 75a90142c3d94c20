#include "integrations/self_updater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "core/base64.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/archive.h"
#include "platform/folder_swap.h"
#include "platform/install_folder.h"
#include "platform/mapped_file.h"
#include "platform/http.h"
#include "platform/new_copy.h"
#include "version.h"

namespace tavix {
namespace {

namespace fs = std::filesystem;

std::vector<long> parts(const std::string& version) {
  std::vector<long> out;
  std::stringstream in(version);
  std::string piece;
  while (std::getline(in, piece, '.')) out.push_back(std::strtol(piece.c_str(), nullptr, 10));
  return out;
}

std::string stringAt(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One sentence from a reason that may already end in a full stop.
std::string sentence(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  return text + ".";
}

constexpr const char* kProduct = "Tavix";

}  // namespace

std::optional<Ed25519::PublicKey> SelfUpdater::releaseKey() {
  const std::string_view hex = Version::releaseKey;
  Ed25519::PublicKey key{};
  if (hex.size() != key.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, key[i], 16).ptr != hex.data() + 2 * i + 2) {
      return std::nullopt;
    }
  }
  return key;
}

SelfUpdater::SelfUpdater(Options options) : options_(std::move(options)) {}

bool SelfUpdater::isNewer(const std::string& candidate, const std::string& current) {
  auto a = parts(candidate), b = parts(current);
  const std::size_t n = std::max(a.size(), b.size());
  a.resize(n, 0);
  b.resize(n, 0);
  return a > b;
}

UpdateError SelfUpdater::error(const std::string& description, int code) const {
  return {description, errorDomain, code};
}

void SelfUpdater::say(UpdateEvent event) {
  if (report) report(event);
}

void SelfUpdater::finish(std::optional<UpdateError> error) {
  busy_ = false;
  say({UpdateEvent::Kind::cycleFinished, 0, "", "", std::move(error)});
}

void SelfUpdater::cleanUp() {
  if (work_.empty()) return;
  ::unlink((work_ + "/archive").c_str());
  ::rmdir(work_.c_str());
  work_.clear();
}

void SelfUpdater::abort(const std::string& why, int code) {
  cleanUp();
  const auto e = error(why, code);
  say({UpdateEvent::Kind::aborted, 0, "", "", e});
  finish(e);
}

void SelfUpdater::check() {
  if (busy_) return;
  busy_ = true;
  if (!options_.publicKey) {
    return finish(error("This build of Tavix has no release key, so it doesn't update itself.", 5));
  }
  HttpRequest request;
  request.url = options_.feedUrl;
  request.headers = {{"Accept", "application/json"}};
  request.timeoutSeconds = 30;
  request.maxBodyBytes = 1 << 20;
  Http::shared().send(std::move(request), [this](const HttpResponse& r) { feedArrived(r.status, r.body, r.error); });
}

void SelfUpdater::feedArrived(int status, const std::string& body, const std::string& transport) {
  if (status != 200) {
    const std::string why = status == 0 ? transport : "the release feed answered " + std::to_string(status);
    return finish(error(sentence("Couldn't read the release feed: " + why)));
  }
  const auto feed = JsonText::parseObject(body);
  const auto releases = feed ? feed->value("releases", nlohmann::json::array()) : nlohmann::json();
  if (!releases.is_array()) return finish(error("The release feed isn't readable."));
  say({UpdateEvent::Kind::feedRead, static_cast<int>(releases.size())});

  std::optional<Release> best;
  for (const auto& item : releases) {
    if (!item.is_object()) continue;
    Release r{stringAt(item, "version"), stringAt(item, "displayVersion"), stringAt(item, "url"),
              stringAt(item, "ed25519")};
    if (r.version.empty() || !r.url.starts_with("https://") || r.signature.empty()) continue;
    if (r.displayVersion.empty()) r.displayVersion = r.version;
    if (!isNewer(r.version, options_.currentVersion)) continue;
    if (!best || isNewer(r.version, best->version)) best = r;
  }
  if (!best) {
    say({UpdateEvent::Kind::noUpdate});
    return finish(error("You're up to date.", noUpdateCode));
  }
  say({UpdateEvent::Kind::found, 0, best->version, best->displayVersion});
  // Nothing is fetched for a copy that couldn't take it.
  if (auto why = cannotReplace(options_.bundlePath)) return abort(*why, 3);
  const fs::path bundle(options_.bundlePath);
  std::string work = (bundle.parent_path() / ("." + bundle.filename().string() + ".update-XXXXXX")).string();
  if (!::mkdtemp(work.data())) return abort("Couldn't make a folder beside " + options_.bundlePath + ".", 3);
  work_ = work;
  say({UpdateEvent::Kind::willDownload, 0, best->version});
  HttpRequest request;
  request.url = best->url;
  request.timeoutSeconds = 600;
  request.saveTo = work_ + "/archive";
  request.maxBodyBytes = options_.maxDownloadBytes;
  Http::shared().send(std::move(request), [this, release = *best](const HttpResponse& r) { archiveArrived(release, r); });
}

void SelfUpdater::archiveArrived(const Release& release, const HttpResponse& r) {
  if (r.status != 200) {
    const std::string why = r.failure == HttpFailure::tooLarge
                                ? "the update is larger than " + std::to_string(options_.maxDownloadBytes) + " bytes"
                                : (r.status == 0 ? r.error : "the server answered " + std::to_string(r.status));
    const auto e = error(sentence("The download failed: " + why));
    say({UpdateEvent::Kind::downloadFailed, 0, release.version, "", e});
    cleanUp();
    return finish(e);
  }
  say({UpdateEvent::Kind::downloaded, 0, release.version});
  // The signature is checked over the file as it lies on disk, never read into memory whole.
  std::string unreadable;
  const auto archive = MappedFile::open(work_ + "/archive", options_.maxDownloadBytes, &unreadable);
  if (!archive) return abort("Couldn't read the download: " + unreadable + ".", 2);
  const auto signature = Base64::decodeLenient(release.signature);
  if (!signature || !Ed25519::verify(*options_.publicKey, archive->bytes(), *signature)) {
    return abort("The downloaded update isn't signed by the makers of Tavix; it was not installed.", 2);
  }
  install(release);
}

void SelfUpdater::install(const Release& release) {
  const std::string& bundle = options_.bundlePath;
  say({UpdateEvent::Kind::willExtract});
  const std::string fresh = work_ + "/copy";
  auto refuse = [&](const std::string& why) {
    // Everything under the work folder was made by this cycle.
    std::error_code ec;
    fs::remove_all(fresh, ec);
    abort(why, 3);
  };
  if (::mkdir(fresh.c_str(), 0700) != 0) return refuse("Couldn't make a folder beside " + bundle + ".");
  const auto unpacked =
      Archive::unpack(work_ + "/archive", fresh, {options_.maxEntries, options_.maxUnpackedBytes});
  ::unlink((work_ + "/archive").c_str());
  if (unpacked) return refuse("Couldn't unpack the update: " + *unpacked + ".");
  const std::string program = fresh + "/" + options_.programName;
  struct stat st {};
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR)) {
    return refuse("The update doesn't hold the program.");
  }
  // Its manifest decides what a later update removes, so it must name
  // exactly what was unpacked: no more, no less.
  if (auto why = InstallFolder::whyNotExactlyAnInstall(fresh, kProduct)) {
    return refuse("The update wasn't installed: " + *why + ". Nothing was changed.");
  }
  const std::string named = Text::trim(JsonText::readFile(fresh + "/version").value_or(""));
  if (named != release.version) return refuse("The update holds another version than the feed named.");
  // The new folder gets the installed one's permissions, never wider ones.
  struct stat old {};
  if (::stat(bundle.c_str(), &old) == 0) ::chmod(fresh.c_str(), old.st_mode & 07755);
  say({UpdateEvent::Kind::extracted});

  say({UpdateEvent::Kind::willInstall, 0, release.version});
  say({UpdateEvent::Kind::willRelaunch});
  handOver(fresh, bundle, options_.programName, options_.startTimeoutSeconds,
           [this](const std::optional<std::string>& failed) {
             cleanUp();
             if (!failed) {
               busy_ = false;
               if (options_.quit) options_.quit();
               return;
             }
             abort(*failed, 4);
           });
}

std::optional<std::string> SelfUpdater::cannotReplace(const std::string& bundle) {
  if (auto why = InstallFolder::whyNotAnInstall(bundle, kProduct)) {
    return "This copy of Tavix can't replace itself where it is: " + *why + ". Nothing was changed.";
  }
  return std::nullopt;
}

void SelfUpdater::handOver(const std::string& fresh, const std::string& bundle, const std::string& programName,
                           double timeoutSeconds, std::function<void(const std::optional<std::string>& error)> done) {
  InstallFolder::Replaced old;
  if (auto failed = InstallFolder::replace(fresh, bundle, kProduct, &old)) {
    std::error_code ec;
    fs::remove_all(fresh, ec);  // made whole by this program
    return done("Couldn't put the new copy in place: " + *failed + ".");
  }
  NewCopy::start(bundle + "/" + programName, timeoutSeconds,
                 [old, bundle, done = std::move(done)](const std::optional<std::string>& failed) {
                   if (!failed) {
                     if (auto left = InstallFolder::clearOut(old.previous, old.listed, bundle)) {
                       log("updates: after the update, " + *left);
                     }
                     return done(std::nullopt);
                   }
                   const std::string didnt = "The new copy didn't start (" + *failed + ")";
                   if (old.previous.empty()) return done(didnt + ".");
                   // The old copy goes back; the new one is taken apart.
                   const auto newListed = InstallFolder::manifestOf(bundle).value_or(InstallFolder::Paths{});
                   if (auto stuck = FolderSwap::put(old.previous, bundle, nullptr)) {
                     // Both copies stay where they are now; neither is removed.
                     return done(didnt + ", and the copy it replaced couldn't be put back (" + *stuck +
                                 "). That copy is in “" + old.previous + "”; to open it again, put it back at “" +
                                 bundle + "”.");
                   }
                   std::string said = didnt + "; this one keeps running.";
                   if (auto left = InstallFolder::clearOut(old.previous, newListed, bundle)) said += " " + *left + ".";
                   done(said);
                 });
}

}  // namespace tavix
