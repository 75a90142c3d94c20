// Enable requests: small JSON files the assistant drops into panels/ to
// switch panels on. One pass sorts them into requests to carry out now,
// requests to wait for, and files to throw away.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/json_text.h"
#include "core/text.h"
#include "platform/atomic_file.h"
#include "platform/xdg_paths.h"
#include "store/data_store.h"

namespace tavix {
namespace {

// Stands in for a modification time that cannot be read: the file counts as
// very old.
constexpr double kDistantPast = -62135769600.0;

double mtimeSeconds(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return kDistantPast;
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

void addOnce(std::vector<std::string>& list, const std::string& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

void addId(std::vector<std::string>& ids, const nlohmann::json& value) {
  if (!value.is_string()) return;
  std::string id = Text::trim(value.get<std::string>());
  if (!id.empty()) ids.push_back(std::move(id));
}

void addEach(std::vector<std::string>& ids, const nlohmann::json& request, const char* key) {
  const auto it = request.find(key);
  if (it == request.end() || !it->is_array()) return;
  for (const auto& e : *it) addId(ids, e);
}

// "enable" (a list, or one id), then "id", then the list "panels".
std::vector<std::string> requestedIds(const nlohmann::json& request) {
  std::vector<std::string> ids;
  addEach(ids, request, "enable");
  if (const auto it = request.find("enable"); it != request.end()) addId(ids, *it);
  if (const auto it = request.find("id"); it != request.end()) addId(ids, *it);
  addEach(ids, request, "panels");
  return ids;
}

}  // namespace

DataStore::EnableRequests DataStore::takeEnableRequests(std::chrono::system_clock::time_point now,
                                                        const std::map<std::string, double>& skip) {
  EnableRequests out;
  const std::string dir = XdgPaths::join(folder(), "panels");
  std::vector<std::string> files;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (const dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    if (name.front() != '.' && isEnableRequest(name)) files.push_back(name);
  }
  ::closedir(d);
  if (files.empty()) return out;
  std::sort(files.begin(), files.end());  // as the definition loader orders its files

  std::map<std::string, std::string> titles;
  for (const auto& def : loadPanelDefs()) {
    const std::string id = def["id"].get<std::string>();
    const auto title = def.find("title");
    titles[id] = title != def.end() && title->is_string() && !title->get_ref<const std::string&>().empty()
                     ? title->get<std::string>()
                     : id;
  }

  const double nowSeconds = std::chrono::duration<double>(now.time_since_epoch()).count();
  for (const auto& name : files) {
    const std::string path = XdgPaths::join(dir, name);
    const double t = mtimeSeconds(path);
    if (const auto mark = skip.find(name); mark != skip.end() && mark->second == t) continue;
    const bool young = nowSeconds - t < enableRequestWaitSeconds;

    std::optional<nlohmann::json> request;
    if (const auto bytes = JsonText::readFile(path)) request = JsonText::parseObject(*bytes);
    std::vector<std::string> ids;
    std::vector<std::string> missing;
    if (!request) {
      // Maybe still being written: wait, then throw it away.
      if (young) {
        out.waiting.push_back(name);
        continue;
      }
    } else {
      ids = requestedIds(*request);
      for (const auto& id : ids) {
        if (!titles.contains(id)) missing.push_back(id);
      }
      // The definition may still be on its way.
      if (!missing.empty() && young) {
        out.waiting.push_back(name);
        continue;
      }
    }

    for (const auto& id : ids) {
      const auto title = titles.find(id);
      if (title == titles.end()) continue;
      const bool listed = std::any_of(out.enable.begin(), out.enable.end(), [&](const auto& e) { return e.first == id; });
      if (!listed) out.enable.emplace_back(id, title->second);
    }
    for (const auto& id : missing) addOnce(out.unknown, id);
    if (request) {
      const auto by = request->find("requestedBy");
      if (by != request->end() && by->is_string() && !by->get_ref<const std::string&>().empty()) {
        addOnce(out.requestedBy, by->get<std::string>());
      }
    }
    out.handled.push_back(name);
    if (!AtomicFile::remove(path)) out.undeletable[name] = t;
  }
  return out;
}

}  // namespace tavix
