// Ticking a task of a project board, or an item of the checklist, done or
// not done, inside the file the assistant keeps.

#include <algorithm>

#include "core/iso_time.h"
#include "core/payload.h"
#include "store/clean_id.h"
#include "store/data_store.h"

namespace tavix {
namespace {

using nlohmann::json;

// The list under key when it is a list of objects only.
json* objects(json& parent, const char* key) {
  if (!parent.is_object()) return nullptr;
  const auto it = parent.find(key);
  if (it == parent.end() || !it->is_array()) return nullptr;
  if (!std::all_of(it->begin(), it->end(), [](const json& e) { return e.is_object(); })) return nullptr;
  return &*it;
}

// The first element whose "id" is the given text.
json* withId(json* list, const std::string& id) {
  if (!list) return nullptr;
  for (auto& e : *list) {
    const auto it = e.find("id");
    if (it != e.end() && it->is_string() && it->get_ref<const std::string&>() == id) return &e;
  }
  return nullptr;
}

json* at(json* list, std::int64_t index) {
  if (!list || index < 0 || index >= static_cast<std::int64_t>(list->size())) return nullptr;
  return &(*list)[static_cast<std::size_t>(index)];
}

// What the page shows as an item's title.
std::string displayedTitle(const json& item) {
  for (const char* key : {"heading", "text"}) {
    if (auto text = Payload(item).string(key)) return *text;
  }
  return "";
}

void tick(json& item, bool done, const std::string& now) {
  if (done) {
    item["status"] = "done";
    item["doneAt"] = now;
    item["doneBy"] = "user";
  } else {
    item["status"] = "todo";
    item.erase("doneAt");
    item.erase("doneBy");
  }
  item["updatedAt"] = now;
  item["updatedBy"] = "user";
}

}  // namespace

Refusal DataStore::tickProject(const std::string& source, const std::string& projectId,
                                                  const std::string& catId, const std::string& taskId, std::int64_t gi,
                                                  std::int64_t ii, const std::string& title, bool done) {
  std::string name = cleanId(source);
  if (name.empty()) name = "projects";
  const bool checklist = name == "kp-checklist";
  return mutate(name, [&](json& doc) -> Refusal {
    json* target = nullptr;
    if (checklist) {
      json* group = at(objects(doc, "groups"), gi);
      target = group ? at(objects(*group, "items"), ii) : nullptr;
      if (!target) return "That item isn't in the checklist any more.";
      if (displayedTitle(*target) != title) return "The checklist changed a moment ago. Try again.";
    } else {
      json* project = withId(objects(doc, "projects"), projectId);
      json* category = project ? withId(objects(*project, "categories"), catId) : nullptr;
      target = category ? withId(objects(*category, "tasks"), taskId) : nullptr;
      if (!target) return "That task isn't in the file any more.";
    }
    const std::string now = iso8601Now();
    tick(*target, done, now);
    doc["updated"] = now;
    doc["updatedBy"] = "user";
    return std::nullopt;
  });
}

}  // namespace tavix
