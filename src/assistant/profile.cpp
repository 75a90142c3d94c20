#include "assistant/profile.h"

#include <sys/stat.h>

#include <memory>

#include "core/bearer.h"
#include "core/iso_time.h"
#include "core/json_text.h"
#include "core/keychain.h"
#include "core/log.h"
#include "core/payload.h"
#include "core/text.h"
#include "platform/atomic_file.h"
#include "platform/http.h"
#include "platform/xdg_paths.h"

namespace tavix::Profile {
namespace {

constexpr const char* kNote =
    "Written by Tavix. AI assistants: read TAVIX-README.md in this folder first, and the briefs in agent-briefs/ "
    "before writing projects or suppliers. Read this file once before any dashboard job. Use 'name' to address the "
    "user, 'agent' as your name on the dashboard, and 'banter' (0 serious to 100 full wit) for how much wit to use. "
    "Don't poll it. For a brief or an update, read brief/dideruvod.md (written by Tavix after each wake and on "
    "request; for a fresh one, create brief/brief-request.json). Email isn't in it: it comes from the user's email "
    "routine or AI as a message.";
constexpr const char* kDefaultModel = "eleven_turbo_v2_5";
constexpr double kPushTimeoutSeconds = 20.0;

nlohmann::json valueOr(const nlohmann::json& settings, const char* key, const nlohmann::json& fallback) {
  auto it = settings.find(key);
  return it != settings.end() ? *it : fallback;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Member names that may hold a credential.
bool looksSecret(const std::string& name) {
  const std::string n = lower(name);
  return n.find("secret") != std::string::npos || n.find("token") != std::string::npos ||
         n.find("password") != std::string::npos;
}

// The value without any member, at any depth, whose name looks secret.
nlohmann::json scrubbed(const nlohmann::json& value) {
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, member] : value.items()) {
      if (!looksSecret(key)) out[key] = scrubbed(member);
    }
    return out;
  }
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& element : value) out.push_back(scrubbed(element));
    return out;
  }
  return value;
}

nlohmann::json withoutSecrets(const nlohmann::json& settings) {
  nlohmann::json out = settings;
  if (out.is_object()) {
    for (const auto& key : secretKeys()) out.erase(key);
  }
  return out;
}

// The data folder named by the settings, when it exists. Only a full path
// counts: nothing is written relative to the program's working folder.
std::optional<std::string> existingFolder(const nlohmann::json& settings) {
  const auto folder = Payload(settings).string("dataFolder");
  struct stat st {};
  if (!folder || !folder->starts_with("/") || ::stat(folder->c_str(), &st) != 0) return std::nullopt;
  return folder;
}

// Pretty, sorted JSON; none when the value holds text JSON cannot carry.
std::optional<std::string> prettyStrict(const nlohmann::json& value) {
  try {
    return value.dump(2);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// Writes the file and logs the outcome: "<what> <path>", or why it failed.
void writeFile(const std::string& what, const std::string& path, const std::string& bytes) {
  try {
    AtomicFile::write(path, bytes);
    log(what + " " + path);
  } catch (const std::exception& e) {
    log("profile: could not write " + path + ": " + e.what());
  }
}

// Splits at line breaks: LF, CR, VT, FF, NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::size_t skip = 0;
    if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      skip = 1;
    } else if (text.compare(i, 2, "\xC2\x85") == 0) {
      skip = 2;
    } else if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0) {
      skip = 3;
    }
    if (skip) {
      out.emplace_back();
      i += skip - 1;
    } else {
      out.back() += c;
    }
  }
  return out;
}

}  // namespace

const std::set<std::string>& secretKeys() {
  static const std::set<std::string> keys = {"password",      "hasPassword",      "hasBotKey",     "botWebhook",
                                             "botKey",        "layout",           "layoutBackup",  "driveAvailable",
                                             "elevenLabsKey", "hasElevenLabsKey", "elevenlabs-key"};
  return keys;
}

std::string resolvedVoiceId(const nlohmann::json& settings) {
  if (auto id = Payload(settings).string("elevenLabsVoiceId")) {
    std::string trimmed = Text::trim(*id);
    if (!trimmed.empty()) return trimmed;
  }
  return std::string(defaultVoiceId);
}

std::vector<std::string> webhookURLs(const nlohmann::json& settings) {
  std::string first;
  for (const auto& line : lines(Payload(settings).text("botWebhook"))) {
    first = Text::trim(line);
    if (!first.empty()) break;
  }
  const auto url = HttpRules::parse(first);
  // The scheme must be exactly "https", as written.
  if (!url || !first.starts_with("https:") || url->host.empty()) return {};
  return {first};
}

std::optional<std::string> authorization() {
  const auto stored = Keychain::get("bot-key");
  if (!stored) return std::nullopt;
  return bearerAuthorization(*stored);
}

nlohmann::json build(const nlohmann::json& settings, const std::string& version) {
  const std::string voice = resolvedVoiceId(settings);

  std::string model = kDefaultModel;
  if (auto m = Payload(settings).string("elevenLabsModelId")) {
    if (std::string trimmed = Text::trim(*m); !trimmed.empty()) model = trimmed;
  }

  nlohmann::json panels = nlohmann::json::array({"todos"});
  if (auto it = settings.find("panels"); it != settings.end() && it->is_object()) {
    // A JSON object iterates its keys in ascending order.
    for (const auto& [key, on] : it->items()) {
      if (on.is_boolean() && on.get<bool>()) panels.push_back(key);
    }
  }

  nlohmann::json panelSettings = nlohmann::json::object();
  if (auto it = settings.find("panelOpts"); it != settings.end() && it->is_object()) {
    // Panel ids stay; inside each panel's options nothing that looks like a
    // credential does, however deep.
    for (const auto& [panel, options] : it->items()) panelSettings[panel] = scrubbed(options);
  }

  return {
      {"note", kNote},
      {"name", valueOr(settings, "name", "")},
      {"agent", valueOr(settings, "agent", "")},
      {"banter", valueOr(settings, "banter", 100)},
      {"style", valueOr(settings, "style", "glass")},
      {"tint", valueOr(settings, "tint", "blue")},
      {"voiceId", voice},
      {"elevenLabsEnabled", Payload(settings).flag("elevenLabsEnabled")},
      {"elevenLabsVoiceId", voice},
      {"elevenLabsModelId", model},
      {"enabledPanels", panels},
      {"panelSettings", panelSettings},
      {"dataFolder", valueOr(settings, "dataFolder", "")},
      {"version", version},
      {"updatedAt", iso8601Now()},
  };
}

void write(const nlohmann::json& settings, const std::string& version) {
  const auto folder = existingFolder(settings);
  if (!folder) return;
  const std::string path = XdgPaths::join(*folder, std::string(fileName));
  nlohmann::json profile = build(withoutSecrets(settings), version);

  bool unchanged = false;
  if (auto text = JsonText::readFile(path)) {
    if (auto old = JsonText::parseObject(*text)) {
      old->erase("updatedAt");
      nlohmann::json fresh = profile;
      fresh.erase("updatedAt");
      unchanged = *old == fresh;
    }
  }
  if (!unchanged) {
    if (auto bytes = prettyStrict(profile)) writeFile("profile: wrote", path, *bytes);
  }
  writeAddressing(settings);
}

void writeAddressing(const nlohmann::json& settings) {
  const auto folder = existingFolder(settings);
  if (!folder) return;
  const std::string path = XdgPaths::join(*folder, std::string(addressingFileName));
  const std::string callAs = Text::trim(Payload(settings).text("name"));

  std::optional<nlohmann::json> old;
  if (auto text = JsonText::readFile(path)) old = JsonText::parseObject(*text);
  if (old) {
    if (Payload(*old).text("callAs") == callAs) return;
  } else if (callAs.empty()) {
    return;
  }
  const nlohmann::json doc = {{"callAs", callAs}, {"updatedAt", iso8601Now()}};
  if (auto bytes = prettyStrict(doc)) writeFile("profile: wrote addressing", path, *bytes);
}

void push(const nlohmann::json& settings, const std::string& version, std::function<void(bool ok)> done) {
  const auto urls = webhookURLs(settings);
  if (urls.empty()) {
    done(false);
    return;
  }
  const std::string voice = resolvedVoiceId(settings);
  const nlohmann::json body = {
      {"event", "dideruvod-settings"},
      {"voiceId", voice},
      {"elevenLabsVoiceId", voice},
      {"elevenLabsEnabled", Payload(settings).flag("elevenLabsEnabled")},
      {"profile", build(withoutSecrets(settings), version)},
  };
  std::string bytes;
  try {
    bytes = body.dump();
  } catch (const nlohmann::json::exception&) {
    done(false);  // nothing half-made goes out
    return;
  }

  HttpHeaders headers = {{"Content-Type", "application/json"}};
  if (auto auth = authorization()) headers.emplace_back("Authorization", *auth);

  // Completions run on the main thread, one after another: the count and
  // the outcome need no lock.
  struct Group {
    std::size_t left;
    bool ok = true;
    std::function<void(bool)> done;
  };
  auto group = std::make_shared<Group>(Group{urls.size(), true, std::move(done)});
  for (const auto& url : urls) {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = headers;
    request.body = bytes;
    request.timeoutSeconds = kPushTimeoutSeconds;
    const std::string host = HttpRules::parse(url) ? HttpRules::parse(url)->host : "";
    Http::shared().send(std::move(request), [group, host](const HttpResponse& response) {
      log("profile: webhook " + host + " " + std::to_string(response.status) + " " + response.error);
      if (!response.error.empty() || response.status < 200 || response.status > 299) group->ok = false;
      if (--group->left == 0 && group->done) group->done(group->ok);
    });
  }
}

}  // namespace tavix::Profile
