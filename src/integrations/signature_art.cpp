#include "integrations/signature_art.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

#include "core/base64.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/atomic_file.h"
#include "platform/checked_json.h"
#include "platform/trash.h"
#include "platform/upright_png.h"

namespace tavix::SignatureArt {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kDistantPast = INT64_MIN;

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool isStandardName(const std::string& name) {
  return std::find_if(std::begin(candidateNames), std::end(candidateNames),
                      [&](const char* n) { return name == n; }) != std::end(candidateNames);
}

bool isCandidateName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  const std::string l = lower(name);
  return l.starts_with("signature") && (l.ends_with(".png") || l.ends_with(".jpg") || l.ends_with(".jpeg"));
}

std::int64_t mtimeNs(const std::string& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return kDistantPast;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// A regular file itself, not a link to one.
bool isFile(const std::string& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void createFolder(const std::string& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
}

// Writes the new signature.png, then removes the other standard names.
// The error's sentence on failure.
std::optional<std::string> install(const std::string& png, const std::string& folder) {
  createFolder(folder);
  try {
    AtomicFile::write(path(folder), png);
  } catch (const std::system_error& e) {
    return std::string(e.code().message());
  }
  for (const char* name : candidateNames) {
    if (std::string(name) != fileName) ::unlink((folder + "/" + name).c_str());
  }
  return std::nullopt;
}

std::string lastComponent(const std::string& file) {
  const auto slash = file.find_last_of('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

}  // namespace

std::string path(const std::string& folder) { return folder + "/" + fileName; }
std::string sourcePath(const std::string& folder) { return folder + "/" + sourceFileName; }

std::optional<std::string> chosenImagePath(const std::string& folder) {
  std::optional<std::string> best;
  std::int64_t bestTime = kDistantPast;
  auto consider = [&](const std::string& file) {
    const std::int64_t t = mtimeNs(file);
    if (!best || t > bestTime) {
      best = file;
      bestTime = t;
    }
  };
  for (const char* name : candidateNames) {
    const std::string file = folder + "/" + name;
    if (isFile(file)) consider(file);
  }
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!isCandidateName(name) || isStandardName(name)) continue;
    if (!isFile(it->path().string())) continue;
    consider(it->path().string());
  }
  return best;
}

bool exists(const std::string& folder) { return chosenImagePath(folder).has_value(); }

std::optional<std::string> shownPNGData(const std::string& image) {
  try {
    const std::string bytes = CheckedJson::readOwnFileOrThrow(image, maxShownFileBytes);
    auto png = UprightPng::fromBytes(bytes, {maxSide});
    if (!png) log("signature: " + lastComponent(image) + " is not a picture that can be shown");
    return png;
  } catch (const CheckedJson::Refused& e) {
    log("signature: " + lastComponent(image) + " not shown: " + e.what());
    return std::nullopt;
  }
}

std::optional<std::string> storedSource(const std::string& folder) {
  const auto text = JsonText::readFile(sourcePath(folder));
  if (!text || !Text::isUtf8(*text)) return std::nullopt;
  std::string t = Text::trim(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

void writeSource(std::string_view source, const std::string& folder) {
  if (folder.empty()) return;
  createFolder(folder);
  try {
    AtomicFile::write(sourcePath(folder), Text::trim(source));
  } catch (const std::system_error&) {
  }
}

namespace {

// The upright PNG `make` gives at a longer side of at most maxSide, made
// again smaller while it is larger than the page is shown (a large photo
// is many megabytes as a PNG), so an installed picture always shows. Each
// try shrinks the side by as much as the PNG is over, and a little more.
std::optional<std::string> shownSizePNG(const std::function<std::optional<std::string>(int side)>& make) {
  int side = maxSide;
  for (;;) {
    auto png = make(side);
    if (!png || png->size() <= maxShownFileBytes || side <= 1) return png;
    const double shrink = static_cast<double>(maxShownFileBytes) / static_cast<double>(png->size()) * 0.9;
    side = std::clamp(static_cast<int>(side * shrink), 1, side - 1);
  }
}

}  // namespace

std::optional<std::string> normalisedPNGData(const std::string& file) {
  return shownSizePNG([&](int side) { return UprightPng::fromFile(file, {side}); });
}

namespace {

// The bytes a data URL or bare base64 holds, read where the text lies (a
// dropped photo's text is many megabytes): the decoder skips the blanks
// around it.
std::optional<std::string> textBytes(std::string_view dataURLOrBase64) {
  std::string_view text = dataURLOrBase64;
  if (const auto comma = text.find(','); comma != std::string_view::npos) text.remove_prefix(comma + 1);
  return Base64::decodeLenient(text);
}

}  // namespace

std::optional<std::string> normalisedPNGDataFromText(std::string_view dataURLOrBase64) {
  const auto bytes = textBytes(dataURLOrBase64);
  if (!bytes) return std::nullopt;
  return shownSizePNG([&](int side) { return UprightPng::fromBytes(*bytes, {side}); });
}

bool installUpload(const std::string& file, const std::string& folder) {
  if (folder.empty()) return false;
  const auto png = normalisedPNGData(file);
  if (!png) {
    log("signature: upload normalise failed");
    return false;
  }
  if (auto error = install(*png, folder)) {
    log("signature: write failed " + *error);
    log("signature: upload normalise failed");
    return false;
  }
  writeSource(std::string(uploadPrefix) + lastComponent(file), folder);
  log("signature: uploaded upright → " + path(folder));
  return true;
}

bool installUploadDataURL(std::string dataURL, const std::string& folder, const std::string& name) {
  if (folder.empty()) return false;
  const auto bytes = textBytes(dataURL);
  dataURL = std::string();  // given back before the picture is decoded
  const auto png = bytes ? shownSizePNG([&](int side) { return UprightPng::fromBytes(*bytes, {side}); }) : std::nullopt;
  if (!png) return false;
  if (auto error = install(*png, folder)) {
    log("signature: drop write failed " + *error);
    return false;
  }
  writeSource(std::string(uploadPrefix) + name, folder);
  log("signature: drop uploaded upright → " + path(folder));
  return true;
}

bool ensureUploadOrSeed(const std::string& folder) {
  struct stat st {};
  if (folder.empty() || ::stat(folder.c_str(), &st) != 0) return false;
  const std::string source = storedSource(folder).value_or("");
  const bool ink = source.starts_with(inkPrefix);
  if (!ink && !source.starts_with(seedPrefix) && !source.starts_with("seed:")) return false;
  remove(folder);
  log(std::string("signature: cleared the old ") + (ink ? "ink" : "sample") + " image; showing the placeholder");
  return true;
}

bool remove(const std::string& folder) {
  if (folder.empty()) return false;
  bool removed = false;
  while (auto image = chosenImagePath(folder)) {
    // Only the names the dashboard installs are deleted; anything else
    // goes to the trash, where the user can get it back.
    const bool gone = isStandardName(lastComponent(*image)) ? ::unlink(image->c_str()) == 0 : Trash::move(*image);
    if (!gone) break;
    removed = true;
  }
  ::unlink(sourcePath(folder).c_str());
  if (removed) log("signature: deleted in " + folder);
  return removed;
}

}  // namespace tavix::SignatureArt
