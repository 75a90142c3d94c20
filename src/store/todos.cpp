// The to-do list's edits: adding, ticking, editing, moving, swapping,
// placing and reordering items of the "todos" file. Each is one
// read-modify-write of the file, so an edit never lands on top of content
// the assistant changed after it was read.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/compact_json.h"
#include "core/iso_time.h"
#include "core/json_text.h"
#include "core/number.h"
#include "core/payload.h"
#include "store/data_store.h"
#include "store/todo_boxes.h"

namespace tavix {
namespace {

using nlohmann::json;

constexpr const char* kGone = "That job isn't in the file any more.";
constexpr const char* kCantRead = "Couldn't read the to-do file.";
constexpr const char* kUnknownBox = "Unknown box.";

// One edit's time: whole milliseconds since 1970 for item stamps, and the
// same instant in ISO form for the file's "updated".
struct EditTime {
  std::int64_t ms;
  std::string iso;
};

EditTime editTime() {
  const auto now = std::chrono::system_clock::now();
  return {std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count(), iso8601(now)};
}

int fourDigits() {
  static std::mutex mu;
  static std::mt19937 engine{std::random_device{}()};
  std::lock_guard lock(mu);
  return std::uniform_int_distribution<int>(1000, 9999)(engine);
}

bool isItemList(const json& items) {
  if (!items.is_array()) return false;
  for (const auto& item : items) {
    if (!item.is_object()) return false;
  }
  return true;
}

// The document's "items" when it is a list of objects, else null.
json* itemsOf(json& document) {
  auto it = document.find("items");
  return it != document.end() && isItemList(*it) ? &*it : nullptr;
}

bool hasId(const json& item, const std::string& id) {
  auto it = item.find("id");
  return it != item.end() && it->is_string() && it->get_ref<const std::string&>() == id;
}

// The position of the first item with the id.
std::optional<std::size_t> indexOf(const json& items, const std::string& id) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (hasId(items[i], id)) return i;
  }
  return std::nullopt;
}

json* findItem(json& items, const std::string& id) {
  auto i = indexOf(items, id);
  return i ? &items[*i] : nullptr;
}

// An item's id for slot matching: a missing or non-string id counts as "".
std::string slotId(const json& item) {
  return Payload(item).text("id");
}

// Puts the items of `order` (ids, each matching exactly one item) into the
// positions those items hold now, in the given order. Refuses (false, no
// change) when the ids do not match one item each.
bool reorderInPlace(json& items, const std::vector<std::string>& order,
                    const std::function<void(std::vector<json>&)>& adjust = nullptr) {
  const std::set<std::string> listed(order.begin(), order.end());
  std::vector<std::size_t> slots;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (listed.contains(slotId(items[i]))) slots.push_back(i);
  }
  if (slots.size() != order.size()) return false;
  std::vector<json> moved;
  moved.reserve(order.size());
  for (const auto& id : order) moved.push_back(items[*indexOf(items, id)]);
  if (adjust) adjust(moved);
  for (std::size_t k = 0; k < slots.size(); ++k) items[slots[k]] = std::move(moved[k]);
  return true;
}

void setOrRemove(json& item, const char* key, const std::string& value) {
  if (value.empty()) {
    item.erase(key);
  } else {
    item[key] = value;
  }
}

// The splice that appends an item's compact text to the compact document's
// "items"; none when "items" is there but not a list of objects. Without
// "items", `members` gets the list instead.
std::optional<CompactJson::Splices> appendItem(const std::string& document, const std::string& item,
                                              std::map<std::string, std::string>& members) {
  for (const auto& member : CompactJson::members(document)) {
    if (member.key != "items") continue;
    const CompactJson::Span items = member.value;
    if (document[items.begin] != '[') return std::nullopt;
    const auto elements = CompactJson::elements(document, items);
    for (const auto& element : elements) {
      if (document[element.begin] != '{') return std::nullopt;
    }
    return CompactJson::Splices{{items.end - 1, 0, elements.empty() ? item : "," + item}};
  }
  members["items"] = "[" + item + "]";
  return CompactJson::Splices{};
}

// The status a done item goes back to: its "prevStatus" as stored, or "open".
json reopenedStatus(const json& item) {
  auto it = item.find("prevStatus");
  return it != item.end() ? *it : json("open");
}

bool isUrgentFlag(const json& item) {
  return Payload(item).flag("urgent");
}

// What a user edit leaves on the file besides its change.
void markEdited(json& document, const EditTime& t) {
  document["updated"] = t.iso;
  document["updatedBy"] = "user";
}

}  // namespace

Refusal DataStore::addTodo(const std::string& text, const std::string& notes,
                                              const std::string& venture, bool urgent, const std::string& box,
                                              const std::string& owner) {
  std::string newId;
  const EditWords words{
      .noFile = "No to-do file in the data folder.",
      .notObject = kCantRead,
      .saveFailed = "Couldn't save the new to-do.",
      .failedLog = "todo: add failed: ",
      .savedLog =
          [&newId](std::string_view fileName) { return "todo: added " + newId + " to " + std::string(fileName); },
  };
  // Added to the text: a long list is never held as a tree.
  return readModifyWriteText("todos", words, [&](const std::string& document, CompactJson::Splices& edits) -> Refusal {
    const EditTime t = editTime();
    newId = "vdb-" + std::to_string(t.ms) + "-" + std::to_string(fourDigits());
    json item = {{"id", newId},      {"text", text},      {"status", "open"},
                 {"urgent", urgent}, {"createdAt", t.ms}, {"source", "dideruvod"}};
    if (urgent) item["urgentAt"] = t.ms;
    if (!notes.empty()) item["notes"] = notes;
    if (!venture.empty()) item["venture"] = venture;
    if (!owner.empty()) item["owner"] = owner;
    if (TodoItem::isBox(box)) item["box"] = box;
    std::map<std::string, std::string> members{{"updated", JsonText::compact(t.iso)}};
    const auto append = appendItem(document, JsonText::compact(item), members);
    if (!append) return kCantRead;
    edits = CompactJson::set(document, members);
    edits.insert(edits.end(), append->begin(), append->end());
    return std::nullopt;
  });
}

Refusal DataStore::applyTodo(const std::string& id, const std::string& act) {
  const EditWords words{
      .noFile = "No to-do file in the data folder.",
      .notObject = kGone,
      .saveFailed = "Couldn't save the change.",
      .failedLog = "todo: save failed: ",
      .savedLog =
          [&](std::string_view fileName) { return "todo: " + act + " " + id + " saved to " + std::string(fileName); },
  };
  return readModifyWrite("todos", words, [&](json& document) -> Refusal {
    json* items = itemsOf(document);
    json* item = items ? findItem(*items, id) : nullptr;
    if (!item) return kGone;
    const EditTime t = editTime();
    const std::string status = TodoItem::status(*item);
    if (act == "done") {
      if (status != "done") {
        (*item)["prevStatus"] = status;
        (*item)["status"] = "done";
        (*item)["doneAt"] = t.ms;
        (*item)["urgent"] = false;
        item->erase("urgentAt");
      } else {
        (*item)["status"] = reopenedStatus(*item);
        item->erase("doneAt");
        item->erase("prevStatus");
      }
    } else if (act == "urgent") {
      if (isUrgentFlag(*item)) {
        (*item)["urgent"] = false;
        item->erase("urgentAt");
      } else {
        (*item)["urgent"] = true;
        (*item)["urgentAt"] = t.ms;
        if (status == "done") {
          (*item)["status"] = reopenedStatus(*item);
          item->erase("doneAt");
        }
      }
    } else {
      return "Unknown action.";
    }
    document["updated"] = t.iso;
    return std::nullopt;
  });
}

Refusal DataStore::editTodo(const std::string& id, const std::string& text, const std::string& notes,
                                               const std::string& venture, const std::optional<std::string>& box,
                                               const std::optional<std::string>& owner) {
  return mutate("todos", [&](json& document) -> Refusal {
    json* items = itemsOf(document);
    json* item = items ? findItem(*items, id) : nullptr;
    if (!item) return kGone;
    const EditTime t = editTime();
    (*item)["text"] = text;
    setOrRemove(*item, "notes", notes);
    setOrRemove(*item, "venture", venture);
    if (box && TodoItem::isBox(*box)) (*item)["box"] = *box;
    if (owner) setOrRemove(*item, "owner", *owner);
    (*item)["editedAt"] = t.ms;
    markEdited(document, t);
    return std::nullopt;
  });
}

Refusal DataStore::moveTodo(const std::string& id, const std::string& box) {
  if (!TodoItem::isBox(box)) return kUnknownBox;
  return mutate("todos", [&](json& document) -> Refusal {
    json* items = itemsOf(document);
    json* item = items ? findItem(*items, id) : nullptr;
    if (!item) return kGone;
    const EditTime t = editTime();
    (*item)["box"] = box;
    (*item)["editedAt"] = t.ms;
    markEdited(document, t);
    return std::nullopt;
  });
}

Refusal DataStore::swapTodos(const std::string& a, const std::string& b) {
  if (a == b) return std::nullopt;
  return mutate("todos", [&](json& document) -> Refusal {
    json* items = itemsOf(document);
    if (!items) return kGone;
    const auto ia = indexOf(*items, a);
    const auto ib = indexOf(*items, b);
    if (!ia || !ib) return kGone;
    std::swap((*items)[*ia], (*items)[*ib]);
    markEdited(document, editTime());
    return std::nullopt;
  });
}

Refusal DataStore::placeTodo(const std::string& id, const std::string& box,
                                                const std::vector<std::string>& ids) {
  if (!box.empty() && !TodoItem::isBox(box)) return kUnknownBox;
  return mutate("todos", [&](json& document) -> Refusal {
    json* items = itemsOf(document);
    json* item = items ? findItem(*items, id) : nullptr;
    if (!item) return kGone;
    const EditTime t = editTime();
    if (!box.empty()) {
      auto current = item->find("box");
      if (current == item->end() || !current->is_string() || current->get_ref<const std::string&>() != box) {
        (*item)["box"] = box;
        (*item)["editedAt"] = t.ms;
      }
    }
    // Each id once, and only ids of items in the file.
    std::vector<std::string> order;
    for (const auto& listed : ids) {
      if (std::find(order.begin(), order.end(), listed) == order.end() && indexOf(*items, listed)) {
        order.push_back(listed);
      }
    }
    // Two items sharing a listed id make the slots outnumber the ids: the
    // order then stays as it is.
    if (order.size() >= 2) reorderInPlace(*items, order);
    markEdited(document, t);
    return std::nullopt;
  });
}

Refusal DataStore::reorderTodos(const std::vector<std::string>& ids) {
  return mutate("todos", [&](json& document) -> Refusal {
    json* items = document.empty() ? nullptr : itemsOf(document);
    if (!items) return kCantRead;
    std::vector<std::string> wanted;
    for (const auto& id : ids) {
      if (indexOf(*items, id)) wanted.push_back(id);
    }
    const std::set<std::string> distinct(wanted.begin(), wanted.end());
    // Nothing to arrange: the file is written back as it was read.
    if (wanted.size() < 2 || distinct.size() != wanted.size()) return std::nullopt;

    // Urgent items dragged among themselves keep the newest stamp on top.
    auto redealUrgency = [](std::vector<json>& moved) {
      std::vector<std::int64_t> stamps;
      for (const auto& item : moved) {
        if (!isUrgentFlag(item)) return;
        auto at = item.find("urgentAt");
        stamps.push_back(at != item.end() && at->is_number() ? integer(*at).value_or(0) : 0);
      }
      std::sort(stamps.begin(), stamps.end(), std::greater<>());
      for (std::size_t k = 0; k < moved.size(); ++k) moved[k]["urgentAt"] = stamps[k];
    };
    // Two items sharing a wanted id: nothing is moved, as when placing.
    if (!reorderInPlace(*items, wanted, redealUrgency)) return std::nullopt;
    markEdited(document, editTime());
    return std::nullopt;
  });
}

}  // namespace tavix
