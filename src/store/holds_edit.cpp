#include "store/holds_edit.h"

#include <algorithm>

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
      for (std::size_t i = 0; i < std::max(before->size(), edited->size()); ++i) {
        compare(entry(before, i), entry(edited, i), entry(now, i), tally);
      }
      return;
    }
  }
  ++tally.places;
  if (same(now, edited)) {
    ++tally.edited;
  } else if (same(now, before)) {
    ++tally.before;
  }
}

}  // namespace

bool holdsEdit(const json& before, const json& edited, const json& now) {
  Tally tally;
  compare(&before, &edited, &now, tally);
  return tally.places == 0 || tally.edited > tally.before;
}

}  // namespace tavix
