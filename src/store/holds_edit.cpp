#include "store/holds_edit.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavix {
namespace {

using nlohmann::json;

struct Tally {
  int places = 0;
  int edited = 0;  // places where the file shows the edited value
  int before = 0;  // places where it shows the value from before
};

// A member or an entry, or null when the node has none there.
const json* member(const json* node, const std::string& key) {
  if (!node || !node->is_object()) return nullptr;
  auto it = node->find(key);
  return it == node->end() ? nullptr : &*it;
}

const json* entry(const json* node, std::size_t i) {
  return node && node->is_array() && i < node->size() ? &(*node)[i] : nullptr;
}

// Null stands for "not there".
bool same(const json* a, const json* b) { return a && b ? *a == *b : a == b; }

// Entries by their "id": the list's entries when each is an object with a
// text "id" that no other entry of the list has; none otherwise.
using ById = std::unordered_map<std::string_view, const json*>;

std::optional<ById> byId(const json& list) {
  ById out;
  out.reserve(list.size());
  for (const auto& e : list) {
    const json* id = member(&e, "id");
    if (!id || !id->is_string() || !out.emplace(id->get_ref<const std::string&>(), &e).second) return std::nullopt;
  }
  return out;
}

// The ids of `ids` in the order the list holds them.
std::vector<std::string_view> orderOf(const json* list, const ById& ids) {
  std::vector<std::string_view> out;
  if (!list || !list->is_array()) return out;
  std::unordered_set<std::string_view> seen;
  for (const auto& e : *list) {
    const json* id = member(&e, "id");
    if (id && id->is_string()) {
      const auto it = ids.find(id->get_ref<const std::string&>());
      if (it != ids.end() && seen.insert(it->first).second) out.push_back(it->first);
    }
  }
  return out;
}

void compare(const json* before, const json* edited, const json* now, Tally& tally);

void tallyPlace(bool showsEdited, bool showsBefore, Tally& tally) {
  ++tally.places;
  if (showsEdited) {
    ++tally.edited;
  } else if (showsBefore) {
    ++tally.before;
  }
}

// Lists whose entries all have ids are matched by id, so that an entry
// removed or added before others moves none of them; the order of the
// entries both lists keep is one more place.
bool compareById(const json& before, const json& edited, const json* now, Tally& tally) {
  const auto beforeIds = byId(before);
  const auto editedIds = beforeIds ? byId(edited) : std::nullopt;
  if (!editedIds) return false;
  // The index of `now` is built once; the other writer's list may repeat ids.
  ById nowIds;
  if (now && now->is_array()) {
    for (const auto& e : *now) {
      const json* id = member(&e, "id");
      if (id && id->is_string()) nowIds.emplace(id->get_ref<const std::string&>(), &e);
    }
  }
  const auto inNow = [&](std::string_view id) -> const json* {
    const auto it = nowIds.find(id);
    return it == nowIds.end() ? nullptr : it->second;
  };
  ById kept;
  for (const auto& e : before) {
    const std::string_view id = (*e.find("id")).get_ref<const std::string&>();
    const auto there = editedIds->find(id);
    if (there != editedIds->end()) kept.emplace(id, &e);
    compare(&e, there == editedIds->end() ? nullptr : there->second, inNow(id), tally);
  }
  for (const auto& e : edited) {
    const std::string_view id = (*e.find("id")).get_ref<const std::string&>();
    if (!beforeIds->contains(id)) compare(nullptr, &e, inNow(id), tally);
  }
  const auto beforeOrder = orderOf(&before, kept), editedOrder = orderOf(&edited, kept);
  if (beforeOrder != editedOrder) {
    const auto nowOrder = orderOf(now, kept);
    tallyPlace(nowOrder == editedOrder, nowOrder == beforeOrder, tally);
  }
  return true;
}

// The documents the store reads are bounded in depth, so the walk is too.
void compare(const json* before, const json* edited, const json* now, Tally& tally) {
  if (same(before, edited)) return;
  if (before && edited && before->type() == edited->type()) {
    if (before->is_object()) {
      for (const auto& [key, value] : before->items()) compare(&value, member(edited, key), member(now, key), tally);
      for (const auto& [key, value] : edited->items()) {
        if (!before->contains(key)) compare(nullptr, &value, member(now, key), tally);
      }
      return;
    }
    if (before->is_array()) {
      if (compareById(*before, *edited, now, tally)) return;
      for (std::size_t i = 0; i < std::max(before->size(), edited->size()); ++i) {
        compare(entry(before, i), entry(edited, i), entry(now, i), tally);
      }
      return;
    }
  }
  tallyPlace(same(now, edited), same(now, before), tally);
}

}  // namespace

bool holdsEdit(const json& before, const json& edited, const json& now) {
  Tally tally;
  compare(&before, &edited, &now, tally);
  return tally.places == 0 || tally.edited > tally.before;
}

}  // namespace tavix
