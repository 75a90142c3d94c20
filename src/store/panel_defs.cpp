// Add-on panel definitions: panels/<name>.json, each naming the data file
// the panel shows. Their data names join the store's names.

#include <dirent.h>

#include <algorithm>

#include "core/json_text.h"
#include "core/log.h"
#include "platform/xdg_paths.h"
#include "store/clean_id.h"
#include "store/data_store.h"

namespace tavix {
namespace {

constexpr std::string_view kEnableRequestPrefix = "enable-request";

// The definition with its cleaned "data", or none when it is not one.
std::optional<nlohmann::json> readDefinition(const std::string& path) {
  const auto bytes = JsonText::readFile(path);
  if (!bytes) return std::nullopt;
  auto def = JsonText::parseObject(*bytes);
  if (!def) return std::nullopt;
  const auto id = def->find("id");
  const auto type = def->find("type");
  if (id == def->end() || !id->is_string() || id->get_ref<const std::string&>().empty()) return std::nullopt;
  if (type == def->end() || !type->is_string()) return std::nullopt;

  // "data" names a folder and file inside the data folder: cleaned, falling
  // back to the cleaned id, and refused when both clean to nothing.
  std::string data;
  if (const auto it = def->find("data"); it != def->end() && it->is_string()) data = cleanId(it->get<std::string>());
  if (data.empty()) data = cleanId(id->get<std::string>());
  if (data.empty()) return std::nullopt;
  (*def)["data"] = data;
  return def;
}

}  // namespace

bool DataStore::isEnableRequest(std::string_view fileName) {
  // ASCII lower-casing is enough: no other character lower-cases to a letter
  // of "enable-request" or ".json".
  std::string lower(fileName);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower.starts_with(kEnableRequestPrefix) && lower.ends_with(".json");
}

std::vector<nlohmann::json> DataStore::loadPanelDefs() {
  const std::string dir = XdgPaths::join(folder(), "panels");
  std::vector<std::string> files;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* entry = ::readdir(d)) {
      const std::string name = entry->d_name;
      if (name.front() == '.' || !name.ends_with(".json") || isEnableRequest(name)) continue;
      files.push_back(name);
    }
    ::closedir(d);
  }
  // Byte order of UTF-8 names is the order of their Unicode scalar values.
  std::sort(files.begin(), files.end());

  std::vector<nlohmann::json> defs;
  std::vector<std::string> dataNames;
  for (const auto& name : files) {
    auto def = readDefinition(XdgPaths::join(dir, name));
    if (!def) {
      log("panels: skipped " + name);
      continue;
    }
    dataNames.push_back((*def)["data"].get<std::string>());
    defs.push_back(std::move(*def));
  }
  setExtraNames(std::move(dataNames));
  return defs;
}

}  // namespace tavix
