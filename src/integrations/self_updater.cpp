#include "integrations/self_updater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "core/base64.h"
#include "core/json_text.h"
#include "core/text.h"
#include "platform/archive.h"
#include "platform/atomic_file.h"
#include "platform/folder_swap.h"
#include "platform/http.h"
#include "platform/new_copy.h"

namespace tavix {
namespace {

namespace fs = std::filesystem;

// The largest release archive taken.
constexpr std::size_t kMaxArchiveBytes = 256u * 1024 * 1024;

// A transport sentence to go inside another one.
std::string withoutFullStop(std::string sentence) {
  while (!sentence.empty() && sentence.back() == '.') sentence.pop_back();
  return sentence;
}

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

// A new hidden folder beside the installed copy; "" when it cannot be made.
std::string besideFolder(const std::string& bundle, const char* what) {
  const fs::path b(bundle);
  std::string tmpl = (b.parent_path() / ("." + b.filename().string() + "." + what + "-XXXXXX")).string();
  return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}

void removeTree(const std::string& path) {
  std::error_code ec;
  if (!path.empty()) fs::remove_all(path, ec);
}

}  // namespace

Ed25519::PublicKey SelfUpdater::releaseKey() {
  return {0xee, 0x82, 0x4d, 0xc9, 0xe4, 0x3e, 0x99, 0x05, 0xd3, 0x55, 0x31, 0xa6, 0x71, 0x65, 0x8d, 0x1b,
          0xa5, 0x09, 0x62, 0x87, 0x50, 0x79, 0x75, 0xbd, 0xd1, 0xaf, 0x48, 0xd4, 0x1f, 0xe2, 0xdf, 0x66};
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

void SelfUpdater::check() {
  if (busy_) return;
  busy_ = true;
  HttpRequest request;
  request.url = options_.feedUrl;
  request.headers = {{"Accept", "application/json"}};
  request.timeoutSeconds = 30;
  Http::shared().send(std::move(request), [this](const HttpResponse& r) { feedArrived(r.status, r.body, r.error); });
}

void SelfUpdater::feedArrived(int status, const std::string& body, const std::string& transport) {
  if (status != 200) {
    const std::string why = status == 0 ? withoutFullStop(transport) : "the release feed answered " + std::to_string(status);
    return finish(error("Couldn't read the release feed: " + why + "."));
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
  say({UpdateEvent::Kind::willDownload, 0, best->version});
  HttpRequest request;
  request.url = best->url;
  request.timeoutSeconds = 600;
  request.maxBodyBytes = kMaxArchiveBytes;
  Http::shared().send(std::move(request), [this, release = *best](const HttpResponse& r) {
    archiveArrived(release, r.status, r.body, r.error);
  });
}

void SelfUpdater::archiveArrived(const Release& release, int status, const std::string& body,
                                 const std::string& transport) {
  if (status != 200) {
    const auto e = error("The download failed: " +
                         (status == 0 ? withoutFullStop(transport) : "the server answered " + std::to_string(status)) +
                         ".");
    say({UpdateEvent::Kind::downloadFailed, 0, release.version, "", e});
    return finish(e);
  }
  say({UpdateEvent::Kind::downloaded, 0, release.version});
  const auto signature = Base64::decodeLenient(release.signature);
  if (!signature || !Ed25519::verify(options_.publicKey, body, *signature)) {
    const auto e = error("The downloaded update isn't signed by the makers of Tavix; it was not installed.", 2);
    say({UpdateEvent::Kind::aborted, 0, "", "", e});
    return finish(e);
  }
  install(release, body);
}

void SelfUpdater::install(const Release& release, const std::string& archive) {
  const std::string& bundle = options_.bundlePath;
  auto abort = [&](const std::string& why, std::string fresh) {
    removeTree(fresh);
    const auto e = error(why, 3);
    say({UpdateEvent::Kind::aborted, 0, "", "", e});
    finish(e);
  };

  if (!isSelfContained(bundle)) {
    return abort("This copy of Tavix can't replace itself where it is. Move it to Applications first.", "");
  }
  say({UpdateEvent::Kind::willExtract});
  std::string fresh = besideFolder(bundle, "update");
  if (fresh.empty()) return abort("Couldn't make a folder beside " + bundle + ".", "");
  const std::string archivePath = fresh + ".archive";
  try {
    AtomicFile::write(archivePath, archive);
  } catch (const std::exception& e) {
    return abort(std::string("Couldn't keep the download: ") + e.what(), fresh);
  }
  const auto unpacked = Archive::unpack(archivePath, fresh);
  ::unlink(archivePath.c_str());
  if (unpacked) return abort("Couldn't unpack the update: " + *unpacked, fresh);
  const std::string program = fresh + "/" + options_.programName;
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR)) {
    return abort("The update doesn't hold the program.", fresh);
  }
  const std::string named = Text::trim(JsonText::readFile(fresh + "/version").value_or(""));
  if (named != release.version) return abort("The update holds another version than the feed named.", fresh);
  // The new folder gets the installed one's permissions, never wider ones.
  struct stat old {};
  if (::stat(bundle.c_str(), &old) == 0) ::chmod(fresh.c_str(), old.st_mode & 07755);
  say({UpdateEvent::Kind::extracted});

  say({UpdateEvent::Kind::willInstall, 0, release.version});
  say({UpdateEvent::Kind::willRelaunch});
  handOver(fresh, bundle, options_.programName, options_.startTimeoutSeconds,
           [this](const std::optional<std::string>& failed) {
             if (!failed) {
               busy_ = false;
               if (options_.quit) options_.quit();
               return;
             }
             const auto e = error(*failed, 4);
             say({UpdateEvent::Kind::aborted, 0, "", "", e});
             finish(e);
           });
}

bool SelfUpdater::isSelfContained(const std::string& bundle) {
  struct stat st {};
  return ::stat((bundle + "/version").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void SelfUpdater::handOver(const std::string& fresh, const std::string& bundle, const std::string& programName,
                           double timeoutSeconds, std::function<void(const std::optional<std::string>& error)> done) {
  bool hadOld = false;
  if (auto failed = FolderSwap::put(fresh, bundle, &hadOld)) {
    removeTree(fresh);
    return done("Couldn't put the new copy in place: " + *failed);
  }
  const std::string previous = hadOld ? fresh : std::string();  // the old copy, now under the hidden name
  NewCopy::start(bundle + "/" + programName, timeoutSeconds,
                 [previous, bundle, done = std::move(done)](const std::optional<std::string>& failed) {
                   if (!failed) {
                     removeTree(previous);
                     return done(std::nullopt);
                   }
                   // The old copy goes back; the new one is removed.
                   if (!previous.empty() && !FolderSwap::put(previous, bundle, nullptr)) removeTree(previous);
                   done("The new copy didn't start (" + *failed + "); this one keeps running.");
                 });
}

}  // namespace tavix
