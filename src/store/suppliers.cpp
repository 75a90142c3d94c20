// Removing a supplier from the quote-request list with a way back: the
// removed supplier is kept in "deleted" with its old position, and both
// steps are noted in "changeLog", all inside the suppliers file itself.

#include <algorithm>

#include "core/iso_time.h"
#include "core/number.h"
#include "core/payload.h"
#include "store/data_store.h"

namespace tavix {
namespace {

using nlohmann::json;

constexpr const char* kNotEditable = "This quote list can't be edited here.";

// The lists an edit appends to may be absent (or null); anything else that
// is not a list belongs to someone else and is not replaced.
bool listOrAbsent(const json& doc, const char* key) {
  const auto it = doc.find(key);
  return it == doc.end() || it->is_null() || it->is_array();
}

bool hasId(const json& supplier, const std::string& id) {
  if (!supplier.is_object()) return false;
  const auto it = supplier.find("id");
  return it != supplier.end() && it->is_string() && it->get_ref<const std::string&>() == id;
}

std::optional<std::string> nameOf(const json& supplier) {
  return Payload(supplier).string("name");
}

// Appends to a list, creating it when absent.
void append(json& doc, const char* key, json entry) {
  json& list = doc[key];
  if (!list.is_array()) list = json::array();
  list.push_back(std::move(entry));
}

void noteChange(json& doc, const std::string& now, const char* action, const std::string& id,
                const std::optional<std::string>& name) {
  append(doc, "changeLog", {{"at", now}, {"by", "user"}, {"action", action}, {"id", id}, {"name", name.value_or(id)}});
  doc["updated"] = now;
  doc["updatedBy"] = "user";
}

}  // namespace

std::pair<std::optional<std::string>, Refusal> DataStore::deleteSupplier(const std::string& id) {
  std::optional<std::string> name;
  const auto error = mutate("suppliers", [&](json& doc) -> Refusal {
    const auto list = doc.find("suppliers");
    if (list == doc.end() || !list->is_array() ||
        !std::all_of(list->begin(), list->end(), [](const json& s) { return s.is_object(); }) ||
        !listOrAbsent(doc, "deleted") || !listOrAbsent(doc, "changeLog")) {
      return kNotEditable;
    }
    const auto found = std::find_if(list->begin(), list->end(), [&](const json& s) { return hasId(s, id); });
    if (found == list->end()) return "That supplier isn't in the list any more.";
    const auto index = std::distance(list->begin(), found);
    json supplier = std::move(*found);
    list->erase(found);
    name = nameOf(supplier);

    const std::string now = iso8601Now();
    append(doc, "deleted",
           {{"supplier", std::move(supplier)}, {"index", index}, {"deletedAt", now}, {"deletedBy", "user"}});
    noteChange(doc, now, "deleted", id, name);
    return std::nullopt;
  });
  return {name, error};
}

std::pair<std::optional<std::string>, Refusal> DataStore::restoreSupplier(const std::string& id) {
  std::optional<std::string> name;
  const auto error = mutate("suppliers", [&](json& doc) -> Refusal {
    if (!listOrAbsent(doc, "suppliers") || !listOrAbsent(doc, "deleted") || !listOrAbsent(doc, "changeLog")) {
      return kNotEditable;
    }
    json& deleted = doc["deleted"];
    if (!deleted.is_array()) deleted = json::array();
    // The latest undo entry for the id; entries of other shapes are kept as they are.
    auto entry = deleted.end();
    for (auto it = deleted.begin(); it != deleted.end(); ++it) {
      if (it->is_object() && it->contains("supplier") && hasId((*it)["supplier"], id)) entry = it;
    }
    if (entry == deleted.end()) return "Nothing to undo.";
    json& list = doc["suppliers"];
    if (!list.is_array()) list = json::array();
    if (std::any_of(list.begin(), list.end(), [&](const json& s) { return hasId(s, id); })) {
      return "That supplier is already back in the list.";
    }

    const auto size = static_cast<std::int64_t>(list.size());
    std::int64_t position = size;
    if (const auto index = entry->find("index"); index != entry->end() && index->is_number()) {
      position = toInt64(index->get<double>()).value_or(size);
    }
    position = std::clamp<std::int64_t>(position, 0, size);
    json supplier = (*entry)["supplier"];
    name = nameOf(supplier);
    list.insert(list.begin() + position, std::move(supplier));
    deleted.erase(entry);
    if (deleted.empty()) doc.erase("deleted");
    noteChange(doc, iso8601Now(), "restored", id, name);
    return std::nullopt;
  });
  return {name, error};
}

}  // namespace tavix
